// The walk: splits the input into lines, asks the library for each line's
// column change and rebuilds the leading white space.
#include <reindent/walk.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include <reindent/lines.h>

#include "line_words.h"
#include "piece_walk.h"
#include "sqlindt1/leading_white.h"
#include "sqlindt1/plugin.h"
#include "state.h"

namespace reindent {

bool valid_settings(const Settings &settings, std::string *reason)
{
    const char *problem = nullptr;
    if (settings.indent < 1) {
        problem = "the indentation must be at least 1";
    } else if (settings.tab_width < 1) {
        problem = "the tab width must be at least 1";
    } else if (settings.rules != RuleSet::sql && settings.rules != RuleSet::host) {
        problem = "the rules must be sql or host";
    } else if (settings.dialect < SQLINDENT_DIALECT_AUTO ||
               settings.dialect > SQLINDENT_DIALECT_TSQL) {
        problem = "the dialect must be auto, mysql, db2, postgres, oracle or tsql";
    } else if (settings.max_line_length < 1 ||
               settings.max_line_length > std::numeric_limits<int32_t>::max()) {
        problem = "the longest line must be between 1 and 2147483647 bytes";
    } else {
        for (const LineRange &range : settings.lines) {
            if (range.first < 1 || range.last < range.first) {
                problem = "a line range must be A:B with 1 <= A <= B";
                break;
            }
        }
    }
    if (problem != nullptr && reason != nullptr) {
        *reason = problem;
    }
    return problem == nullptr;
}

namespace {

// Bytes asked of the reader at a time.  The buffer grows only for a line
// longer than it is.
constexpr std::size_t read_chunk = 64 * 1024;

// The host window the library talks to, answering its two line requests:
// it holds the one line the library may ask for, under the index the
// library will ask for.
struct PreviousLineHost {
    HostWindow window; // first member: the library sees its address
    std::string_view text;
    intptr_t index;
    // Within one request: a length above 0 was announced, and the text was
    // then copied.  Announced but not copied, the library could not get its
    // buffer and took the line as empty: its answer is not to be used.
    bool announced = false;
    bool copied = false;
};

intptr_t previous_line_proc(HostWindow *window, uint32_t message, uintptr_t, intptr_t lparam)
{
    auto *host = reinterpret_cast<PreviousLineHost *>(window);
    if (message == HOST_MSG_LINE_LENGTH) {
        if (lparam != host->index) {
            return 0;
        }
        host->announced = !host->text.empty();
        return static_cast<intptr_t>(host->text.size());
    }
    if (message == HOST_MSG_GET_LINE) {
        const auto *request = reinterpret_cast<const LineRequest *>(lparam);
        if (request->line == host->index && request->buffer != nullptr &&
            request->buffer_size > 0) {
            const std::size_t count =
                std::min(host->text.size(), static_cast<std::size_t>(request->buffer_size));
            std::memcpy(request->buffer, host->text.data(), count);
            host->copied = true;
        }
    }
    return 0;
}

// Which lines are selected: the ranges sorted by their first line, consulted
// with line numbers that only grow.
class Selection {
public:
    explicit Selection(std::vector<LineRange> ranges) : ranges_(std::move(ranges))
    {
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const LineRange &a, const LineRange &b) { return a.first < b.first; });
    }

    bool contains(uint64_t line)
    {
        if (ranges_.empty()) {
            return true;
        }
        // Ranges wholly above this line are done with; one of the remaining
        // ones that starts at or before the line and reaches it selects it.
        while (next_ < ranges_.size() && ranges_[next_].last < line) {
            ++next_;
        }
        for (std::size_t i = next_; i < ranges_.size() && ranges_[i].first <= line; ++i) {
            if (ranges_[i].last >= line) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<LineRange> ranges_;
    std::size_t next_ = 0;
};

// Whether the view's bytes start in the `size` bytes at `base`.
bool within(std::string_view view, const char *base, std::size_t size)
{
    const auto offset =
        reinterpret_cast<std::uintptr_t>(view.data()) - reinterpret_cast<std::uintptr_t>(base);
    return offset < size;
}

// A line buffer that grows as needed and keeps its bytes only until the
// next reserve.
class LineBuffer {
public:
    char *reserve(std::size_t size)
    {
        if (size > capacity_ || data_ == nullptr) {
            capacity_ = std::max({size, 2 * capacity_, std::size_t{256}});
            data_.reset(new char[capacity_]);
        }
        return data_.get();
    }

    bool holds(std::string_view view) const { return within(view, data_.get(), capacity_); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// What a line source gave: a line, the end of its input, a line longer than
// the limit, or a failed read.
enum class NextLine { line, end, too_long, failed };

// Splits the reader's bytes into lines without terminators.  Lines are
// views into one buffer that is refilled in large reads; only the piece of a
// line not yet complete is moved to its front before the next read.
class LineReader {
public:
    LineReader(const Reader &reader, int64_t max_length)
        : reader_(reader),
          max_length_(static_cast<std::size_t>(max_length)),
          buffer_(static_cast<char *>(std::malloc(read_chunk))),
          capacity_(read_chunk)
    {
        if (!buffer_) {
            throw std::bad_alloc();
        }
    }

    // Reads the next line into `line`, its terminator into `terminator`; both
    // stay valid until the next call.  `keep` is a line the caller still
    // needs: if it lies in the buffer when the buffer is refilled, it is
    // copied into `aside` first and `keep` is pointed at the copy.
    NextLine next(std::string_view &line, std::string_view &terminator, std::string_view &keep,
                  LineBuffer &aside)
    {
        for (;;) {
            const char *start = buffer_.get() + pos_;
            const std::size_t available = end_ - pos_;
            const auto *newline = static_cast<const char *>(
                std::memchr(start + scanned_, '\n', available - scanned_));
            if (newline != nullptr) {
                const TextLine found = line_ending_at({start, available}, newline);
                line = found.text;
                terminator = found.terminator;
                pos_ += found.size();
                offset_ += found.size();
                scanned_ = 0;
                return line.size() > max_length_ ? NextLine::too_long : NextLine::line;
            }
            scanned_ = available;
            // One byte more than the limit may be the CR of a CRLF.
            if (available > max_length_ + 1) {
                return NextLine::too_long;
            }
            if (at_end_) {
                if (available == 0) {
                    return NextLine::end;
                }
                line = std::string_view(start, available);
                terminator = {};
                pos_ = end_;
                offset_ += available;
                scanned_ = 0;
                return available > max_length_ ? NextLine::too_long : NextLine::line;
            }
            if (!refill(keep, aside)) {
                return NextLine::failed;
            }
        }
    }

    // Offset of the byte after the last line returned.
    uint64_t offset() const { return offset_; }

    // errno of the failed read.
    int error() const { return error_; }

private:
    // Makes room after the unfinished line and reads once.  False when the
    // reader fails.
    bool refill(std::string_view &keep, LineBuffer &aside)
    {
        if (within(keep, buffer_.get(), capacity_)) {
            char *copy = aside.reserve(keep.size());
            std::memcpy(copy, keep.data(), keep.size());
            keep = std::string_view(copy, keep.size());
        }
        const std::size_t unfinished = end_ - pos_;
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, unfinished);
            pos_ = 0;
            end_ = unfinished;
        }
        if (end_ == capacity_) {
            // A line longer than the buffer: it grows with the line, by a
            // quarter so that what is read ahead stays small beside it, and
            // in place where the allocator can; but never past what tells a
            // line too long (the limit, a CR and one byte more).
            const std::size_t capacity = std::min(capacity_ + capacity_ / 4, max_length_ + 2);
            char *larger = static_cast<char *>(std::realloc(buffer_.get(), capacity));
            if (larger == nullptr) {
                throw std::bad_alloc();
            }
            (void)buffer_.release();
            buffer_.reset(larger);
            capacity_ = capacity;
        }
        const std::ptrdiff_t got = reader_(buffer_.get() + end_, capacity_ - end_);
        if (got < 0) {
            error_ = errno;
            return false;
        }
        if (got == 0) {
            at_end_ = true;
        }
        end_ += static_cast<std::size_t>(got);
        return true;
    }

    struct Free {
        void operator()(char *data) const { std::free(data); }
    };

    const Reader &reader_;
    std::size_t max_length_;
    std::unique_ptr<char, Free> buffer_;
    std::size_t capacity_;
    std::size_t pos_ = 0;     // first byte not yet returned
    std::size_t end_ = 0;     // end of the bytes read
    std::size_t scanned_ = 0; // bytes from pos_ on known to hold no newline
    uint64_t offset_ = 0;
    bool at_end_ = false;
    int error_ = 0;
};

// The lines of a text held whole in memory, split as LineReader splits them.
class MemoryLines {
public:
    MemoryLines(std::string_view text, int64_t max_length)
        : text_(text), max_length_(static_cast<std::size_t>(max_length))
    {
    }

    NextLine next(std::string_view &line, std::string_view &terminator, std::string_view &,
                  LineBuffer &)
    {
        if (pos_ == text_.size()) {
            return NextLine::end;
        }
        const TextLine found = first_line({text_.data() + pos_, text_.size() - pos_});
        line = found.text;
        terminator = found.terminator;
        pos_ += found.size();
        return line.size() > max_length_ ? NextLine::too_long : NextLine::line;
    }

    uint64_t offset() const { return pos_; }
    int error() const { return 0; }

private:
    std::string_view text_;
    std::size_t max_length_;
    std::size_t pos_ = 0;
};

// Where the walk builds re-indented lines unless told otherwise: in two line
// buffers, always in the one the previous line does not lie in.  The first
// is also where the line reader keeps the previous line aside when it
// refills: it lies in neither buffer while it lies in the input.
class LineBuffers {
public:
    LineBuffer &aside() { return buffers_[0]; }

    // Room for a rebuilt line of `size` bytes that leaves `previous` intact.
    char *room(std::string_view, std::size_t size, std::string_view &previous)
    {
        return buffers_[buffers_[0].holds(previous) ? 1 : 0].reserve(size);
    }

    // Nothing to do for a line handed on: it stays where it was built.
    void placed(const Line &) {}

private:
    LineBuffer buffers_[2];
};

// Where reindent_piece builds its output: a changed line is rebuilt in place
// at the output's end, and the unchanged lines before it are copied there
// first, as one span of the text.  A piece in which nothing changes is not
// copied at all.
class PieceOutput {
public:
    PieceOutput(std::string_view text, OutputBuffer &out)
        : text_(text), run_(text.data()), out_(out)
    {
        out_.clear();
    }

    LineBuffer &aside() { return aside_; } // lines in memory are never kept aside

    // Room for the rebuilt line `current` of `size` bytes, and its
    // terminator, at the end of the output; `previous` follows the output
    // if it moves.
    char *room(std::string_view current, std::size_t size, std::string_view &previous)
    {
        copy_run(current.data(), previous);
        return out_.room(size + 2, previous);
    }

    // Takes the line handed on: a changed one was rebuilt at the end.
    void placed(const Line &line)
    {
        const char *after = line.original.data() + line.original.size() + line.terminator.size();
        if (line.changed) {
            out_.commit(line.result.size());
            // room() made room for the terminator after the line: none, LF
            // or CR LF, written byte by byte rather than by a call.
            char *end = out_.end();
            const std::string_view ending = line.terminator;
            if (!ending.empty()) {
                end[0] = ending[0];
                if (ending.size() > 1) {
                    end[1] = ending[1];
                }
            }
            out_.commit(line.terminator.size());
            run_ = after;
        }
        upto_ = after;
    }

    // The bytes of the output above the line that begins at `line` in the
    // text, while that line is being handed on (before placed).
    std::size_t size_before(const char *line) const
    {
        return out_.view().size() + static_cast<std::size_t>(line - run_);
    }

    // The lines handed on, re-indented, once the walk is over.
    std::string_view finish()
    {
        if (run_ == text_.data() && out_.view().empty()) {
            return text_.substr(0, static_cast<std::size_t>(upto_ - text_.data()));
        }
        std::string_view none;
        copy_run(upto_, none);
        return out_.view();
    }

private:
    // Copies the unchanged lines from run_ up to `end`.
    void copy_run(const char *end, std::string_view &previous)
    {
        const auto size = static_cast<std::size_t>(end - run_);
        if (size > 0) {
            std::memcpy(out_.room(size, previous), run_, size);
            out_.commit(size);
            run_ = end;
        }
    }

    std::string_view text_;
    const char *run_;         // first byte of the text not yet in the output
    const char *upto_ = run_; // end of the lines handed on
    OutputBuffer &out_;
    LineBuffer aside_;
};

// The line step: where the rules put line `number`, `line`, given the
// state before it and, for the host rules, the line `host` holds above it;
// and the leading white space that gives the line.  out_of_memory when the
// library could not copy the line above, which it would have taken as
// empty; line_too_long when the line would grow past the longest line.
// Inlined into the walk's loop, where a call a line would cost a few
// percent.
// How a host asks for one line of its own: an empty line goes where a line
// of text would (an editor's new line on Enter), and when `typed` the line
// is one being typed (step_line).
struct OwnLine {
    bool typed = false;
};

// What the step found out about a line's text (without a byte order mark)
// that the rules' next state is made of too: where its first word starts,
// and, once asked, whether it is a switch comment.  The walk so reads each
// line's leading white space and switch comment once.
struct LineScan {
    std::size_t first = 0;
    rules::Switch found = rules::Switch::none;
    bool first_known = false;
    bool found_known = false;
};

// `own`: the line is a host's own line (an editor's), not one of a walk.
[[gnu::always_inline]] inline Status step(PreviousLineHost &host, const Settings &settings,
                                          const rules::State &state, std::string_view line,
                                          uint64_t number, LineStep &result, LineScan &scan,
                                          const OwnLine *own = nullptr)
{
    result.changed = false;
    // A byte order mark before the first line is no part of its text.
    const std::size_t mark = number == 1 ? rules::mark_size(line) : 0;
    const std::string_view text = line.substr(mark);
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(settings.tab_width, text.data(), text.size());
    scan.first = white.first;
    scan.first_known = true;
    if (state.off != 0) {
        return Status::ok;
    }
    scan.found = rules::switch_comment(text, white.first);
    scan.found_known = true;
    if (scan.found == rules::Switch::off) {
        return Status::ok;
    }
    int64_t width = 0;
    if (settings.rules == RuleSet::sql) {
        // A new line is placed as a statement would be that begins there;
        // a line being typed as the rules see its text (rules::typed_text).
        std::string_view asked = text;
        if (own != nullptr) {
            asked = white.first == text.size()
                        ? std::string_view("x")
                        : (own->typed ? rules::typed_text(state, text, settings) : text);
        }
        const sql::Place place = sql::place_line(state.sql, asked, rules::sql_options(settings));
        if (place.keep) {
            return Status::ok;
        }
        width = place.column;
    } else {
        // The library only tells the first line from the others; past
        // INT32_MAX lines every index is as good as any other.
        const auto index = static_cast<int32_t>(
            std::min<uint64_t>(number - 1, std::numeric_limits<int32_t>::max()));
        host.index = static_cast<intptr_t>(index) - 1;
        host.announced = false;
        host.copied = false;
        const std::string_view asked = rules::host_question(text, white.first);
        const int32_t change =
            pell_indent_curr(&host.window, settings.indent, settings.tab_width, index, asked.data(),
                             static_cast<int32_t>(asked.size()));
        if (host.announced && !host.copied) {
            return Status::out_of_memory;
        }
        if (change == 0) {
            return Status::ok;
        }
        width = std::max<int64_t>(0, white.width + change);
    }
    const WhiteRun run = white_run(width, settings);
    const auto rest = static_cast<int64_t>(line.size() - white.first);
    if (run.tabs + run.spaces > settings.max_line_length - rest) {
        return Status::line_too_long;
    }
    const auto tabs = static_cast<std::size_t>(run.tabs);
    const auto size = static_cast<std::size_t>(run.tabs + run.spaces);
    // Only the white space can differ from the line as it is.
    const bool same =
        size == white.first &&
        text.substr(0, tabs).find_first_not_of('\t') == std::string_view::npos &&
        text.substr(tabs, size - tabs).find_first_not_of(' ') == std::string_view::npos;
    if (!same) {
        result = {true, mark, white.first, run};
    }
    return Status::ok;
}

// Marks `outcome` as stopped at line `line` for `status`, with the errno
// that goes with it.
void stop(Outcome &outcome, Status status, int error, uint64_t line)
{
    outcome.status = status;
    outcome.error = status == Status::out_of_memory ? ENOMEM : error;
    outcome.line = line;
}

// Builds `line` with the leading white space of `step`, in room the place
// gives; `previous` follows the place's bytes if they move.
template <class Place>
std::string_view build_line(std::string_view line, const LineStep &step, Place &place,
                            std::string_view &previous)
{
    const auto tabs = static_cast<std::size_t>(step.white.tabs);
    const auto white = tabs + static_cast<std::size_t>(step.white.spaces);
    const std::string_view rest = line.substr(step.mark + step.old_white);
    const std::size_t size = step.mark + white + rest.size();
    char *out = place.room(line, size, previous);
    std::memcpy(out, line.data(), step.mark);
    if (tabs > 0) {
        std::memset(out + step.mark, '\t', tabs);
    }
    std::memset(out + step.mark + tabs, ' ', white - tabs);
    std::memcpy(out + step.mark + white, rest.data(), rest.size());
    return {out, size};
}

// The walk itself, with the line handler inlined: `take` gets every line of
// `input` in order and answers as a LineSink does.  The first line is
// line `first_line`, and the line above it, as re-indented, is `above`;
// `state` is the rules' state before the first line and is left holding
// the state after the last line handed on; `below`, if given, gets the line
// the library is to be answered with for the line after the last.
// Re-indented lines are built where `place` says.
template <class Source, class Place, class Take>
Outcome walk(const Settings &settings, Source &input, uint64_t first_line, std::string_view above,
             rules::State &state, std::string *below, Place &place, Take &&take)
{
    Outcome outcome;
    if (!valid_settings(settings)) {
        outcome.status = Status::bad_settings;
        return outcome;
    }

    Selection selection(settings.lines);
    PreviousLineHost host{{&previous_line_proc}, above, 0};
    std::string_view &previous = host.text; // the line above, as re-indented

    for (;;) {
        const uint64_t offset = input.offset();
        std::string_view current;
        std::string_view terminator;
        const NextLine got = input.next(current, terminator, previous, place.aside());
        if (got == NextLine::end) {
            break;
        }
        if (got == NextLine::failed) {
            stop(outcome, Status::read_failed, input.error(), 0);
            break;
        }
        const uint64_t number = first_line + outcome.lines;
        if (got == NextLine::too_long) {
            stop(outcome, Status::line_too_long, 0, number);
            break;
        }
        ++outcome.lines;

        std::string_view result = current;
        LineStep line_step;
        LineScan scan;
        // An empty line has no first byte to move: it stays empty.
        if (!current.empty() && selection.contains(number)) {
            const Status status = step(host, settings, state, current, number, line_step, scan);
            if (status != Status::ok) {
                stop(outcome, status, 0, number);
                break;
            }
            if (line_step.changed) {
                result = build_line(current, line_step, place, previous);
                ++outcome.changed;
            }
        }

        const std::size_t new_white =
            line_step.changed ? line_step.mark + static_cast<std::size_t>(line_step.white.tabs +
                                                                          line_step.white.spaces)
                              : 0;
        const Line line{number,
                        offset,
                        current,
                        result,
                        terminator,
                        line_step.changed,
                        line_step.changed ? line_step.mark + line_step.old_white : 0,
                        new_white};
        const SinkAnswer answer = take(line);
        if (answer == SinkAnswer::fail) {
            stop(outcome, Status::write_failed, errno, 0);
            break;
        }
        place.placed(line);
        const std::string_view text =
            number == 1 ? current.substr(rules::mark_size(current)) : current;
        if (settings.rules == RuleSet::host && scan.first_known) {
            // The host rules' state is only the switch comments, and the
            // step has read this line's.
            const rules::Switch found =
                scan.found_known ? scan.found : rules::switch_comment(text, scan.first);
            if (found != rules::Switch::none) {
                state.off = found == rules::Switch::off ? 1 : 0;
            }
        } else {
            rules::next_state(settings, state, text,
                              line_step.changed ? line_step.white.tabs * settings.tab_width +
                                                      line_step.white.spaces
                                                : -1);
        }
        if (!settings.through_blank_lines || !result.empty()) {
            // The library is answered with the first line's text, not with
            // a byte order mark before it.
            previous = number == 1 ? result.substr(rules::mark_size(result)) : result;
        }
        if (answer == SinkAnswer::stop) {
            break;
        }
    }
    if (below != nullptr && previous.data() != below->data()) {
        below->assign(previous);
    }
    return outcome;
}

template <class Take> Outcome walk(const Settings &settings, const Reader &reader, Take &&take)
{
    LineReader input(reader, settings.max_line_length);
    LineBuffers place;
    rules::State state;
    return walk(settings, input, 1, {}, state, nullptr, place, std::forward<Take>(take));
}

} // namespace

char *OutputBuffer::grow(std::size_t size, std::string_view &moved)
{
    const std::size_t capacity = std::max({size_ + size, 2 * capacity_, std::size_t{256}});
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (size_ > 0) {
        std::memcpy(larger.get(), data_.get(), size_);
    }
    if (within(moved, data_.get(), size_)) {
        moved = std::string_view(larger.get() + (moved.data() - data_.get()), moved.size());
    }
    data_ = std::move(larger);
    capacity_ = capacity;
    return data_.get() + size_;
}

void OutputBuffer::reserve(std::size_t size)
{
    std::string_view none;
    if (size > size_) {
        (void)room(size - size_, none);
    }
}

Outcome reindent_lines(const Settings &settings, const Reader &reader, const LineSink &sink)
{
    if (!sink) {
        return walk(settings, reader, [](const Line &) { return SinkAnswer::next; });
    }
    return walk(settings, reader, sink);
}

Outcome reindent_piece(const Settings &settings, std::string_view text, uint64_t first_line,
                       Above &previous, OutputBuffer &output, std::string_view &result,
                       uint64_t &handed, std::size_t limit, bool &too_large, Joining *joining)
{
    MemoryLines input(text, settings.max_line_length);
    PieceOutput place(text, output);
    handed = 0;
    too_large = false;
    if (joining != nullptr) {
        joining->met = nullptr;
        if (joining->record != nullptr) {
            joining->record->points.clear();
            joining->record->states.clear();
        }
    }
    if (text.empty() && valid_settings(settings)) {
        // The line above passes on as it is, without a copy.
        result = text;
        return Outcome{};
    }
    // The line above stays as it was for a walk given up: the line the walk
    // ends with goes to `below` first.
    std::string below;
    below.swap(previous.line);
    const rules::State entry = previous.state;
    uint64_t changed = 0; // lines handed on that changed
    const std::size_t spacing = joining != nullptr ? joining->spacing : 1;
    std::size_t next_mark = spacing; // where the next checkpoint is recorded
    std::size_t mark = 0;            // the next checkpoint to meet
    std::size_t met_size = 0;        // the output above the checkpoint met
    rules::State met_state;
    Outcome outcome = walk(
        settings, input, first_line, below, previous.state, &previous.line, place,
        [&](const Line &line) {
            if (joining != nullptr) {
                // previous.state is the state before this line.
                const auto at = static_cast<std::size_t>(line.original.data() - text.data());
                if (joining->record != nullptr) {
                    if (at >= next_mark) {
                        Checkpoints &record = *joining->record;
                        const std::size_t start = record.states.size();
                        record.states.resize(start + sizeof(rules::State));
                        const std::size_t size = rules::pack(previous.state, &record.states[start]);
                        record.states.resize(start + size);
                        record.points.push_back(Checkpoint{handed, changed, at,
                                                           place.size_before(line.original.data()),
                                                           start, size});
                        next_mark = (at / spacing + 1) * spacing;
                    }
                } else if (joining->meet != nullptr && mark < joining->meet->points.size() &&
                           joining->meet->points[mark].lines == handed) {
                    const Checkpoint &checkpoint = joining->meet->points[mark++];
                    unsigned char packed[sizeof(rules::State)];
                    const std::size_t size = rules::pack(previous.state, packed);
                    if (size == checkpoint.size &&
                        std::memcmp(packed, &joining->meet->states[checkpoint.state], size) == 0) {
                        joining->met = &checkpoint;
                        met_size = place.size_before(line.original.data());
                        met_state = previous.state;
                        return SinkAnswer::stop;
                    }
                }
            }
            if (output.view().size() > limit) {
                too_large = true;
                return SinkAnswer::stop;
            }
            ++handed;
            changed += line.changed ? 1 : 0;
            return SinkAnswer::next;
        });
    if (too_large) {
        previous.line.swap(below);
        previous.state = entry;
    }
    result = place.finish();
    if (joining != nullptr && joining->met != nullptr) {
        // The line of the checkpoint was walked too: it is the other walk's.
        result = result.substr(0, met_size);
        outcome.lines = handed;
        outcome.changed = changed;
        previous.state = met_state;
        previous.line.clear();
    }
    return outcome;
}

Outcome reindent_lines_after(const Settings &settings, const Reader &reader, uint64_t first_line,
                             Above &previous, const LineSink &sink)
{
    LineReader input(reader, settings.max_line_length);
    LineBuffers place;
    return walk(settings, input, first_line, previous.line, previous.state, &previous.line, place,
                sink);
}

Outcome reindent(const Settings &settings, const Reader &reader, const Writer &writer)
{
    return walk(settings, reader, [&writer](const Line &line) {
        return next_unless_failed(writer(line.result.data(), line.result.size()) &&
                                  writer(line.terminator.data(), line.terminator.size()));
    });
}

Outcome reindent_buffer(const Settings &settings, std::string_view input, std::string &output)
{
    output.clear();
    std::size_t pos = 0;
    const Reader reader = [&input, &pos](char *buffer, std::size_t capacity) {
        const std::size_t count = std::min(capacity, input.size() - pos);
        if (count > 0) {
            std::memcpy(buffer, input.data() + pos, count);
        }
        pos += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    const Writer writer = [&output](const char *data, std::size_t size) {
        output.append(data, size);
        return true;
    };
    return reindent(settings, reader, writer);
}

WhiteRun white_run(int64_t width, const Indentation &settings)
{
    if (!settings.use_tabs) {
        return {0, width};
    }
    return {width / settings.tab_width, width % settings.tab_width};
}

std::string WhiteRun::text() const
{
    std::string white(static_cast<std::size_t>(tabs), '\t');
    white.append(static_cast<std::size_t>(spaces), ' ');
    return white;
}

Outcome step_line(const Settings &settings, const sqlindent_state &state, std::string_view line,
                  uint64_t number, std::string_view above, LineStep &result, bool typed)
{
    Outcome outcome;
    result = LineStep{};
    if (!valid_settings(settings)) {
        outcome.status = Status::bad_settings;
        return outcome;
    }
    outcome.lines = 1;
    Status status = Status::line_too_long;
    if (line.size() <= static_cast<uint64_t>(settings.max_line_length)) {
        // The library is answered with the first line's text, not with a
        // byte order mark before it.
        if (number == 2) {
            above.remove_prefix(rules::mark_size(above));
        }
        PreviousLineHost host{{&previous_line_proc}, above, 0};
        const OwnLine own{typed};
        LineScan scan;
        status = step(host, settings, rules::from_c(state), line, number, result, scan, &own);
    }
    if (status != Status::ok) {
        stop(outcome, status, 0, number);
    }
    outcome.changed = result.changed ? 1 : 0;
    return outcome;
}

sqlindent_state start_state(const Settings &)
{
    sqlindent_state state;
    rules::to_c(rules::State{}, state);
    return state;
}

std::string describe(const Outcome &outcome, const Settings &settings)
{
    switch (outcome.status) {
    case Status::ok: return "done";
    case Status::bad_settings: {
        std::string reason;
        valid_settings(settings, &reason);
        return reason;
    }
    case Status::read_failed:
    case Status::write_failed:
    case Status::out_of_memory: return std::generic_category().message(outcome.error);
    case Status::line_too_long:
        return "line " + std::to_string(outcome.line) + " is longer than " +
               std::to_string(settings.max_line_length) + " bytes";
    }
    return "unknown failure";
}

} // namespace reindent
