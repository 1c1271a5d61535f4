#include "pieces.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pool.h"

namespace sqlindent {
namespace {

// The line a piece ends with, for the piece after it when that one cannot
// start on its own.
struct Link {
    std::mutex lock;
    std::condition_variable ready_now;
    bool ready = false;
    std::string line;

    void fulfil(std::string text)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            line = std::move(text);
            ready = true;
        }
        ready_now.notify_all();
    }

    std::string wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        ready_now.wait(guard, [this] { return ready; });
        return line;
    }
};

struct Slot {
    std::string input;  // kept from one piece to the next, as is output
    std::string output;
    uint64_t offset = 0;
    uint64_t first_line = 0;
    std::shared_ptr<Link> above; // set: wait for the line above
    std::shared_ptr<Link> below; // set: give the last line to the next piece
    Outcome outcome;
    uint64_t handed = 0;
    // What comes after the piece: a failed read, or a line too long to hold.
    Status then = Status::ok;
    int then_error = 0;
};

// Whether the bytes before `end` finish an empty line: the line after them
// is then re-indented the same whatever stands above it.
bool after_empty_line(const char *data, std::size_t end)
{
    if (end < 2 || data[end - 1] != '\n') {
        return false;
    }
    return data[end - 2] == '\n' || (end >= 3 && data[end - 2] == '\r' && data[end - 3] == '\n');
}

// Where to cut `size` bytes that hold at least one newline: after the last
// empty line if `at_empty` and there is one (`empty` set), else after the
// last newline.
std::size_t cut_point(const char *data, std::size_t size, bool at_empty, bool &empty)
{
    std::size_t last = 0;
    for (std::size_t end = size; end > 0;) {
        const auto *newline = static_cast<const char *>(::memrchr(data, '\n', end));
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
            empty = true;
            return end;
        }
        --end;
    }
    empty = false;
    return last;
}

// Reads the input and cuts it into pieces, one piece at a time.
class Cutter {
public:
    Cutter(const Settings &settings, const Reader &reader, std::size_t block)
        : settings_(settings), reader_(reader), block_(std::max<std::size_t>(block, 1)),
          count_lines_(!settings.lines.empty())
    {
    }

    // Fills `slot` with the next piece; false when there is none.
    bool next(Slot &slot, bool first)
    {
        if (done_) {
            return false;
        }
        std::string &data = slot.input;
        data.assign(carry_);
        carry_.clear();
        Status then = Status::ok;
        int then_error = 0;
        bool at_end = false;
        std::size_t cut = 0;
        bool empty = false;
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
                    then = Status::read_failed;
                    then_error = errno;
                    break;
                }
                if (got == 0) {
                    at_end = true;
                    break;
                }
            }
            if (at_end) {
                cut = data.size();
                break;
            }
            // Before a failed read, every whole line is walked.
            cut = cut_point(data.data(), data.size(),
                            then == Status::ok && !settings_.through_blank_lines, empty);
            if (cut > 0 || then != Status::ok) {
                break;
            }
            // One line longer than the block: read on, unless it is already
            // longer than any line may be (one byte more may be a CR).
            if (data.size() > static_cast<std::size_t>(settings_.max_line_length) + 1) {
                then = Status::line_too_long;
                break;
            }
        }
        if (then != Status::ok || at_end) {
            done_ = true;
            if (data.empty() && then == Status::ok) {
                return false;
            }
        } else {
            carry_.assign(data, cut, std::string::npos);
        }
        data.resize(cut);

        slot.offset = offset_;
        offset_ += cut;
        // Line numbers matter to the walk only for a selection of lines;
        // otherwise any number above 1 tells a line after the first.
        slot.first_line = count_lines_ ? lines_ + 1 : (first ? 1 : 2);
        if (count_lines_) {
            lines_ += static_cast<uint64_t>(std::count(data.begin(), data.end(), '\n'));
        }
        slot.above = std::move(pending_);
        slot.below.reset();
        if (!done_ && !empty) {
            slot.below = std::make_shared<Link>();
            pending_ = slot.below;
        }
        slot.then = then;
        slot.then_error = then_error;
        return true;
    }

private:
    const Settings &settings_;
    const Reader &reader_;
    std::size_t block_;
    bool count_lines_;
    std::string carry_; // read, not yet in a piece
    std::shared_ptr<Link> pending_; // for the next piece, from the one before
    uint64_t offset_ = 0;
    uint64_t lines_ = 0;
    bool done_ = false;
};

} // namespace

std::size_t block_size()
{
    const char *text = std::getenv("SQLINDENT_BLOCK_SIZE");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (*end == '\0' && value >= 1 && value <= (1ull << 30)) {
            return static_cast<std::size_t>(value);
        }
    }
    return 64 * 1024;
}

namespace {

// Where pieces of an input that can be read at any offset begin: piece j
// after the first begins after the first empty line that ends in block j,
// else (waiting then for the piece before it) at the first line that begins
// in or after block j.  Each worker finds the two ends of its own piece.
class Boundaries {
public:
    Boundaries(const ReaderAt &reader, std::size_t block) : reader_(reader), block_(block) {}

    // Where piece j begins; `after_empty` tells whether after an empty line.
    // False with errno set when a read fails.
    bool find(uint64_t j, uint64_t &at, bool &after_empty) const
    {
        after_empty = false;
        if (j == 0) {
            at = 0;
            return true;
        }
        const uint64_t from = j * block_;
        const uint64_t limit = from + block_;
        // The three bytes before `from` tell whether a line ends there.
        const uint64_t base = from >= 3 ? from - 3 : 0;
        std::string data;
        uint64_t newline_cut = 0;
        bool newline_found = false;
        // A first read of a few KiB usually holds an empty line.
        for (std::size_t chunk = std::min<std::size_t>(4096, block_ + 8);;
             chunk = std::min<std::size_t>(2 * chunk, 1 << 16)) {
            const std::size_t have = data.size();
            data.resize(have + chunk);
            const std::ptrdiff_t got = read_fully(data.data() + have, chunk, base + have);
            if (got < 0) {
                return false;
            }
            data.resize(have + static_cast<std::size_t>(got));
            // Cuts at `from` or after: after byte i, from - base - 1 on.
            for (std::size_t i = std::max<std::size_t>(have, static_cast<std::size_t>(from - base - 1));
                 i < data.size(); ++i) {
                if (data[i] != '\n') {
                    continue;
                }
                const uint64_t cut = base + i + 1;
                if (!newline_found) {
                    newline_found = true;
                    newline_cut = cut;
                }
                if (cut < limit && after_empty_line(data.data(), i + 1)) {
                    at = cut;
                    after_empty = true;
                    return true;
                }
            }
            const bool at_end = static_cast<std::size_t>(got) < chunk;
            if ((newline_found && base + data.size() >= limit) || at_end) {
                at = newline_found ? newline_cut : base + data.size();
                return true;
            }
        }
    }

    // Reads bytes [from, to) (to the end of the input when `to_end`) into
    // `data`.  False with errno set when a read fails.
    bool read(uint64_t from, uint64_t to, bool to_end, std::string &data) const
    {
        data.clear();
        for (;;) {
            const std::size_t have = data.size();
            const std::size_t want =
                to_end ? std::max<std::size_t>(block_, have) : static_cast<std::size_t>(to - from) - have;
            if (want == 0) {
                return true;
            }
            data.resize(have + want);
            const std::ptrdiff_t got = read_fully(data.data() + have, want, from + have);
            if (got < 0) {
                data.resize(have);
                return false;
            }
            data.resize(have + static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < want) {
                return true; // the input ends sooner than it did
            }
        }
    }

private:
    // Fills as much of `buffer` as the input holds at `offset`.
    std::ptrdiff_t read_fully(char *buffer, std::size_t size, uint64_t offset) const
    {
        std::size_t done = 0;
        while (done < size) {
            const std::ptrdiff_t got = reader_(buffer + done, size - done, offset + done);
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::ptrdiff_t>(done);
    }

    const ReaderAt &reader_;
    std::size_t block_;
};

// Walks the pieces that `take` sets up in order (and `fill`, on a worker,
// completes) and hands them to `sink`.
template <class Take, class Fill>
Outcome walk_pieces(const Settings &settings, unsigned threads, std::size_t block,
                    const PieceSink &sink, Take &&take, Fill &&fill)
{
    Outcome total;
    if (!valid_settings(settings)) {
        total.status = Status::bad_settings;
        return total;
    }
    // Enough pieces in flight to keep every worker busy while the one at
    // the head is handed on.
    const std::size_t window = threads < 2 ? 1 : std::size_t{threads} * 3 / 2 + 2;
    std::vector<Slot> slots(window);
    // On one thread, the buffers of the last file walked there are used
    // again: a worker taking file after file then allocates nothing.
    thread_local Slot kept;
    if (window == 1) {
        slots[0].input.swap(kept.input);
        slots[0].output.swap(kept.output);
    }

    OrderedJobs pieces;
    pieces.take = [&](std::size_t k) { return take(k, slots[k % window]); };
    pieces.work = [&](std::size_t k) {
        Slot &slot = slots[k % window];
        fill(k, slot);
        std::string previous = slot.above ? slot.above->wait() : std::string();
        slot.output.clear();
        // Room for the usual growth of re-indented lines, without doubling.
        slot.output.reserve(slot.input.size() + slot.input.size() / 2);
        slot.outcome =
            reindent_piece(settings, slot.input, slot.first_line, previous, slot.output, slot.handed);
        if (slot.below) {
            slot.below->fulfil(std::move(previous));
        }
    };
    pieces.hand_on = [&](std::size_t k) {
        Slot &slot = slots[k % window];
        const Outcome &outcome = slot.outcome;
        const Piece piece{total.lines + 1, slot.offset, slot.input, slot.output,
                          slot.handed,     outcome.changed};
        total.changed += outcome.changed;
        if (sink && !sink(piece)) {
            total.lines += slot.handed;
            total.status = Status::write_failed;
            total.error = errno;
            return false;
        }
        total.lines += outcome.lines;
        if (outcome.status != Status::ok) {
            total.status = outcome.status;
            total.error = outcome.error;
            total.line = piece.first_line + (outcome.line - slot.first_line);
            return false;
        }
        if (slot.then != Status::ok) {
            total.status = slot.then;
            total.error = slot.then_error;
            total.line = total.lines + 1;
            return false;
        }
        return true;
    };
    (void)run_ordered(threads, window, pieces);
    if (window == 1 && slots[0].input.capacity() + slots[0].output.capacity() <= 4 * block) {
        slots[0].input.swap(kept.input);
        slots[0].output.swap(kept.output);
    }
    return total;
}

} // namespace

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, unsigned threads,
                           const PieceSink &sink, std::size_t block)
{
    Cutter cutter(settings, reader, block);
    return walk_pieces(
        settings, threads, block, sink,
        [&cutter](std::size_t k, Slot &slot) { return cutter.next(slot, k == 0); },
        [](std::size_t, Slot &) {});
}

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, const ReaderAt &reader_at,
                           uint64_t size, unsigned threads, const PieceSink &sink, std::size_t block)
{
    if (!settings.lines.empty() || settings.through_blank_lines) {
        return reindent_in_pieces(settings, reader, threads, sink, block);
    }
    block = std::max<std::size_t>(block, 1);
    const Boundaries boundaries(reader_at, block);
    const uint64_t count = std::max<uint64_t>(1, (size + block - 1) / block);
    std::shared_ptr<Link> pending;
    const auto take = [&](std::size_t k, Slot &slot) {
        if (k >= count) {
            return false;
        }
        // Every piece gives its last line on; the next one waits for it only
        // if it does not begin after an empty line.
        slot.above = std::move(pending);
        slot.below = k + 1 < count ? std::make_shared<Link>() : nullptr;
        pending = slot.below;
        slot.first_line = k == 0 ? 1 : 2;
        return true;
    };
    const auto fill = [&](std::size_t k, Slot &slot) {
        uint64_t begin = 0;
        uint64_t end = 0;
        bool after_empty = false;
        bool unused = false;
        slot.then = Status::ok;
        slot.input.clear();
        const bool last = k + 1 == count;
        if (!boundaries.find(k, begin, after_empty) ||
            (!last && !boundaries.find(k + 1, end, unused)) ||
            !boundaries.read(begin, std::max(begin, end), last, slot.input)) {
            slot.then = Status::read_failed;
            slot.then_error = errno;
            slot.input.clear();
        }
        slot.offset = begin;
        if (after_empty) {
            slot.above.reset();
        }
    };
    return walk_pieces(settings, threads, block, sink, take, fill);
}

bool replay_lines(const Piece &piece, const LineSink &sink)
{
    std::size_t in = 0;
    std::size_t out = 0;
    for (uint64_t i = 0; i < piece.lines; ++i) {
        const std::string_view rest = piece.input.substr(in);
        const std::size_t newline = rest.find('\n');
        std::size_t length = newline == std::string_view::npos ? rest.size() : newline;
        std::string_view terminator;
        if (newline != std::string_view::npos) {
            terminator = length > 0 && rest[length - 1] == '\r' ? "\r\n" : "\n";
            length -= terminator.size() - 1;
        }
        const std::string_view original = rest.substr(0, length);
        // A re-indented line differs only in its leading white space and
        // keeps its terminator.
        const std::string_view after = piece.output.substr(out);
        const std::size_t end = terminator.empty() ? after.size() : after.find('\n');
        const std::string_view result = after.substr(0, end + 1 - terminator.size());
        const bool changed = result != original;
        if (sink && !sink(Line{piece.first_line + i, piece.offset + in, original,
                                changed ? result : original, terminator, changed})) {
            return false;
        }
        in += length + terminator.size();
        out += result.size() + terminator.size();
    }
    return true;
}

} // namespace sqlindent
