#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sqlindent {
namespace {

constexpr std::size_t output_buffer = 64 * 1024;

// An anonymous temporary file: gone as soon as it is closed.
int open_scratch_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = folder + "/sqlindent-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(name.c_str());
    }
    return fd;
}

} // namespace

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool FdOutput::write(const char *data, std::size_t size)
{
    if (buffer_.size() + size > output_buffer) {
        if (!flush()) {
            return false;
        }
        if (size >= output_buffer) {
            return write_all(fd_, data, size);
        }
    }
    buffer_.append(data, size);
    return true;
}

bool FdOutput::flush()
{
    const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

SpoolBudget &SpoolBudget::shared()
{
    static SpoolBudget budget(3 << 20);
    return budget;
}

Spool::~Spool()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    release();
}

bool Spool::reserve(std::size_t size)
{
    const std::size_t needed = memory_.size() + size;
    if (needed <= reserved_) {
        return true;
    }
    // Grown in large steps, each taken from the budget before the string
    // allocates it.
    const std::size_t want = std::max(needed, 2 * reserved_);
    if (!budget_.take(want - reserved_)) {
        return false;
    }
    memory_.reserve(want);
    reserved_ = want;
    return true;
}

void Spool::release()
{
    std::string().swap(memory_);
    budget_.give(reserved_);
    reserved_ = 0;
}

bool Spool::write(const char *data, std::size_t size)
{
    // In memory while the budget allows; past it, a write buffer of fixed
    // size in front of the temporary file.
    if (fd_ >= 0 ? memory_.size() + size > output_buffer : !reserve(size)) {
        if (fd_ < 0) {
            fd_ = open_scratch_file();
            if (fd_ < 0) {
                return false;
            }
        }
        if (!write_all(fd_, memory_.data(), memory_.size())) {
            return false;
        }
        memory_.clear();
        if (size >= output_buffer) {
            if (!write_all(fd_, data, size)) {
                return false;
            }
            size_ += size;
            return true;
        }
        if (reserved_ > output_buffer) {
            // Only the write buffer stays; the rest goes back to the budget.
            release();
        }
    }
    memory_.append(data, size);
    size_ += size;
    return true;
}

bool Spool::drain_to(Output &out, bool &out_failed)
{
    out_failed = false;
    if (fd_ >= 0) {
        if (!write_all(fd_, memory_.data(), memory_.size()) || ::lseek(fd_, 0, SEEK_SET) < 0) {
            return false;
        }
        memory_.clear();
        std::string chunk(output_buffer, '\0');
        for (;;) {
            const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (got == 0) {
                break;
            }
            if (!out.write(chunk.data(), static_cast<std::size_t>(got))) {
                out_failed = true;
                return false;
            }
        }
        ::close(fd_);
        fd_ = -1;
    }
    out_failed = !out.write(memory_);
    release();
    size_ = 0;
    return !out_failed;
}

} // namespace sqlindent
