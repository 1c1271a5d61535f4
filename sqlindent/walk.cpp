// The file walk: splits the input into lines, asks the library for each
// line's column change and rebuilds the leading white space.
#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "sqlindt1/plugin.h"

namespace sqlindent {
namespace {

constexpr std::size_t read_chunk = 64 * 1024;

// The host window the library talks to: it holds the one line the library
// may ask for, under the index the library will ask for.
struct PreviousLineHost {
    HostWindow window; // first member: the library sees its address
    const std::string *text;
    intptr_t index;
};

intptr_t previous_line_proc(HostWindow *window, uint32_t message, uintptr_t, intptr_t lparam)
{
    auto *host = reinterpret_cast<PreviousLineHost *>(window);
    if (message == HOST_MSG_LINE_LENGTH) {
        return lparam == host->index ? static_cast<intptr_t>(host->text->size()) : 0;
    }
    if (message == HOST_MSG_GET_LINE) {
        const auto *request = reinterpret_cast<const LineRequest *>(lparam);
        if (request->line == host->index && request->buffer != nullptr &&
            request->buffer_size > 0) {
            const std::size_t count =
                std::min(host->text->size(), static_cast<std::size_t>(request->buffer_size));
            std::memcpy(request->buffer, host->text->data(), count);
        }
    }
    return 0;
}

int64_t leading_width(std::string_view line, int32_t tab_width, std::size_t &white_bytes)
{
    int64_t width = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        if (line[i] == ' ') {
            width += 1;
        } else if (line[i] == '\t') {
            width += tab_width;
        } else {
            break;
        }
    }
    white_bytes = i;
    return width;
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

// Splits the reader's bytes into lines without terminators.
class LineReader {
public:
    LineReader(const Reader &reader, int64_t max_length)
        : reader_(reader), max_length_(static_cast<std::size_t>(max_length)),
          chunk_(new char[read_chunk])
    {
    }

    enum class Got { line, end, too_long, failed };

    // Reads the next line into `line`, its terminator into `terminator`.
    Got next(std::string &line, std::string_view &terminator)
    {
        line.clear();
        for (;;) {
            if (pos_ == end_) {
                if (at_end_) {
                    break;
                }
                const std::ptrdiff_t got = reader_(chunk_.get(), read_chunk);
                if (got < 0) {
                    return Got::failed;
                }
                if (got == 0) {
                    at_end_ = true;
                    break;
                }
                pos_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            const char *start = chunk_.get() + pos_;
            const auto *newline = static_cast<const char *>(std::memchr(start, '\n', end_ - pos_));
            const std::size_t take =
                newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - pos_;
            // One byte more than the limit may be the CR of a CRLF.
            if (line.size() + take > max_length_ + 1) {
                return Got::too_long;
            }
            line.append(start, take);
            pos_ += take;
            offset_ += take;
            if (newline != nullptr) {
                ++pos_;
                ++offset_;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                    terminator = "\r\n";
                } else {
                    terminator = "\n";
                }
                return line.size() > max_length_ ? Got::too_long : Got::line;
            }
        }
        if (line.empty()) {
            return Got::end;
        }
        terminator = {};
        return line.size() > max_length_ ? Got::too_long : Got::line;
    }

    // Offset of the byte after the last line returned.
    uint64_t offset() const { return offset_; }

private:
    const Reader &reader_;
    std::size_t max_length_;
    std::unique_ptr<char[]> chunk_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    uint64_t offset_ = 0;
    bool at_end_ = false;
};

// Rebuilds `line` with leading white space of `width` columns into `out`.
// Returns false if the result would be longer than `max_length`.
bool rebuild(std::string_view line, std::size_t white_bytes, int64_t width,
             const Settings &settings, std::string &out)
{
    int64_t tabs = 0;
    int64_t spaces = width;
    if (settings.use_tabs) {
        tabs = width / settings.tab_width;
        spaces = width % settings.tab_width;
    }
    const auto rest = static_cast<int64_t>(line.size() - white_bytes);
    if (tabs + spaces > settings.max_line_length - rest) {
        return false;
    }
    out.assign(static_cast<std::size_t>(tabs), '\t');
    out.append(static_cast<std::size_t>(spaces), ' ');
    out.append(line.substr(white_bytes));
    return true;
}

} // namespace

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
    Outcome outcome;
    if (!valid_settings(settings)) {
        outcome.status = Status::bad_settings;
        return outcome;
    }

    LineReader input(reader, settings.max_line_length);
    Selection selection(settings.lines);
    std::string current;
    std::string rebuilt;
    std::string previous; // the line the library is answered with, re-indented
    PreviousLineHost host{{&previous_line_proc}, &previous, 0};

    for (;;) {
        const uint64_t offset = input.offset();
        std::string_view terminator;
        const LineReader::Got got = input.next(current, terminator);
        if (got == LineReader::Got::end) {
            break;
        }
        if (got == LineReader::Got::failed) {
            outcome.status = Status::read_failed;
            outcome.error = errno;
            break;
        }
        const uint64_t number = outcome.lines + 1;
        if (got == LineReader::Got::too_long) {
            outcome.status = Status::line_too_long;
            outcome.line = number;
            break;
        }
        outcome.lines = number;

        std::string *result = &current;
        // An empty line has no first byte to move: it stays empty.
        if (!current.empty() && selection.contains(number)) {
            // The library only tells the first line from the others; past
            // INT32_MAX lines every index is as good as any other.
            const auto index = static_cast<int32_t>(
                std::min<uint64_t>(number - 1, std::numeric_limits<int32_t>::max()));
            host.index = static_cast<intptr_t>(index) - 1;
            const int32_t change =
                pell_indent_curr(&host.window, settings.indent, settings.tab_width, index,
                                 current.data(), static_cast<int32_t>(current.size()));
            if (change != 0) {
                std::size_t white_bytes = 0;
                const int64_t width = leading_width(current, settings.tab_width, white_bytes);
                const int64_t target = std::max<int64_t>(0, width + change);
                if (!rebuild(current, white_bytes, target, settings, rebuilt)) {
                    outcome.status = Status::line_too_long;
                    outcome.line = number;
                    break;
                }
                if (rebuilt != current) {
                    result = &rebuilt;
                }
            }
        }

        const bool changed = result != &current;
        if (changed) {
            ++outcome.changed;
        }
        if (sink) {
            const Line line{number, offset, current, *result, terminator, changed};
            if (!sink(line)) {
                outcome.status = Status::write_failed;
                outcome.error = errno;
                break;
            }
        }
        if (!settings.through_blank_lines || !result->empty()) {
            previous.swap(*result);
        }
    }
    return outcome;
}

Outcome reindent(const Settings &settings, const Reader &reader, const Writer &writer)
{
    return reindent_lines(settings, reader, [&writer](const Line &line) {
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
    case Status::ok:
        return "done";
    case Status::bad_settings: {
        std::string reason;
        valid_settings(settings, &reason);
        return reason;
    }
    case Status::read_failed:
    case Status::write_failed:
        return std::generic_category().message(outcome.error);
    case Status::line_too_long:
        return "line " + std::to_string(outcome.line) + " is longer than " +
               std::to_string(settings.max_line_length) + " bytes";
    }
    return "unknown failure";
}

} // namespace sqlindent
