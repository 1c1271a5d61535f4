#include "files.h"

#include "output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sqlindent {
namespace {

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

FileDescriptor open_for_reading(const std::string &path, struct stat &info)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return {};
    }
    return fd;
}

Reader fd_reader(int fd)
{
    return [fd](char *buffer, std::size_t capacity) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, capacity);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    };
}

bool resolve_path(const std::string &path, std::string &resolved)
{
    char *real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    resolved = real;
    std::free(real);
    return true;
}

bool may_rewrite(const std::string &path, const struct stat &info)
{
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    return ::access(path.c_str(), W_OK) == 0;
}

bool copy_prefix(int fd, uint64_t size, Output &out)
{
    std::string chunk(64 * 1024, '\0');
    uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), size - done));
        const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            errno = EIO; // the file shrank under us
            return false;
        }
        if (!out.write(chunk.data(), static_cast<std::size_t>(got))) {
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

Replacement::~Replacement()
{
    discard();
}

bool Replacement::begin(const std::string &target, const struct stat &info)
{
    target_ = target;
    // Cut long names so that the temporary name still fits a folder entry.
    temporary_ = folder_of(target) + "/." + base_of(target).substr(0, 200) + ".sqlindent-XXXXXX";
    fd_.reset(::mkostemp(temporary_.data(), O_CLOEXEC));
    if (!fd_) {
        temporary_.clear();
        return false;
    }
    // The owner is kept where the user may set it; the permission bits always.
    if (::fchown(fd_.get(), info.st_uid, info.st_gid) != 0) {
        (void)::fchown(fd_.get(), static_cast<uid_t>(-1), info.st_gid);
    }
    if (::fchmod(fd_.get(), info.st_mode & 07777) != 0) {
        discard();
        return false;
    }
    output_ = std::make_unique<FdOutput>(fd_.get());
    return true;
}

Output &Replacement::output()
{
    return *output_;
}

bool Replacement::commit()
{
    if (!output_->flush() || ::fsync(fd_.get()) != 0 || !fd_.close() ||
        ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    temporary_.clear();
    // Make the rename itself durable.
    const FileDescriptor folder(
        ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) {
        (void)::fsync(folder.get());
    }
    return true;
}

void Replacement::discard()
{
    // Keeps errno: it tells why the replacement is dropped.
    const int saved = errno;
    fd_.reset();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    errno = saved;
}

} // namespace sqlindent
