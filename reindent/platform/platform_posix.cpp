// The platform seam on POSIX systems (Linux): descriptors, errno, signals,
// cgroups.
#include "reindent/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace reindent::platform {
namespace {

// Must be called right after the failing call, because any later system call or library function
// may overwrite errno.
std::error_code last_error()
{
    return {errno, std::generic_category()};
}

int fd_of(const File &file)
{
    return static_cast<int>(file.native());
}

// The product is taken in 64 bits: 1 s and 500000000 ns become 1500000000. Dividing the result by
// 1000000000 gives the whole seconds back for times after 1970.
std::int64_t nanoseconds(const timespec &time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Shared by file_info and path_info, so a descriptor and a path that name the same file give the
// same identity, the device number together with the inode number.
void fill(const struct stat &status, FileInfo &info)
{
    // Cleared first, so that a reused `info` keeps nothing from an earlier file in the fields that
    // are not set below.
    info = FileInfo{};
    info.id.volume = static_cast<std::uint64_t>(status.st_dev);
    info.id.file[0] = static_cast<std::uint64_t>(status.st_ino);
    info.kind = S_ISREG(status.st_mode)   ? FileKind::regular
                : S_ISDIR(status.st_mode) ? FileKind::directory
                                          : FileKind::other;
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    info.modified_ns = nanoseconds(status.st_mtim);
    info.changed_ns = nanoseconds(status.st_ctim);
    // True only when nobody has a write bit: mode 0444 is read-only, 0464 is not. Whether this
    // user may write is a separate question, which may_write puts to the system.
    info.read_only = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info.links = static_cast<std::uint64_t>(status.st_nlink);
}

// The result can be opened as a folder as it stands: "a/b" gives "a", "/b" gives "/" and a bare
// "b" gives ".". Without the two special cases the last two would give an empty or a wrong path.
std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What follows the last slash, so "a/b" gives "b" and a path ending in a slash gives an empty
// name.
std::string base_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string error_text(const std::error_code &error)
{
    return error.message();
}

// Leaves the object empty, and a second call does nothing. A failure to close is dropped here;
// File::close is the way to learn of it.
void File::reset()
{
    if (owned_ && handle_ != -1) {
        // errno is put back afterwards, so that dropping a File while an error is being handled
        // does not replace the code the caller is about to read.
        const int saved = errno;
        ::close(static_cast<int>(handle_));
        errno = saved;
    }
    handle_ = -1;
    owned_ = false;
    at_offsets_ = false;
    position_ = 0;
}

// For a file that was written, closing can be the first place a delayed write error shows. The
// object is empty afterwards whether or not this succeeds, and a descriptor that is not owned is
// let go without being closed.
bool File::close(std::error_code &error)
{
    const int fd = static_cast<int>(handle_);
    const bool owned = owned_;
    // Cleared before reset(), which would otherwise close the descriptor itself and leave the call
    // below to close it a second time.
    handle_ = -1;
    reset();
    // EINTR leaves the descriptor closed on Linux, so it is not retried.
    if (owned && fd != -1 && ::close(fd) != 0 && errno != EINTR) {
        error = last_error();
        return false;
    }
    return true;
}

File open_for_reading(const std::string &path, std::error_code &error)
{
    File file = File::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true, true);
    struct stat status {};
    // The test of `file` comes first, so errno still belongs to open() when that failed and fstat
    // is not tried on -1. The code is taken before the return drops `file`.
    if (!file || ::fstat(fd_of(file), &status) != 0) {
        error = last_error();
        return {};
    }
    // Linux lets a folder be opened for reading and fails only at the first read, so it is turned
    // away here with a clear error.
    if (S_ISDIR(status.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    return file;
}

// The duplicate shares one open file description with `file`, and so one position; it has its own
// descriptor number and can be closed separately. Reads through read_at leave that shared position
// alone.
File reopen_for_offsets(const File &file, std::error_code &error)
{
    File again = File::adopt(::fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0), true, true);
    if (!again) {
        error = last_error();
    }
    return again;
}

File standard_input()
{
    return File::adopt(STDIN_FILENO, false, false);
}

File standard_output()
{
    return File::adopt(STDOUT_FILENO, false, false);
}

File standard_error()
{
    return File::adopt(STDERR_FILENO, false, false);
}

void use_binary_standard_streams()
{
}

bool file_info(const File &file, FileInfo &info, std::error_code &error)
{
    struct stat status {};
    if (::fstat(fd_of(file), &status) != 0) {
        error = last_error();
        return false;
    }
    fill(status, info);
    return true;
}

bool path_info(const std::string &path, FileInfo &info, std::error_code &error)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = last_error();
        return false;
    }
    fill(status, info);
    return true;
}

// Returns the bytes read, which may be fewer than `size`, 0 at the end of the input, or -1 with
// `error` set. A call interrupted by a signal before it read anything is repeated.
std::ptrdiff_t read(File &file, char *buffer, std::size_t size, std::error_code &error)
{
    for (;;) {
        const ssize_t got = ::read(fd_of(file), buffer, size);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error = last_error();
            return -1;
        }
    }
}

// pread neither uses nor moves the file position, so several threads can read one descriptor at
// different offsets. As with read(), a short count is not an error and 0 means the end.
std::ptrdiff_t read_at(const File &file, char *buffer, std::size_t size, std::uint64_t offset,
                       std::error_code &error)
{
    // Refused before the system is asked, so a file that was not opened for such reads gives the
    // same error whatever it refers to.
    if (!file.reads_at_offsets()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::pread(fd_of(file), buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error = last_error();
            return -1;
        }
    }
}

// The system may take only part of the data, as a pipe or a nearly full disk does, so the loop
// goes on from the first byte not yet taken. On failure an unknown part has already been written;
// `size` 0 succeeds without a call.
bool write_all(File &file, const char *data, std::size_t size, std::error_code &error)
{
    while (size > 0) {
        const ssize_t done = ::write(fd_of(file), data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = last_error();
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool position(const File &file, std::uint64_t &position, std::error_code &error)
{
    // Moving by 0 from the current place only asks for the position. It fails on a pipe or a
    // terminal, so this also tells whether the input can be sought.
    const off_t at = ::lseek(fd_of(file), 0, SEEK_CUR);
    if (at < 0) {
        error = last_error();
        return false;
    }
    position = static_cast<std::uint64_t>(at);
    return true;
}

bool seek(File &file, std::uint64_t position, std::error_code &error)
{
    if (::lseek(fd_of(file), static_cast<off_t>(position), SEEK_SET) < 0) {
        error = last_error();
        return false;
    }
    return true;
}

// Waits until the file's data and size have reached the device. The folder entry that names the
// file is not covered; sync_folder_of sees to that.
bool sync(File &file, std::error_code &error)
{
    if (::fsync(fd_of(file)) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

bool may_write(const std::string &path, const FileInfo &info, std::error_code &error)
{
    // Tested before access(), which lets the superuser write whatever the mode says. Without this,
    // a file marked read-only would be taken as writable when run as root.
    if (info.read_only) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

// On the usual path the result is absolute and free of links. In the fallback it may stay
// relative, with links left in its folders, and only the last name is sure not to be a link.
bool real_path(const std::string &path, std::string &resolved, std::error_code &error)
{
    // Given a null buffer, realpath allocates the result with malloc, hence the free() below.
    char *real = ::realpath(path.c_str(), nullptr);
    if (real != nullptr) {
        resolved = real;
        std::free(real);
        return true;
    }
    if (errno != ENAMETOOLONG) {
        error = last_error();
        return false;
    }
    // The full path is longer than the system takes (PATH_MAX), though
    // `path` itself is not: the file is deep below the working folder.  Only
    // a link that `path` ends in matters for replacing the file beside what
    // it names, so such links are followed by hand, and `path` stays as it
    // is given (relative, say).
    resolved = path;
    // Each turn looks at the last name without following it and, if it is a link, puts the link's
    // target in its place. A name that does not exist ends the loop with the error from lstat.
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(resolved.c_str(), &info) != 0) {
            error = last_error();
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        // Links that point at each other would keep the loop going for ever. Forty are followed,
        // and a forty-first is reported as too many.
        if (links == 40) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return false;
        }
        // st_size of a link is the length of its target. readlink adds no terminator and returns
        // the length it stored, to which the string is then cut.
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), target.data(), target.size());
        if (length < 0) {
            error = last_error();
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the folder that holds the link, not from the working
        // folder: "d/l" naming "t" becomes "d/t", "l" becomes "./t", and "/l" becomes "/t" because
        // the part before its slash is empty.
        if (target.starts_with('/')) {
            resolved = target;
        } else {
            const std::size_t slash = resolved.rfind('/');
            resolved = (slash == std::string::npos ? std::string(".") : resolved.substr(0, slash)) +
                       "/" + target;
        }
    }
}

std::size_t path_limit()
{
    return PATH_MAX;
}

bool working_folder(std::string &folder, std::error_code &error)
{
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
        return false;
    }
    folder = here.string();
    return true;
}

// An absolute `path` ignores `base`; an empty `base` means the working folder. With base "/w",
// "../x" becomes "/x".
bool absolute_path(const std::string &path, const std::string &base, std::string &full,
                   std::error_code &error)
{
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) {
        absolute = base.empty() ? std::filesystem::absolute(absolute, error)
                                : std::filesystem::path(base) / absolute;
        if (error) {
            return false;
        }
    }
    // Works on the text alone: the file need not exist, and ".." removes the name before it even
    // if that name is a link to somewhere else.
    full = absolute.lexically_normal().string();
    return true;
}

// Nearest folder first, each with its closing slash: "/a/b.c" gives "/a/" and then "/". A path
// without a slash gives an empty list.
std::vector<std::string> folders_above(const std::string &full)
{
    std::vector<std::string> folders;
    // The root slash has to end the loop by hand. At 0, `slash - 1` would wrap round to the
    // largest value, and rfind would search the whole string and find a slash again.
    for (std::size_t slash = full.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : full.rfind('/', slash - 1)) {
        folders.push_back(full.substr(0, slash + 1));
    }
    return folders;
}

bool remove_file(const std::string &path, std::error_code &error)
{
    if (::unlink(path.c_str()) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

namespace {

// The kind of the entry `name` of the folder open as `folder`, a link
// followed; `other` for one that cannot be looked at.
FileKind kind_at(int folder, const char *name)
{
    struct stat status {};
    if (::fstatat(folder, name, &status, 0) != 0) {
        return FileKind::other;
    }
    return S_ISREG(status.st_mode)   ? FileKind::regular
           : S_ISDIR(status.st_mode) ? FileKind::directory
                                     : FileKind::other;
}

} // namespace

// Entries come in the order the file system gives them, which is not sorted. If reading fails
// midway, `entries` holds what was read up to then and the result is false.
bool list_folder(const std::string &path, std::vector<FolderEntry> &entries, std::error_code &error)
{
    entries.clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = last_error();
        return false;
    }
    // From here on `folder` owns the descriptor, and closedir closes it. Only when fdopendir fails
    // must it be closed directly.
    DIR *folder = ::fdopendir(descriptor);
    if (folder == nullptr) {
        error = last_error();
        ::close(descriptor);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each turn because the lookups below may have set it for an earlier entry.
        errno = 0;
        const dirent *entry = ::readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry found;
        found.name = std::string(name);
        switch (entry->d_type) {
        case DT_REG: found.kind = FileKind::regular; break;
        case DT_DIR: found.kind = FileKind::directory; break;
        case DT_LNK:
            // `link` records that the entry itself is a link, while `kind` describes what it leads
            // to. A dangling link therefore has `link` set and the kind `other`.
            found.link = true;
            found.kind = kind_at(descriptor, entry->d_name);
            break;
        case DT_UNKNOWN: {
            // A file system that does not tell the kind in the entry.
            struct stat status {};
            found.link = ::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(status.st_mode);
            found.kind = kind_at(descriptor, entry->d_name);
            break;
        }
        default: break;
        }
        entries.push_back(std::move(found));
    }
    // Saved before closedir, which may change errno.
    const int failure = errno;
    ::closedir(folder);
    if (failure != 0) {
        error = {failure, std::generic_category()};
        return false;
    }
    return true;
}

// The file is made in the target's own folder, so that replace_file can rename it into place
// without crossing file systems. For "/d/x.c" and the tag "t" the name starts as
// "/d/.x.c.t-XXXXXX". `temporary` is set only on success, and removing or renaming the file is
// then up to the caller.
File create_temporary_beside(const std::string &target, const File &original, std::string_view tag,
                             std::string &temporary, std::error_code &error)
{
    struct stat status {};
    if (::fstat(fd_of(original), &status) != 0) {
        error = last_error();
        return {};
    }
    // Cut long names so that the temporary name still fits a folder entry.
    std::string name = folder_of(target) + "/." + base_of(target).substr(0, 200) + ".";
    name.append(tag);
    name += "-XXXXXX";
    // mkostemp writes the chosen letters over the six X in `name` itself, so from here on `name`
    // is the real path. The file is created anew and never an existing one.
    File file = File::adopt(::mkostemp(name.data(), O_CLOEXEC), true, false);
    if (!file) {
        error = last_error();
        return {};
    }
    // The owner is kept where the user may set it; the permission bits always.
    if (::fchown(fd_of(file), status.st_uid, status.st_gid) != 0) {
        (void)::fchown(fd_of(file), static_cast<uid_t>(-1), status.st_gid);
    }
    // Comes after fchown, because a change of owner can clear the set-user-ID and set-group-ID
    // bits. The mask drops the file type and keeps those two, the sticky bit and the nine
    // permission bits.
    if (::fchmod(fd_of(file), status.st_mode & 07777) != 0) {
        error = last_error();
        ::unlink(name.c_str());
        return {};
    }
    temporary = std::move(name);
    return file;
}

// rename swaps the name in one step: anyone opening `target` gets either the whole old file or the
// whole new one. Both paths must be on the same file system. Other hard links to the old file go
// on naming the old contents.
bool replace_file(const std::string &replacement, const std::string &target, std::error_code &error)
{
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

// Copies into the existing file instead of renaming over it, so its inode, owner and hard links
// stay. The price is that a failure midway leaves mixed contents; `target_changed` tells the
// caller that this may be so, and `replacement` is left in place as the full copy.
bool overwrite_file(const std::string &replacement, const std::string &target, bool &target_changed,
                    std::error_code &error)
{
    target_changed = false;
    File from = File::adopt(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC), true, true);
    // Opened without O_TRUNC, so the old contents are still there if reserving the room fails.
    File to = File::adopt(::open(target.c_str(), O_WRONLY | O_CLOEXEC), true, false);
    struct stat status {};
    if (!from || !to || ::fstat(fd_of(from), &status) != 0) {
        error = last_error();
        return false;
    }
    const off_t size = status.st_size;
    // A file system without the call has its room found as it is written.
    if (const int failed = ::posix_fallocate(fd_of(to), 0, size);
        failed != 0 && failed != EOPNOTSUPP && failed != EINVAL) {
        error = std::error_code(failed, std::generic_category());
        return false;
    }
    std::string chunk(256 * 1024, '\0');
    // Set before the first write and not after it, so that every failure from here on counts as a
    // possible change.
    target_changed = true;
    for (off_t done = 0; done < size;) {
        const std::ptrdiff_t got =
            read_at(from, chunk.data(), chunk.size(), static_cast<std::uint64_t>(done), error);
        if (got <= 0) {
            if (got == 0) {
                error = std::make_error_code(std::errc::io_error); // it shrank under us
            }
            return false;
        }
        // One read may take several writes. Both offsets are `done + put`, in the file and in the
        // chunk counted from `put`, so a short write goes on where it stopped.
        for (std::ptrdiff_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(fd_of(to), chunk.data() + put,
                                       static_cast<std::size_t>(got - put), done + put);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = last_error();
                return false;
            }
            put += n;
        }
        done += got;
    }
    // The old file may have been longer: writing 6 bytes over 10 leaves 4 old ones at the end,
    // which are cut off here. The length is set before fsync so that it reaches the device as
    // well.
    if (::ftruncate(fd_of(to), size) != 0 || ::fsync(fd_of(to)) != 0) {
        error = last_error();
        return false;
    }
    // Closed openly, not by the destructor, so that an error reported at closing makes the whole
    // copy fail.
    return to.close(error);
}

// A rename is lasting only once the folder holding the name has been written out. This is done as
// far as possible: a folder that cannot be opened or synced is passed over, and the caller is not
// told.
void sync_folder_of(const std::string &path)
{
    const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

// An empty TMPDIR counts as unset; otherwise names built from it would start at the root folder.
std::string scratch_folder()
{
    const char *dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// The file has no name in the folder once this returns, so the system frees its space when the
// last descriptor closes, even if the process is killed.
File open_spool(const std::string &folder, std::string_view tag, std::error_code &error)
{
    File file =
        File::adopt(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), true, false);
    if (file) {
        return file;
    }
    // File systems without O_TMPFILE: a named file, removed at once.
    std::string name = folder + "/";
    name.append(tag);
    name += "-spool-XXXXXX";
    file = File::adopt(::mkostemp(name.data(), O_CLOEXEC), true, false);
    if (!file) {
        error = last_error();
        return {};
    }
    ::unlink(name.c_str());
    return file;
}

// --- Processors --------------------------------------------------------------

namespace {

// A file that is missing or cannot be opened gives an empty string, which the callers read as
// "nothing set".
std::string read_text(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A field of /proc/self/mountinfo, its octal escapes (\040 for a space)
// undone.
std::string unescape(const std::string &field)
{
    std::string plain;
    for (std::size_t k = 0; k < field.size(); ++k) {
        // A backslash counts as an escape only when three octal digits follow: "a\040b" gives "a
        // b", since octal 40 is 32. Anything else is copied as it is.
        if (field[k] == '\\' && k + 3 < field.size()) {
            const std::string digits = field.substr(k + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                plain += static_cast<char>(std::stoi(digits, nullptr, 8));
                k += 3;
                continue;
            }
        }
        plain += field[k];
    }
    return plain;
}

// Compares whole items, so "cpu" is found in "cpu,cpuacct" but not in "cpuset,cpuacct".
bool has_item(const std::string &list, const std::string &item)
{
    std::stringstream items(list);
    std::string one;
    while (std::getline(items, one, ',')) {
        if (one == item) {
            return true;
        }
    }
    return false;
}

struct Mount {
    std::string root;  // the folder of the hierarchy mounted there
    std::string point; // where it is mounted
};

// The mount of the cgroup hierarchy: v2 ("cgroup2"), or the v1 hierarchy
// that has the cpu controller.
bool find_mount(const std::string &mountinfo, bool v2, Mount &mount)
{
    std::stringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::vector<std::string> before;
        std::string field;
        // A line has a varying number of optional fields before the lone "-", so the type, source
        // and options can be found only by reading up to that mark. The root and the mount point
        // are at fixed places, the fourth and fifth fields.
        while (fields >> field && field != "-") {
            before.push_back(field);
        }
        std::string type;
        std::string source;
        std::string options;
        fields >> type >> source >> options;
        if (before.size() < 5) {
            continue;
        }
        if (v2 ? type == "cgroup2" : (type == "cgroup" && has_item(options, "cpu"))) {
            mount.root = unescape(before[3]);
            mount.point = unescape(before[4]);
            return true;
        }
    }
    return false;
}

// The folder of the process's cgroup `path` in `mount`, under `root`; the
// mount point itself when the cgroup lies outside the mounted part.
std::string cgroup_folder(const std::string &root, const Mount &mount, const std::string &path)
{
    std::string inside;
    if (mount.root == "/") {
        inside = path;
    } else if (path.rfind(mount.root, 0) == 0 &&
               (path.size() == mount.root.size() || path[mount.root.size()] == '/')) {
        inside = path.substr(mount.root.size());
    }
    // Dropped so that the folder equals the mount point exactly and has no slash at its end;
    // quota_up_to compares lengths and cuts at slashes.
    if (inside == "/") {
        inside.clear();
    }
    return root + mount.point + inside;
}

// Rounds up: 150000 in a period of 100000 gives 249999 / 100000 = 2. A limit of 0 would give 0,
// hence the lower bound of 1. The period must not be 0, which quota_up_to checks first.
unsigned cores_of(unsigned long long limit, unsigned long long period)
{
    return static_cast<unsigned>(std::max<unsigned long long>(1, (limit + period - 1) / period));
}

// The CPU quota, in whole processors rounded up, of the cgroup at `folder`
// and every cgroup above it as far as `top`; 0 when none is set.
unsigned quota_up_to(std::string folder, const std::string &top, bool v2)
{
    unsigned quota = 0;
    for (;;) {
        unsigned long long limit = 0;
        unsigned long long period = 0;
        bool set = false;
        if (v2) {
            // "max 100000" (no quota) or "QUOTA PERIOD".
            std::stringstream text(read_text(folder + "/cpu.max"));
            std::string max;
            set = static_cast<bool>(text >> max >> period) && max != "max" && period > 0 &&
                  max.find_first_not_of("0123456789") == std::string::npos;
            if (set) {
                limit = std::stoull(max);
            }
        } else {
            // cpu.cfs_quota_us is -1 when no quota is set.
            std::stringstream quota_text(read_text(folder + "/cpu.cfs_quota_us"));
            std::stringstream period_text(read_text(folder + "/cpu.cfs_period_us"));
            long long signed_limit = 0;
            set = static_cast<bool>(quota_text >> signed_limit) &&
                  static_cast<bool>(period_text >> period) && signed_limit > 0 && period > 0;
            limit = static_cast<unsigned long long>(signed_limit);
        }
        if (set) {
            const unsigned cores = cores_of(limit, period);
            quota = quota == 0 ? cores : std::min(quota, cores);
        }
        const std::size_t slash = folder.rfind('/');
        // Tested after the folder was read, so `top` itself is included. From "/sys/fs/cgroup/a/b"
        // with the top "/sys/fs/cgroup" the loop reads "b", then "a", then the top, and stops
        // there because the lengths are equal.
        if (folder.size() <= top.size() || slash == std::string::npos || slash < top.size()) {
            return quota;
        }
        folder.resize(slash);
    }
}

// The quota of the process's cgroups under `root`, v2 and v1 alike.
unsigned cgroup_quota(const std::string &root)
{
    const std::string mountinfo = read_text(root + "/proc/self/mountinfo");
    std::stringstream lines(read_text(root + "/proc/self/cgroup"));
    std::string line;
    unsigned quota = 0;
    // Lines read "ID:CONTROLLERS:PATH": "0::PATH" for v2, and for v1 one
    // line per hierarchy, "4:cpu,cpuacct:PATH".
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        // Only the first two colons divide the line, so a path may contain colons. In
        // "4:cpu,cpuacct:/a" they are at 1 and 13, which leaves "cpu,cpuacct" and "/a".
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!v2 && !has_item(controllers, "cpu")) {
            continue;
        }
        // The usual places, used only if the mount table could not be read at all. When it was
        // read but does not list the hierarchy, the line is skipped.
        Mount mount{"/", v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu"};
        if (!find_mount(mountinfo, v2, mount) && !mountinfo.empty()) {
            continue; // not mounted: nothing to read
        }
        const unsigned found =
            quota_up_to(cgroup_folder(root, mount, path), root + mount.point, v2);
        if (found > 0) {
            quota = quota == 0 ? found : std::min(quota, found);
        }
    }
    return quota;
}

} // namespace

// The smaller of the processors this process may run on and its cgroup quota, at least 1. `root`
// bears on the quota only; the affinity is that of the running process.
unsigned usable_cores_under(const std::string &root)
{
    // hardware_concurrency may return 0 when it does not know. The value serves only if the
    // affinity cannot be read, for example because the machine has more processors than
    // `cpu_set_t` can hold.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    }
    const unsigned quota = cgroup_quota(root);
    return quota > 0 ? std::min(cores, quota) : cores;
}

unsigned usable_cores()
{
    return usable_cores_under("");
}

// Lowers the number of threads so that their stacks and heaps stay within a limit on address
// space. Without such a limit `wanted` comes back unchanged, except that 0 becomes 1.
unsigned workers_that_fit(unsigned wanted)
{
    rlimit space{};
    if (wanted < 2 || ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) {
        return std::max(wanted, 1u);
    }
    rlimit stack{};
    constexpr std::uint64_t mib = 1 << 20;
    // The limit on the stack is normally also the size a new thread's stack gets. When it is
    // unlimited or unknown, 8 MiB is assumed.
    const std::uint64_t stack_size = ::getrlimit(RLIMIT_STACK, &stack) == 0 &&
                                             stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0
                                         ? stack.rlim_cur
                                         : 8 * mib;
    // The address space taken so far: the first field of /proc/self/statm,
    // in pages.
    std::uint64_t pages = 0;
    std::ifstream statm("/proc/self/statm");
    if (!(statm >> pages)) {
        pages = 0;
    }
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Room kept for the calling thread's own work and the heap's growth.
    const std::uint64_t kept = used + 16 * mib;
    const std::uint64_t limit = space.rlim_cur;
    const std::uint64_t each = stack_size + 64 * mib;
    // With a limit of 1024 MiB, 100 MiB in use and 8 MiB stacks, `kept` is 116 and `each` 72, so
    // 908 / 72 gives 12 workers. The comparison comes first because the unsigned difference would
    // wrap round when the space is already used up.
    const std::uint64_t fit = limit > kept ? (limit - kept) / each : 0;
    return fit < 2 ? 1 : static_cast<unsigned>(std::min<std::uint64_t>(wanted, fit));
}

// --- Interruption ------------------------------------------------------------

namespace {

// The watch: the signals blocked, a descriptor that reads them, a pipe that
// tells the watcher to stop, and the watcher.
struct Watch {
    std::mutex lock;
    bool active = false;
    sigset_t previous_mask{};
    int signals = -1;
    int stop_read = -1;
    int stop_write = -1;
    std::thread watcher;
    std::function<void()> cleanup;
};

Watch &watch()
{
    static Watch state;
    return state;
}

// The signals after which the cleanup runs.  One ignored when the process
// started (as a shell does for background jobs) stays ignored.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // With no new action given, sigaction only reports the present one.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, number);
        }
    }
    return set;
}

// Sets the descriptor to -1, so closing it again, or closing one that was never opened, does
// nothing.
void close_quietly(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

// Runs on its own thread and not in a signal handler, so `cleanup` may lock, allocate and remove
// files. It ends either by the stop pipe or with the process.
void run_watcher(Watch &state)
{
    pollfd waits[2] = {{state.signals, POLLIN, 0}, {state.stop_read, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Closing the write end raises POLLHUP, which poll reports without being asked. The stop
        // is looked at before the signals: a signal that arrives together with it stays pending,
        // and takes effect when stop_interrupt_watch restores the mask.
        if (waits[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (waits[0].revents == 0 ||
            ::read(state.signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        state.cleanup();
        // Then die by the same signal.
        const int number = static_cast<int>(info.ssi_signo);
        (void)std::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        (void)::raise(number);
        std::_Exit(128 + number); // not reached
    }
}

} // namespace

// Call it before other threads are started. `cleanup` runs on the watcher thread, possibly while
// the others are still working, so what it shares with them needs its own protection. It must not
// call stop_interrupt_watch, which would have the watcher wait for itself.
bool start_interrupt_watch(std::function<void()> cleanup, std::error_code &error)
{
    Watch &state = watch();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (state.active) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    const sigset_t set = stop_signals();
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and the signals reach only the watcher.
    if (const int failed = ::pthread_sigmask(SIG_BLOCK, &set, &state.previous_mask); failed != 0) {
        error = {failed, std::generic_category()};
        return false;
    }
    int pipe_fds[2] = {-1, -1};
    state.signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    // The code is taken before anything is closed. If signalfd failed, no pipe was made; if pipe2
    // failed, only the signal descriptor is open, so that is the one closed.
    if (state.signals < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = last_error();
        close_quietly(state.signals);
        (void)::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
        return false;
    }
    state.stop_read = pipe_fds[0];
    state.stop_write = pipe_fds[1];
    state.cleanup = std::move(cleanup);
    try {
        // Started last, once the descriptors and the cleanup are in place, because the watcher
        // reads them without the lock.
        state.watcher = std::thread([&state] { run_watcher(state); });
    } catch (const std::system_error &failure) {
        error = failure.code();
        close_quietly(state.signals);
        close_quietly(state.stop_read);
        close_quietly(state.stop_write);
        (void)::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
        return false;
    }
    state.active = true;
    return true;
}

// Does nothing when no watch is active. If the watcher is already running the cleanup, join()
// waits for it and the process then dies by the signal, so this call does not return.
void stop_interrupt_watch()
{
    Watch &state = watch();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (!state.active) {
        return;
    }
    close_quietly(state.stop_write); // the watcher sees the end of the pipe
    state.watcher.join();
    // Closed only after the join; until then the watcher may still be polling these descriptors,
    // and their numbers could be given to other files.
    close_quietly(state.stop_read);
    close_quietly(state.signals);
    state.cleanup = nullptr;
    state.active = false;
    // A signal that came after the watcher stopped is delivered now, the
    // default way.
    (void)::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
}

// --- The process ---------------------------------------------------------------

bool local_time(std::int64_t seconds, std::tm &local)
{
    const auto time = static_cast<time_t>(seconds);
    return ::localtime_r(&time, &local) != nullptr;
}

// If the process was started with a standard descriptor closed, the next file opened would take
// its number, and output meant for the terminal would go into that file. Must run before anything
// else is opened.
void prepare_standard_streams()
{
    // The order matters: going upwards, every lower descriptor is open by the time one is filled,
    // so open() returns exactly `fd`.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor: this one, as those below are open.
            if (::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) {
                std::_Exit(2);
            }
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

// With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE, which write_all
// reports, instead of killing the process.
void prepare_pipe_streams()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
    // Where this fails the default size stays.
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
}

// Answers false when the limit or the open descriptors cannot be read, so callers take the careful
// course.
bool open_files_to_spare(unsigned long wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    rlim_t open = 0;
    DIR *folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return false;
    }
    while (const dirent *entry = ::readdir(folder)) {
        // Leaves out "." and "..". The descriptor that lists the folder is counted too, so the
        // answer errs by one on the careful side.
        if (entry->d_name[0] != '.') {
            ++open;
        }
    }
    ::closedir(folder);
    // With a limit of 256 and 6 counted, up to 250 more are granted. The first comparison keeps
    // the unsigned difference from wrapping when more files are open than the limit now allows.
    return limit.rlim_cur > open && limit.rlim_cur - open >= wanted;
}

// --- The command line ----------------------------------------------------------

std::vector<std::string> command_line(int argc, char **argv, std::vector<std::size_t> &inexact)
{
    // Any bytes name a file as they are.
    inexact.clear();
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace reindent::platform
