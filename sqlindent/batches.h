// Several files at once: runs of files (batches) on an ordered pool of
// workers, their standard output and messages in the order of the files
// whatever the order in which they finish.
#pragma once

#include "options.h"
#include "output.h"

namespace sqlindent {

// Processes the files of `options` on `jobs` workers (at least 2), writing
// to `standard_output` and standard error in the order of the files.  The
// batch at the head of that order writes straight to standard output; the
// few taken up ahead of it spool theirs until their turn.  Returns the exit
// status; `stdout_failed` is set once standard output failed, which was then
// reported.
int run_in_batches(const Options &options, unsigned jobs, FileOutput &standard_output,
                   bool &stdout_failed);

} // namespace sqlindent
