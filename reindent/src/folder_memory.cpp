#include "folder_memory.h"

#include <filesystem>
#include <system_error>

#include <reindent/platform.h>

namespace reindent {

FolderMemory::FolderMemory() : state_(std::make_unique<State>()) {}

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
        const std::filesystem::path here = std::filesystem::current_path(failed);
        state.working_folder = failed ? std::string() : here.string();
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
    std::filesystem::path full(path);
    if (full.is_relative()) {
        if (here.empty()) {
            return false;
        }
        full = std::filesystem::path(here) / full;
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
