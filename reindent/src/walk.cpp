// The file walk: splits the input into lines, asks the library for each
// line's column change and rebuilds the leading white space.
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

#include "sqlindt1/leading_white.h"
#include "sqlindt1/plugin.h"

namespace reindent {
namespace {

// Bytes asked of the reader at a time.  The buffer grows only for a line
// longer than it is.
constexpr std::size_t read_chunk = 64 * 1024;

// The host window the library talks to: it holds the one line the library
// may ask for, under the index the library will ask for.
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

// What a line source gives next.
enum class Got { line, end, too_long, failed };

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
    Got next(std::string_view &line, std::string_view &terminator, std::string_view &keep,
             LineBuffer &aside)
    {
        for (;;) {
            const char *start = buffer_.get() + pos_;
            const std::size_t available = end_ - pos_;
            const auto *newline = static_cast<const char *>(
                std::memchr(start + scanned_, '\n', available - scanned_));
            if (newline != nullptr) {
                std::size_t length = static_cast<std::size_t>(newline - start);
                const std::size_t taken = length + 1;
                if (length > 0 && start[length - 1] == '\r') {
                    --length;
                    terminator = "\r\n";
                } else {
                    terminator = "\n";
                }
                line = std::string_view(start, length);
                pos_ += taken;
                offset_ += taken;
                scanned_ = 0;
                return length > max_length_ ? Got::too_long : Got::line;
            }
            scanned_ = available;
            // One byte more than the limit may be the CR of a CRLF.
            if (available > max_length_ + 1) {
                return Got::too_long;
            }
            if (at_end_) {
                if (available == 0) {
                    return Got::end;
                }
                line = std::string_view(start, available);
                terminator = {};
                pos_ = end_;
                offset_ += available;
                scanned_ = 0;
                return available > max_length_ ? Got::too_long : Got::line;
            }
            if (!refill(keep, aside)) {
                return Got::failed;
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

    Got next(std::string_view &line, std::string_view &terminator, std::string_view &, LineBuffer &)
    {
        if (pos_ == text_.size()) {
            return Got::end;
        }
        const char *start = text_.data() + pos_;
        const std::size_t available = text_.size() - pos_;
        const auto *newline = static_cast<const char *>(std::memchr(start, '\n', available));
        std::size_t length = available;
        std::size_t taken = available;
        terminator = {};
        if (newline != nullptr) {
            length = static_cast<std::size_t>(newline - start);
            taken = length + 1;
            terminator = "\n";
            if (length > 0 && start[length - 1] == '\r') {
                --length;
                terminator = "\r\n";
            }
        }
        line = std::string_view(start, length);
        pos_ += taken;
        return length > max_length_ ? Got::too_long : Got::line;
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
            char *end = out_.room(line.terminator.size(), run_view_);
            for (const char c : line.terminator) { // none, LF or CR LF; room was made
                *end++ = c;
            }
            out_.commit(line.terminator.size());
            run_ = after;
        }
        upto_ = after;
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
    const char *run_;           // first byte of the text not yet in the output
    const char *upto_ = run_;   // end of the lines handed on
    std::string_view run_view_; // nothing in the output to follow
    OutputBuffer &out_;
    LineBuffer aside_;
};

// Rebuilds `line`, whose leading white space is `white_bytes` long, with
// leading white space of `width` columns, in room the place gives.  Gives
// the new line, `line` itself when that is what it already is, or nothing if
// the result would be longer than the longest line.
template <class Place>
std::optional<std::string_view> rebuild(std::string_view line, std::size_t white_bytes,
                                        int64_t width, const Settings &settings, Place &place,
                                        std::string_view &previous)
{
    const auto [tabs, spaces] = white_run(width, settings);
    const std::string_view rest = line.substr(white_bytes);
    if (tabs + spaces > settings.max_line_length - static_cast<int64_t>(rest.size())) {
        return std::nullopt;
    }
    const auto white = static_cast<std::size_t>(tabs + spaces);
    char *out = place.room(line, white + rest.size(), previous);
    if (tabs > 0) {
        std::memset(out, '\t', static_cast<std::size_t>(tabs));
    }
    std::memset(out + tabs, ' ', static_cast<std::size_t>(spaces));
    // Only the white space can differ from the line as it was.
    if (white == white_bytes && std::memcmp(out, line.data(), white) == 0) {
        return line;
    }
    std::memcpy(out + white, rest.data(), rest.size());
    return std::string_view(out, white + rest.size());
}

// The walk itself, with the line handler inlined: `take` gets every line of
// `input` in order and returns false (errno set) to stop.  The first line is
// line `first_line`, and the line above it, as re-indented, is `above`;
// `below`, if given, gets the line the library is to be answered with for the
// line after the last.  Re-indented lines are built where `place` says.
template <class Source, class Place, class Take>
Outcome walk(const Settings &settings, Source &input, uint64_t first_line, std::string_view above,
             std::string *below, Place &place, Take &&take)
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
        const Got got = input.next(current, terminator, previous, place.aside());
        if (got == Got::end) {
            break;
        }
        if (got == Got::failed) {
            outcome.status = Status::read_failed;
            outcome.error = input.error();
            break;
        }
        const uint64_t number = first_line + outcome.lines;
        if (got == Got::too_long) {
            outcome.status = Status::line_too_long;
            outcome.line = number;
            break;
        }
        ++outcome.lines;

        std::string_view result = current;
        // An empty line has no first byte to move: it stays empty.
        if (!current.empty() && selection.contains(number)) {
            // The library only tells the first line from the others; past
            // INT32_MAX lines every index is as good as any other.
            const auto index = static_cast<int32_t>(
                std::min<uint64_t>(number - 1, std::numeric_limits<int32_t>::max()));
            host.index = static_cast<intptr_t>(index) - 1;
            host.announced = false;
            host.copied = false;
            const int32_t change =
                pell_indent_curr(&host.window, settings.indent, settings.tab_width, index,
                                 current.data(), static_cast<int32_t>(current.size()));
            if (host.announced && !host.copied) {
                outcome.status = Status::out_of_memory;
                outcome.error = ENOMEM;
                outcome.line = number;
                break;
            }
            if (change != 0) {
                const sqlindt1::LeadingWhite white =
                    sqlindt1::leading_white(settings.tab_width, current.data(), current.size());
                const int64_t target = std::max<int64_t>(0, white.width + change);
                const std::optional<std::string_view> line =
                    rebuild(current, white.first, target, settings, place, previous);
                if (!line) {
                    outcome.status = Status::line_too_long;
                    outcome.line = number;
                    break;
                }
                result = *line;
            }
        }

        const bool changed = result.data() != current.data();
        if (changed) {
            ++outcome.changed;
        }
        const Line line{number, offset, current, result, terminator, changed};
        if (!take(line)) {
            outcome.status = Status::write_failed;
            outcome.error = errno;
            break;
        }
        place.placed(line);
        if (!settings.through_blank_lines || !result.empty()) {
            previous = result;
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
    return walk(settings, input, 1, {}, nullptr, place, std::forward<Take>(take));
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

bool valid_settings(const Settings &settings, std::string *reason)
{
    const char *problem = nullptr;
    if (settings.indent < 1) {
        problem = "the indentation must be at least 1";
    } else if (settings.tab_width < 1) {
        problem = "the tab width must be at least 1";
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

Outcome reindent_lines(const Settings &settings, const Reader &reader, const LineSink &sink)
{
    if (!sink) {
        return walk(settings, reader, [](const Line &) { return true; });
    }
    return walk(settings, reader, sink);
}

Outcome reindent_piece(const Settings &settings, std::string_view text, uint64_t first_line,
                       std::string &previous, OutputBuffer &output, std::string_view &result,
                       uint64_t &handed)
{
    MemoryLines input(text, settings.max_line_length);
    PieceOutput place(text, output);
    handed = 0;
    const Outcome outcome =
        walk(settings, input, first_line, previous, &previous, place, [&handed](const Line &) {
            ++handed;
            return true;
        });
    result = place.finish();
    return outcome;
}

Outcome reindent_lines_after(const Settings &settings, const Reader &reader, uint64_t first_line,
                             std::string &previous, const LineSink &sink)
{
    LineReader input(reader, settings.max_line_length);
    LineBuffers place;
    return walk(settings, input, first_line, previous, &previous, place, sink);
}

Outcome reindent_lines_after(const Settings &settings, std::string_view text, uint64_t first_line,
                             std::string &previous, const LineSink &sink)
{
    MemoryLines input(text, settings.max_line_length);
    LineBuffers place;
    return walk(settings, input, first_line, previous, &previous, place, sink);
}

Outcome reindent(const Settings &settings, const Reader &reader, const Writer &writer)
{
    return walk(settings, reader, [&writer](const Line &line) {
        return writer(line.result.data(), line.result.size()) &&
               writer(line.terminator.data(), line.terminator.size());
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
