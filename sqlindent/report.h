// What came of one file, and how it reaches standard error: after what
// standard output holds so far, so that the two streams keep the order of
// the files.
#pragma once

#include <string>

#include "options.h"
#include "output.h"

namespace sqlindent {

struct FileReport {
    int status = 0;       // 0, 1 or 2, as the exit status
    std::string messages; // for standard error
    int output_error = 0; // errno of a failure of the file's standard output
};

// The name of a file in messages and diff headers.
std::string display_name(const std::string &path, const Options &options);

// strerror's text for an errno value.
std::string reason(int error);

// The file failed (exit status 2) for the reason `why`.
void fail(FileReport &report, const std::string &name, const std::string &why);

// Flushes standard output, then writes the report's messages to standard
// error.  False with errno set when the flush failed.
bool emit_messages(const FileReport &report, FileOutput &standard_output);

// Says on standard error that standard output failed with `error`.
void report_stdout_failure(int error);

} // namespace sqlindent
