// Runs one row of the shared pell_indent_curr table against a recording host.
#pragma once

#include <cstring>

#include "cases/entry_cases.h"
#include "sqlindt1/plugin.h"
#include "support/recording_host.h"

// Lays the row into the host and asks for the current line's change.
inline int32_t run_curr_case(RecordingHost &host, const entry_cases::CurrCase &c)
{
    const int32_t line_index = entry_cases::lay_out_curr_case(host, c);
    return pell_indent_curr(host.handle(), c.indent_step, c.tab_width, line_index, c.cur,
                            static_cast<int32_t>(std::strlen(c.cur)));
}
