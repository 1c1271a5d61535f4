// Runs sqlindent over its files: one file in pieces on every worker, several
// one after the other on one worker, or several at once in batches
// (batches.h), each in the mode of the command line (modes.h).
#pragma once

#include "options.h"

namespace sqlindent {

// Processes every file of `options`; returns the exit status: 0 done or
// nothing to change, 1 changes found (--check, --diff), 2 an error.
int run(const Options &options);

} // namespace sqlindent
