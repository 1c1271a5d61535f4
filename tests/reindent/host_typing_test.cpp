// The host rules against an emulation of the host editor typing each line:
// the library's check asked on every prefix of the line as it is typed,
// and where it fires the line re-indented by the library's request on that
// prefix, with the line above as the host left it.  The tools differ from
// the host in two places only, which the emulation leaves out too: a first
// word that only begins with END or ELSE (an identifier such as END_DATE),
// and a one-line WHEN ... THEN statement.  Everything through the engine's
// C interface.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <reindent/rules.h>

#include "support/recording_host.h"

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool word_byte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

// The line's first word, in lower case.
std::string first_word_of(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    std::size_t end = i;
    while (end < line.size() && word_byte(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    return lower(line.substr(i, end - i));
}

std::string rstrip(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return std::string(text.substr(0, end));
}

struct Emulation {
    int32_t step;
    int32_t tab;
    bool tabs;

    int64_t width_of(std::string_view line) const
    {
        int64_t width = 0;
        for (char c : line) {
            if (c == ' ') {
                ++width;
            } else if (c == '\t') {
                width += tab;
            } else {
                break;
            }
        }
        return width;
    }

    std::string white(int64_t width) const
    {
        if (!tabs) {
            return std::string(static_cast<std::size_t>(width), ' ');
        }
        return std::string(static_cast<std::size_t>(width / tab), '\t') +
               std::string(static_cast<std::size_t>(width % tab), ' ');
    }

    // The text as the host leaves it when every line is typed after the
    // white space it stands at; empty lines are left empty.
    std::vector<std::string> type(const std::vector<std::string> &lines) const
    {
        RecordingHost host(lines);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string &line = lines[n];
            if (line.empty()) {
                continue;
            }
            std::size_t body_at = 0;
            while (body_at < line.size() && (line[body_at] == ' ' || line[body_at] == '\t')) {
                ++body_at;
            }
            const std::string white_run = line.substr(0, body_at);
            const std::string word = first_word_of(line);
            const bool identifier = (word.rfind("end", 0) == 0 || word.rfind("else", 0) == 0) &&
                                    word != "end" && word != "else" && word != "elseif";
            std::string fired; // the prefix at the last firing that counts
            for (std::size_t k = body_at + 1; k <= line.size(); ++k) {
                const std::string prefix = line.substr(0, k);
                if (pell_indent_check(nullptr, step, tab, static_cast<int32_t>(n), prefix.data(),
                                      static_cast<int32_t>(prefix.size())) != 1) {
                    continue;
                }
                if (identifier) {
                    continue;
                }
                // A one-line WHEN ... THEN statement goes on after its THEN.
                if (first_word_of(prefix) == "when" &&
                    rstrip(line).size() > rstrip(prefix).size()) {
                    continue;
                }
                fired = prefix;
            }
            // Without a firing, the line goes where the request on it as a
            // whole puts it, as = does.
            const std::string asked = fired.empty() ? line : fired;
            host.lines[n] = asked;
            const int32_t change =
                pell_indent_curr(host.handle(), step, tab, static_cast<int32_t>(n), asked.data(),
                                 static_cast<int32_t>(asked.size()));
            host.log.clear();
            const std::string placed =
                change == 0 ? line
                            : white(std::max<int64_t>(0, width_of(white_run) + change)) +
                                  line.substr(body_at);
            host.lines[n] = placed;
        }
        return host.lines;
    }
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

int32_t append(void *context, const char *data, int64_t size)
{
    static_cast<std::string *>(context)->append(data, static_cast<std::size_t>(size));
    return 0;
}

std::string engine_text(const std::string &text, int32_t step, int32_t tab, bool tabs)
{
    sqlindent_options options;
    sqlindent_options_default(&options);
    options.rules = SQLINDENT_RULES_HOST;
    options.indent = step;
    options.tab_width = tab;
    options.use_tabs = tabs ? 1 : 0;
    std::string out;
    EXPECT_EQ(sqlindent_reindent_text(&options, text.data(), static_cast<int64_t>(text.size()),
                                      &append, &out, nullptr),
              SQLINDENT_OK);
    return out;
}

// Lines that the rules and the host's check tell apart.
const std::vector<std::string> pieces = {
    "BEGIN",
    "begin atomic",
    "END",
    "END;",
    "end$$",
    "END@",
    "END//",
    "END--x",
    "End IF;",
    "END LOOP;",
    "end case",
    "END FOR;",
    "else",
    "ELSE;",
    "ELSEIF x THEN",
    "ElseIf(x) Then",
    "elsif a then",
    "IF a > 0 THEN",
    "if a > 0",
    "THEN",
    "WHEN 1 THEN",
    "when 2 then set a = 1;",
    "case x",
    "WHILE i < 3 LOOP",
    "loop",
    "FOR r AS c DO",
    "SET x = 1;",
    "END_DATE := 1;",
    "ENDING;",
    "ENDIF",
    "ELSE_FLAG := 1;",
    "ELSEWHERE",
    "ELSEI",
    "endü := 2;",
    "END\xc2\xa0IF;",
    "x",
    "-- comment",
    "select 1 -- end",
    "e",
    "en",
    "when",
    "end if then",
    "end gif",
};

std::vector<std::string> generated(std::mt19937 &random, std::size_t count)
{
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> white(0, 9);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const int shape = white(random);
        if (shape == 0) {
            lines.emplace_back(); // an empty line
            continue;
        }
        std::string lead;
        if (shape >= 7) {
            lead = std::string(static_cast<std::size_t>(white(random)), ' ');
        } else if (shape == 6) {
            lead = "\t  ";
        }
        std::string line = lead + pieces[pick(random)];
        if (white(random) == 0) {
            line += "  ";
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(HostTyping, TheEngineGivesWhatTheHostLeavesTyped)
{
    struct Case {
        int32_t step;
        int32_t tab;
        bool tabs;
    };
    const Case cases[] = {{4, 8, false}, {2, 4, false}, {3, 8, true}, {4, 4, true}};
    std::mt19937 random(20270103);
    std::size_t lines_compared = 0;
    for (const Case &c : cases) {
        const Emulation host{c.step, c.tab, c.tabs};
        // 25,000 lines for each setting, in files of 50 lines.
        for (int file = 0; file < 500; ++file) {
            const std::vector<std::string> lines = generated(random, 50);
            const std::string text = joined(lines);
            const std::string expected = joined(host.type(lines));
            ASSERT_EQ(engine_text(text, c.step, c.tab, c.tabs), expected)
                << "step " << c.step << " tab " << c.tab << " tabs " << c.tabs << "\n"
                << text;
            lines_compared += lines.size();
        }
    }
    EXPECT_EQ(lines_compared, 100000u);
}

// The lines each door must place so, after `    SET x = 1;`, step 4.
TEST(HostTyping, TheTable)
{
    struct Row {
        const char *line;
        int64_t width;
    };
    const Row rows[] = {
        {"END;", 0},
        {"END$$", 0},
        {"ELSEIF b THEN", 0},
        {"END IF;", 0},
        {"END_DATE := 1;", 4},
        {"ELSE_FLAG := 1;", 4},
        {"WHEN 1 THEN SET a = 1;", 4},
    };
    sqlindent_options options;
    sqlindent_options_default(&options);
    options.rules = SQLINDENT_RULES_HOST;
    const std::string above = "    SET x = 1;";
    for (const Row &row : rows) {
        const std::string line = std::string("    ") + row.line;
        sqlindent_step step;
        ASSERT_EQ(sqlindent_step_line(&options, nullptr, above.data(),
                                      static_cast<int64_t>(above.size()), line.data(),
                                      static_cast<int64_t>(line.size()), 3, &step),
                  SQLINDENT_OK);
        EXPECT_EQ(step.width, row.width) << row.line;
        EXPECT_EQ(step.changed, row.width != 4 ? 1 : 0) << row.line;
        const Emulation host{4, 8, false};
        EXPECT_EQ(host.type({"BEGIN", above, line})[2],
                  std::string(static_cast<std::size_t>(row.width), ' ') + row.line)
            << row.line;
    }
}

// Typing a line key by key: where the engine says the line moves, it goes
// where the line step puts it.  After the last key it stands where the
// walk of the whole text puts it, and on the way "ELSEI" keeps its place.
TEST(HostTyping, KeyByKey)
{
    sqlindent_options options;
    sqlindent_options_default(&options);
    options.rules = SQLINDENT_RULES_HOST;
    const std::string above = "        x := 0;";
    struct Row {
        const char *typed;
        std::vector<int64_t> widths; // after each key
    };
    const Row rows[] = {
        {"END;", {8, 8, 4, 4}},
        {"END$$", {8, 8, 4, 4, 4}},
        {"ELSEIF b THEN", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        {"END_DATE := 1;", {8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
        {"ELSE;", {8, 8, 8, 4, 4}},
    };
    for (const Row &row : rows) {
        std::string line = "        ";
        const std::string typed = row.typed;
        for (std::size_t k = 0; k < typed.size(); ++k) {
            const std::string before = line;
            line += typed[k];
            if (sqlindent_typed(&options, nullptr, before.data(),
                                static_cast<int64_t>(before.size()), line.data(),
                                static_cast<int64_t>(line.size())) == 1) {
                sqlindent_step step;
                ASSERT_EQ(sqlindent_step_line(&options, nullptr, above.data(),
                                              static_cast<int64_t>(above.size()), line.data(),
                                              static_cast<int64_t>(line.size()), 2, &step),
                          SQLINDENT_OK);
                if (step.changed == 1) {
                    line = std::string(static_cast<std::size_t>(step.spaces), ' ') +
                           line.substr(static_cast<std::size_t>(step.old_white));
                }
            }
            std::size_t white = 0;
            while (white < line.size() && line[white] == ' ') {
                ++white;
            }
            EXPECT_EQ(static_cast<int64_t>(white), row.widths[k])
                << row.typed << " after " << k + 1 << " keys";
        }
    }
}

} // namespace
