#include "output.h"

#include <algorithm>
#include <cerrno>
#include <shared_mutex>
#include <system_error>

#include <reindent/opening_gate.h>

namespace sqlindent {
namespace {

namespace platform = reindent::platform;

constexpr std::size_t output_buffer = 64 * 1024;

// A temporary file of a spool: gone as soon as it is closed, and when the
// process ends.
platform::File open_scratch_file()
{
    const std::shared_lock<std::shared_mutex> gate(reindent::opening_gate());
    std::error_code error;
    platform::File file = platform::open_spool(platform::scratch_folder(), "sqlindent", error);
    if (!file) {
        failed_with(error);
    }
    return file;
}

bool write_all(platform::File &file, const char *data, std::size_t size)
{
    std::error_code error;
    return platform::write_all(file, data, size, error) || failed_with(error);
}

} // namespace

std::string spool_failure(int error)
{
    return "temporary file in " + platform::scratch_folder() + ": " +
           std::generic_category().message(error);
}

bool FileOutput::write(const char *data, std::size_t size)
{
    if (buffer_.size() + size > output_buffer) {
        if (!flush()) {
            return false;
        }
        if (size >= output_buffer) {
            return write_all(file_, data, size);
        }
    }
    buffer_.append(data, size);
    return true;
}

bool FileOutput::flush()
{
    const bool ok = write_all(file_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

SpoolBudget &SpoolBudget::shared()
{
    static SpoolBudget budget(3 << 20);
    return budget;
}

SpoolMemory::SpoolMemory(std::size_t step, std::size_t largest, std::size_t idle_limit)
    : step_(step), idle_limit_(idle_limit), kept_(largest / step)
{
    // Room for as many of each as may be kept, so that give() never
    // allocates (it runs as spools are destroyed).
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        kept_[i].reserve(idle_limit / ((i + 1) * step));
    }
}

std::string SpoolMemory::take(std::size_t capacity)
{
    if (capacity % step_ == 0 && capacity / step_ - 1 < kept_.size()) {
        const std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> &same = kept_[capacity / step_ - 1];
        if (!same.empty()) {
            std::string buffer = std::move(same.back());
            same.pop_back();
            idle_ -= capacity;
            return buffer;
        }
    }
    // A fresh string's reserve gives exactly what it is asked.
    std::string buffer;
    buffer.reserve(capacity);
    return buffer;
}

void SpoolMemory::give(std::string &&buffer)
{
    const std::size_t capacity = buffer.capacity();
    std::string dropped = std::move(buffer);
    if (capacity % step_ != 0 || capacity / step_ - 1 >= kept_.size()) {
        return;
    }
    dropped.clear();
    const std::lock_guard<std::mutex> guard(lock_);
    if (idle_ + capacity <= idle_limit_) {
        kept_[capacity / step_ - 1].push_back(std::move(dropped));
        idle_ += capacity;
    }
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
    // Grown by parts, each taken from the budgets before the string
    // allocates it: a small spool by what it needs, rounded up, so that
    // each takes little more than it holds; a large one by doubling.
    const std::size_t rounded = (needed + small_growth - 1) / small_growth * small_growth;
    const bool small = !large_ && rounded <= small_limit_;
    const std::size_t want =
        small ? rounded : std::min(std::max(needed, 2 * reserved_), memory_limit_);
    const std::size_t more = want - reserved_;
    if (total_ != nullptr && !total_->take(more)) {
        return false;
    }
    // Once large, all of it counts against budget_.
    if (!small && !budget_.take(large_ ? more : want)) {
        if (total_ != nullptr) {
            total_->give(more);
        }
        return false;
    }
    large_ = large_ || !small;
    if (kept_ != nullptr && small) {
        std::string bigger = kept_->take(want);
        bigger.append(memory_);
        kept_->give(std::move(memory_));
        memory_ = std::move(bigger);
    } else {
        memory_.reserve(want);
    }
    reserved_ = want;
    return true;
}

void Spool::release()
{
    if (kept_ != nullptr) {
        kept_->give(std::move(memory_));
        memory_ = std::string();
    } else {
        std::string().swap(memory_);
    }
    if (total_ != nullptr) {
        total_->give(reserved_);
    }
    if (large_) {
        budget_.give(reserved_);
    }
    reserved_ = 0;
    large_ = total_ == nullptr;
}

bool Spool::write(const char *data, std::size_t size)
{
    if (stopped_) {
        errno = failure_;
        return false;
    }
    // In memory while the limit and the budget allow; past them, a write
    // buffer of fixed size in front of the temporary file.  What a failed
    // write of the file may have put past in_file_ is never read back.
    if (file_ ? memory_.size() + size > output_buffer : !reserve(size)) {
        if (!file_) {
            file_ = open_scratch_file();
            if (!file_) {
                return stop();
            }
        }
        if (!write_all(file_, memory_.data(), memory_.size())) {
            return stop();
        }
        in_file_ += memory_.size();
        memory_.clear();
        if (size >= output_buffer) {
            if (!write_all(file_, data, size)) {
                return stop();
            }
            in_file_ += size;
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

bool Spool::stop()
{
    failure_ = errno;
    stopped_ = true;
    return false;
}

void Spool::clear()
{
    memory_.clear();
    file_ = platform::File();
    in_file_ = 0;
    size_ = 0;
    stopped_ = false;
}

bool Spool::drain_to(OutputStream &out, bool &out_failed)
{
    out_failed = false;
    if (file_) {
        std::error_code error;
        if (!platform::seek(file_, 0, error)) {
            return failed_with(error);
        }
        std::string chunk(output_buffer, '\0');
        for (std::size_t left = in_file_; left > 0;) {
            const std::ptrdiff_t got =
                platform::read(file_, chunk.data(), std::min(left, chunk.size()), error);
            if (got <= 0) {
                return got < 0 ? failed_with(error) : (errno = EIO, false);
            }
            if (!out.write(chunk.data(), static_cast<std::size_t>(got))) {
                out_failed = true;
                return false;
            }
            left -= static_cast<std::size_t>(got);
        }
        file_ = platform::File();
        in_file_ = 0;
    }
    out_failed = !out.write(memory_);
    release();
    size_ = 0;
    stopped_ = false;
    return !out_failed;
}

} // namespace sqlindent
