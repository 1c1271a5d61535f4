#include <reindent/pieces.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <reindent/lines.h>
#include <reindent/pool.h>

#include "piece_walk.h"
#include "sqlindt1/leading_white.h"

namespace reindent {
namespace {

// Where the links of one walk are given and taken, and given up together
// when the walk stops early: the pieces waiting then are not handed on.
struct Links {
    std::mutex lock;
    std::condition_variable given;
    bool abandoned = false;

    void abandon()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            abandoned = true;
        }
        given.notify_all();
    }
};

// The line a piece ends with, for the piece after it when that one cannot
// start on its own.
struct Link {
    explicit Link(Links &board) : links(board) {}

    // Gives the line to the piece after.
    void give(std::string text)
    {
        {
            const std::lock_guard<std::mutex> guard(links.lock);
            line = std::move(text);
            ready = true;
        }
        links.given.notify_all();
    }

    // The line, once given (empty if the walk was given up); only the one
    // piece after takes it.
    std::string take()
    {
        std::unique_lock<std::mutex> guard(links.lock);
        links.given.wait(guard, [this] { return ready || links.abandoned; });
        return std::move(line);
    }

    Links &links;
    bool ready = false;
    std::string line;
};

struct Slot {
    std::string input; // kept from one piece to the next, as is output
    OutputBuffer output;
    std::string_view result; // the piece re-indented: in output, or input itself
    uint64_t offset = 0;
    uint64_t first_line = 0;
    std::shared_ptr<Link> above; // set: wait for the line above
    std::shared_ptr<Link> below; // set: give the last line to the next piece
    Outcome outcome;
    uint64_t handed = 0;
    // How reading went on after the piece: ok, or read_failed with its
    // errno in read_error.  The walk stops after a piece whose read failed.
    Status read_status = Status::ok;
    int read_error = 0;
    // Set for a piece too long to hold whole (a long line): its bytes, read
    // from here, are walked line by line as it is handed on.
    Reader stream;
};

// A piece longer than this many blocks is walked line by line.
constexpr std::size_t long_piece = 4;

// Whether the bytes before `end` finish an empty line: the line after them
// is then re-indented the same whatever stands above it.
bool after_empty_line(const char *data, std::size_t end)
{
    if (end < 2 || data[end - 1] != '\n') {
        return false;
    }
    return data[end - 2] == '\n' || (end >= 3 && data[end - 2] == '\r' && data[end - 3] == '\n');
}

// The last newline of the `size` bytes at `data`, or null (memrchr, which
// not every C library has).
const char *last_newline(const char *data, std::size_t size)
{
    const std::string_view bytes(data, size);
    const std::size_t at = bytes.rfind('\n');
    return at == std::string_view::npos ? nullptr : data + at;
}

// Where to cut `size` bytes that hold at least one newline: after the last
// empty line if `at_empty` and there is one (`empty` set), else after the
// last newline.
std::size_t cut_point(const char *data, std::size_t size, bool at_empty, bool &empty)
{
    std::size_t last = 0;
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
    Cutter(const Settings &settings, const Reader &reader, std::size_t block, Links &links)
        : settings_(settings),
          reader_(reader),
          links_(links),
          block_(std::max<std::size_t>(block, 1)),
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
        data.swap(carry_);
        carry_.clear();
        Status read_status = Status::ok;
        int read_error = 0;
        bool at_end = false;
        std::size_t cut = 0;
        bool empty = false;
        for (std::size_t want = block_;; want *= 2) {
            // Read until `want` bytes are held or the input ends.
            while (data.size() < want) {
                // In reads that grow with what is held, so that a large
                // block costs no more memory than the input fills.
                const std::size_t have = data.size();
                const std::size_t room =
                    std::min(want - have, std::max<std::size_t>(have, 1 << 16));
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
                cut = data.size();
                break;
            }
            // Before a failed read, every whole line is walked.
            cut = cut_point(data.data(), data.size(),
                            read_status == Status::ok && !settings_.through_blank_lines, empty);
            if (cut > 0 || read_status != Status::ok) {
                break;
            }
            // A line longer than a few blocks: the rest of the input is
            // walked line by line, as the walk from top to bottom reads it.
            if (data.size() >= long_piece * block_) {
                break;
            }
        }
        slot.stream = nullptr;
        if (cut == 0 && read_status == Status::ok && !at_end) {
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
            slot.below = std::make_shared<Link>(links_);
            pending_ = slot.below;
        }
        slot.read_status = read_status;
        slot.read_error = read_error;
        return true;
    }

private:
    const Settings &settings_;
    const Reader &reader_;
    Links &links_;
    std::size_t block_;
    bool count_lines_;
    std::string carry_;             // read, not yet in a piece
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

// Where pieces of an input that can be read at any offset begin.  Piece j
// after the first begins after the first empty line that ends in block j,
// else (waiting then for the piece before it) after the first line that ends
// in block j; a block in which no line ends begins no piece, and the piece
// before it reaches over it.  Each worker finds the ends of its own piece,
// reading no block but its own and those it reaches over.
class Boundaries {
public:
    Boundaries(const ReaderAt &reader, std::size_t block) : reader_(reader), block_(block) {}

    enum class Found { piece, none, failed };

    // Where piece j begins; `after_empty` tells whether after an empty line.
    // `failed`: a read failed, errno set.
    Found find(uint64_t j, uint64_t &at, bool &after_empty) const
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
        std::string chunk;
        bool newline_found = false;
        uint64_t newline_cut = 0;
        for (uint64_t pos = base; pos < limit;) {
            // A first read of a few KiB usually holds an empty line.
            const auto size = static_cast<std::size_t>(
                std::min<uint64_t>(limit - pos, pos == base ? 4096 : 1 << 16));
            chunk.resize(size);
            const std::ptrdiff_t got = read_fully(chunk.data(), size, pos);
            if (got < 0) {
                return Found::failed;
            }
            const auto n = static_cast<std::size_t>(got);
            // The byte `back` places before chunk[i], from the chunk or before it.
            const auto before = [&](std::size_t i, std::size_t back) {
                return i >= back ? chunk[i - back] : tail[3 - (back - i)];
            };
            for (std::size_t i = 0; i < n; ++i) {
                const auto *newline =
                    static_cast<const char *>(std::memchr(chunk.data() + i, '\n', n - i));
                if (newline == nullptr) {
                    break;
                }
                i = static_cast<std::size_t>(newline - chunk.data());
                const uint64_t cut = pos + i + 1; // after the newline
                if (cut < from) {
                    continue;
                }
                if (before(i, 1) == '\n' || (before(i, 1) == '\r' && before(i, 2) == '\n')) {
                    at = cut;
                    after_empty = true;
                    return Found::piece;
                }
                if (!newline_found) {
                    newline_found = true;
                    newline_cut = cut;
                }
            }
            for (std::size_t back = 3; back > 0; --back) {
                tail[3 - back] = before(n, back);
            }
            if (static_cast<std::size_t>(got) < size) {
                break; // the input ends in this block
            }
            pos += size;
        }
        at = newline_cut;
        return newline_found ? Found::piece : Found::none;
    }

    // Reads bytes [from, to) (to the end of the input when `to_end`) into
    // `data`.  False with errno set when a read fails.
    bool read(uint64_t from, uint64_t to, bool to_end, std::string &data) const
    {
        data.clear();
        for (;;) {
            const std::size_t have = data.size();
            const std::size_t want = to_end ? std::max<std::size_t>(block_, have)
                                            : static_cast<std::size_t>(to - from) - have;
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

// The line above a piece, once the piece before has given it (empty when
// the piece starts after an empty line, or is the first).
std::string take_above(Slot &slot)
{
    std::string previous = slot.above ? slot.above->take() : std::string();
    slot.above.reset();
    return previous;
}

// Gives the line the next piece is to be answered with to that piece, if it
// waits for it.
void give_below(Slot &slot, std::string &&previous)
{
    if (slot.below) {
        slot.below->give(std::move(previous));
        slot.below.reset();
    }
}

// The buffers of walks on one thread that are done, for the next ones.
// Shared by the threads under a lock rather than kept per thread: a
// thread-local object with a destructor crashes at the end of a thread with
// MinGW's winpthreads.  As many as there may be walks at once are kept.
class SpareBuffers {
public:
    void take(Slot &slot)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!spare_.empty()) {
            slot.input.swap(spare_.back().input);
            slot.output.swap(spare_.back().output);
            spare_.pop_back();
        }
    }
    void give(Slot &slot)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (spare_.size() < 256) {
            spare_.emplace_back();
            spare_.back().input.swap(slot.input);
            spare_.back().output.swap(slot.output);
        }
    }

private:
    struct Buffers {
        std::string input;
        OutputBuffer output;
    };
    std::mutex lock_;
    std::vector<Buffers> spare_;
};

SpareBuffers &spare_buffers()
{
    static SpareBuffers all;
    return all;
}

// One walk in pieces: the pieces walked on the workers of an ordered pool,
// and handed on in order to the sinks, adding up to the outcome of the walk
// from top to bottom.
class PieceWalk {
public:
    PieceWalk(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
              Links &links)
        : settings_(settings), sink_(sink), line_sink_(line_sink), links_(links)
    {
    }

    // Walks the pieces that `take` sets up in order (and `fill`, on a
    // worker, completes) on up to `threads` workers.
    template <class Take, class Fill>
    Outcome run(unsigned threads, std::size_t block, Take &&take, Fill &&fill)
    {
        if (!valid_settings(settings_)) {
            total_.status = Status::bad_settings;
            return total_;
        }
        // Enough pieces in flight to keep every worker busy while the one at
        // the head is handed on.
        const std::size_t window = threads < 2 ? 1 : std::size_t{threads} * 3 / 2 + 2;
        std::vector<Slot> slots(window);
        // On one thread, the buffers of a file walked before are used again:
        // a worker taking file after file then allocates nothing.
        if (window == 1) {
            spare_buffers().take(slots[0]);
        }
        OrderedJobs pieces;
        pieces.take = [&](std::size_t k) { return take(k, slots[k % window]); };
        pieces.work = [&](std::size_t k) {
            Slot &slot = slots[k % window];
            try {
                fill(k, slot);
                if (!slot.stream) { // else walked as it is handed on
                    walk_held(slot);
                }
            } catch (...) {
                // The pool hands the failure on; nothing waits for this piece.
                links_.abandon();
                throw;
            }
        };
        pieces.deliver = [&](std::size_t k) {
            try {
                if (hand_on(slots[k % window])) {
                    return true;
                }
            } catch (...) {
                links_.abandon();
                throw;
            }
            links_.abandon();
            return false;
        };
        (void)run_ordered(threads, window, pieces);
        if (window == 1 && slots[0].input.capacity() + slots[0].output.capacity() <= 4 * block) {
            spare_buffers().give(slots[0]);
        }
        return total_;
    }

private:
    // On a worker: walks a piece held whole, in place.
    void walk_held(Slot &slot)
    {
        std::string previous = take_above(slot);
        // Room for the usual growth of re-indented lines, without doubling.
        slot.output.clear();
        slot.output.reserve(slot.input.size() + slot.input.size() / 2);
        slot.outcome = reindent_piece(settings_, slot.input, slot.first_line, previous, slot.output,
                                      slot.result, slot.handed);
        give_below(slot, std::move(previous));
    }

    // In order: walks a piece too long to hold, its lines one by one to the
    // line sink, numbered and placed in the whole input.  False when the
    // sink failed or stopped the walk.
    bool stream_lines(Slot &slot)
    {
        std::string previous = take_above(slot);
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
        give_below(slot, std::move(previous));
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

    // In order: hands the piece on and adds it to the outcome.  False when
    // the walk stops with it.
    bool hand_on(Slot &slot)
    {
        if (slot.stream && !stream_lines(slot)) {
            return false;
        }
        const Outcome &outcome = slot.outcome;
        const Piece piece{total_.lines + 1, slot.offset,
                          slot.input,       slot.stream ? std::string_view() : slot.result,
                          slot.handed,      outcome.changed};
        total_.changed += outcome.changed;
        if (!slot.stream && sink_ && !sink_(piece)) {
            total_.lines += slot.handed;
            total_.status = Status::write_failed;
            total_.error = errno;
            return false;
        }
        total_.lines += outcome.lines;
        if (outcome.status != Status::ok) {
            total_.status = outcome.status;
            total_.error = outcome.error;
            total_.line = piece.first_line + (outcome.line - slot.first_line);
            return false;
        }
        if (slot.read_status != Status::ok) {
            total_.status = slot.read_status;
            total_.error = slot.read_error;
            total_.line = total_.lines + 1;
            return false;
        }
        return true;
    }

    const Settings &settings_;
    const PieceSink &sink_;
    const LineSink &line_sink_;
    Links &links_;
    Outcome total_;
};

} // namespace

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    Links links;
    Cutter cutter(settings, reader, block, links);
    return PieceWalk(settings, sink, line_sink, links)
        .run(
            threads, block,
            [&cutter](std::size_t k, Slot &slot) { return cutter.next(slot, k == 0); },
            [](std::size_t, Slot &) {});
}

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader,
                           const ReaderAt &reader_at, uint64_t size, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    if (!settings.lines.empty() || settings.through_blank_lines) {
        return reindent_in_pieces(settings, reader, threads, sink, line_sink, block);
    }
    block = std::max<std::size_t>(block, 1);
    const Boundaries boundaries(reader_at, block);
    Links links;
    const uint64_t count = std::max<uint64_t>(1, (size + block - 1) / block);
    std::shared_ptr<Link> pending;
    const auto take = [&](std::size_t k, Slot &slot) {
        if (k >= count) {
            return false;
        }
        // Every piece gives its last line on; the next one waits for it only
        // if it does not begin after an empty line.
        slot.above = std::move(pending);
        slot.below = k + 1 < count ? std::make_shared<Link>(links) : nullptr;
        pending = slot.below;
        slot.first_line = k == 0 ? 1 : 2;
        return true;
    };
    const auto fill = [&](std::size_t k, Slot &slot) {
        uint64_t begin = 0;
        uint64_t end = 0;
        bool after_empty = false;
        slot.read_status = Status::ok;
        slot.input.clear();
        slot.stream = nullptr;
        Boundaries::Found found = boundaries.find(k, begin, after_empty);
        slot.offset = begin;
        if (found == Boundaries::Found::piece) {
            // The piece reaches to where the next one begins, or to the end.
            uint64_t next = k + 1;
            bool unused = false;
            Boundaries::Found ahead = Boundaries::Found::none;
            for (; next < count; ++next) {
                ahead = boundaries.find(next, end, unused);
                if (ahead != Boundaries::Found::none) {
                    break;
                }
            }
            const bool to_end = next >= count;
            if (ahead == Boundaries::Found::failed) {
                found = Boundaries::Found::failed;
            } else if (to_end ? size > begin + long_piece * block
                              : end > begin + long_piece * block) {
                // Too long to hold whole: read line by line as it is handed on.
                slot.stream = [&reader_at, end, to_end, pos = begin](
                                  char *buffer, std::size_t capacity) mutable -> std::ptrdiff_t {
                    if (!to_end) {
                        capacity =
                            static_cast<std::size_t>(std::min<uint64_t>(capacity, end - pos));
                    }
                    const std::ptrdiff_t got = capacity == 0 ? 0 : reader_at(buffer, capacity, pos);
                    pos += static_cast<uint64_t>(std::max<std::ptrdiff_t>(got, 0));
                    return got;
                };
            } else if (!boundaries.read(begin, std::max(begin, end), to_end, slot.input)) {
                found = Boundaries::Found::failed;
            }
        }
        if (found == Boundaries::Found::failed) {
            slot.read_status = Status::read_failed;
            slot.read_error = errno;
            slot.input.clear();
        }
        // An empty piece (no piece begins in its block) passes the line
        // above on, as does the walk of no lines.
        if (after_empty) {
            slot.above.reset();
        }
    };
    return PieceWalk(settings, sink, line_sink, links).run(threads, block, take, fill);
}

SinkAnswer replay_lines(const Piece &piece, const LineSink &sink)
{
    std::size_t in = 0;
    std::size_t out = 0;
    for (uint64_t i = 0; i < piece.lines; ++i) {
        const TextLine read = first_line(piece.input.substr(in));
        // A re-indented line differs only in its leading white space and
        // keeps its terminator.
        const TextLine written = first_line(piece.output.substr(out));
        const bool changed = written.text != read.text;
        const auto white = [](std::string_view line) {
            return sqlindt1::leading_white(1, line.data(), line.size()).first;
        };
        const Line line{piece.first_line + i,
                        piece.offset + in,
                        read.text,
                        changed ? written.text : read.text,
                        read.terminator,
                        changed,
                        changed ? white(read.text) : 0,
                        changed ? white(written.text) : 0};
        const SinkAnswer answer = sink ? sink(line) : SinkAnswer::next;
        if (answer != SinkAnswer::next) {
            return answer;
        }
        in += read.size();
        out += written.size();
    }
    return SinkAnswer::next;
}

} // namespace reindent
