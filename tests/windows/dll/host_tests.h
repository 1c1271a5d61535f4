// The groups of cases the Wine host runs against the loaded plug-in.
#pragma once

#include <cstdint>
#include <vector>

#include "cases/entry_cases.h"
#include "check.h"
#include "plugin_module.h"
#include "recording_window.h"

// The exported surface: export names, the loader's entry, the init call.
void surface_tests(Results &results, PluginModule &plugin);
// The shared case tables for the check and the indentation request, with the
// messages the window saw and the heap the request used.
void entry_table_tests(Results &results, const PluginModule &plugin);
// The line requests as the window sees them.
void message_tests(Results &results, const PluginModule &plugin);
// Double-byte text in the code page the process runs in.
void double_byte_tests(Results &results, const PluginModule &plugin);
// Concurrent requests from several threads, each with a window of its own.
void thread_tests(Results &results, const PluginModule &plugin);

int32_t length_of(const char *text);

// One indentation request: prev is line 2 of the window's document and cur is
// line 3 (line_index 3), or cur is the first line when prev is null.
struct CurrRun {
    int32_t result;
    std::vector<LoggedMessage> log;
};
CurrRun run_curr(const PluginModule &plugin, RecordingWindow &window,
                 const entry_cases::CurrCase &c);

// The log holds exactly the two line requests for line, the length first,
// both handled on the calling thread, with a LineRequest of size bytes.
void expect_line_request(Check &check, const std::vector<LoggedMessage> &log, int32_t line,
                         int32_t size);

// The messages a request for case c must send, checked against the log.
void expect_curr_log(Check &check, const entry_cases::CurrCase &c,
                     const std::vector<LoggedMessage> &log);
