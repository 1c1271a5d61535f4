// The previous line's buffer is the library's only allocation: exactly one
// per request that reads a non-empty line, none otherwise, always released;
// and a failed allocation reads as an empty previous line.
#include <gtest/gtest.h>

#include <string>

#include "sqlindt1/plugin.h"
#include "support/counting_heap.h"
#include "support/recording_host.h"

namespace {

struct HeapCase {
    const char *what;
    std::string prev;
    int32_t line_index;
    int32_t indent_step;
    int64_t allocations;
};

TEST(Heap, OneAllocationPerNonEmptyPreviousLine)
{
    const HeapCase cases[] = {
        {"non-empty previous line", "    begin", 1, 4, 1},
        {"white-space previous line", "  ", 1, 4, 1},
        {"empty previous line", "", 1, 4, 0},
        {"first line", "", 0, 4, 0},
        {"step 0", "begin", 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host({c.prev, "x"});
        host.log.reserve(8); // keep the host's own logging out of the tally
        HeapTally tally;
        {
            HeapWatch watch;
            pell_indent_curr(host.handle(), c.indent_step, 8, c.line_index, "x", 1);
            pell_indent_check(host.handle(), c.indent_step, 8, c.line_index, "end", 3);
            tally = watch.tally();
        }
        EXPECT_EQ(tally.allocations, c.allocations);
        EXPECT_EQ(tally.frees, c.allocations);
        EXPECT_EQ(tally.live, 0);
    }
}

TEST(Heap, NegativeHostLengthAllocatesNothing)
{
    RecordingHost host({"begin", "x"});
    host.log.reserve(8);
    host.override_length = true;
    host.length_answer = -3;
    HeapWatch watch;
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "   end", 6), -3);
    EXPECT_EQ(watch.tally().allocations, 0);
}

TEST(Heap, FailedAllocationIsAnEmptyPreviousLine)
{
    RecordingHost host({"    begin", "x"});
    host.log.reserve(8);
    int32_t after_opening = 0;
    int32_t closing = 0;
    {
        HeapWatch failing(true);
        after_opening = pell_indent_curr(host.handle(), 4, 8, 1, "  x", 3);
        closing = pell_indent_curr(host.handle(), 4, 8, 1, "  end", 5);
    }
    EXPECT_EQ(after_opening, 0); // left where it is, as after an empty line
    EXPECT_EQ(closing, -2);      // one step out, to column 0
    // The length was asked for; the copy was not, as there is no buffer.
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].message, static_cast<uint32_t>(HOST_MSG_LINE_LENGTH));
    EXPECT_EQ(host.log[1].message, static_cast<uint32_t>(HOST_MSG_LINE_LENGTH));
}

} // namespace
