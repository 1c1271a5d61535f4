#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace sqlindent {
namespace {

constexpr std::size_t output_buffer = 64 * 1024;

// An anonymous temporary file: gone as soon as it is closed.
reindent::FileDescriptor open_scratch_file()
{
    const std::string folder = scratch_folder();
    const std::shared_lock<std::shared_mutex> gate(reindent::descriptor_gate());
    reindent::FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        return fd;
    }
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = folder + "/sqlindent-spool-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd) {
        ::unlink(name.c_str());
    }
    return fd;
}

} // namespace

std::string scratch_folder()
{
    const char *dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

std::string spool_failure(int error)
{
    return "temporary file in " + scratch_folder() + ": " + std::generic_category().message(error);
}

bool FdOutput::write(const char *data, std::size_t size)
{
    if (buffer_.size() + size > output_buffer) {
        if (!flush()) {
            return false;
        }
        if (size >= output_buffer) {
            return reindent::write_all(fd_, data, size);
        }
    }
    buffer_.append(data, size);
    return true;
}

bool FdOutput::flush()
{
    const bool ok = reindent::write_all(fd_, buffer_.data(), buffer_.size());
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
    release();
}

bool Spool::reserve(std::size_t size)
{
    const std::size_t needed = memory_.size() + size;
    if (needed <= reserved_) {
        return true;
    }
    if (needed > memory_limit_) {
        return false;
    }
    // Grown in large steps, each taken from the budget before the string
    // allocates it.
    const std::size_t want = std::min(std::max(needed, 2 * reserved_), memory_limit_);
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
    // In memory while the limit and the budget allow; past them, a write
    // buffer of fixed size in front of the temporary file.
    if (fd_ ? memory_.size() + size > output_buffer : !reserve(size)) {
        if (!fd_) {
            fd_ = open_scratch_file();
            if (!fd_) {
                return false;
            }
        }
        if (!reindent::write_all(fd_.get(), memory_.data(), memory_.size())) {
            return false;
        }
        memory_.clear();
        if (size >= output_buffer) {
            if (!reindent::write_all(fd_.get(), data, size)) {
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

void Spool::clear()
{
    memory_.clear();
    fd_.reset();
    size_ = 0;
}

bool Spool::drain_to(Output &out, bool &out_failed)
{
    out_failed = false;
    if (fd_) {
        if (!reindent::write_all(fd_.get(), memory_.data(), memory_.size()) ||
            ::lseek(fd_.get(), 0, SEEK_SET) < 0) {
            return false;
        }
        memory_.clear();
        std::string chunk(output_buffer, '\0');
        for (;;) {
            const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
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
        fd_.reset();
    }
    out_failed = !out.write(memory_);
    release();
    size_ = 0;
    return !out_failed;
}

} // namespace sqlindent
