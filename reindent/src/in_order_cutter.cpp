#include "in_order_cutter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "line_ends.h"

namespace reindent {
namespace {

// Where to cut `size` bytes that hold at least one newline: after the last
// empty line if `at_empty` and there is one (`empty` set), else after the
// last newline.  With `ranked`, after the last empty line of those whose
// next line ranks highest (top_level_rank).
std::size_t cut_point(const char *data, std::size_t size, bool at_empty, bool ranked, bool &empty)
{
    std::size_t last = 0;
    std::size_t best = 0;
    int best_rank = -1;
    for (std::size_t end = size; end > 0;) {
        const char *newline = last_newline(data, end);
        if (newline == nullptr) {
            break;
        }
        end = static_cast<std::size_t>(newline - data) + 1;
        if (last == 0) {
            last = end;
            if (!at_empty) {
                break;
            }
        }
        if (after_empty_line(data, end)) {
            if (!ranked) {
                empty = true;
                return end;
            }
            const int rank = top_level_rank(data + end, std::min(size - end, rank_bytes));
            if (rank > best_rank) {
                best = end;
                best_rank = rank;
                if (rank == 2) {
                    break;
                }
            }
        }
        --end;
    }
    empty = best_rank >= 0;
    return empty ? best : last;
}

} // namespace

InOrderCutter::InOrderCutter(const Settings &settings, const Reader &reader, std::size_t block,
                             HandOffs &hand_offs)
    : settings_(settings),
      reader_(reader),
      chain_(hand_offs),
      block_(std::max<std::size_t>(block, 1)),
      count_lines_(!settings.lines.empty()),
      at_empty_(independent_after_empty(settings) || guessed(settings))
{
}

std::size_t InOrderCutter::read_piece(std::string &data, Status &read_status, int &read_error,
                                      bool &at_end, bool &empty)
{
    std::size_t cut = 0;
    for (std::size_t want = block_;; want *= 2) {
        // Read until `want` bytes are held or the input ends.
        while (data.size() < want) {
            // In reads that grow with what is held, so that a large
            // block costs no more memory than the input fills.
            const std::size_t have = data.size();
            const std::size_t room = std::min(want - have, std::max<std::size_t>(have, 1 << 16));
            data.resize(have + room);
            const std::ptrdiff_t got = reader_(data.data() + have, room);
            data.resize(have + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
            if (got < 0) {
                read_status = Status::read_failed;
                read_error = errno;
                break;
            }
            if (got == 0) {
                at_end = true;
                break;
            }
        }
        if (at_end) {
            return data.size();
        }
        // Before a failed read, every whole line is walked.
        cut = cut_point(data.data(), data.size(), read_status == Status::ok && at_empty_,
                        guessed(settings_), empty);
        if (cut > 0 || read_status != Status::ok) {
            return cut;
        }
        // A line longer than a few blocks: the rest of the input is
        // walked line by line, as the walk from top to bottom reads it.
        if (data.size() >= long_piece * block_) {
            return cut;
        }
    }
}

bool InOrderCutter::take(std::size_t k, PieceSlot &slot)
{
    if (done_) {
        return false;
    }
    std::string &data = slot.in_order.input;
    data.swap(carry_);
    carry_.clear();
    Status read_status = Status::ok;
    int read_error = 0;
    bool at_end = false;
    bool empty = false;
    std::size_t cut = read_piece(data, read_status, read_error, at_end, empty);
    slot.stream = nullptr;
    if (cut == 0 && read_status == Status::ok && !at_end) {
        // Too long to hold whole: the bytes held, then the rest of the input.
        slot.stream = [this, &data, pos = std::size_t{0}](char *buffer,
                                                          std::size_t capacity) mutable {
            if (pos < data.size()) {
                const std::size_t count = std::min(capacity, data.size() - pos);
                std::memcpy(buffer, data.data() + pos, count);
                pos += count;
                return static_cast<std::ptrdiff_t>(count);
            }
            return reader_(buffer, capacity);
        };
        cut = data.size();
        at_end = true;
    }
    if (read_status != Status::ok || at_end) {
        done_ = true;
        if (data.empty() && read_status == Status::ok) {
            return false;
        }
    } else {
        carry_.assign(data, cut, std::string::npos);
    }
    data.resize(cut);
    slot.text = data;

    slot.offset = offset_;
    offset_ += cut;
    // Line numbers matter to the walk only for a selection of lines;
    // otherwise any number above 1 tells a line after the first.
    slot.first_line = count_lines_ ? lines_ + 1 : (k == 0 ? 1 : 2);
    if (count_lines_) {
        lines_ += static_cast<uint64_t>(std::count(data.begin(), data.end(), '\n'));
    }
    // The next piece waits for this one's last line unless it begins after
    // an empty line, or there is none.
    chain_.link(slot.hand_off.ends, !done_ && !empty);
    slot.read_status = read_status;
    slot.read_error = read_error;
    return true;
}

} // namespace reindent
