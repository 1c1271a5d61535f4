// The gate around the opening of files that the engine and its hosts share.
#pragma once

#include <shared_mutex>

namespace reindent {

// Taken shared around each opening of a file, and exclusively while
// .editorconfig files are checked and read under a tight limit of open files
// (POSIX: ulimit -n): the EditorConfig library skips a file it cannot open,
// so no other thread may then take the last free descriptor between the
// check that the files can be opened and the library's own opening of them.
inline std::shared_mutex &opening_gate()
{
    static std::shared_mutex gate;
    return gate;
}

} // namespace reindent
