// Runs one row of the shared pell_indent_curr table against a recording host.
#pragma once

#include <cstring>

#include "cases/entry_cases.h"
#include "sqlindt1/plugin.h"
#include "support/recording_host.h"

// Lays the row's previous line into the host below two unrelated lines (so
// the request must name the right one), makes the host answer the row's
// length instead of the true one where the row says so, and asks for the
// current line's change.  A row without a previous line asks for line 0.
inline int32_t run_curr_case(RecordingHost &host, const entry_cases::CurrCase &c)
{
    int32_t line_index = 0;
    host.lines.clear();
    if (c.prev != nullptr) {
        host.lines = {"unrelated", "lines above", c.prev, c.cur};
        line_index = 3;
    }
    host.override_length = c.host_length != entry_cases::no_override;
    host.length_answer = host.override_length ? static_cast<intptr_t>(c.host_length) : 0;
    return pell_indent_curr(host.handle(), c.indent_step, c.tab_width, line_index, c.cur,
                            static_cast<int32_t>(std::strlen(c.cur)));
}
