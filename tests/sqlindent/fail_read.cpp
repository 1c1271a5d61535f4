// Preloaded into sqlindent by the hostile-condition tests: reading one file
// fails with EIO from one offset on, as a disk with a bad sector there does.
// $SQLINDENT_FAIL_READ is "DEVICE:INODE:OFFSET" (the file's st_dev and
// st_ino, decimal): read() and pread() of that file return the bytes before
// OFFSET, then fail with EIO for any byte at or after it.  Every other
// descriptor reads as always.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The offset reading fails at for `fd`, or -1 when it is not the file.
int64_t failing_offset(int fd)
{
    const char *spec = std::getenv("SQLINDENT_FAIL_READ");
    if (spec == nullptr) {
        return -1;
    }
    char *end = nullptr;
    const unsigned long long device = std::strtoull(spec, &end, 10);
    if (*end != ':') {
        return -1;
    }
    const unsigned long long inode = std::strtoull(end + 1, &end, 10);
    if (*end != ':') {
        return -1;
    }
    const long long offset = std::strtoll(end + 1, nullptr, 10);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != device || info.st_ino != inode) {
        return -1;
    }
    return offset;
}

// How many of `count` bytes at `at` may be read; -1 (errno EIO) for none.
ssize_t allowed(int fd, size_t count, int64_t at)
{
    const int64_t bad = failing_offset(fd);
    if (bad < 0 || count == 0 || at + static_cast<int64_t>(count) <= bad) {
        return static_cast<ssize_t>(count);
    }
    if (at >= bad) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(bad - at);
}

} // namespace

extern "C" {

ssize_t read(int fd, void *buffer, size_t count)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t may = at < 0 ? static_cast<ssize_t>(count) : allowed(fd, count, at);
    if (may < 0) {
        return -1;
    }
    return ::syscall(SYS_read, fd, buffer, static_cast<size_t>(may));
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    const ssize_t may = allowed(fd, count, offset);
    if (may < 0) {
        return -1;
    }
    return ::syscall(SYS_pread64, fd, buffer, static_cast<size_t>(may), offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    return pread(fd, buffer, count, offset);
}

} // extern "C"
