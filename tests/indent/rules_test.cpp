// Classifying a line as opening and/or closing a block.
#include <gtest/gtest.h>

#include <string_view>

#include "sqlindt1/sqlindt1.h"

using namespace std::literals;

namespace {

// Runs a table of lines through IsStartBlock and IsEndBlock and compares each answer with an exact
// 0 or 1. Opening and closing are separate columns because one line can do both, as "else" does.
// Closing has two columns because exact mode can refuse what normal mode accepts: "end if;" gives
// 1 in normal mode and 0 in exact mode.
struct RuleCase {
    std::string_view line;
    int32_t opens;        // IsStartBlock
    int32_t closes;       // IsEndBlock, normal mode
    // Trailing blanks matter by form: "else " and "end " fail here, yet "  end if  " still closes.
    int32_t closes_exact; // IsEndBlock, exact mode
};

TEST(BlockRules, Table)
{
    // Near misses sit beside matches: "while i < 10 loop" opens a block, but neither "while i <
    // 10" nor "loop" alone does.
    const RuleCase cases[] = {
        // line                                   opens closes exact
        {""sv, 0, 0, 0},
        {"   \t "sv, 0, 0, 0},
        {"BEGIN"sv, 1, 0, 0},
        {"begin atomic"sv, 1, 0, 0},
        {"begin;"sv, 0, 0, 0},
        {"IF a > 0 THEN"sv, 1, 0, 0},
        {"if a > 0"sv, 0, 0, 0},
        {"if x then -- comment"sv, 0, 0, 0},
        {"elseif a < 0 then"sv, 1, 0, 0},
        {"elseif x then"sv, 1, 0, 0},
        {"else"sv, 1, 1, 1},
        {"  ELSE"sv, 1, 1, 1},
        {"else "sv, 1, 1, 0},
        {"when 1 then"sv, 1, 1, 1},
        {"when 1"sv, 0, 0, 0},
        {"while i < 10 loop"sv, 1, 0, 0},
        {"while i < 10"sv, 0, 0, 0},
        {"loop"sv, 0, 0, 0},
        {"case x"sv, 0, 0, 0},
        {"for"sv, 1, 0, 0},
        {"FOR i"sv, 1, 0, 0},
        {"for c as cur cursor for select 1 from t"sv, 1, 0, 0},
        {"format x"sv, 0, 0, 0},
        {"end"sv, 0, 1, 1},
        {"end "sv, 0, 1, 0},
        {"END IF"sv, 0, 1, 1},
        {"end if;"sv, 0, 1, 0},
        {"end;"sv, 0, 0, 0},
        {"endif"sv, 0, 0, 0},
        {"end x"sv, 0, 1, 0},
        {"end gif"sv, 0, 1, 1}, // trailing word may end a longer one
        {"end loop"sv, 0, 1, 1},
        {"end case"sv, 0, 1, 1},
        {"end for"sv, 0, 1, 1},
        {"end while"sv, 0, 1, 0},
        {"  end if  "sv, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "line '" << c.line << "'");
        // Length in bytes, passed along because a string_view's data need not end in a NUL.
        const auto n = static_cast<int32_t>(c.line.size());
        EXPECT_EQ(IsStartBlock(c.line.data(), n), c.opens);
        EXPECT_EQ(IsEndBlock(c.line.data(), n, 0), c.closes);
        EXPECT_EQ(IsEndBlock(c.line.data(), n, 1), c.closes_exact);
        // Any non-zero exact flag is exact mode.
        EXPECT_EQ(IsEndBlock(c.line.data(), n, -7), c.closes_exact);
    }
}

} // namespace
