#include "walk_in_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <reindent/pool.h>

namespace reindent {

Reader held_reader(std::string_view text)
{
    return [text, pos = std::size_t{0}](char *buffer, std::size_t capacity) mutable {
        const std::size_t count = std::min(capacity, text.size() - pos);
        if (count > 0) { // an empty piece may hold no bytes at all
            std::memcpy(buffer, text.data() + pos, count);
        }
        pos += count;
        return static_cast<std::ptrdiff_t>(count);
    };
}

Outcome PieceWalk::run(unsigned threads, std::size_t block, Cutter &cutter)
{
    if (!valid_settings(settings_)) {
        total_.status = Status::bad_settings;
        return total_;
    }
    // A cutter that takes without reading lets the workers take the pieces
    // up themselves (run_claimed); else the pool takes them up for the
    // workers (run_ordered).  Enough pieces in flight to keep every worker
    // busy while the one at the head is handed on: two for each worker when
    // they take them up themselves.
    const bool claimed = cutter.takes_without_reading();
    const std::size_t window = threads < 2 ? 1
                               : claimed   ? 2 * std::size_t{threads}
                                           : std::size_t{threads} * 3 / 2 + 2;
    std::vector<PieceSlot> slots(window);
    output_limit_ = 2 * long_piece * block;
    start(threads, block, window);
    OrderedJobs pieces;
    pieces.take = [&](std::size_t k) { return cutter.take(k, slots[k % window]); };
    pieces.work = [&](std::size_t k) {
        PieceSlot &slot = slots[k % window];
        try {
            cutter.fill(k, slot);
            if (!slot.stream) { // else walked as it is handed on
                walk_held(k, slot);
            }
        } catch (...) {
            // The pool hands the failure on; nothing waits for this piece.
            stop();
            throw;
        }
    };
    pieces.deliver = [&](std::size_t k) {
        try {
            if (hand_on(slots[k % window])) {
                return true;
            }
        } catch (...) {
            stop();
            throw;
        }
        stop();
        return false;
    };
    (void)(claimed ? run_claimed : run_ordered)(threads, window, pieces);
    return total_;
}

bool PieceWalk::account(const PieceSlot &slot, const Piece &piece, const Outcome &outcome,
                        uint64_t first, bool streamed, bool last)
{
    total_.changed += outcome.changed;
    if (!streamed && sink_ && !sink_(piece)) {
        total_.lines += piece.lines;
        total_.status = Status::write_failed;
        total_.error = errno;
        return false;
    }
    total_.lines += outcome.lines;
    if (outcome.status != Status::ok) {
        total_.status = outcome.status;
        total_.error = outcome.error;
        total_.line = piece.first_line + (outcome.line - first);
        return false;
    }
    if (last && slot.read_status != Status::ok) {
        total_.status = slot.read_status;
        total_.error = slot.read_error;
        total_.line = total_.lines + 1;
        return false;
    }
    return true;
}

bool PieceWalk::stream_lines(PieceSlot &slot, Above &previous, bool keep_line)
{
    const uint64_t base = total_.lines + 1;
    slot.handed = 0;
    SinkAnswer answer = SinkAnswer::next;
    slot.outcome = reindent_lines_after(
        settings_, slot.stream, slot.first_line, previous, [&](const Line &line) {
            ++slot.handed;
            Line placed = line;
            placed.number = base + (line.number - slot.first_line);
            placed.offset = slot.offset + line.offset;
            answer = line_sink_ ? line_sink_(placed) : SinkAnswer::next;
            return answer;
        });
    // The line is kept only for a piece walked again, whose end the
    // next piece may not have waited for; it may be long.
    last_.state = previous.state;
    if (keep_line) {
        last_.line = previous.line;
    } else {
        last_.line.clear();
    }
    if (answer != SinkAnswer::next) {
        // Failed, or stopped as one that is ok.
        total_.changed += slot.outcome.changed;
        total_.lines += slot.handed;
        total_.status = slot.outcome.status;
        total_.error = slot.outcome.error;
        return false;
    }
    return true;
}

} // namespace reindent
