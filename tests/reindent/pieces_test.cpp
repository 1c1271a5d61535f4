// The walk in pieces under the sql rules, where each piece is walked at once
// from a guessed state and put right as it is handed on: on inputs whose
// cuts fall inside blocks, comments, strings, dollar quotes, DELIMITER
// changes and lines switched off, and whose guessed states meet the true
// ones late or never, every block size and worker count gives the lines,
// pieces and outcome of the walk from top to bottom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <reindent/pieces.h>
#include <reindent/rules.h>
#include <reindent/walk.h>

namespace {

using reindent::Line;
using reindent::Outcome;
using reindent::Settings;
using reindent::SinkAnswer;
using reindent::Status;

// The standard's generator, the same on every platform: every run cuts
// alike.
class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

private:
    std::mt19937_64 engine_;
};

// Leading white space of any width, so that most lines move.
std::string white(Random &random)
{
    static const char *const kinds[] = {"", "  ", "\t", "    ", " \t  ", "         "};
    return kinds[random.below(6)];
}

// Lines of a body nested `depth` deep: statements, IF and loops, with no
// empty line for long stretches, so that cuts fall inside blocks.
void body(std::string &out, Random &random, int depth, int lines)
{
    for (int i = 0; i < lines; ++i) {
        const std::size_t kind = random.below(depth < 4 ? 7 : 4);
        if (kind < 3) {
            out += white(random) + "SET v_" + std::to_string(i) + " = v_total + " +
                   std::to_string(random.below(100)) + ";\n";
        } else if (kind == 3) {
            out += white(random) + "SELECT a,\n" + white(random) + "b FROM t\n" + white(random) +
                   "WHERE a > 1;\n";
        } else if (kind == 4) {
            out += white(random) + "IF v_x > 0 THEN\n";
            body(out, random, depth + 1, 2 + static_cast<int>(random.below(6)));
            out += white(random) + "ELSE\n";
            body(out, random, depth + 1, 1 + static_cast<int>(random.below(3)));
            out += white(random) + "END IF;\n";
        } else if (kind == 5) {
            out += white(random) + "WHILE v_i < 10 DO\n";
            body(out, random, depth + 1, 2 + static_cast<int>(random.below(8)));
            out += white(random) + "END WHILE;\n";
        } else {
            out += white(random) + "BEGIN\n";
            body(out, random, depth + 1, 2 + static_cast<int>(random.below(8)));
            out += white(random) + "END;\n";
        }
    }
}

// A routine in MySQL's dialect, under a DELIMITER of its own.
void mysql_routine(std::string &out, Random &random, int n)
{
    static const char *const delimiters[] = {"$$", "//", ";;"};
    const std::string delimiter = delimiters[random.below(3)];
    out += "DELIMITER " + delimiter + "\n";
    out += "CREATE PROCEDURE p" + std::to_string(n) + "()\n" + white(random) + "BEGIN\n";
    body(out, random, 1, 10 + static_cast<int>(random.below(30)));
    out += white(random) + "END" + delimiter + "\nDELIMITER ;\n";
}

// A PL/pgSQL function in a dollar quote, with a multi-line dollar-quoted
// string inside, and an empty line in the body: a walk from the top level
// that begins after it takes the quote's end for a beginning.
void postgres_function(std::string &out, Random &random, int n)
{
    out += "CREATE FUNCTION f" + std::to_string(n) + "() RETURNS void AS $body$\n" + white(random) +
           "BEGIN\n";
    body(out, random, 1, 5 + static_cast<int>(random.below(20)));
    out += "\n"; // a cut here begins inside the quoted body
    out += white(random) + "RAISE NOTICE $msg$ the text\n" + white(random) + "  BEGIN IF\n" +
           white(random) + "goes on $msg$;\n";
    body(out, random, 1, 3 + static_cast<int>(random.below(10)));
    out += white(random) + "END;\n$body$ LANGUAGE plpgsql;\n";
}

// A long block comment and a long string, each holding what would open
// blocks as code.
void comment_and_string(std::string &out, Random &random)
{
    out += white(random) + "/* a comment that goes on\n";
    for (int i = 0; i < 40; ++i) {
        out += white(random) + "  BEGIN IF x THEN LOOP ' \" $$\n";
    }
    out += white(random) + "end of the comment */\n";
    out += white(random) + "INSERT INTO t VALUES ('a string\n";
    for (int i = 0; i < 40; ++i) {
        out += white(random) + "BEGIN -- not a comment\n";
    }
    out += "');\n";
}

// Lines switched off: plain statements, whose state differs from the same
// lines' switched on only in being off, or with blocks opened inside that
// are no blocks.
void off_region(std::string &out, Random &random)
{
    const bool blocks = random.below(2) == 0;
    out += white(random) + "-- sqlindent: off\n";
    for (int i = 0; i < 50; ++i) {
        out += white(random) + (blocks && i % 5 == 0 ? "BEGIN\n" : "kept as it stands;\n");
    }
    out += white(random) + "-- SQLINDENT: ON\n";
}

// A DB2 procedure, some of whose lines are separated by empty lines.
void db2_procedure(std::string &out, Random &random, int n)
{
    out += "CREATE PROCEDURE d" + std::to_string(n) + "(IN p INT)\n" + white(random) +
           "LANGUAGE SQL\n" + white(random) + "BEGIN\n";
    for (int part = 0; part < 3; ++part) {
        body(out, random, 1, 5 + static_cast<int>(random.below(15)));
        out += "\n";
    }
    out += white(random) + "END\n\n";
}

// Units of every kind, one after the other, with or without empty lines
// between them.
std::string mixed(uint64_t seed, std::size_t size)
{
    Random random(seed);
    std::string out;
    for (int n = 0; out.size() < size; ++n) {
        switch (random.below(5)) {
        case 0: mysql_routine(out, random, n); break;
        case 1: postgres_function(out, random, n); break;
        case 2: comment_and_string(out, random); break;
        case 3: off_region(out, random); break;
        default: db2_procedure(out, random, n); break;
        }
        if (random.below(2) == 0) {
            out += "\n";
        }
    }
    return out;
}

// One routine that never closes, its body all the way down: every cut
// falls inside it, and a guess from the top level never holds.
std::string unclosed(uint64_t seed, std::size_t size)
{
    Random random(seed);
    std::string out = "CREATE PROCEDURE deep()\nBEGIN\n  BEGIN\n";
    while (out.size() < size) {
        body(out, random, 2, 20);
        out += random.below(3) == 0 ? "\n" : "";
    }
    return out;
}

// Evidence for a dialect on every few lines, which the rules count up to a
// bound: the states of two walks that start apart differ for as long as
// the counts do, so that they meet late or not at all.
std::string slow_evidence(uint64_t seed, std::size_t size)
{
    Random random(seed);
    std::string out;
    while (out.size() < size) {
        out += white(random) + "SELECT @v" + std::to_string(random.below(9)) + ";\n";
        out += white(random) + "SET x = y::int;\n";
        if (random.below(4) == 0) {
            out += "\n";
        }
    }
    return out;
}

// Routines under DELIMITERs of one length that never go back to ';': a
// guess holds another delimiter of the same length for as long as the
// lines of a routine go.
std::string delimiters(uint64_t seed, std::size_t size)
{
    static const char *const kinds[] = {"$$", "//", ";;"};
    Random random(seed);
    std::string out;
    for (int n = 0; out.size() < size; ++n) {
        const std::string delimiter = kinds[random.below(3)];
        out +=
            "DELIMITER " + delimiter + "\nCREATE PROCEDURE p" + std::to_string(n) + "()\nBEGIN\n";
        for (int i = 0, count = 2 + static_cast<int>(random.below(6)); i < count; ++i) {
            out += white(random) + "SET x = " + std::to_string(i) + ";\n";
        }
        out += "END" + delimiter + "\n";
        out += white(random) + "CALL p" + std::to_string(n) + "()" + delimiter + "\n";
        out += random.below(3) == 0 ? "\n" : "";
    }
    return out;
}

// A comment opened at the top that never closes.
std::string open_comment(uint64_t seed, std::size_t size)
{
    Random random(seed);
    std::string out = "BEGIN\n/* open to the end\n";
    while (out.size() < size) {
        out += white(random) + "BEGIN x;\n";
        out += random.below(5) == 0 ? "\n" : "";
    }
    return out;
}

// A line of 80 bytes, the longest, that continues a statement after a
// block far down, where a walk from a guess that begins in the block meets
// the true one: under a limit of 81 bytes, placed a step in, it stops the
// walk.
std::string late_long_line()
{
    std::string out = mixed(8, 9000);
    for (int block = 0; block < 3; ++block) {
        out += "BEGIN\n";
        for (int i = 0; i < 8; ++i) {
            out += "SET a = " + std::to_string(i) + ";\n";
        }
        out += "END;\n";
    }
    out += "SELECT a,\n'" + std::string(77, 'z') + "',\nb FROM t;\n";
    return out + mixed(9, 2000);
}

std::string crlf(std::string text)
{
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return out;
}

// What a walk hands on: every line as the sinks get it, and the outcome.
struct Walked {
    std::vector<std::tuple<uint64_t, uint64_t, std::string, std::string, bool>> lines;
    Outcome outcome;

    void take(const Line &line)
    {
        lines.emplace_back(line.number, line.offset, std::string(line.result),
                           std::string(line.terminator), line.changed);
    }
};

void expect_same(const Walked &got, const Walked &expected)
{
    EXPECT_EQ(got.outcome.status, expected.outcome.status);
    EXPECT_EQ(got.outcome.lines, expected.outcome.lines);
    EXPECT_EQ(got.outcome.changed, expected.outcome.changed);
    if (expected.outcome.status == Status::line_too_long) { // else no line is told
        EXPECT_EQ(got.outcome.line, expected.outcome.line);
    }
    EXPECT_EQ(got.outcome.error, expected.outcome.error);
    ASSERT_EQ(got.lines.size(), expected.lines.size());
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
        ASSERT_EQ(got.lines[i], expected.lines[i]) << "line " << i + 1;
    }
}

// Reads `input`, failing at byte `fail_at` (none past its end).
struct Source {
    std::string_view input;
    std::size_t fail_at;

    std::ptrdiff_t at(char *buffer, std::size_t capacity, uint64_t offset) const
    {
        if (offset >= fail_at) {
            errno = EIO;
            return -1;
        }
        const auto pos = static_cast<std::size_t>(std::min<uint64_t>(offset, input.size()));
        const std::size_t count = std::min({capacity, input.size() - pos, fail_at - pos});
        if (count > 0) {
            std::memcpy(buffer, input.data() + pos, count);
        }
        return static_cast<std::ptrdiff_t>(count);
    }

    // A reader in order from the start, in reads of at most 1000 bytes.
    reindent::Reader reader(std::size_t &pos) const
    {
        return [this, &pos](char *buffer, std::size_t capacity) {
            const std::ptrdiff_t got = at(buffer, std::min<std::size_t>(capacity, 1000), pos);
            pos += static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0));
            return got;
        };
    }
};

Walked top_to_bottom(const Settings &settings, const Source &source)
{
    Walked walked;
    std::size_t pos = 0;
    walked.outcome = reindent::reindent_lines(settings, source.reader(pos), [&](const Line &line) {
        walked.take(line);
        return SinkAnswer::next;
    });
    return walked;
}

// The walk in pieces, the lines of every piece replayed; each piece holds
// the input at its offset and its lines from its first line on.
Walked in_pieces(const Settings &settings, const Source &source, unsigned threads,
                 std::size_t block, bool at_offsets)
{
    Walked walked;
    uint64_t offset = 0;
    const reindent::PieceSink sink = [&](const reindent::Piece &piece) {
        if (!piece.input.empty()) { // an empty piece has no place
            EXPECT_EQ(piece.offset, offset);
            EXPECT_EQ(piece.input, source.input.substr(piece.offset, piece.input.size()));
        }
        EXPECT_EQ(piece.first_line, walked.lines.size() + 1);
        offset += piece.input.size();
        uint64_t changed = 0;
        EXPECT_EQ(reindent::replay_lines(piece,
                                         [&](const Line &line) {
                                             changed += line.changed ? 1 : 0;
                                             walked.take(line);
                                             return SinkAnswer::next;
                                         }),
                  SinkAnswer::next);
        EXPECT_EQ(piece.changed, changed);
        return true;
    };
    const reindent::LineSink line_sink = [&](const Line &line) {
        walked.take(line);
        offset = line.offset + line.original.size() + line.terminator.size();
        return SinkAnswer::next;
    };
    std::size_t pos = 0;
    const reindent::Reader reader = source.reader(pos);
    if (at_offsets) {
        const reindent::ReaderAt reader_at = [&source](char *buffer, std::size_t capacity,
                                                       uint64_t at) {
            return source.at(buffer, capacity, at);
        };
        walked.outcome = reindent::reindent_in_pieces(
            settings, reader, reader_at, source.input.size(), threads, sink, line_sink, block);
    } else {
        walked.outcome =
            reindent::reindent_in_pieces(settings, reader, threads, sink, line_sink, block);
    }
    return walked;
}

struct Input {
    const char *name;
    std::string text;
};

std::vector<Input> inputs()
{
    return {
        {"mixed", mixed(1, 12000)},
        {"mixed, CRLF", crlf(mixed(2, 8000))},
        {"unclosed routine", unclosed(3, 9000)},
        {"slow evidence", slow_evidence(4, 6000)},
        {"open comment", open_comment(5, 5000)},
        {"delimiters", delimiters(6, 8000)},
        {"late long line", late_long_line()},
    };
}

// The sql rules in a few settings: the dialect guessed and given, tabs,
// empty lines, a selection of lines, and a limit that some lines pass only
// where they are placed.
std::vector<std::pair<const char *, Settings>> settings_table()
{
    std::vector<std::pair<const char *, Settings>> table(6);
    table[0].first = "default";
    table[1].first = "mysql, tabs";
    table[1].second.dialect = SQLINDENT_DIALECT_MYSQL;
    table[1].second.use_tabs = true;
    table[1].second.indent = 3;
    table[2].first = "postgres, through blank lines";
    table[2].second.dialect = SQLINDENT_DIALECT_POSTGRES;
    table[2].second.through_blank_lines = true;
    table[3].first = "lines";
    table[3].second.lines = {{3, 40}, {200, 230}, {500, 100000}};
    table[4].first = "longest line";
    table[4].second.indent = 9;
    table[4].second.max_line_length = 81;
    table[5].first = "tsql, deep steps";
    table[5].second.dialect = SQLINDENT_DIALECT_TSQL;
    table[5].second.indent = 17;
    return table;
}

TEST(SqlPieces, EveryBlockSizeAndWorkerCountGivesTheWalkFromTopToBottom)
{
    int stopped = 0; // walks that stop at a line too long once placed
    for (const Input &input : inputs()) {
        for (const auto &[name, settings] : settings_table()) {
            const Source source{input.text, std::string::npos};
            const Walked expected = top_to_bottom(settings, source);
            stopped += expected.outcome.status == Status::line_too_long ? 1 : 0;
            for (const std::size_t block : {16, 61, 256, 4096}) {
                for (const unsigned threads : {1u, 2u, 4u, 16u}) {
                    for (const bool at_offsets : {false, true}) {
                        if (at_offsets && !settings.lines.empty()) {
                            continue; // a selection of lines is read in order either way
                        }
                        SCOPED_TRACE(testing::Message()
                                     << input.name << ", " << name << ", block " << block << ", -j"
                                     << threads << (at_offsets ? ", read at offsets" : ""));
                        expect_same(in_pieces(settings, source, threads, block, at_offsets),
                                    expected);
                        if (testing::Test::HasFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(stopped, 0) << "no input stops where a piece may have been walked from a guess";
}

// A read that fails stops the walk after the whole lines before it, as in
// the walk from top to bottom; lines too long to hold whole are walked line
// by line among pieces walked from a guess.
TEST(SqlPieces, FailedReadsAndLongLinesAsFromTopToBottom)
{
    const std::string text = mixed(7, 9000);
    std::string long_lines = text.substr(0, 3000);
    long_lines += "  SET v = '" + std::string(5000, 'x') + "';\n";
    long_lines += text.substr(3000, 3000);
    long_lines += "BEGIN\n" + std::string(3000, 'y') + "\nEND;\n";
    long_lines += text.substr(6000);
    const Settings settings;
    struct Case {
        const char *name;
        std::string_view text;
        std::size_t fail_at;
    };
    const Case cases[] = {
        {"failing in the middle", text, 4321},
        {"failing at a line's end", text, text.find('\n', 5000) + 1},
        {"long lines", long_lines, std::string::npos},
        {"long lines, failing after", long_lines, 7777},
    };
    for (const Case &c : cases) {
        const Source source{c.text, c.fail_at};
        const Walked expected = top_to_bottom(settings, source);
        for (const std::size_t block : {16, 100, 512, 2048}) {
            for (const unsigned threads : {1u, 3u, 16u}) {
                for (const bool at_offsets : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << ", block " << block << ", -j" << threads
                                 << (at_offsets ? ", read at offsets" : ""));
                    expect_same(in_pieces(settings, source, threads, block, at_offsets), expected);
                    if (testing::Test::HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

} // namespace
