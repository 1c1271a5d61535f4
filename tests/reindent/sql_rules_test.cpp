// The sql rule set on its own: the fixtures of each dialect (flattened and
// re-indented, and re-indented as they stand), the cases between the
// fixtures' lines, and properties on generated text.
//
// A fixture is tests/fixtures/sql/<dialect>/NAME.sql, indented as that
// dialect's authors do, with a step of 4 spaces; NAME.step2.sql has a step
// of 2, NAME.tabs.sql tabs of 4 columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sql_driver.h"
#include "sql_rules.h"

namespace {

namespace fs = std::filesystem;
using reindent::sql::Dialect;
using reindent::sql::Options;
using reindent::sql::Place;
using reindent::sql::State;
using sqltest::Layout;
using sqltest::reindent_text;

// One fixture file with all a test needs to re-indent it: the dialect comes from its folder, the
// layout from its file name, and text holds the file's bytes as they are on disk, line ends
// included.
struct Fixture {
    fs::path path;
    // Kept apart from layout.options.dialect, which fixtures() leaves at its default. Each test
    // sets that option itself, so the same fixture can run with its dialect set and with it
    // guessed.
    Dialect dialect;
    Layout layout;
    std::string text;
};

// Reads every fixture from disk again on each call and returns them sorted by path. The tests
// share no loaded copy, so one may change its own without touching another's.
std::vector<Fixture> fixtures()
{
    // The names double as folder names under SQL_FIXTURES, so a new dialect needs both a row here
    // and a folder of that name.
    const std::pair<const char *, Dialect> dialects[] = {
        {"mysql", Dialect::mysql},   {"db2", Dialect::db2},   {"postgres", Dialect::postgres},
        {"oracle", Dialect::oracle}, {"tsql", Dialect::tsql},
    };
    std::vector<Fixture> all;
    for (const auto &[name, dialect] : dialects) {
        // The iterator throws when a dialect's folder is missing, which fails the calling test
        // instead of skipping the dialect. It does not go into subfolders, and it takes every
        // entry whatever its extension, so a stray file in the folder becomes a fixture too.
        for (const auto &entry : fs::directory_iterator(fs::path(SQL_FIXTURES) / name)) {
            Fixture f{entry.path(), dialect, {}, {}};
            const std::string file = entry.path().filename().string();
            // The two marks exclude each other: a name with both gets the step of 2 and no tabs.
            // The dots are part of the match, so the mark has to be a name part of its own, as in
            // NAME.step2.sql.
            if (file.find(".step2.") != std::string::npos) {
                f.layout.options.indent = 2;
            } else if (file.find(".tabs.") != std::string::npos) {
                // Only the tab width is set here. The step stays at the default of Options, so
                // these fixtures need that default to be 4 for one level to come out as one tab.
                f.layout.options.tab_width = 4;
                f.layout.use_tabs = true;
            }
            // Binary mode keeps carriage returns and line ends as stored. The tests compare whole
            // texts byte for byte, so a translated line end would count as a difference or hide
            // one.
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            f.text = buffer.str();
            all.push_back(std::move(f));
        }
    }
    // Directory order is unspecified. Sorting makes the tests go through the fixtures, and report
    // failures, in the same order on each machine.
    std::sort(all.begin(), all.end(),
              [](const Fixture &a, const Fixture &b) { return a.path < b.path; });
    return all;
}

// Where two texts first differ, for the failure message.
std::string first_difference(const std::string &expected, const std::string &actual)
{
    // Both texts are walked line by line in step, and the first pair that differs is quoted with
    // its number, counted from 1.
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return "no difference";
        // The end flags are compared as well as the lines, because a line past the end of a text
        // can read as empty and so equal a real empty line in the longer text.
        if (la != lb || more_a != more_b) {
            return "line " + std::to_string(line) + ":\n  expected: " + la + "\n  actual:   " + lb;
        }
    }
}

// Guards the tests that loop over fixtures(): with no fixtures for a dialect they would pass
// without having checked anything.
TEST(SqlRulesFixtures, EachDialectHasFixtures)
{
    const std::vector<Fixture> all = fixtures();
    for (Dialect d :
         {Dialect::mysql, Dialect::db2, Dialect::postgres, Dialect::oracle, Dialect::tsql}) {
        EXPECT_GE(
            std::count_if(all.begin(), all.end(), [d](const Fixture &f) { return f.dialect == d; }),
            2);
    }
}

// Flattened, each fixture comes back byte for byte, with its dialect set
// and with the dialect guessed; as it stands, no line changes.
TEST(SqlRulesFixtures, FlattenedComeBackAndStayAsTheyStand)
{
    // Each fixture goes through reindent_text four times: flattened and as it stands, once with
    // its own dialect and once with the guess.
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.path.string());
        for (Dialect d : {f.dialect, Dialect::automatic}) {
            // A copy, since the fixture is const and its step and tab settings must be the same
            // for both dialects.
            Layout layout = f.layout;
            layout.options.dialect = d;
            const sqltest::Outcome flat = reindent_text(f.text, layout, true);
            // The whole text is compared, so kept lines and line ends count here too, unlike in
            // the changed count below, which covers placed lines alone.
            EXPECT_EQ(flat.text, f.text) << (d == Dialect::automatic ? "guessed: " : "set: ")
                                         << first_difference(f.text, flat.text);
            const sqltest::Outcome stands = reindent_text(f.text, layout, false);
            EXPECT_EQ(stands.changed, 0) << first_difference(f.text, stands.text);
        }
    }
}

// Small texts for what the fixtures do not show: each is its own expected
// result once flattened (step 4).
struct Case {
    // Shown through SCOPED_TRACE when a check fails, as the array index is not reported.
    const char *name;
    Dialect dialect;
    // Both the input and the expected result, so it must be written with the indentation the rules
    // give, or, for other_styles, with the one they must leave alone.
    const char *text;
};

// Often the line after the construct is the real check. In the case about END inside comments and
// strings, the line starting with END LOOP begins inside a string and is kept at column 0. That y
// := 1; then comes back at column 4 shows the block is still open: had one of the quoted or
// commented ENDs closed it, the line would have landed at 0.
const Case cases[] = {
    {"transactions are statements", Dialect::tsql,
     "BEGIN TRANSACTION\n"
     "UPDATE t SET a = 1\n"
     "BEGIN TRAN\n"
     "BEGIN DISTRIBUTED TRANSACTION\n"
     "COMMIT\n"},
    {"begin work and begin;", Dialect::mysql,
     "BEGIN WORK;\n"
     "UPDATE t SET a = 1;\n"
     "BEGIN;\n"
     "COMMIT;\n"},
    {"end inside comments and strings closes nothing", Dialect::postgres,
     "BEGIN\n"
     "    x := 'END; END IF;\n"
     "END LOOP';\n"
     "    /* END;\n"
     "       END */\n"
     "    -- END;\n"
     "    y := 1;\n"
     "END;\n"},
    {"nested comments of PostgreSQL", Dialect::postgres,
     "BEGIN\n"
     "    /* a /* nested */ END;\n"
     "    still comment */\n"
     "    y := 1;\n"
     "END;\n"},
    {"backslash escapes in MySQL strings", Dialect::mysql,
     "BEGIN\n"
     "    SET a = 'it\\'s; END;';\n"
     "    SET b = \"x\\\"\";\n"
     "END;\n"},
    {"comment before END sits with the body", Dialect::mysql,
     "BEGIN\n"
     "    IF a THEN\n"
     "        SET b = 1;\n"
     "        -- done\n"
     "    END IF;\n"
     "END;\n"},
    {"blank lines stop nothing", Dialect::oracle,
     "BEGIN\n"
     "    IF a THEN\n"
     "\n"
     "        b := 1;\n"
     "\n"
     "\n"
     "    END IF;\n"
     "END;\n"},
    {"one-line blocks", Dialect::mysql,
     "BEGIN\n"
     "    IF a THEN SET b = 1; END IF;\n"
     "    WHILE i < 3 DO SET i = i + 1; END WHILE;\n"
     "    SET c = 2;\n"
     "END;\n"},
    {"long IF condition", Dialect::postgres,
     "IF a = 1\n"
     "    AND b = 2\n"
     "    OR c = 3\n"
     "THEN\n"
     "    d := 4;\n"
     "END IF;\n"},
    {"T-SQL IF chains without BEGIN", Dialect::tsql,
     "IF @a = 1\n"
     "    IF @b = 1\n"
     "        PRINT 'a b'\n"
     "    ELSE\n"
     "        PRINT 'a'\n"
     "ELSE IF @b = 1\n"
     "    PRINT 'b'\n"
     "ELSE\n"
     "    PRINT 'none'\n"
     "PRINT 'after'\n"},
    {"T-SQL END ELSE BEGIN", Dialect::tsql,
     "IF @a = 1 BEGIN\n"
     "    PRINT 'a'\n"
     "END ELSE BEGIN\n"
     "    PRINT 'b'\n"
     "END\n"
     "PRINT 'after'\n"},
    {"T-SQL WHILE with one statement", Dialect::tsql,
     "WHILE @i < 10\n"
     "    SET @i = @i + 1\n"
     "SELECT @i\n"},
    {"T-SQL INSERT ... SELECT in an IF body", Dialect::tsql,
     "IF @a = 1\n"
     "    INSERT INTO t (a)\n"
     "    SELECT a FROM u\n"
     "PRINT 'after'\n"},
    {"parentheses and CASE expressions", Dialect::mysql,
     "SELECT a,\n"
     "    CASE\n"
     "        WHEN b = 1 THEN (\n"
     "            SELECT max(c)\n"
     "            FROM d\n"
     "        )\n"
     "        ELSE 0\n"
     "    END AS e\n"
     "FROM f\n"
     "WHERE g IN (\n"
     "    1,\n"
     "    2\n"
     ");\n"},
    {"labels and Oracle label lines", Dialect::oracle,
     "BEGIN\n"
     "    <<outer_loop>>\n"
     "    LOOP\n"
     "        EXIT outer_loop;\n"
     "    END LOOP outer_loop;\n"
     "END;\n"},
    {"MySQL labelled REPEAT", Dialect::mysql,
     "lbl: REPEAT\n"
     "    SET i = i + 1;\n"
     "UNTIL i > 3\n"
     "END REPEAT lbl;\n"},
    {"delimiter resets a broken routine", Dialect::mysql,
     "DELIMITER //\n"
     "CREATE PROCEDURE p()\n"
     "BEGIN\n"
     "    IF a THEN\n"
     "        SET b = 1;\n"
     "//\n"
     "SELECT 1//\n"},
    {"Oracle slash resets a broken unit", Dialect::oracle,
     "BEGIN\n"
     "    IF a THEN\n"
     "        NULL;\n"
     "/\n"
     "SELECT 1 FROM dual;\n"},
    {"T-SQL GO resets a broken batch", Dialect::tsql,
     "BEGIN\n"
     "    IF @a = 1\n"
     "    BEGIN\n"
     "        PRINT 1\n"
     "GO\n"
     "SELECT 1\n"},
    {"dollar-quoted strings inside a body are text", Dialect::postgres,
     "CREATE FUNCTION f() RETURNS void AS $$\n"
     "BEGIN\n"
     "    EXECUTE $q$\n"
     "  BEGIN $$ END;\n"
     "$q$;\n"
     "END;\n"
     "$$ LANGUAGE plpgsql;\n"},
    {"AS and the body's dollar quote on lines of their own, lower case", Dialect::postgres,
     "create function f(n int)\n"
     "returns int\n"
     "language plpgsql\n"
     "as\n"
     "$$\n"
     "declare\n"
     "    m int;\n"
     "begin\n"
     "    return n;\n"
     "end;\n"
     "$$;\n"},
    {"routine body as a string", Dialect::postgres,
     "CREATE FUNCTION f() RETURNS int AS '\n"
     "  SELECT 1\n"
     "' LANGUAGE sql;\n"
     "SELECT f();\n"},
    {"T-SQL brackets and temporary tables", Dialect::tsql,
     "CREATE TABLE #t ([END] INT, [x]]y] INT)\n"
     "INSERT INTO #t VALUES (1, 2)\n"},
    {"CASE statement without an arm on its line", Dialect::db2,
     "CASE v\n"
     "    WHEN 1\n"
     "    THEN\n"
     "        SET a = 1;\n"
     "    ELSE SET a = 2;\n"
     "END CASE;\n"},
};

TEST(SqlRulesCases, FlattenedComeBack)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (Dialect d : {c.dialect, Dialect::automatic}) {
            Layout layout;
            layout.options.dialect = d;
            const std::string text = c.text;
            // Flattening spares the lines that begin inside a string or comment, so their
            // indentation in the case text is carried over and not computed.
            const sqltest::Outcome flat = reindent_text(text, layout, true);
            if (d == c.dialect) {
                EXPECT_EQ(flat.text, text) << first_difference(text, flat.text);
            }
            // Guessing may place differently, but never unstably.
            EXPECT_EQ(reindent_text(flat.text, layout, false).changed, 0);
        }
    }
}

// Styles other than the fixtures' that the rules leave as they stand:
// indentation beyond what the rules would give, where a file has it.
const Case other_styles[] = {
    {"T-SQL BEGIN indented under IF and ELSE", Dialect::tsql,
     "IF @a = 1\n"
     "    BEGIN\n"
     "        PRINT 'a'\n"
     "    END\n"
     "ELSE\n"
     "    BEGIN\n"
     "        PRINT 'b'\n"
     "    END\n"},
    {"PL/pgSQL body indented inside its dollar quotes, pg_dump's header", Dialect::postgres,
     "CREATE FUNCTION f() RETURNS trigger\n"
     "    LANGUAGE plpgsql\n"
     "    AS $$\n"
     "    BEGIN\n"
     "        RETURN NEW;\n"
     "    EXCEPTION WHEN others THEN\n"
     "        RETURN NULL;\n"
     "    END;\n"
     "$$;\n"},
    {"MySQL handler with its BEGIN indented", Dialect::mysql,
     "BEGIN\n"
     "    DECLARE EXIT HANDLER FOR SQLEXCEPTION\n"
     "        BEGIN\n"
     "            ROLLBACK;\n"
     "        END;\n"
     "    SELECT 1;\n"
     "END\n"},
    {"river-aligned query", Dialect::oracle,
     "BEGIN\n"
     "    SELECT a.id,\n"
     "           a.name\n"
     "      INTO v_id,\n"
     "           v_name\n"
     "      FROM accounts a\n"
     "     WHERE a.id = p_id\n"
     "       AND a.active = 1;\n"
     "END;\n"},
};

// These texts are never flattened: their extra indentation is not what the rules would compute, so
// once taken off it could not come back. The white space already on the lines is the input under
// test.
TEST(SqlRulesCases, OtherStylesStayAsTheyStand)
{
    for (const Case &c : other_styles) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.options.dialect = c.dialect;
        const sqltest::Outcome stands = reindent_text(c.text, layout, false);
        EXPECT_EQ(stands.changed, 0) << first_difference(c.text, stands.text);
    }
}

// Lines inside multi-line comments and strings, and empty lines, keep their
// bytes; nothing else does.
TEST(SqlRulesCases, KeptLinesAreThoseInsideConstructs)
{
    // Options is filled by position: step, tab width, dialect. Reordering its fields would
    // silently change this test and the others that build it this way.
    const Options options{4, 8, Dialect::postgres};
    // Runs parallel to kept below, one entry for each line. The fourth line is empty and the
    // seventh is white space alone.
    const char *lines[] = {"BEGIN",  "  x := 'a",    "   b';", "",
                           "  /* c", "d */ y := 1;", "   ",    "END;"};
    const bool kept[] = {false, false, true, true, false, true, true, false};
    State state{};
    for (size_t i = 0; i < std::size(lines); ++i) {
        const Place place = place_line(state, lines[i], options);
        // Checked before next_state, because keep depends on the state the line starts in, which
        // the line itself may change.
        EXPECT_EQ(place.keep, kept[i]) << lines[i];
        // next_state is given the column the line ends up at, not the one it came with. Skipping
        // this call for kept lines would leave the string or comment open for good.
        next_state(state, lines[i], place.keep ? 0 : place.column, options);
    }
    // One more line after END; must land at column 0, which shows that the block, the string and
    // the comment have all been closed.
    EXPECT_EQ(place_line(state, "z", options).column, 0);
}

// Bytes no SQL has: NUL, CR inside a line, invalid UTF-8, a megabyte line.
TEST(SqlRulesCases, OddBytesAndLongLines)
{
    const Options options{};
    // 1 << 20 is 1,048,576 bytes. The parenthesis and the quote put in below are never closed
    // within the line, so the lines after it start from an unusual state as well.
    std::string huge(1 << 20, 'x');
    huge[1000] = '(';
    huge[5000] = '\'';
    // The length 7 is given because a plain C string would stop at the NUL and leave just BEGIN.
    // The byte 0xc3 announces a two-byte UTF-8 character, but a parenthesis follows it.
    const std::string lines[] = {
        std::string("BEGIN\0x", 7),          "IF a\rTHEN", "\xff\xfe\xc3( END IF;", huge,
        std::string(1 << 20, '\t') + "END;", "END;"};
    State state{};
    for (const std::string &line : lines) {
        const Place place = place_line(state, line, options);
        // No particular column is expected. A negative one would be a sign of overflow, for
        // instance from the line of a million tabs, where a width of 8 makes 8,388,608 columns.
        // Otherwise the test is that each call returns.
        EXPECT_GE(place.column, 0);
        next_state(state, line, place.keep ? 0 : place.column, options);
    }
}

// Deeper than the stored frames: depth is still counted, and the closers
// bring the text back to column 0.
TEST(SqlRulesCases, NestingDeeperThanTheStack)
{
    const Options options{2, 8, Dialect::mysql};
    constexpr int depth = 300;
    std::string text;
    // The text is built without indentation, so every column in the result comes from the counted
    // depth and not from white space in the input.
    for (int i = 0; i < depth; ++i) text += "IF a THEN\n";
    text += "SET x = 1;\n";
    for (int i = 0; i < depth; ++i) text += "END IF;\n";
    text += "SET y = 2;\n";
    Layout layout;
    layout.options = options;
    const std::string out = reindent_text(text, layout, true).text;
    // The innermost statement sits below 300 open IFs at a step of 2, so it needs 600 spaces
    // before it.
    EXPECT_NE(out.find(std::string(2 * depth, ' ') + "SET x = 1;"), std::string::npos);
    // The leading line break pins the last END IF to column 0. If closers were lost beyond the
    // stored frames, it and the statement after it would still be indented.
    EXPECT_NE(out.find("\nEND IF;\nSET y = 2;\n"), std::string::npos);
    EXPECT_EQ(reindent_text(out, layout, false).changed, 0);
}

// The state before a line is the same bytes whatever blocks came and went
// above it.
TEST(SqlRulesCases, EqualStatesAreEqualBytes)
{
    const Options options{4, 8, Dialect::automatic};
    // The first two texts close all they open. The last two end with an IF and a parenthesis still
    // open, and only the slash line or the closing dollar quote ends the unit, so a reset has to
    // clear as thoroughly as proper closers do.
    const char *texts[] = {
        "BEGIN\nIF a THEN\nx;\nEND IF;\nEND;\n",
        "BEGIN\nWHILE a DO\nCASE b\nWHEN 1 THEN SET c = (1 +\n2);\nEND CASE;\nEND WHILE;\nEND;\n",
        "CREATE PROCEDURE p IS\nBEGIN\nIF a THEN\nx := (1 +\n/\n",
        "CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\nIF a THEN\nRETURN (\n$$ LANGUAGE plpgsql;\n",
    };
    for (const char *text : texts) {
        State state{};
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const Place place = place_line(state, line, options);
            next_state(state, line, place.column, options);
        }
        // The expected state is built from an empty one plus the dialect guess and its scores,
        // which are meant to outlive the blocks.
        State fresh{};
        // What the text leaves besides the open blocks: its dialect guess.
        std::memcpy(fresh.scores, state.scores, sizeof fresh.scores);
        fresh.guess = state.guess;
        // memcmp looks at the whole object, so leftovers in a frame that is no longer in use fail
        // here even when the depth is right. Code that pops a frame must therefore clear it.
        EXPECT_EQ(std::memcmp(&state, &fresh, sizeof state), 0) << text;
    }
}

// Same state and same kind: same column for lines of equal leading white
// space.  Checked for many line starts after every line of every fixture.
TEST(SqlRulesProperties, LineKindDecidesTheColumn)
{
    // Line starts of many kinds: closers, arms, openers, clauses, comments, labels and plain
    // statements. Several may share a kind in one state and not in another, so the test asks
    // line_kind each time instead of listing groups here. A new keyword in the rules belongs in
    // this list.
    const char *starts[] = {
        "END",
        "END;",
        "END IF;",
        "END LOOP;",
        "END CASE",
        "END WHILE",
        "END REPEAT",
        "END FOR;",
        "END TRY",
        "END CATCH",
        "END x;",
        "ELSE",
        "ELSIF a THEN",
        "ELSEIF a THEN",
        "WHEN 1 THEN",
        "EXCEPTION",
        "UNTIL a",
        "BEGIN",
        "BEGIN TRAN",
        "BEGIN TRY",
        "DECLARE",
        "DECLARE x INT;",
        "THEN",
        "DO",
        "LOOP",
        "AS",
        "IS",
        ")",
        "FROM t",
        "WHERE a",
        "AND b",
        "SELECT 1",
        "-- c",
        "/* c */",
        "x := 1;",
        "SET x = 1",
        "RETURNS int",
        "LANGUAGE sql",
        "$$;",
        "lbl: LOOP",
        "<<l>>",
        "GO",
        "/",
        "PRINT 1",
        "IF a",
        "CASE",
        "@a INT,",
    };
    for (const Fixture &f : fixtures()) {
        Options options = f.layout.options;
        // With the dialect guessed, the state's guess may shift as the file goes on, so the
        // property is also checked while it does.
        options.dialect = Dialect::automatic;
        State state{};
        std::istringstream in(f.text);
        std::string line;
        while (std::getline(in, line)) {
            // Emptied for each line of the fixture, because columns are comparable only between
            // candidates placed against the same state.
            std::vector<std::pair<uint32_t, int64_t>> seen;
            for (const char *start : starts) {
                for (const char *white : {"", "  "}) {
                    const std::string candidate = std::string(white) + start;
                    // Candidates are placed but never passed to next_state, so each one meets the
                    // same state. Only the fixture's real line moves it on, at the end of the
                    // loop.
                    const Place place = place_line(state, candidate, options);
                    const uint32_t kind = reindent::sql::line_kind(state, candidate, options);
                    // The top bit separates the indented candidates from the others, as existing
                    // white space may affect the column. Kind 5 gives key 5 without white space
                    // and 0x80000005 with it. This relies on line_kind leaving the top bit unused.
                    const uint32_t key = kind ^ (*white ? 0x80000000u : 0);
                    for (const auto &[k, column] : seen) {
                        if (k == key) {
                            EXPECT_EQ(column, place.column)
                                << f.path << ": " << candidate << " after: " << line;
                        }
                    }
                    seen.emplace_back(key, place.column);
                }
            }
            const Place place = place_line(state, line, options);
            next_state(state, line, place.keep ? 0 : place.column, options);
        }
    }
}

// Generated text from the rules' words, names, punctuation, comments and
// strings, with random indentation: re-indenting a re-indented text changes
// nothing, in every dialect and layout.
std::string generated(std::mt19937 &random)
{
    static const char *pieces[] = {
        "BEGIN",     "END",        "END IF",    "END LOOP",  "END CASE",
        "END WHILE", "END REPEAT", "END FOR",   "IF",        "THEN",
        "ELSE",      "ELSIF",      "ELSEIF",    "CASE",      "WHEN",
        "LOOP",      "WHILE",      "DO",        "REPEAT",    "UNTIL",
        "FOR",       "DECLARE",    "HANDLER",   "EXCEPTION", "AS",
        "IS",        "CREATE",     "PROCEDURE", "FUNCTION",  "PACKAGE",
        "BODY",      "TRIGGER",    "RETURNS",   "LANGUAGE",  "SELECT",
        "FROM",      "WHERE",      "AND",       "INSERT",    "INTO",
        "VALUES",    "UPDATE",     "SET",       "TRY",       "CATCH",
        "TRAN",      "ATOMIC",     "GO",        "/",         ";",
        ";",         ";",          "(",         ")",         ",",
        ":",         "lbl:",       "x",         "y",         "@v",
        "1",         "'s'",        "'open",     "close'",    "\"q\"",
        "`b`",       "[n]",        "$$",        "$t$",       "--c",
        "/*",        "*/",         "#",         "@",         "DELIMITER //",
        "//",        "<<l>>",      ":=",        "\t",        "  ",
    };
    std::string text;
    const int lines = std::uniform_int_distribution<int>(1, 40)(random);
    for (int l = 0; l < lines; ++l) {
        // Zero to nine spaces, so many lines start at a column that is no multiple of the step.
        text.append(static_cast<size_t>(std::uniform_int_distribution<int>(0, 9)(random)), ' ');
        // Zero words is allowed and gives an empty line or one of spaces alone, which the rules
        // keep as it is.
        const int words = std::uniform_int_distribution<int>(0, 6)(random);
        for (int w = 0; w < words; ++w) {
            text += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
            // The space keeps neighbouring pieces apart as words, and also leaves trailing white
            // space on the line, which must survive re-indenting.
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

TEST(SqlRulesProperties, ReindentingTwiceChangesNothing)
{
    // A fixed seed makes a failure repeatable. The texts all come from this one generator, so
    // changing the pieces or the number of draws changes every text after that point.
    std::mt19937 random(20270103);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = generated(random);
        Layout layout;
        // The cast relies on the six dialects, automatic included, having the values 0 to 5. An
        // added dialect needs a larger modulus to be reached.
        layout.options.dialect = static_cast<Dialect>(i % 6);
        layout.options.indent = 1 + i % 5;
        // Starts at 1 because white() divides by the tab width. At i = 9 the step is 5 and the
        // width 2 with tabs in use, so one level is written as two tabs and a space.
        layout.options.tab_width = 1 + i % 8;
        layout.use_tabs = i % 3 == 0;
        for (bool flatten : {false, true}) {
            const std::string once = reindent_text(text, layout, flatten).text;
            // The second pass never flattens, even when the first did: the result has to be stable
            // as it stands, with its own indentation as input.
            const sqltest::Outcome twice = reindent_text(once, layout, false);
            // ASSERT stops at the first failing text, so the input and its first result are
            // printed once and not for thousands of texts.
            ASSERT_EQ(twice.text, once) << "input:\n" << text << "\nonce:\n" << once;
        }
    }
}

} // namespace
