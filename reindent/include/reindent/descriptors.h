// File descriptors as the engine and its hosts use them: one that is closed
// when dropped, the gate around their opening, and writing a buffer whole.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <unistd.h>

namespace reindent {

// Taken shared around each opening of a descriptor, and exclusively while
// .editorconfig files are checked and read under a tight descriptor limit:
// the EditorConfig library skips a file it cannot open, so no other thread
// may then take the last free descriptor between the check that the files
// can be opened and the library's own opening of them.
inline std::shared_mutex &descriptor_gate()
{
    static std::shared_mutex gate;
    return gate;
}

// An open file descriptor, closed when dropped.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, keeping errno, and holds `fd`.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes the descriptor and tells whether the close reported an error
    // (such as a write lost on a network file system); errno is then set.
    bool close()
    {
        const int fd = release();
        // EINTR leaves the descriptor closed on Linux, so it is not retried.
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

// Writes all `size` bytes to `fd`, retrying on interruption.  False with
// errno set on failure.
bool write_all(int fd, const char *data, std::size_t size);

// Reads up to `size` bytes of `fd` at `offset`, moving no file offset,
// retrying on interruption.  The count, 0 at the end, or -1 with errno set.
std::ptrdiff_t read_at(int fd, char *buffer, std::size_t size, uint64_t offset);

} // namespace reindent
