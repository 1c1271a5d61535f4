// Measuring leading white space and matching keywords at either end of a line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sqlindt1/sqlindt1.h"

using namespace std::literals;

namespace {

int32_t size_of(std::string_view s)
{
    return static_cast<int32_t>(s.size());
}

struct WhiteCase {
    std::string_view line;
    int32_t tab_width;
    int32_t width;
    int32_t first_non_white;
};

TEST(Scanning, CountWhiteAndNonWhiteStart)
{
    const WhiteCase cases[] = {
        {""sv, 8, 0, 0},
        {"x"sv, 8, 0, 0},
        {"\t\tBEGIN"sv, 8, 16, 2},
        {"  \tx"sv, 4, 6, 3},     // a tab adds its full width wherever it stands
        {"  x  \t y"sv, 8, 2, 2}, // the first non-white byte ends the walk
        {"    "sv, 8, 4, 4},      // white space only
        {"\t \t"sv, 3, 7, 3},
        {"\r\n  x"sv, 8, 0, 0}, // CR and LF are text
        {"\0  x"sv, 8, 0, 0},   // so is NUL
        {" \v x"sv, 8, 1, 1},   // only space and tab are white
        {"\t\tx"sv, 0, 0, 2},
        {"\t x"sv, -3, -2, 2},             // negative tab widths are summed as given
        {"\t\t\t"sv, INT_MAX, INT_MAX, 3}, // saturates instead of overflowing
        {"\t\t\t"sv, INT_MIN, INT_MIN, 3},
        {"\t "sv, INT_MIN, INT_MIN + 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "line '" << c.line << "' tab " << c.tab_width);
        EXPECT_EQ(count_white(c.tab_width, c.line.data(), size_of(c.line)), c.width);
        EXPECT_EQ(non_white_start(c.line.data(), size_of(c.line)), c.first_non_white);
    }
}

TEST(Scanning, NegativeCountIsAnEmptyLine)
{
    const char text[] = "  end if";
    EXPECT_EQ(count_white(8, text, -5), 0);
    EXPECT_EQ(non_white_start(text, -5), 0);
    EXPECT_EQ(line_starts(text, -5, "end", 0), 0);
    EXPECT_EQ(line_ends(text, -5, "if"), 0);
    EXPECT_EQ(line_starts(text, INT_MIN, "end", 0), 0);
    EXPECT_EQ(line_ends(text, INT_MIN, "if"), 0);
}

struct StartsCase {
    std::string_view line;
    const char *keyword;
    int32_t exact;
    int32_t expected;
};

TEST(Scanning, LineStarts)
{
    const StartsCase cases[] = {
        {"   BEGIN"sv, "begin", 0, 1},
        {"begin"sv, "begin", 0, 1},
        {"begin atomic"sv, "begin", 0, 1},
        {"begin\tx"sv, "begin", 0, 1},
        {"begin;"sv, "begin", 0, 0},
        {"beginning"sv, "begin", 0, 0},
        {"beg"sv, "begin", 0, 0},
        {"else"sv, "else", 0, 1},
        {"elseif x then"sv, "else", 0, 0},
        {"x begin"sv, "begin", 0, 0},
        {"bEgIn "sv, "begin", 0, 1},
        {"end"sv, "end", 1, 1},
        {"  end"sv, "end", 1, 1},
        {"\tEND"sv, "end", 1, 1},
        {"end "sv, "end", 1, 0},
        {"end if"sv, "end", 1, 0},
        {"end;"sv, "end", 1, 0},
        {"end\n"sv, "end", 0, 0}, // LF is text
        {"end\0"sv, "end", 0, 0}, // NUL is text, not a terminator
        {""sv, "end", 0, 0},
        {"     "sv, "end", 0, 0},
        {"     "sv, "end", 1, 0},
        {"\xc5nd"sv, "end", 0, 0}, // bytes from 0x80 up never fold
        {"[nd"sv, "end", 0, 0},    // 'E' + 0x16: folding is 0x41..0x5A only
        {"\x45ND"sv, "end", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "line '" << c.line << "' keyword " << c.keyword << " exact " << c.exact);
        EXPECT_EQ(line_starts(c.line.data(), size_of(c.line), c.keyword, c.exact), c.expected);
    }
}

struct EndsCase {
    std::string_view line;
    const char *keyword;
    int32_t expected;
};

TEST(Scanning, LineEnds)
{
    const EndsCase cases[] = {
        {"if a > b THEN  "sv, "then", 1},
        {"if a > b then\t"sv, "then", 1},
        {"if a > b then;"sv, "then", 0},
        {"endif"sv, "if", 1}, // the keyword may end a longer word
        {"x:=gthen"sv, "then", 1},
        {"then"sv, "then", 1},
        {"hen"sv, "then", 0}, // shorter than the keyword
        {"   hen"sv, "then", 0},
        {"if"sv, "if", 1},
        {"i"sv, "if", 0},
        {""sv, "if", 0},
        {"    "sv, "if", 0}, // white space only
        {" \t  "sv, "then", 0},
        {"end if -- done"sv, "if", 0},
        {"END LOOP"sv, "loop", 1},
        {"end case\r"sv, "case", 0}, // a stray CR is the last byte
        {"end case\0"sv, "case", 0},
        {"case \xc3"sv, "case", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "line '" << c.line << "' keyword " << c.keyword);
        EXPECT_EQ(line_ends(c.line.data(), size_of(c.line), c.keyword), c.expected);
    }
}

// The scans read the line's n bytes and nothing beyond: whatever follows
// them in memory cannot change an answer, and a line in a buffer of exactly
// its own size is never read past (AddressSanitizer and valgrind watch that).
TEST(Scanning, ReadsOnlyTheLinesBytes)
{
    for (std::string_view line : {"end"sv, "  then"sv, "else"sv, "x"sv, " "sv, "if a then"sv}) {
        const auto n = size_of(line);
        std::unique_ptr<char[]> exact(new char[line.size()]);
        std::memcpy(exact.get(), line.data(), line.size());
        for (std::string_view tail : {" "sv, ";"sv, "n"sv}) {
            const std::string padded = std::string(line) + std::string(tail);
            for (const char *keyword : {"end", "then", "else", "if", "x"}) {
                SCOPED_TRACE(testing::Message()
                             << "line '" << line << "' tail '" << tail << "' keyword " << keyword);
                EXPECT_EQ(line_starts(exact.get(), n, keyword, 0),
                          line_starts(padded.data(), n, keyword, 0));
                EXPECT_EQ(line_starts(exact.get(), n, keyword, 1),
                          line_starts(padded.data(), n, keyword, 1));
                EXPECT_EQ(line_ends(exact.get(), n, keyword), line_ends(padded.data(), n, keyword));
            }
            EXPECT_EQ(count_white(8, exact.get(), n), count_white(8, padded.data(), n));
            EXPECT_EQ(non_white_start(exact.get(), n), non_white_start(padded.data(), n));
        }
    }
}

} // namespace
