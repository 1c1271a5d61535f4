// Runs sqlindent over its files: each file in the mode of the command line,
// several at once with -j, with standard output and messages in the order of
// the files whatever the order in which they finish.
#pragma once

#include "options.h"

namespace sqlindent {

// Processes every file of `options`; returns the exit status: 0 done or
// nothing to change, 1 changes found (--check, --diff), 2 an error.
int run(const Options &options);

} // namespace sqlindent
