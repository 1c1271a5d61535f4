#include "folder_memory.h"

#include <filesystem>
#include <system_error>

#include <reindent/platform.h>

namespace reindent {

FolderMemory::FolderMemory() : state_(std::make_unique<State>())
{
    std::error_code failed;
    const std::filesystem::path here = std::filesystem::current_path(failed);
    if (!failed) {
        state_->working_folder = here.string();
    }
}

FolderMemory::~FolderMemory() = default;

bool no_settings_files(const std::string &path, FolderMemory::State &state)
{
    // The folders as the full look-up sees them: of the absolute path, made
    // without a look at the working folder each time.
    std::filesystem::path full(path);
    if (full.is_relative()) {
        if (state.working_folder.empty()) {
            return false;
        }
        full = std::filesystem::path(state.working_folder) / full;
    }
    full = full.lexically_normal();
    for (std::filesystem::path folder = full.parent_path();; folder = folder.parent_path()) {
        std::string name = folder.string();
        bool known = false;
        {
            const std::lock_guard<std::mutex> guard(state.lock);
            known = state.bare.contains(name);
        }
        if (!known) {
            platform::FileInfo info;
            std::error_code failure;
            // Anything there, or any doubt, is for the full look-up to judge.
            if (platform::path_info((folder / ".editorconfig").string(), info, failure) ||
                failure != std::errc::no_such_file_or_directory) {
                return false;
            }
            const std::lock_guard<std::mutex> guard(state.lock);
            state.bare.insert(std::move(name));
        }
        if (folder == folder.root_path() || folder.empty()) {
            return true;
        }
    }
}

} // namespace reindent
