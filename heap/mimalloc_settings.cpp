// Settings of the tools' heap when it is mimalloc, made as the program
// starts (an environment variable that names one, MIMALLOC_..., wins):
//   - the memory of a page that has become empty goes back to the system at
//     once, not after 25 ms: a tool streams lines through buffers of changing
//     sizes, and a long line's buffers, released as it grows, would otherwise
//     stay resident (sqlindent on lines of 16 MB: a peak of 61 MB with it,
//     95 MB without, 70 MB on the C library's heap);
//   - each thread's first segment is committed as it is made rather than as
//     it is used, which measured about 0.5 MiB less at the peak with a worker
//     on each of 15 cores.
#include <mimalloc.h>

#include <cstdlib>

namespace {

void set_unless_given(mi_option_t option, const char *variable, long value)
{
    if (std::getenv(variable) == nullptr) {
        mi_option_set(option, value);
    }
}

const bool settings_made = [] {
    set_unless_given(mi_option_decommit_delay, "MIMALLOC_DECOMMIT_DELAY", 0);
    set_unless_given(mi_option_eager_commit_delay, "MIMALLOC_EAGER_COMMIT_DELAY", 0);
    return true;
}();

} // namespace
