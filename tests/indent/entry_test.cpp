// The exported entry points, driven through a portable host window, and the
// messages the host sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cases/entry_cases.h"
#include "sqlindt1/initdll.h"
#include "sqlindt1/plugin.h"
#include "support/curr_case.h"
#include "support/recording_host.h"

namespace {

int32_t length_of(const char *s)
{
    return static_cast<int32_t>(std::strlen(s));
}

TEST(Entry, Init)
{
    for (const auto &c : entry_cases::init_cases) {
        EXPECT_EQ(pell_indent_init(c.init_code), c.expected) << "init code " << c.init_code;
    }
}

TEST(Entry, LibMainSucceedsForEveryReason)
{
    // Process detach, process attach, thread attach, thread detach, and others.
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(LibMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}

TEST(Entry, CheckIgnoresEverythingButTheLine)
{
    RecordingHost host({"begin", "x"});
    for (const auto &c : entry_cases::check_cases) {
        SCOPED_TRACE(testing::Message() << "line '" << c.line << "'");
        const int32_t n = length_of(c.line);
        EXPECT_EQ(pell_indent_check(nullptr, 4, 8, 0, c.line, n), c.expected);
        EXPECT_EQ(pell_indent_check(host.handle(), 4, 8, 1, c.line, n), c.expected);
        EXPECT_EQ(pell_indent_check(host.handle(), 0, -1, INT32_MIN, c.line, n), c.expected);
        EXPECT_EQ(pell_indent_check(host.handle(), INT32_MIN, INT32_MAX, 12345, c.line, n),
                  c.expected);
    }
    EXPECT_TRUE(host.log.empty()) << "the check never calls the host";
}

TEST(Entry, CurrCases)
{
    for (const auto &c : entry_cases::curr_cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": prev '" << (c.prev ? c.prev : "(none)")
                                        << "' cur '" << c.cur << "'");
        RecordingHost host;
        EXPECT_EQ(run_curr_case(host, c), c.expected);
        if (c.prev == nullptr || c.indent_step == 0) {
            EXPECT_TRUE(host.log.empty());
        }
    }
}

// The result depends on line_index only through which line is the previous
// one, and not at all on what the host answers to HOST_MSG_GET_LINE.
TEST(Entry, CurrDependsOnlyOnThePreviousLine)
{
    const std::vector<std::string> doc = {"begin", "  if a then", "    x := 1;", "  end if;",
                                          "end"};
    for (int32_t index = 1; index < 5; ++index) {
        RecordingHost near({doc[static_cast<size_t>(index - 1)], doc[static_cast<size_t>(index)]});
        RecordingHost far;
        far.lines.assign(1000, "filler");
        far.lines[998] = doc[static_cast<size_t>(index - 1)];
        far.get_line_answer = -1;
        const std::string &cur = doc[static_cast<size_t>(index)];
        const auto n = static_cast<int32_t>(cur.size());
        EXPECT_EQ(pell_indent_curr(near.handle(), 4, 8, 1, cur.data(), n),
                  pell_indent_curr(far.handle(), 4, 8, 999, cur.data(), n))
            << "line " << index;
    }
}

TEST(HostMessages, LineFiveAsksForLineFour)
{
    RecordingHost host({"l0", "l1", "l2", "l3", "    begin", "x"});
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 5, "x", 1), 8);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].message, static_cast<uint32_t>(HOST_MSG_LINE_LENGTH));
    EXPECT_EQ(host.log[0].wparam, 0u);
    EXPECT_EQ(host.log[0].lparam, 4);
    EXPECT_EQ(host.log[1].message, static_cast<uint32_t>(HOST_MSG_GET_LINE));
    EXPECT_EQ(host.log[1].wparam, 0u);
    EXPECT_NE(host.log[1].lparam, 0);
    EXPECT_EQ(host.log[1].request_line, 4);
    EXPECT_NE(host.log[1].request_buffer, nullptr);
    EXPECT_EQ(host.log[1].request_size, 9);
}

TEST(HostMessages, EmptyPreviousLineStillAsksWithNullBuffer)
{
    RecordingHost host({"", "   x"});
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "   x", 4), 0);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].lparam, 0);
    EXPECT_EQ(host.log[1].message, static_cast<uint32_t>(HOST_MSG_GET_LINE));
    EXPECT_EQ(host.log[1].request_line, 0);
    EXPECT_EQ(host.log[1].request_buffer, nullptr);
    EXPECT_EQ(host.log[1].request_size, 0);
}

TEST(HostMessages, NegativeLengthIsAskedForWithSizeZero)
{
    RecordingHost host({"begin", "x"});
    host.override_length = true;
    host.length_answer = -100;
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "   x", 4), 0); // left where it is
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[1].request_buffer, nullptr);
    EXPECT_EQ(host.log[1].request_size, 0);
}

// Only the low 32 bits of the host's answer are its length, as a window
// procedure's answer is read as a signed 32-bit value.
TEST(HostMessages, LengthIsTheAnswersLow32Bits)
{
    if (sizeof(intptr_t) < 8) GTEST_SKIP() << "answers are 32 bits wide here";
    RecordingHost host({"begin", "x"});
    host.override_length = true;
    host.length_answer = static_cast<intptr_t>((int64_t{1} << 32) + 5);
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "x", 1), 4);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[1].request_size, 5);
}

TEST(HostMessages, FirstLineAndCheckSendNothing)
{
    RecordingHost host({"begin", "end"});
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 0, "  end", 5), -2);
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 0, "  x", 3), 0);
    EXPECT_EQ(pell_indent_check(host.handle(), 4, 8, 1, "end", 3), 1);
    EXPECT_TRUE(host.log.empty());
}

// A host that copies fewer bytes than it announced: the rest of the buffer is
// zero bytes (text), never indeterminate memory.
TEST(HostMessages, ShortCopyLeavesZeroBytes)
{
    RecordingHost host({"begin", "x"});
    host.override_length = true;
    host.length_answer = 100;
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "  x", 3), -2); // "begin\0..." opens nothing
    host.copy_limit = 0;
    host.lines[0] = "    begin";
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, 1, "  x", 3), -2); // all zero: width 0
}

// A null window, or one without a procedure, answers 0 to every message:
// the previous line is then empty.
TEST(HostMessages, MissingWindowReadsAsEmptyLines)
{
    EXPECT_EQ(pell_indent_curr(nullptr, 4, 8, 3, "   x", 4), 0);
    EXPECT_EQ(pell_indent_curr(nullptr, 4, 8, 3, "   end", 6), -3);
    HostWindow no_proc{nullptr};
    EXPECT_EQ(pell_indent_curr(&no_proc, 4, 8, 3, "   end", 6), -3);
}

TEST(HostMessages, LineIndexIntMinDoesNotOverflow)
{
    RecordingHost host;
    EXPECT_EQ(pell_indent_curr(host.handle(), 4, 8, INT32_MIN, "  end", 5), -2);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].lparam, INT32_MAX);
}

} // namespace
