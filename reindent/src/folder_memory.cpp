#include "folder_memory.h"

#include <system_error>

#include <reindent/platform.h>

namespace reindent {

FolderMemory::FolderMemory() : state_(std::make_unique<State>())
{
}

FolderMemory::~FolderMemory() = default;

namespace {

// The working folder, as the memory has it now: what it remembers is
// forgotten once it is no longer trusted.
std::string working_folder(FolderMemory::State &state)
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (!state.learnt || now - state.learnt_at > FolderMemory::State::trusted) {
        state.bare.clear();
        std::error_code failed;
        if (!platform::working_folder(state.working_folder, failed)) {
            state.working_folder.clear();
        }
        state.learnt_at = now;
        state.learnt = true;
    }
    return state.working_folder;
}

} // namespace

bool no_settings_files(const std::string &path, FolderMemory::State &state)
{
    // The folders as the full look-up sees them: of the absolute path, made
    // without a look at the working folder each time.
    const std::string here = working_folder(state);
    if (here.empty()) {
        return false;
    }
    std::string full;
    std::error_code failed;
    if (!platform::absolute_path(path, here, full, failed)) {
        return false;
    }
    for (std::string &folder : platform::folders_above(full)) {
        bool known = false;
        {
            const std::lock_guard<std::mutex> guard(state.lock);
            known = state.bare.contains(folder);
        }
        if (!known) {
            platform::FileInfo info;
            std::error_code failure;
            // Anything there, or any doubt, is for the full look-up to judge.
            if (platform::path_info(folder + ".editorconfig", info, failure) ||
                failure != std::errc::no_such_file_or_directory) {
                return false;
            }
            const std::lock_guard<std::mutex> guard(state.lock);
            state.bare.insert(std::move(folder));
        }
    }
    return true;
}

} // namespace reindent
