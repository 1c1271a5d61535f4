// Reading files and replacing them atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <reindent/platform.h>
#include <reindent/walk.h>

namespace sqlindent {

class OutputStream;
class FileOutput;

// Sets errno to the errno value of `error` and answers false, for the
// functions here that report a failure through errno.
bool failed_with(const std::error_code &error);

// Opens `path` for reading and fills `info`.  Returns no file with errno set
// on failure; a folder is refused with EISDIR.
reindent::platform::File open_for_reading(const std::string &path,
                                          reindent::platform::FileInfo &info);

// A replacement for a file, written beside it and put in its place at the
// end, so that the original stays whole until the new content is complete
// and on disk.  Dropping it without commit() removes the temporary file.
class Replacement {
public:
    Replacement();
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file in the folder of `target` (a path without
    // symbolic links) with the permission bits (and, where allowed, the
    // owner) of `original`, the target open for reading.  False with errno
    // set on failure.
    bool begin(const std::string &target, const reindent::platform::File &original);
    OutputStream &output();
    enum class Commit {
        done,
        failed,         // errno set
        source_changed, // the target is no longer what was read
        partly_written, // errno set; a file of several names was written over
                        // in part: its new content is kept in kept()
    };
    // Flushes and syncs the new content, puts it in the place of the target
    // and syncs the folder; but first checks that the target is still the
    // file read through `source`, as `info` describes it when it was opened,
    // and read to its end (`bytes_read`).  Unless done, the temporary file
    // is removed and the target is intact.
    Commit commit(const reindent::platform::File &source, const reindent::platform::FileInfo &info,
                  uint64_t bytes_read);
    // The temporary file left in place after Commit::partly_written.
    const std::string &kept() const { return kept_; }

private:
    void discard();
    // Removes the temporary file; the caller holds the lock of the list of
    // temporary files.
    void remove_temporary();

    std::string target_;
    std::string temporary_;
    std::string kept_;
    reindent::platform::File file_;
    std::unique_ptr<FileOutput> output_;
};

// While it lives, an interruption (POSIX: SIGINT, SIGTERM, SIGHUP; Windows:
// Ctrl+C, Ctrl+Break, the console closing) removes the temporary files of
// the replacements being written, then ends the process as the
// interruption would have.  Made before any other thread starts.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup &) = delete;
    InterruptCleanup &operator=(const InterruptCleanup &) = delete;

private:
    bool watching_ = false;
};

// The path of the file `path` finally names, symbolic links resolved.
// False with errno set on failure.
bool resolve_path(const std::string &path, std::string &resolved);

// Whether the user may rewrite the file: write access, and a file marked
// read-only is refused even to the superuser.  False with errno set if not.
bool may_rewrite(const std::string &path, const reindent::platform::FileInfo &info);

// Copies bytes [0, size) of `file` (open for reads at offsets) to `out`
// without moving its position.
bool copy_prefix(const reindent::platform::File &file, uint64_t size, OutputStream &out);

} // namespace sqlindent
