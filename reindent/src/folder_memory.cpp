#include "folder_memory.h"

#include <system_error>

#include <reindent/platform.h>

namespace reindent {

FolderMemory::FolderMemory() : state_(std::make_unique<State>())
{
    std::error_code failed;
    if (!platform::working_folder(state_->working_folder, failed)) {
        state_->working_folder.clear();
    }
}

FolderMemory::~FolderMemory() = default;

bool no_settings_files(const std::string &path, FolderMemory::State &state)
{
    // The folders as the full look-up sees them: of the absolute path, made
    // without a look at the working folder each time.
    if (state.working_folder.empty()) {
        return false;
    }
    std::string full;
    std::error_code failed;
    if (!platform::absolute_path(path, state.working_folder, full, failed)) {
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
