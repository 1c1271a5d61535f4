// What a run remembers of the folders above its files (FolderMemory).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>

#include <reindent/settings.h>

#include "editorconfig.h"

namespace reindent {

struct FolderMemory::State {
    std::mutex lock;
    // What is remembered is trusted this long after it was first learnt,
    // then learnt again: a run that waits (on a named pipe, on a terminal)
    // while a settings file is made or the working folder is renamed sees
    // the change, and a run over many files still looks at each folder a
    // few times a second at most.
    static constexpr std::chrono::milliseconds trusted{100};
    std::chrono::steady_clock::time_point learnt_at{};
    bool learnt = false;
    std::string working_folder;           // empty when it could not be told
    std::unordered_set<std::string> bare; // folders known to hold no .editorconfig
    // The .editorconfig files read, each checked against the file itself
    // whenever it is used, and so kept across the trusted time.
    PropertiesCache properties;
};

// Whether no folder above the file at `path` holds an .editorconfig (or
// anything so named), as far as `state` knows or a look learns: the file
// then has no settings from any.  False when one may; it is then looked up
// in full.
bool no_settings_files(const std::string &path, FolderMemory::State &state);

} // namespace reindent
