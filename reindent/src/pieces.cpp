#include <reindent/pieces.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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

    // Gives the line and the state to the piece after.
    void give(Above given)
    {
        {
            const std::lock_guard<std::mutex> guard(links.lock);
            above = std::move(given);
            ready = true;
        }
        links.given.notify_all();
    }

    // The line and the state, once given (empty and the start if the walk
    // was given up); only the one piece after takes them.
    Above take()
    {
        std::unique_lock<std::mutex> guard(links.lock);
        links.given.wait(guard, [this] { return ready || links.abandoned; });
        return std::move(above);
    }

    Links &links;
    bool ready = false;
    Above above;
};

struct Slot {
    // The piece as held: in `input` when read in order, else in `raw`.
    std::string_view text;
    std::string input;           // kept from one piece to the next, as are raw and output
    std::unique_ptr<char[]> raw; // read into at offsets without being cleared first
    std::size_t raw_capacity = 0;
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
    // Set for a piece too long to hold whole (a long line), or whose output
    // grew too long to hold: its bytes, read from here, are walked line by
    // line as it is handed on.
    Reader stream;
    // For a piece whose held walk was given up: the line above it, taken
    // already.
    bool above_taken = false;
    Above above_line;
    // A piece that begins after an empty line is walked from the rules'
    // first state without waiting for the one before, which may end in
    // another (lines switched off); it is then walked again as it is handed
    // on.  The state it was walked from, and what a walk held ends with: the
    // state, and a digest of the line (the next piece has the line itself).
    bool afresh = false;
    rules::State entry_state;
    rules::State exit_state;
    std::size_t exit_digest = 0;
    // Under the sql rules, every piece is walked from a guessed state
    // (entry_state), with checkpoints where the walk from the true state may
    // join it.
    Checkpoints marks;

    // Room for `size` bytes in raw; what it held is dropped.
    char *raw_room(std::size_t size)
    {
        if (size > raw_capacity) {
            raw.reset();
            raw.reset(new char[size]);
            raw_capacity = size;
        }
        return raw.get();
    }
};

// A Reader over bytes held.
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

// A piece longer than this many blocks is walked line by line, as is one
// whose output grows longer than twice that.
constexpr std::size_t long_piece = 4;

// Whether the line after an empty line is placed the same whatever stands
// above the empty line (but for lines switched off, which the pieces put
// right as they are handed on): the host rules, which judge a line by the
// line above, and without through_blank_lines.  The sql rules need the
// block structure of every line above.
bool independent_after_empty(const Settings &settings)
{
    return settings.rules == RuleSet::host && !settings.through_blank_lines;
}

// Whether the pieces are walked from a guessed state, each at once, and put
// right as they are handed on: the sql rules, which place a line by the
// rules' state alone (the line above is the host rules' question).  Pieces
// cut after empty lines begin at the top level more often, where a guess
// holds.
bool guessed(const Settings &settings)
{
    return settings.rules == RuleSet::sql;
}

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
// not every C library has): eight bytes at a time from the end, as the
// search for an empty line may go back over a whole block.
const char *last_newline(const char *data, std::size_t size)
{
    std::size_t end = size;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        for (; end >= 8; end -= 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + end - 8, 8);
            // The high bit of each byte of `word` that is a newline, and of
            // no other.
            const uint64_t other = word ^ (ones * '\n');
            const uint64_t found = ~(((other & ones * 0x7F) + ones * 0x7F) | other) & ones * 0x80;
            if (found != 0) {
                return data + end - 8 + (std::bit_width(found) - 1) / 8;
            }
        }
    }
    while (end > 0) {
        if (data[--end] == '\n') {
            return data + end;
        }
    }
    return nullptr;
}

// How likely the line of the `size` bytes at `line` begins at the top
// level of the sql rules' blocks, where a piece walked from a guess meets
// the true walk at once: 2 for a line that begins with CREATE (a routine, a
// trigger, a package), 1 for one that begins at column 0 (the next unit, in
// indented code), else 0.  Where a piece begins inside a quoted routine body
// (a dollar quote), a walk from the top level takes its end for a beginning,
// and would never meet the true one.
int top_level_rank(const char *line, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    constexpr std::string_view create = "create";
    if (size - i >= create.size() && std::equal(create.begin(), create.end(), line + i,
                                                [](char a, char b) { return a == (b | 0x20); })) {
        return 2;
    }
    return i == 0 && size > 0 && line[0] != '\n' && line[0] != '\r' ? 1 : 0;
}

// The bytes of a line to rank: those up to the end, or a few.
constexpr std::size_t rank_bytes = 8;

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
                            read_status == Status::ok &&
                                (independent_after_empty(settings_) || guessed(settings_)),
                            guessed(settings_), empty);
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
        slot.text = data;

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
        if (!done_ && !empty && !guessed(settings_)) {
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

namespace {

// Where pieces of an input that can be read at any offset begin.  Piece j
// after the first begins after the first empty line that ends in block j,
// else (waiting then for the piece before it) after the first line that ends
// in block j; a block in which no line ends begins no piece, and the piece
// before it reaches over it.  Each worker finds the ends of its own piece,
// reading no block but its own and those it reaches over.
class Boundaries {
public:
    // `ranked`: of the empty lines in the first chunk that holds one, the
    // first whose next line ranks highest (top_level_rank) is taken.
    Boundaries(const ReaderAt &reader, std::size_t block, bool ranked)
        : reader_(reader), block_(block), ranked_(ranked)
    {
    }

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
        const auto chunk_size = static_cast<std::size_t>(std::min<uint64_t>(limit - base, 1 << 16));
        const std::unique_ptr<char[]> buffer(new char[chunk_size]);
        char *const chunk = buffer.get();
        bool newline_found = false;
        uint64_t newline_cut = 0;
        int best_rank = -1;
        uint64_t best = 0;
        for (uint64_t pos = base; pos < limit;) {
            // A first read of a few KiB usually holds an empty line.
            const auto size = static_cast<std::size_t>(
                std::min<uint64_t>(limit - pos, pos == base ? 4096 : 1 << 16));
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
                const auto *newline =
                    static_cast<const char *>(std::memchr(chunk + i, '\n', n - i));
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
                        ranked_ ? top_level_rank(chunk + i + 1, std::min(n - i - 1, rank_bytes))
                                : 2;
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

    // Reads bytes [from, to) into the slot, or as many as the input holds.
    // False with errno set when a read failed; the slot then holds the
    // bytes before the failure.
    bool read(uint64_t from, uint64_t to, Slot &slot) const
    {
        const auto size = static_cast<std::size_t>(to - from);
        bool failed = false;
        char *data = slot.raw_room(size);
        slot.text = std::string_view(data, read_fully(data, size, from, failed));
        return !failed;
    }

private:
    // Fills as much of `buffer` as the input holds at `offset`, and answers
    // how much; `failed` is set, with errno, when a read failed after that.
    std::size_t read_fully(char *buffer, std::size_t size, uint64_t offset, bool &failed) const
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

    const ReaderAt &reader_;
    std::size_t block_;
    bool ranked_;
};

// The boundaries found lately, so that each is found once: the piece that
// ends at one and the piece that begins there both ask for it, at about the
// same time.  A ring of the last few, each entry tagged with its block.
class FoundBoundaries {
public:
    FoundBoundaries(const Boundaries &boundaries, unsigned threads)
        : boundaries_(boundaries), ring_(8 * std::size_t{std::max(threads, 1u)} + 8)
    {
    }

    // As Boundaries::find; a failure is not kept.
    Boundaries::Found find(uint64_t j, uint64_t &at, bool &after_empty)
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

private:
    struct Entry {
        uint64_t block = 0; // j + 1 of the block it is for; 0 for none
        uint64_t at = 0;
        bool after_empty = false;
        Boundaries::Found found = Boundaries::Found::none;
    };

    const Boundaries &boundaries_;
    std::mutex lock_;
    std::vector<Entry> ring_;
};

// The line above a piece, once the piece before has given it (empty when
// the piece starts after an empty line, or is the first).
Above take_above(Slot &slot)
{
    Above previous = slot.above ? slot.above->take() : Above();
    slot.above.reset();
    return previous;
}

// Gives the line the next piece is to be answered with to that piece, if it
// waits for it.
void give_below(Slot &slot, Above &&previous)
{
    if (slot.below) {
        slot.below->give(std::move(previous));
        slot.below.reset();
    }
}

// One walk in pieces: the pieces walked on the workers of an ordered pool,
// and handed on in order to the sinks, adding up to the outcome of the walk
// from top to bottom.
class PieceWalk {
public:
    PieceWalk(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
              Links &links)
        : settings_(settings),
          sink_(sink),
          line_sink_(line_sink),
          links_(links),
          guessing_(guessed(settings))
    {
    }

    // Walks the pieces that `take` sets up in order (and `fill`, on a
    // worker, completes) on up to `threads` workers.  `quick`: take does no
    // reading, so the workers take the pieces up themselves (run_claimed),
    // two slots each.
    template <class Take, class Fill>
    Outcome run(unsigned threads, std::size_t block, bool quick, Take &&take, Fill &&fill)
    {
        if (!valid_settings(settings_)) {
            total_.status = Status::bad_settings;
            return total_;
        }
        // Enough pieces in flight to keep every worker busy while the one at
        // the head is handed on.
        const std::size_t window = threads < 2 ? 1
                                   : quick     ? 2 * std::size_t{threads}
                                               : std::size_t{threads} * 3 / 2 + 2;
        std::vector<Slot> slots(window);
        output_limit_ = 2 * long_piece * block;
        record_ = threads >= 2;
        spacing_ = checkpoint_spacing(block);
        redo_before_ = threads >= 2 ? window : 0;
        OrderedJobs pieces;
        pieces.take = [&](std::size_t k) { return take(k, slots[k % window]); };
        pieces.work = [&](std::size_t k) {
            Slot &slot = slots[k % window];
            try {
                fill(k, slot);
                if (!slot.stream) { // else walked as it is handed on
                    walk_held(k, slot);
                }
            } catch (...) {
                // The pool hands the failure on; nothing waits for this piece.
                links_.abandon();
                stop_guessing();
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
                stop_guessing();
                throw;
            }
            links_.abandon();
            stop_guessing();
            return false;
        };
        (void)(quick ? run_claimed : run_ordered)(threads, window, pieces);
        return total_;
    }

private:
    // On a worker: walks a piece held whole, in place; but one whose output
    // grows past the limit is left to be walked line by line as it is
    // handed on, so that the output held stays bounded however far the
    // lines grow.
    void walk_held(std::size_t k, Slot &slot)
    {
        if (guessing_) {
            walk_guessed(k, slot);
            return;
        }
        slot.afresh = !slot.above;
        Above previous = take_above(slot);
        slot.entry_state = previous.state;
        // Room for the usual growth of re-indented lines, without doubling.
        slot.output.clear();
        slot.output.reserve(std::min(slot.text.size() + slot.text.size() / 2, output_limit_));
        bool too_large = false;
        slot.outcome = reindent_piece(settings_, slot.text, slot.first_line, previous, slot.output,
                                      slot.result, slot.handed, output_limit_, too_large);
        if (too_large) {
            slot.output.clear();
            slot.stream = held_reader(slot.text);
            slot.above_line = std::move(previous);
            slot.above_taken = true;
            return;
        }
        slot.exit_state = previous.state;
        slot.exit_digest = std::hash<std::string>()(previous.line);
        give_below(slot, std::move(previous));
    }

    // On a worker, under the sql rules: walks piece k, held whole, from the
    // state the pieces handed on lately end with (the true one when they are
    // handed on one at a time), recording checkpoints; but one whose output
    // grows past the limit is left to be walked line by line.
    void walk_guessed(std::size_t k, Slot &slot)
    {
        slot.afresh = true;
        uint64_t seen = 0;
        rules::State guess = latest(seen);
        for (int tries = 0;; ++tries) {
            Above previous{std::string(), guess};
            slot.entry_state = guess;
            slot.output.clear();
            slot.output.reserve(std::min(slot.text.size() + slot.text.size() / 2, output_limit_));
            bool too_large = false;
            Joining joining;
            joining.record = &slot.marks;
            joining.spacing = spacing_;
            // Pieces walked one at a time are each walked from the true
            // state: no walk again joins them.
            slot.outcome = reindent_piece(settings_, slot.text, slot.first_line, previous,
                                          slot.output, slot.result, slot.handed, output_limit_,
                                          too_large, record_ ? &joining : nullptr);
            if (too_large) {
                slot.output.clear();
                slot.stream = held_reader(slot.text);
                return;
            }
            slot.exit_state = previous.state;
            // Near the top the evidence of the dialect still grows, and a
            // walk from a state with other evidence seldom meets the true
            // one before the piece ends: the first pieces are all walked
            // from the rules' first state.  Such a piece is walked again
            // from what the pieces handed on since end with, once one more
            // has been (at once when it is at the head): on a worker that
            // would otherwise wait for the head.
            if (tries == 3 || seen >= redo_before_) {
                return;
            }
            std::unique_lock<std::mutex> guard(latest_lock_);
            published_given_.wait(guard,
                                  [&] { return published_ > seen || published_ >= k || stopped_; });
            if (stopped_ || rules::same_evidence(latest_, slot.entry_state)) {
                return;
            }
            seen = published_;
            guess = latest_;
        }
    }

    // The state the pieces handed on end with, and how many there were.
    rules::State latest(uint64_t &count)
    {
        const std::lock_guard<std::mutex> guard(latest_lock_);
        count = published_;
        return latest_;
    }

    // In order: what the pieces handed on end with, for the next guesses.
    void publish()
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> guard(latest_lock_);
            latest_ = last_.state;
            ++published_;
            wake = published_ <= redo_before_; // after that no worker waits
        }
        if (wake) {
            published_given_.notify_all();
        }
    }

    // No piece is handed on any more: no worker is to wait for one.
    void stop_guessing()
    {
        {
            const std::lock_guard<std::mutex> guard(latest_lock_);
            stopped_ = true;
        }
        published_given_.notify_all();
    }

    // In order, under the sql rules: hands the piece on from the true state
    // (the state the pieces before end with).  A piece walked from another
    // state is walked again from the true one until the two walks' states
    // meet at a checkpoint, and from there its own walk is handed on; where
    // they never meet, the walk again is the piece's.  False when the walk
    // stops with it.
    bool hand_on_guessed(Slot &slot)
    {
        if (slot.stream) {
            slot.above_line = Above{std::string(), last_.state};
            slot.above_taken = true;
            const bool going = stream_lines(slot, false);
            publish();
            const Piece piece{total_.lines + 1,   slot.offset, slot.text,
                              std::string_view(), slot.handed, slot.outcome.changed};
            return going && account(slot, piece, slot.outcome, slot.first_line, true, true);
        }
        if (!(slot.entry_state == last_.state)) {
            Above previous{std::string(), last_.state};
            Joining joining;
            joining.meet = &slot.marks;
            std::string_view result;
            uint64_t handed = 0;
            bool too_large = false;
            const Outcome head =
                reindent_piece(settings_, slot.text, slot.first_line, previous, again_, result,
                               handed, output_limit_, too_large, &joining);
            if (too_large) {
                slot.stream = held_reader(slot.text);
                return hand_on_guessed(slot);
            }
            if (joining.met == nullptr) {
                slot.outcome = head;
                slot.result = result;
                slot.handed = handed;
                slot.exit_state = previous.state;
            } else {
                // The lines above the checkpoint from the walk again, the
                // rest from the piece's own walk.
                const Checkpoint &met = *joining.met;
                if (!account(slot,
                             Piece{total_.lines + 1, slot.offset, slot.text.substr(0, met.input),
                                   result, met.lines, head.changed},
                             head, slot.first_line, false, false)) {
                    return false;
                }
                Outcome rest = slot.outcome;
                rest.lines -= met.lines;
                rest.changed -= met.changed;
                last_.state = slot.exit_state;
                publish();
                return account(slot,
                               Piece{total_.lines + 1, slot.offset + met.input,
                                     slot.text.substr(met.input), slot.result.substr(met.output),
                                     slot.handed - met.lines, rest.changed},
                               rest, slot.first_line + met.lines, false, true);
            }
        }
        last_.state = slot.exit_state;
        publish();
        return account(slot,
                       Piece{total_.lines + 1, slot.offset, slot.text, slot.result, slot.handed,
                             slot.outcome.changed},
                       slot.outcome, slot.first_line, false, true);
    }

    // Adds a piece handed on to the outcome of the walk, and gives it to the
    // sink unless its lines went to the line sink (`streamed`).  `outcome`
    // is of its lines, numbered from `first`.  After the `last` piece of a
    // slot, a read that failed stops the walk.  False when the walk stops.
    bool account(const Slot &slot, const Piece &piece, const Outcome &outcome, uint64_t first,
                 bool streamed, bool last)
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

    // In order: walks a piece too long to hold, its lines one by one to the
    // line sink, numbered and placed in the whole input.  False when the
    // sink failed or stopped the walk.
    bool stream_lines(Slot &slot, bool keep_line)
    {
        Above previous = slot.above_taken ? std::move(slot.above_line) : take_above(slot);
        slot.above_taken = false;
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
        if (guessing_) {
            return hand_on_guessed(slot);
        }
        // Walked from other lines above than those handed on end with: a
        // piece begun afresh in another state, or one that waited for a
        // piece walked again since with another end.  Walked again, line by
        // line, from what they end with.
        const bool afresh_wrong = slot.afresh && !(slot.entry_state == last_.state);
        const bool after_changed = !slot.afresh && changed_;
        const bool again = !slot.stream && (afresh_wrong || after_changed);
        if (again) {
            slot.stream = held_reader(slot.text);
        }
        if (afresh_wrong || after_changed) {
            slot.above_line = afresh_wrong ? Above{std::string(), last_.state} : last_;
            slot.above_taken = true;
        }
        if (slot.stream) {
            if (!stream_lines(slot, again)) {
                return false;
            }
            changed_ = again && (!(last_.state == slot.exit_state) ||
                                 std::hash<std::string>()(last_.line) != slot.exit_digest);
        } else {
            // Only the state is needed: a piece begun afresh begins after an
            // empty line, and one that waited got the line.
            last_.line.clear();
            last_.state = slot.exit_state;
            changed_ = false;
        }
        return account(slot,
                       Piece{total_.lines + 1, slot.offset, slot.text,
                             slot.stream ? std::string_view() : slot.result, slot.handed,
                             slot.outcome.changed},
                       slot.outcome, slot.first_line, static_cast<bool>(slot.stream), true);
    }

    const Settings &settings_;
    const PieceSink &sink_;
    const LineSink &line_sink_;
    Links &links_;
    Outcome total_;
    std::size_t output_limit_ = 0; // of a piece walked held
    Above last_;                   // what the pieces handed on end with
    bool changed_ = false;         // the last was walked again, and ends otherwise
    const bool guessing_;          // the sql rules: pieces walked from a guessed state
    bool record_ = false;          // their checkpoints recorded: on several workers
    std::size_t spacing_ = 1;      // and how far apart
    std::mutex latest_lock_;
    rules::State latest_;      // last_.state, for the workers' guesses
    uint64_t published_ = 0;   // the pieces handed on
    uint64_t redo_before_ = 0; // pieces walked again only while fewer are
    bool stopped_ = false;     // the walk stopped: no piece is handed on
    std::condition_variable published_given_;
    OutputBuffer again_; // a piece walked again from the true state
};

} // namespace

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    // Pieces that each wait for the one before are walked one after the
    // other anyway: on the calling thread, without the hand-offs.
    if (!independent_after_empty(settings) && !guessed(settings)) {
        threads = 1;
    }
    Links links;
    Cutter cutter(settings, reader, block, links);
    return PieceWalk(settings, sink, line_sink, links)
        .run(
            threads, block, false,
            [&cutter](std::size_t k, Slot &slot) { return cutter.next(slot, k == 0); },
            [](std::size_t, Slot &) {});
}

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader,
                           const ReaderAt &reader_at, uint64_t size, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    if (!settings.lines.empty() || !(independent_after_empty(settings) || guessed(settings))) {
        return reindent_in_pieces(settings, reader, threads, sink, line_sink, block);
    }
    block = std::max<std::size_t>(block, 1);
    const Boundaries all_boundaries(reader_at, block, guessed(settings));
    FoundBoundaries boundaries(all_boundaries, threads);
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
        slot.below = k + 1 < count && !guessed(settings) ? std::make_shared<Link>(links) : nullptr;
        pending = slot.below;
        slot.first_line = k == 0 ? 1 : 2;
        return true;
    };
    // The bytes [from, to) of the input (to its end when `to_end`), read in
    // order as the walk asks for them.
    const auto stream = [&reader_at](uint64_t from, uint64_t to, bool to_end) -> Reader {
        return [&reader_at, to, to_end,
                pos = from](char *buffer, std::size_t capacity) mutable -> std::ptrdiff_t {
            if (!to_end) {
                capacity = static_cast<std::size_t>(std::min<uint64_t>(capacity, to - pos));
            }
            const std::ptrdiff_t got = capacity == 0 ? 0 : reader_at(buffer, capacity, pos);
            pos += static_cast<uint64_t>(std::max<std::ptrdiff_t>(got, 0));
            return got;
        };
    };
    const auto fill = [&](std::size_t k, Slot &slot) {
        uint64_t begin = 0;
        uint64_t end = 0;
        bool after_empty = false;
        slot.read_status = Status::ok;
        slot.text = {};
        slot.stream = nullptr;
        slot.above_taken = false;
        const auto failed = [&slot](int error) {
            slot.read_status = Status::read_failed;
            slot.read_error = error;
        };
        const Boundaries::Found found = boundaries.find(k, begin, after_empty);
        slot.offset = begin;
        if (found == Boundaries::Found::failed) {
            failed(errno);
        } else if (found == Boundaries::Found::piece) {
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
            bool to_end = next >= count;
            if (ahead == Boundaries::Found::failed) {
                // Reading failed in block `next`: the piece reaches as far
                // as the input can be read, and the walk stops after its
                // whole lines, as a walk in order would.
                failed(errno);
                end = (next + 1) * block;
                to_end = false;
            } else if (to_end) {
                // A byte more than the size tells an input longer than it
                // said.
                end = size + 1;
            }
            if (end > begin + long_piece * block) {
                // Too long to hold whole: read line by line as it is handed on.
                slot.stream = stream(begin, end, to_end);
            } else if (!all_boundaries.read(begin, end, slot) || slot.read_status != Status::ok) {
                if (slot.read_status == Status::ok) {
                    failed(errno);
                }
                const auto *newline = last_newline(slot.text.data(), slot.text.size());
                slot.text = slot.text.substr(
                    0, newline == nullptr
                           ? 0
                           : static_cast<std::size_t>(newline - slot.text.data()) + 1);
            } else if (to_end && slot.text.size() > size - begin) {
                // The input goes on past its size: the rest in order.
                slot.text = {};
                slot.stream = stream(begin, end, true);
            }
        }
        // An empty piece (no piece begins in its block) passes the line
        // above on, as does the walk of no lines.
        if (after_empty) {
            slot.above.reset();
        }
    };
    return PieceWalk(settings, sink, line_sink, links).run(threads, block, true, take, fill);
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
