// The walk on memory buffers: what the command line cannot reach cheaply
// (readers that return a byte at a time, failing readers and writers, the
// line length limit) and the walk's two promises on a corpus of inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <reindent/pieces.h>
#include <reindent/rules.h>
#include <reindent/walk.h>

namespace {

using reindent::Outcome;
using reindent::Settings;
using reindent::Status;

using namespace std::string_literals;

// Inputs with every kind of line ending, white space and byte.
const std::vector<std::string> corpus = {
    "",
    "\n",
    "begin\nx\nend\n",
    "begin\r\nif a then\r\nx\r\nend if\r\nend",
    "\t  while i < n loop\n  if a then\n\t\tset x = 1;\n    else\nset y = 2;\nend if;\nend loop;\n",
    "case x\nwhen 1 then\n    a;\n        when 2 then\nb;\nend case;\n",
    "begin\n\n  x\n   \n\ty\n\n\nend\n",
    "if a then\r\r\nx\rend\n\r\n",
    "begin\n\0x\xff\n  \xe9t\xe9\nend"s,
    "for r as c cursor for select 1\ndo\nbegin\nend\nend for;\n",
    "   end\n      else\n  when 1 then\n",
};

// Settings of the host rules, which judge a line by the line above.
Settings host_settings()
{
    Settings settings;
    settings.rules = reindent::RuleSet::host;
    return settings;
}

// Each of a few settings in both rule sets.
std::vector<Settings> settings_table()
{
    std::vector<Settings> table(6);
    table[1].indent = 2;
    table[1].tab_width = 4;
    table[2].use_tabs = true;
    table[3].use_tabs = true;
    table[3].tab_width = 3;
    table[3].indent = 2;
    table[4].through_blank_lines = true;
    table[5].lines = {{2, 3}, {6, 7}};
    for (std::size_t i = 0; i < 6; ++i) {
        Settings host = table[i];
        host.rules = reindent::RuleSet::host;
        table.push_back(host);
    }
    return table;
}

// The lines of a text, each with its leading spaces and tabs taken off.
std::vector<std::string> without_leading_white(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// A reader of `input` that gives at most `piece` bytes at a time; `pos`
// counts the bytes given.
reindent::Reader memory_reader(std::string_view input, std::size_t &pos,
                               std::size_t piece = std::string_view::npos)
{
    return [input, &pos, piece](char *buffer, std::size_t capacity) {
        const std::size_t count = std::min({piece, capacity, input.size() - pos});
        std::memcpy(buffer, input.data() + pos, count);
        pos += count;
        return static_cast<std::ptrdiff_t>(count);
    };
}

std::string reindent_text(const Settings &settings, std::string_view input)
{
    std::string output;
    const Outcome outcome = reindent::reindent_buffer(settings, input, output);
    EXPECT_EQ(outcome.status, Status::ok);
    return output;
}

TEST(Walk, KeepsEveryByteButLeadingWhiteSpaceAndIsIdempotent)
{
    for (const Settings &settings : settings_table()) {
        for (const std::string &input : corpus) {
            SCOPED_TRACE(testing::Message() << "input '" << input << "' indent " << settings.indent
                                            << " tab " << settings.tab_width);
            const std::string once = reindent_text(settings, input);
            EXPECT_EQ(without_leading_white(once), without_leading_white(input));
            EXPECT_EQ(reindent_text(settings, once), once);
        }
    }
}

TEST(Walk, ResultDoesNotDependOnHowTheInputArrives)
{
    const Settings settings;
    for (const std::string &input : corpus) {
        const std::string whole = reindent_text(settings, input);
        for (std::size_t piece : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(testing::Message() << "input '" << input << "' in pieces of " << piece);
            std::size_t pos = 0;
            const reindent::Reader reader = memory_reader(input, pos, piece);
            std::string output;
            const Outcome outcome =
                reindent::reindent(settings, reader, [&](const char *data, std::size_t size) {
                    output.append(data, size);
                    return true;
                });
            EXPECT_EQ(outcome.status, Status::ok);
            EXPECT_EQ(output, whole);
        }
    }
}

// Pieces are re-indented where their output ends up, and handed on as read
// when nothing in them changes.  Lines that move far to the right make the
// output many times the input, so that it grows again and again; text
// already indented, and runs of unchanged lines between changed ones, come
// out byte for byte.  Every way gives the walk's bytes.
TEST(Walk, PiecesGiveTheBytesOfTheWalk)
{
    std::string deep;
    for (int i = 0; i < 120; ++i) {
        deep += i % 3 == 2 ? "x;\n" : "begin\n";
    }
    Settings wide;
    wide.indent = 40;
    Settings tabs;
    tabs.use_tabs = true;
    tabs.tab_width = 3;
    const std::string mixed = "begin\n    x;\n    y;\nz;\n\nbegin\n    end\n  end\r\nif a then\nb";
    const std::vector<std::pair<Settings, std::string>> cases = {
        {wide, deep},
        {Settings{}, reindent_text(Settings{}, deep)}, // nothing changes
        {Settings{}, mixed},
        {tabs, mixed},
        {Settings{}, corpus[4]},
    };
    for (const auto &[settings, input] : cases) {
        const std::string expected = reindent_text(settings, input);
        for (const std::size_t block : {std::size_t{1} << 20, std::size_t{16}}) {
            for (const unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(testing::Message() << "input '" << input.substr(0, 40) << "' block "
                                                << block << " threads " << threads);
                std::size_t pos = 0;
                const reindent::Reader reader = memory_reader(input, pos);
                std::string output;
                const auto take_line = [&](const reindent::Line &line) {
                    output.append(line.result);
                    output.append(line.terminator);
                    return reindent::SinkAnswer::next;
                };
                const Outcome outcome = reindent::reindent_in_pieces(
                    settings, reader, threads,
                    [&](const reindent::Piece &piece) {
                        output.append(piece.output);
                        return true;
                    },
                    take_line, block);
                EXPECT_EQ(outcome.status, Status::ok);
                EXPECT_EQ(output, expected);
            }
        }
    }
}

TEST(Walk, CountsLinesAndChanges)
{
    std::string output;
    const Outcome outcome =
        reindent::reindent_buffer(host_settings(), "begin\nx\n    y\n\nend", output);
    EXPECT_EQ(outcome.lines, 5u);
    EXPECT_EQ(outcome.changed, 1u);
    EXPECT_EQ(output, "begin\n    x\n    y\n\nend");
}

TEST(Walk, LinesLongerThanTheLimit)
{
    struct Case {
        const char *input;
        Status status;
        uint64_t line;
    };
    // A limit of 8 bytes, instead of the library's 2^31 - 1.
    const Case cases[] = {
        {"12345678\n12345678", Status::ok, 0},
        {"12345678\r\nx", Status::ok, 0}, // the CR of a CRLF is not counted
        {"x\n123456789\nend\n", Status::line_too_long, 2},
        {"x\n12345678\r", Status::line_too_long, 2}, // a lone CR is text
        {"12345678\r\r\n", Status::line_too_long, 1},
        {"begin\n1234567\n", Status::line_too_long, 2}, // too long once re-indented
        {"begin\n      12\n", Status::ok, 0},           // at the limit, shorter once re-indented
    };
    Settings settings = host_settings();
    settings.max_line_length = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        std::string output;
        const Outcome outcome = reindent::reindent_buffer(settings, c.input, output);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.line, c.line);
        if (c.status == Status::line_too_long) {
            EXPECT_EQ(reindent::describe(outcome, settings),
                      "line " + std::to_string(c.line) + " is longer than 8 bytes");
        }
    }
}

TEST(Walk, EndlessLineIsReadNoFurtherThanTheLimit)
{
    // An input without newlines (as /dev/zero gives): the walk stops as soon
    // as the line is known to be too long, and reads (and holds) no more
    // than the limit and the two bytes that tell it.  Limits at, between and
    // beyond the sizes to which the buffer grows.
    for (const int64_t limit : {int64_t{65534}, int64_t{1000000}, int64_t{1 << 21}}) {
        SCOPED_TRACE(limit);
        Settings settings;
        settings.max_line_length = limit;
        uint64_t read = 0;
        const reindent::Reader endless = [&](char *buffer, std::size_t capacity) {
            std::memset(buffer, 'x', capacity);
            read += capacity;
            return static_cast<std::ptrdiff_t>(capacity);
        };
        const Outcome outcome = reindent::reindent_lines(settings, endless, {});
        EXPECT_EQ(outcome.status, Status::line_too_long);
        EXPECT_EQ(outcome.line, 1u);
        EXPECT_GT(read, static_cast<uint64_t>(limit) + 1);
        EXPECT_LE(read, static_cast<uint64_t>(limit) + 2);
    }
}

TEST(Walk, FailuresOfReaderAndWriterStopTheWalk)
{
    int reads = 0;
    const reindent::Reader failing_reader = [&](char *buffer, std::size_t) -> std::ptrdiff_t {
        if (reads++ == 0) {
            std::memcpy(buffer, "begin\nx\ny", 9);
            return 9;
        }
        errno = EIO;
        return -1;
    };
    std::string output;
    Outcome outcome =
        reindent::reindent(Settings{}, failing_reader, [&](const char *data, std::size_t size) {
            output.append(data, size);
            return true;
        });
    EXPECT_EQ(outcome.status, Status::read_failed);
    EXPECT_EQ(outcome.error, EIO);
    EXPECT_EQ(output, "begin\n    x\n");

    std::size_t pos = 0;
    const std::string input = "begin\nx\nend\n";
    const reindent::Reader reader = memory_reader(input, pos);
    int writes = 0;
    outcome = reindent::reindent(Settings{}, reader, [&](const char *, std::size_t) {
        if (++writes < 3) {
            return true;
        }
        errno = ENOSPC;
        return false;
    });
    EXPECT_EQ(outcome.status, Status::write_failed);
    EXPECT_EQ(outcome.error, ENOSPC);
    EXPECT_EQ(outcome.lines, 2u);
}

// The step a host takes for one line of its own is the walk's step: for
// every line the walk re-indents, stepping it with the rules' state of the
// lines above as placed and against the line the walk answered the library
// with gives the same white space, and the walk's line tells the same white
// space as replaced and put in its place.
TEST(Walk, StepOfOneLineIsTheWalksStep)
{
    for (const Settings &settings : settings_table()) {
        const sqlindent_options options = reindent::options_from(settings);
        for (const std::string &input : corpus) {
            SCOPED_TRACE(testing::Message()
                         << "input '" << input << "' indent " << settings.indent << " tab "
                         << settings.tab_width << " rules " << static_cast<int>(settings.rules));
            std::string above; // as the walk answers the library
            sqlindent_state state = reindent::start_state(settings);
            std::size_t pos = 0;
            const reindent::Reader reader = memory_reader(input, pos);
            uint64_t stepped = 0;
            const Outcome outcome =
                reindent::reindent_lines(settings, reader, [&](const reindent::Line &line) {
                    EXPECT_EQ(line.changed, line.result != line.original);
                    if (line.changed) {
                        EXPECT_EQ(line.original.substr(line.old_white),
                                  line.result.substr(line.new_white));
                        EXPECT_EQ(
                            std::min(line.original.find_first_not_of(" \t"), line.original.size()),
                            line.old_white);
                    } else {
                        EXPECT_EQ(line.old_white + line.new_white, 0u);
                    }
                    const bool selected = settings.lines.empty() ||
                                          (line.number >= 2 && line.number <= 3) ||
                                          (line.number >= 6 && line.number <= 7);
                    // A line of white space only is the sql rules' to keep in
                    // a text, and to place as a new line in an editor.
                    const bool white_only =
                        line.original.find_first_not_of(" \t") == std::string_view::npos;
                    if (!line.original.empty() && selected &&
                        !(white_only && settings.rules == reindent::RuleSet::sql)) {
                        reindent::LineStep step;
                        const Outcome one = reindent::step_line(settings, state, line.original,
                                                                line.number, above, step);
                        EXPECT_EQ(one.status, Status::ok);
                        EXPECT_EQ(step.changed, line.changed) << line.number;
                        if (step.changed) {
                            EXPECT_EQ(step.old_white, line.old_white);
                            EXPECT_EQ(step.white.text(), line.result.substr(0, line.new_white));
                        }
                        ++stepped;
                    }
                    if (!settings.through_blank_lines || !line.result.empty()) {
                        above = line.result;
                    }
                    const std::size_t white =
                        std::min(line.result.find_first_not_of(" \t"), line.result.size());
                    int64_t width = 0;
                    for (std::size_t i = 0; i < white; ++i) {
                        width += line.result[i] == '\t' ? settings.tab_width : 1;
                    }
                    sqlindent_state_next(&options, &state, line.original.data(),
                                         static_cast<int64_t>(line.original.size()), width);
                    return reindent::SinkAnswer::next;
                });
            EXPECT_EQ(outcome.status, Status::ok);
            if (input.size() > 1) {
                EXPECT_GT(stepped, 0u);
            }
        }
    }
}

TEST(Walk, StepOfOneLineAlsoMovesAnEmptyLineAndKeepsTheLimits)
{
    Settings settings = host_settings();
    reindent::LineStep step;
    // An editor's new line on Enter: empty, yet it gets its indentation.
    EXPECT_EQ(
        reindent::step_line(settings, reindent::start_state(settings), "", 2, "begin", step).status,
        Status::ok);
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(step.old_white, 0u);
    EXPECT_EQ(step.white.text(), "    ");
    settings.use_tabs = true;
    settings.tab_width = 4;
    EXPECT_EQ(reindent::step_line(settings, reindent::start_state(settings), "  x;", 2,
                                  "\tif a then", step)
                  .status,
              Status::ok);
    EXPECT_EQ(step.old_white, 2u);
    EXPECT_EQ(step.white.text(), "\t\t");
    // The first line is answered as the first.
    EXPECT_EQ(
        reindent::step_line(settings, reindent::start_state(settings), "  x;", 1, "", step).status,
        Status::ok);
    EXPECT_FALSE(step.changed);

    settings = host_settings();
    settings.max_line_length = 8;
    const struct {
        std::string_view line;
        std::string_view above;
        Status status;
    } cases[] = {
        {"123456789", "", Status::line_too_long},    // as it is
        {"1234567", "begin", Status::line_too_long}, // once re-indented
        {"12345678", "x", Status::ok},
    };
    for (const auto &c : cases) {
        const Outcome outcome = reindent::step_line(settings, reindent::start_state(settings),
                                                    c.line, 7, c.above, step);
        EXPECT_EQ(outcome.status, c.status) << c.line;
        if (c.status != Status::ok) {
            EXPECT_EQ(reindent::describe(outcome, settings), "line 7 is longer than 8 bytes");
        }
    }
    settings.indent = 0;
    EXPECT_EQ(reindent::step_line(settings, reindent::start_state(settings), "x", 2, "begin", step)
                  .status,
              Status::bad_settings);
}

// A sink may stop the walk once it has the lines it wants: the walk stops
// there as one that went well, having read no further.
TEST(Walk, SinkStopsTheWalk)
{
    std::vector<uint64_t> seen;
    std::size_t pos = 0;
    const std::string input = "begin\nx\ny\nz\nend\n";
    const reindent::Reader reader = memory_reader(input, pos, 1);
    const Outcome outcome =
        reindent::reindent_lines(Settings{}, reader, [&](const reindent::Line &line) {
            seen.push_back(line.number);
            return line.number < 2 ? reindent::SinkAnswer::next : reindent::SinkAnswer::stop;
        });
    EXPECT_EQ(outcome.status, Status::ok);
    EXPECT_EQ(outcome.lines, 2u);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(pos, std::string_view("begin\nx\n").size());
}

TEST(Walk, BadSettingsReadNothing)
{
    std::vector<Settings> bad(5);
    bad[0].indent = 0;
    bad[1].tab_width = -1;
    bad[2].lines = {{3, 1}};
    bad[3].lines = {{0, 2}};
    bad[4].max_line_length = 0;
    for (const Settings &settings : bad) {
        bool read = false;
        const Outcome outcome = reindent::reindent_lines(settings,
                                                         [&](char *, std::size_t) {
                                                             read = true;
                                                             return std::ptrdiff_t{0};
                                                         },
                                                         {});
        EXPECT_EQ(outcome.status, Status::bad_settings);
        EXPECT_FALSE(read);
        EXPECT_FALSE(reindent::describe(outcome, settings).empty());
    }
}

} // namespace
