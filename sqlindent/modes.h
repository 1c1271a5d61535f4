// One file in the mode of the command line: printed re-indented, checked,
// shown as a diff or rewritten in place.
#pragma once

#include <string>

#include "options.h"
#include "output.h"
#include "report.h"

namespace sqlindent {

// Re-indents the file of `path` ("-": standard input) in the mode of
// `options`, in pieces on up to `workers` threads, writing what the mode
// prints to `out`.  A file that needs more memory than there is fails alone,
// its temporary file gone with the unwinding.
FileReport process_file(const std::string &path, const Options &options, OutputStream &out,
                        unsigned workers = 1);

} // namespace sqlindent
