// The two line requests as the host's window sees them.
#include <string>

#include "host_tests.h"

void expect_line_request(Check &check, const std::vector<LoggedMessage> &log, int32_t line,
                         int32_t size)
{
    if (!check.eq(log.size(), size_t{2}, "messages")) {
        return;
    }
    check.eq(log[0].message, UINT{HOST_MSG_LINE_LENGTH}, "first message");
    check.eq(log[0].wparam, WPARAM{0}, "wParam of the length request");
    check.eq(log[0].lparam, LPARAM{line}, "line whose length is asked for");
    check.eq(log[1].message, UINT{HOST_MSG_GET_LINE}, "second message");
    check.eq(log[1].wparam, WPARAM{0}, "wParam of the line request");
    check.that(log[1].lparam != 0, "the line request carries a record");
    check.eq(log[1].request_line, line, "LineRequest.line");
    check.eq(log[1].request_size, size, "LineRequest.buffer_size");
    check.eq(log[1].request_buffer != 0, size > 0, "LineRequest.buffer set");
    const DWORD thread = GetCurrentThreadId();
    check.that(log[0].thread == thread && log[1].thread == thread,
               "messages handled on the calling thread");
}

void message_tests(Results &results, const PluginModule &plugin)
{
    RecordingWindow window;

    results.run("line 5 asks for line 4, length first", [&](Check &check) {
        window.lines = {"l0", "l1", "l2", "l3", "    begin", "x"};
        window.take_log();
        check.eq(plugin.curr(window.handle(), 4, 8, 5, "x", 1), 8, "pell_indent_curr");
        expect_line_request(check, window.take_log(), 4, 9);
    });

    results.run("an empty previous line is still asked for, with no buffer", [&](Check &check) {
        window.lines = {"", "   x"};
        window.take_log();
        check.eq(plugin.curr(window.handle(), 4, 8, 1, "   x", 4), 0, "pell_indent_curr");
        expect_line_request(check, window.take_log(), 0, 0);
    });

    results.run("the length is bytes, not characters", [&](Check &check) {
        window.lines = {"\x95\x5C\x95\x5C begin", "x"}; // two double-byte characters in 932
        window.take_log();
        check.eq(plugin.curr(window.handle(), 4, 8, 1, "x", 1), 0, "pell_indent_curr");
        expect_line_request(check, window.take_log(), 0, 10);
    });

    results.run("no message on the first line or from the check", [&](Check &check) {
        window.lines = {"begin", "end"};
        window.take_log();
        check.eq(plugin.curr(window.handle(), 4, 8, 0, "  end", 5), -2, "closing first line");
        check.eq(plugin.curr(window.handle(), 4, 8, 0, "  x", 3), 0, "first line");
        check.eq(plugin.check(window.handle(), 4, 8, 1, "end", 3), 1, "check");
        check.eq(window.take_log().size(), size_t{0}, "messages");
    });

    results.run("the answer to the line request is ignored", [&](Check &check) {
        window.lines = {"    if a then", "x"};
        for (LRESULT answer : {LRESULT{0}, LRESULT{1}, LRESULT{-1}, LRESULT{0x7FFFFFFF},
                               LRESULT{entry_cases::int32_min}}) {
            window.get_line_answer = answer;
            window.take_log();
            check.eq(plugin.curr(window.handle(), 4, 8, 1, "x", 1), 8,
                     "answer " + std::to_string(answer));
            expect_line_request(check, window.take_log(), 0, 13);
        }
        window.get_line_answer = 0;
    });

    // A message to a window that does not exist answers 0: the previous line
    // is then empty.
    results.run("no window or a destroyed one reads as an empty line", [&](Check &check) {
        check.eq(plugin.curr(nullptr, 4, 8, 3, "   x", 4), 0, "null window");
        check.eq(plugin.curr(nullptr, 4, 8, 3, "   end", 6), -3, "null window, closing line");
        HWND gone = nullptr;
        {
            RecordingWindow destroyed;
            destroyed.lines = {"        begin", "x"};
            gone = destroyed.handle();
        }
        check.that(IsWindow(gone) == FALSE, "the window is destroyed");
        check.eq(plugin.curr(gone, 4, 8, 1, "   x", 4), 0, "destroyed window");
        check.eq(plugin.curr(gone, 4, 8, 1, "   end", 6), -3, "destroyed window, closing line");
    });
}
