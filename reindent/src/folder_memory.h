// What a run remembers of the folders above its files (FolderMemory).
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include <reindent/settings.h>

namespace reindent {

struct FolderMemory::State {
    std::string working_folder; // empty when it could not be told
    std::mutex lock;
    std::unordered_set<std::string> bare; // folders known to hold no .editorconfig
};

// Whether no folder above the file at `path` holds an .editorconfig (or
// anything so named), as far as `state` knows or a look learns: the file
// then has no settings from any.  False when one may; it is then looked up
// in full.
bool no_settings_files(const std::string &path, FolderMemory::State &state);

} // namespace reindent
