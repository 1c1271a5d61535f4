// Reading files and replacing them atomically.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <reindent/descriptors.h>
#include <reindent/walk.h>

namespace sqlindent {

class Output;
class FdOutput;

// Opens `path` for reading and fills `info`.  Returns no descriptor with
// errno set on failure; a folder is refused with EISDIR.
reindent::FileDescriptor open_for_reading(const std::string &path, struct stat &info);

// A Reader over a file descriptor it does not own.
reindent::Reader fd_reader(int fd);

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
    Output &output();
    enum class Commit {
        done,
        failed,         // errno set
        source_changed, // the target is no longer what was read
    };
    // Flushes and syncs the new content, renames it over the target and syncs
    // the folder; but first checks that the target is still the file read
    // through `source_fd`, as `source` describes it when it was opened, and
    // read to its end (`bytes_read`).  Unless done, the temporary file is
    // removed and the target is intact.
    Commit commit(int source_fd, const struct stat &source, uint64_t bytes_read);

private:
    void discard();
    // Removes the temporary file; the caller holds the lock of the list of
    // temporary files.
    void remove_temporary();

    std::string target_;
    std::string temporary_;
    reindent::FileDescriptor fd_;
    std::unique_ptr<FdOutput> output_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the temporary files of
// the replacements being written, then end the process by the same signal.
// Made before any other thread starts, which then inherit the signals
// blocked; a thread of its own takes them.
class SignalCleanup {
public:
    SignalCleanup();
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup &) = delete;
    SignalCleanup &operator=(const SignalCleanup &) = delete;

private:
    void watch();

    sigset_t previous_mask_{};
    reindent::FileDescriptor signals_;
    reindent::FileDescriptor stop_read_;
    reindent::FileDescriptor stop_write_;
    std::thread watcher_;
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
