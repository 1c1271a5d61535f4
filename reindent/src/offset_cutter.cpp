#include "offset_cutter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "line_ends.h"

namespace reindent {

Boundaries::Found Boundaries::find(uint64_t j, uint64_t &at, bool &after_empty) const
{
    after_empty = false;
    if (j == 0) {
        at = 0;
        return Found::piece;
    }
    const uint64_t from = j * block_;
    const uint64_t limit = from + block_;
    // The three bytes before `from` tell whether a line ends there.
    const uint64_t base = from >= 3 ? from - 3 : 0;
    char tail[3] = {0, 0, 0}; // the three bytes before the chunk, oldest first
    const auto chunk_size = static_cast<std::size_t>(std::min<uint64_t>(limit - base, 1 << 16));
    const std::unique_ptr<char[]> buffer(new char[chunk_size]);
    char *const chunk = buffer.get();
    bool newline_found = false;
    uint64_t newline_cut = 0;
    int best_rank = -1;
    uint64_t best = 0;
    for (uint64_t pos = base; pos < limit;) {
        // A first read of a few KiB usually holds an empty line.
        const auto size =
            static_cast<std::size_t>(std::min<uint64_t>(limit - pos, pos == base ? 4096 : 1 << 16));
        bool failed = false;
        const std::size_t n = read_fully(chunk, size, pos, failed);
        if (failed) {
            return Found::failed;
        }
        // The byte `back` places before chunk[i], from the chunk or before it.
        const auto before = [&](std::size_t i, std::size_t back) {
            return i >= back ? chunk[i - back] : tail[3 - (back - i)];
        };
        for (std::size_t i = 0; i < n; ++i) {
            const auto *newline = static_cast<const char *>(std::memchr(chunk + i, '\n', n - i));
            if (newline == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(newline - chunk);
            const uint64_t cut = pos + i + 1; // after the newline
            if (cut < from) {
                continue;
            }
            if (before(i, 1) == '\n' || (before(i, 1) == '\r' && before(i, 2) == '\n')) {
                const int rank =
                    ranked_ ? top_level_rank(chunk + i + 1, std::min(n - i - 1, rank_bytes)) : 2;
                if (rank == 2) {
                    at = cut;
                    after_empty = true;
                    return Found::piece;
                }
                if (rank > best_rank) {
                    best_rank = rank;
                    best = cut;
                }
            }
            if (!newline_found) {
                newline_found = true;
                newline_cut = cut;
            }
        }
        for (std::size_t back = 3; back > 0; --back) {
            tail[3 - back] = before(n, back);
        }
        if (n < size || best_rank >= 0) {
            break; // the input ends in this block, or an empty line was found
        }
        pos += size;
    }
    if (best_rank >= 0) {
        at = best;
        after_empty = true;
        return Found::piece;
    }
    at = newline_cut;
    return newline_found ? Found::piece : Found::none;
}

bool Boundaries::read(uint64_t from, uint64_t to, OffsetBytes &bytes, std::string_view &text) const
{
    const auto size = static_cast<std::size_t>(to - from);
    bool failed = false;
    char *data = bytes.room(size);
    text = std::string_view(data, read_fully(data, size, from, failed));
    return !failed;
}

std::size_t Boundaries::read_fully(char *buffer, std::size_t size, uint64_t offset,
                                   bool &failed) const
{
    std::size_t done = 0;
    while (done < size) {
        const std::ptrdiff_t got = reader_(buffer + done, size - done, offset + done);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

FoundBoundaries::FoundBoundaries(const Boundaries &boundaries, unsigned threads)
    : boundaries_(boundaries), ring_(8 * std::size_t{std::max(threads, 1u)} + 8)
{
}

Boundaries::Found FoundBoundaries::find(uint64_t j, uint64_t &at, bool &after_empty)
{
    Entry &entry = ring_[j % ring_.size()];
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (entry.block == j + 1) {
            at = entry.at;
            after_empty = entry.after_empty;
            return entry.found;
        }
    }
    const Boundaries::Found found = boundaries_.find(j, at, after_empty);
    if (found != Boundaries::Found::failed) {
        const std::lock_guard<std::mutex> guard(lock_);
        entry = Entry{j + 1, at, after_empty, found};
    }
    return found;
}

namespace {

void mark_failed(PieceSlot &slot, int error)
{
    slot.read_status = Status::read_failed;
    slot.read_error = error;
}

} // namespace

OffsetCutter::OffsetCutter(const Settings &settings, const ReaderAt &reader_at, uint64_t size,
                           std::size_t block, unsigned threads, HandOffs &hand_offs)
    : reader_at_(reader_at),
      size_(size),
      block_(block),
      count_(std::max<uint64_t>(1, (size + block - 1) / block)),
      boundaries_(reader_at, block, guessed(settings)),
      found_(boundaries_, threads),
      chain_(hand_offs)
{
}

bool OffsetCutter::take(std::size_t k, PieceSlot &slot)
{
    if (k >= count_) {
        return false;
    }
    // Every piece gives its last line on; the next one waits for it only
    // if it does not begin after an empty line.
    chain_.link(slot.hand_off.ends, k + 1 < count_);
    slot.first_line = k == 0 ? 1 : 2;
    return true;
}

void OffsetCutter::fill(std::size_t k, PieceSlot &slot)
{
    uint64_t begin = 0;
    bool after_empty = false;
    slot.read_status = Status::ok;
    slot.text = {};
    slot.stream = nullptr;
    const Boundaries::Found found = found_.find(k, begin, after_empty);
    slot.offset = begin;
    if (found == Boundaries::Found::failed) {
        mark_failed(slot, errno);
    } else if (found == Boundaries::Found::piece) {
        bool to_end = false;
        const uint64_t end = piece_end(k, slot, to_end);
        hold(slot, begin, end, to_end);
    }
    // An empty piece (no piece begins in its block) passes the line
    // above on, as does the walk of no lines.
    if (after_empty) {
        slot.hand_off.ends.above.reset();
    }
}

uint64_t OffsetCutter::piece_end(std::size_t k, PieceSlot &slot, bool &to_end)
{
    uint64_t end = 0;
    uint64_t next = k + 1;
    bool unused = false;
    Boundaries::Found ahead = Boundaries::Found::none;
    for (; next < count_; ++next) {
        ahead = found_.find(next, end, unused);
        if (ahead != Boundaries::Found::none) {
            break;
        }
    }
    to_end = next >= count_;
    if (ahead == Boundaries::Found::failed) {
        // Reading failed in block `next`: the piece reaches as far as the
        // input can be read, and the walk stops after its whole lines, as a
        // walk in order would.
        mark_failed(slot, errno);
        to_end = false;
        return (next + 1) * block_;
    }
    // A byte more than the size tells an input longer than it said.
    return to_end ? size_ + 1 : end;
}

void OffsetCutter::hold(PieceSlot &slot, uint64_t begin, uint64_t end, bool to_end)
{
    if (end > begin + long_piece * block_) {
        // Too long to hold whole: read line by line as it is handed on.
        slot.stream = stream(begin, end, to_end);
    } else if (!boundaries_.read(begin, end, slot.at_offsets, slot.text) ||
               slot.read_status != Status::ok) {
        if (slot.read_status == Status::ok) {
            mark_failed(slot, errno);
        }
        slot.text = whole_lines(slot.text);
    } else if (to_end && slot.text.size() > size_ - begin) {
        // The input goes on past its size: the rest in order.
        slot.text = {};
        slot.stream = stream(begin, end, true);
    }
}

Reader OffsetCutter::stream(uint64_t from, uint64_t to, bool to_end) const
{
    return [&reader_at = reader_at_, to, to_end,
            pos = from](char *buffer, std::size_t capacity) mutable -> std::ptrdiff_t {
        if (!to_end) {
            capacity = static_cast<std::size_t>(std::min<uint64_t>(capacity, to - pos));
        }
        const std::ptrdiff_t got = capacity == 0 ? 0 : reader_at(buffer, capacity, pos);
        pos += static_cast<uint64_t>(std::max<std::ptrdiff_t>(got, 0));
        return got;
    };
}

} // namespace reindent
