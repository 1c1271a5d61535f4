// Reading files and replacing them atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "output.h"
#include "walk.h"

namespace sqlindent {

// Opens `path` for reading and fills `info`.  Returns the descriptor, or -1
// with errno set; a folder is refused with EISDIR.
int open_for_reading(const std::string &path, struct stat &info);

// A Reader over a file descriptor it does not own.
Reader fd_reader(int fd);

// A replacement for a file, written beside it and renamed over it at the end,
// so that the original stays whole until the new content is complete and on
// disk.  Dropping it without commit() removes the temporary file.
class Replacement {
public:
    Replacement() = default;
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file in the folder of `target` (a path without
    // symbolic links) with the permission bits (and, where allowed, the owner)
    // of `info`.  False with errno set on failure.
    bool begin(const std::string &target, const struct stat &info);
    Output &output() { return *output_; }
    // Flushes and syncs the new content, renames it over the target and syncs
    // the folder.  False with errno set on failure; the target is then intact.
    bool commit();

private:
    void discard();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<FdOutput> output_;
};

// The path of the file `path` finally names, symbolic links resolved.
// False with errno set on failure.
bool resolve_path(const std::string &path, std::string &resolved);

// Whether the user may rewrite the file: write access, and a file marked
// read-only (no write bit at all) is refused even to the superuser.
bool may_rewrite(const std::string &path, const struct stat &info);

// Copies bytes [0, size) of `fd` to `out` without moving the file offset.
bool copy_prefix(int fd, uint64_t size, Output &out);

} // namespace sqlindent
