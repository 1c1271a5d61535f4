// Fuzz target: the engine's walk, in-process on memory buffers, with
// arbitrary settings and text.
//
// Properties of every run:
//  - The walk succeeds, or stops at a line that is too long once the lines
//    before it have been written in full.
//  - Taking the leading spaces and tabs off every line of the input and of
//    the output gives the same bytes: nothing but leading white space changes,
//    and every line keeps its terminator.
//  - A line outside the selected ranges and an empty line are passed on byte
//    for byte.  Every other line is what the library's answer for it makes
//    of it, asked with the line above as written (with through_blank_lines
//    the nearest non-empty one): unchanged for 0, else its width moved by
//    the answer (not below 0) and rebuilt as spaces, or as tabs then fewer
//    than tab_width spaces with use_tabs.  The counts of lines and of
//    changed lines are right.
//  - Reading the input in pieces of any size gives the same outcome and
//    output as reading it whole.
//  - Re-indenting the output again changes nothing, while every width stays
//    below 2^31 - 1 columns.
//
// Input (little-endian, missing bytes read as zero):
//   uint8 flags, uint8 indent, uint8 tab width, uint8 longest line,
//   uint32 large indent, uint32 large tab width,
//   3 x (uint8 first line - 1, uint8 span) line ranges,
//   4 x uint8 read piece sizes - 1 (the first two, added, also give the
//   block size of the walk in pieces, the third's low six bits whether it
//   runs on workers), then
//   the text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sqlindt1/plugin.h"
#include <reindent/pieces.h>
#include <reindent/walk.h>

namespace {

using reindent::Outcome;
using reindent::Settings;
using reindent::Status;

enum Flags : uint8_t {
    use_tabs = 1,
    through_blank_lines = 2,
    large_indent = 4,      // indent from the 32-bit field, up to INT32_MAX
    large_tab_width = 8,   // tab width from the 32-bit field, up to INT32_MAX
    short_lines = 16,      // longest line 1..64 bytes
    range_count = 32 | 64, // 0..3 line ranges
    open_last_range = 128, // the last range reaches the last possible line
};

// Bounds the work of one input: the text, and each line of the output.
constexpr int64_t max_text = 4096;
constexpr int64_t longest_line = 4096;

struct TextLine {
    std::string_view content;    // without terminator
    std::string_view terminator; // "\n", "\r\n" or ""
};

// Lines end at LF; the CR of a CRLF belongs to the terminator.
std::vector<TextLine> split_lines(std::string_view text)
{
    std::vector<TextLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            lines.push_back({text.substr(start), {}});
            break;
        }
        size_t end = newline;
        if (end > start && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({text.substr(start, end - start), text.substr(end, newline + 1 - end)});
        start = newline + 1;
    }
    return lines;
}

// The text with the leading spaces and tabs of every line taken off.
std::string without_leading_white(std::string_view text)
{
    std::string rest;
    bool line_start = true;
    for (const char c : text) {
        if (line_start && (c == ' ' || c == '\t')) {
            continue;
        }
        line_start = c == '\n';
        rest.push_back(c);
    }
    return rest;
}

// The leading spaces and tabs of a line: how many bytes, how many columns.
struct Leading {
    size_t bytes = 0;
    int64_t width = 0;
};

Leading leading(std::string_view line, int32_t tab_width)
{
    Leading white;
    for (; white.bytes < line.size(); ++white.bytes) {
        if (line[white.bytes] == ' ') {
            white.width += 1;
        } else if (line[white.bytes] == '\t') {
            white.width += tab_width;
        } else {
            break;
        }
    }
    return white;
}

bool selected(const Settings &settings, uint64_t number)
{
    if (settings.lines.empty()) {
        return true;
    }
    for (const reindent::LineRange &range : settings.lines) {
        if (range.first <= number && number <= range.last) {
            return true;
        }
    }
    return false;
}

int64_t widest(const std::vector<TextLine> &lines, int32_t tab_width)
{
    int64_t widest = 0;
    for (const TextLine &line : lines) {
        widest = std::max(widest, leading(line.content, tab_width).width);
    }
    return widest;
}

bool same(const Outcome &a, const Outcome &b)
{
    return a.status == b.status && a.error == b.error && a.line == b.line && a.lines == b.lines &&
           a.changed == b.changed;
}

Settings settings_from(FuzzInput &input)
{
    const auto flags = input.take<uint8_t>();
    const auto indent = input.take<uint8_t>();
    const auto tab_width = input.take<uint8_t>();
    const auto longest = input.take<uint8_t>();
    const auto wide_indent = input.take<uint32_t>();
    const auto wide_tab_width = input.take<uint32_t>();

    Settings settings;
    // The host rules, which this model has: the library's answer for the
    // line above, with the tools' closing words.
    settings.rules = reindent::RuleSet::host;
    settings.use_tabs = (flags & use_tabs) != 0;
    settings.through_blank_lines = (flags & through_blank_lines) != 0;
    const auto wide = [](uint32_t value) {
        return std::max<int32_t>(1, static_cast<int32_t>(value & INT32_MAX));
    };
    settings.indent = (flags & large_indent) != 0 ? wide(wide_indent) : 1 + indent % 16;
    settings.tab_width = (flags & large_tab_width) != 0 ? wide(wide_tab_width) : 1 + tab_width % 16;
    settings.max_line_length = (flags & short_lines) != 0 ? 1 + longest % 64 : longest_line;

    const int ranges = (flags & range_count) >> 5;
    for (int i = 0; i < 3; ++i) {
        const uint64_t first = 1 + uint64_t{input.take<uint8_t>()};
        const uint64_t span = input.take<uint8_t>();
        if (i < ranges) {
            const bool open = (flags & open_last_range) != 0 && i == ranges - 1;
            settings.lines.push_back(
                {first, open ? std::numeric_limits<uint64_t>::max() : first + span});
        }
    }
    return settings;
}

// A reader that hands out the text in pieces of the given sizes, in turn.
reindent::Reader pieced_reader(std::string_view text, const uint8_t (&pieces)[4], size_t &pos,
                               size_t &turn)
{
    return [text, &pieces, &pos, &turn](char *buffer, size_t capacity) {
        const size_t piece = size_t{pieces[turn++ % 4]} + 1;
        const size_t count = std::min({piece, capacity, text.size() - pos});
        if (count > 0) {
            std::memcpy(buffer, text.data() + pos, count);
        }
        pos += count;
        return static_cast<std::ptrdiff_t>(count);
    };
}

// Re-indents the text handed out in pieces of the given sizes, in turn.
Outcome reindent_read_in_pieces(const Settings &settings, std::string_view text,
                                const uint8_t (&pieces)[4], std::string &output)
{
    output.clear();
    size_t pos = 0;
    size_t turn = 0;
    return reindent::reindent(settings, pieced_reader(text, pieces, pos, turn),
                              [&output](const char *data, size_t size) {
                                  output.append(data, size);
                                  return true;
                              });
}

// The walk in pieces cut at empty lines: its output, and the lines of its
// pieces replayed, must be those of the walk from top to bottom.
void check_in_pieces(const Settings &settings, std::string_view text, const uint8_t (&pieces)[4],
                     const Outcome &expected, std::string_view expected_output)
{
    std::string joined;
    std::string replayed;
    size_t pos = 0;
    size_t turn = 0;
    // Threads are slow to start and to hand pieces on: one input in 64 runs
    // on workers, in blocks of at least 64 bytes.
    const unsigned threads = (pieces[2] & 63) == 0 ? 3 : 1;
    const size_t block = (size_t{pieces[0]} + pieces[1] + 1) * (threads > 1 ? 64 : 1);
    const reindent::LineSink add_line = [&replayed](const reindent::Line &line) {
        replayed.append(line.result);
        replayed.append(line.terminator);
        // A changed line tells where its old and new white space end.
        FUZZ_CHECK(line.changed
                       ? line.original.substr(line.old_white) == line.result.substr(line.new_white)
                       : line.old_white + line.new_white == 0);
        return reindent::SinkAnswer::next;
    };
    // A line longer than a few blocks comes line by line instead.
    const reindent::LineSink join_line = [&joined, &add_line](const reindent::Line &line) {
        joined.append(line.result);
        joined.append(line.terminator);
        return add_line(line);
    };
    const Outcome outcome = reindent::reindent_in_pieces(
        settings, pieced_reader(text, pieces, pos, turn), threads,
        [&](const reindent::Piece &piece) {
            joined.append(piece.output);
            return reindent::replay_lines(piece, add_line) == reindent::SinkAnswer::next;
        },
        join_line, block);
    FUZZ_CHECK(same(outcome, expected));
    FUZZ_CHECK(joined == expected_output);
    FUZZ_CHECK(replayed == expected_output);

    // Read at the offsets of the pieces, as a regular file is.
    {
        joined.clear();
        pos = 0;
        turn = 0;
        const reindent::ReaderAt reader_at = [&text, &pieces](char *buffer, size_t capacity,
                                                              uint64_t offset) {
            const size_t start = std::min<size_t>(offset, text.size());
            const size_t count = std::min({size_t{pieces[3]} + 1, capacity, text.size() - start});
            if (count > 0) {
                std::memcpy(buffer, text.data() + start, count);
            }
            return static_cast<std::ptrdiff_t>(count);
        };
        const Outcome at = reindent::reindent_in_pieces(
            settings, pieced_reader(text, pieces, pos, turn), reader_at, text.size(), threads,
            [&joined](const reindent::Piece &piece) {
                joined.append(piece.output);
                return true;
            },
            [&joined](const reindent::Line &line) {
                joined.append(line.result);
                joined.append(line.terminator);
                return reindent::SinkAnswer::next;
            },
            block);
        FUZZ_CHECK(same(at, expected));
        FUZZ_CHECK(joined == expected_output);
    }
}

// The host window of the model: it holds the line above.
struct AboveHost {
    HostWindow window; // first member: the library sees its address
    std::string_view line;
    intptr_t index;
};

intptr_t above_proc(HostWindow *window, uint32_t message, uintptr_t, intptr_t lparam)
{
    const auto *host = reinterpret_cast<const AboveHost *>(window);
    if (message == HOST_MSG_LINE_LENGTH) {
        return lparam == host->index ? static_cast<intptr_t>(host->line.size()) : 0;
    }
    const auto *request = reinterpret_cast<const LineRequest *>(lparam);
    if (message == HOST_MSG_GET_LINE && request->line == host->index && request->buffer_size > 0) {
        std::memcpy(request->buffer, host->line.data(),
                    std::min(host->line.size(), static_cast<size_t>(request->buffer_size)));
    }
    return 0;
}

// The line as the library is asked about it: when its first word (the run
// of ASCII letters, digits, underscores and bytes from 0x80 up after the
// white space) is END, ELSE or ELSEIF in any case, the white space and END
// or ELSE only, the line as the host's check saw it.
std::string_view asked_line(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
        ++start;
    }
    size_t end = start;
    while (end < line.size()) {
        const auto c = static_cast<unsigned char>(line[end]);
        if (!(std::isalnum(c) != 0 || c == '_' || c >= 0x80)) {
            break;
        }
        ++end;
    }
    std::string word(line.substr(start, end - start));
    for (char &c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word == "end") {
        return line.substr(0, start + 3);
    }
    if (word == "else" || word == "elseif") {
        return line.substr(0, start + 4);
    }
    return line;
}

// What a comment line `-- sqlindent: off` or `-- sqlindent: on` switches
// to (1 off, 0 on), or -1 for any other line.
int switch_of(std::string_view line)
{
    static const std::regex comment("^[ \t]*--[ \t]*sqlindent[ \t]*:[ \t]*(off|on)[ \t]*$",
                                    std::regex::icase);
    std::match_results<std::string_view::const_iterator> found;
    if (!std::regex_match(line.begin(), line.end(), found, comment)) {
        return -1;
    }
    return found[1].length() == 3 ? 1 : 0;
}

// What line `number` must become below `above`, or nothing when that would
// be longer than the longest line.  `off`: the lines above switched
// re-indenting off.
std::optional<std::string> expected_line(const Settings &settings, std::string_view line,
                                         uint64_t number, std::string_view above, bool off)
{
    if (line.empty() || !selected(settings, number) || off || switch_of(line) == 1) {
        return std::string(line);
    }
    // A byte order mark before the first line stays, and is no part of it.
    const std::string_view mark =
        number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF" ? line.substr(0, 3) : std::string_view();
    line.remove_prefix(mark.size());
    const std::string_view asked = asked_line(line);
    AboveHost host{{&above_proc}, above, static_cast<intptr_t>(number) - 2};
    const int32_t change = pell_indent_curr(&host.window, settings.indent, settings.tab_width,
                                            static_cast<int32_t>(number - 1), asked.data(),
                                            static_cast<int32_t>(asked.size()));
    if (change == 0) {
        return std::string(mark) + std::string(line);
    }
    const Leading white = leading(line, settings.tab_width);
    const int64_t width = std::max<int64_t>(0, white.width + change);
    const int64_t tabs = settings.use_tabs ? width / settings.tab_width : 0;
    const int64_t spaces = width - tabs * settings.tab_width;
    const std::string_view rest = line.substr(white.bytes);
    if (static_cast<int64_t>(mark.size()) + tabs + spaces + static_cast<int64_t>(rest.size()) >
        settings.max_line_length) {
        return std::nullopt;
    }
    std::string result(mark);
    result.append(static_cast<size_t>(tabs), '\t');
    result.append(static_cast<size_t>(spaces), ' ');
    result.append(rest);
    return result;
}

// Checks the first `count` lines of the output against those of the input.
// Returns the line the library is to be answered with for the next line.
std::string_view check_lines(const Settings &settings, const std::vector<TextLine> &in,
                             std::vector<TextLine> out, size_t count, uint64_t changed)
{
    FUZZ_CHECK(in.size() >= count);
    // A last line without terminator that loses all its bytes (white space
    // only, re-indented to column 0) leaves nothing behind in the output.
    if (out.size() + 1 == count && count == in.size() && in.back().terminator.empty()) {
        out.push_back({});
    }
    FUZZ_CHECK(out.size() == count);

    std::string_view above;
    uint64_t differ = 0;
    bool off = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view line = in[i].content;
        FUZZ_CHECK(static_cast<int64_t>(line.size()) <= settings.max_line_length);
        const std::optional<std::string> expected =
            expected_line(settings, line, i + 1, above, off);
        FUZZ_CHECK(expected.has_value() && out[i].content == *expected);
        FUZZ_CHECK(out[i].terminator == in[i].terminator);
        // The step a host takes for one line of its own is the walk's.
        if (!line.empty() && selected(settings, i + 1) && !off && i > 0) {
            reindent::LineStep step;
            FUZZ_CHECK(reindent::step_line(settings, reindent::start_state(settings), line, i + 1,
                                           above, step)
                           .status == Status::ok);
            FUZZ_CHECK(step.changed
                           ? step.white.text() + std::string(line.substr(step.old_white)) ==
                                 out[i].content
                           : out[i].content == line);
        }
        differ += out[i].content != line ? 1 : 0;
        if (!settings.through_blank_lines || !out[i].content.empty()) {
            above = out[i].content;
            if (i == 0 && above.substr(0, 3) == "\xEF\xBB\xBF") {
                above.remove_prefix(3);
            }
        }
        if (const int switched = switch_of(line); switched >= 0) {
            off = switched == 1;
        }
    }
    FUZZ_CHECK(differ == changed);
    return above;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const Settings settings = settings_from(input);
    uint8_t pieces[4];
    for (uint8_t &piece : pieces) {
        piece = input.take<uint8_t>();
    }
    if (input.remaining() > static_cast<size_t>(max_text)) {
        return -1; // not worth keeping: the run time grows with the square of the text
    }
    size_t taken = 0;
    const uint8_t *bytes = input.take_bytes(input.remaining(), &taken);
    const std::string_view text(reinterpret_cast<const char *>(bytes), taken);

    std::string output;
    const Outcome outcome = reindent::reindent_buffer(settings, text, output);

    std::string pieced;
    FUZZ_CHECK(same(reindent_read_in_pieces(settings, text, pieces, pieced), outcome));
    FUZZ_CHECK(pieced == output);
    check_in_pieces(settings, text, pieces, outcome, output);

    const std::vector<TextLine> in = split_lines(text);
    const std::vector<TextLine> out = split_lines(output);
    if (outcome.status == Status::line_too_long) {
        // Lines 1 .. line - 1 are complete; the line itself is too long as
        // read, or once re-indented if it could be re-indented at all.
        FUZZ_CHECK(outcome.line >= 1 && outcome.line <= in.size());
        const size_t done = outcome.line - 1;
        const std::string_view above = check_lines(settings, in, out, done, outcome.changed);
        const std::string_view stopped = in[done].content;
        if (static_cast<int64_t>(stopped.size()) > settings.max_line_length) {
            FUZZ_CHECK(outcome.lines == done);
        } else {
            FUZZ_CHECK(outcome.lines == outcome.line);
            FUZZ_CHECK(!expected_line(settings, stopped, outcome.line, above, false).has_value());
        }
        size_t prefix = 0;
        for (size_t i = 0; i < done; ++i) {
            prefix += in[i].content.size() + in[i].terminator.size();
        }
        FUZZ_CHECK(without_leading_white(output) == without_leading_white(text.substr(0, prefix)));
        return 0;
    }

    FUZZ_CHECK(outcome.status == Status::ok);
    FUZZ_CHECK(outcome.lines == in.size());
    FUZZ_CHECK(without_leading_white(output) == without_leading_white(text));
    check_lines(settings, in, out, in.size(), outcome.changed);

    // From INT32_MAX columns on, the library's answers are cut to 32 bits and
    // a second run may move a line again (see reindent/walk.h).  No line is longer
    // than longest_line bytes, so small tab widths cannot get there.
    static_assert(max_text <= longest_line);
    if (settings.tab_width < INT32_MAX / longest_line ||
        std::max(widest(in, settings.tab_width), widest(out, settings.tab_width)) < INT32_MAX) {
        std::string again;
        const Outcome second = reindent::reindent_buffer(settings, output, again);
        FUZZ_CHECK(second.status == Status::ok && second.changed == 0);
        FUZZ_CHECK(again == output);
    }
    return 0;
}
