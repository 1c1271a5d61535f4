// Where sqlindent's bytes go: a buffered open file, or a spool that
// holds output in memory up to a limit and beyond it in a temporary file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"

namespace sqlindent {

// Takes bytes in order.  write() returns false on failure with errno set.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool write(const char *data, std::size_t size) = 0;
    bool write(const std::string &text) { return write(text.data(), text.size()); }
};

// Buffered writes to a file descriptor it does not own.
class FileOutput final : public OutputStream {
public:
    explicit FileOutput(reindent::platform::File &file) : file_(file) {}
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    using OutputStream::write;
    bool write(const char *data, std::size_t size) override;
    // Writes out what is buffered.  False with errno set on failure.
    bool flush();

private:
    reindent::platform::File &file_;
    std::string buffer_;
};

// Memory that the spools of a run share: what one holds in memory is taken
// from it, and given back when the spool is drained or dropped.
class SpoolBudget {
public:
    explicit SpoolBudget(std::size_t bytes) : left_(bytes) {}
    // Takes `bytes`; false (nothing taken) if fewer are left.
    bool take(std::size_t bytes)
    {
        std::size_t left = left_.load(std::memory_order_relaxed);
        while (left >= bytes) {
            if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    void give(std::size_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

    // The budget of every spool of the process: with the fixed buffers of
    // the workers it keeps the peak memory of a run under 16 MiB.
    static SpoolBudget &shared();

private:
    std::atomic<std::size_t> left_;
};

// The buffers that a run's spools leave behind when drained, kept for the
// spools that come after them: a folder of many files then goes on re-using
// the same few buffers, their pages already touched, instead of asking the
// allocator for fresh ones for every file.  Buffers are of capacities in
// multiples of `step` up to `largest`; at most `idle_limit` bytes are kept.
// Shared by the workers.
class SpoolMemory {
public:
    SpoolMemory(std::size_t step, std::size_t largest, std::size_t idle_limit);
    // An empty buffer of exactly `capacity` bytes: a kept one if there is.
    std::string take(std::size_t capacity);
    // Keeps `buffer`, its content dropped, if it is of a kept capacity and
    // there is room; frees it otherwise.
    void give(std::string &&buffer);

private:
    std::mutex lock_;
    std::size_t step_;
    std::size_t idle_limit_;
    std::size_t idle_ = 0;                       // bytes kept in kept_
    std::vector<std::vector<std::string>> kept_; // kept_[i]: capacity (i + 1) * step_
};

// Holds bytes to be replayed later, in memory as far as its limit and its
// budget allow and then in an unlinked temporary file (in
// platform::scratch_folder(): $TMPDIR, else /tmp).
class Spool final : public OutputStream {
public:
    // In memory at most `memory_limit` bytes, and only as far as `budget`
    // allows.  With `total`: every byte also from that, and `budget` only
    // for a spool that grows past `small_limit` bytes, so that many small
    // spools share `total` while the large ones stay within `budget`.
    // With `kept`: the buffers of a small spool come from it and go back
    // to it.
    explicit Spool(std::size_t memory_limit = 1 << 20, SpoolBudget &budget = SpoolBudget::shared(),
                   SpoolBudget *total = nullptr, std::size_t small_limit = 0,
                   SpoolMemory *kept = nullptr)
        : memory_limit_(memory_limit),
          budget_(budget),
          total_(total),
          kept_(kept),
          small_limit_(small_limit),
          large_(total == nullptr)
    {
    }
    ~Spool() override;
    // A small spool's memory grows by multiples of this.
    static constexpr std::size_t small_growth = 32 * 1024;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    using OutputStream::write;
    bool write(const char *data, std::size_t size) override;
    bool empty() const { return size_ == 0; }
    // A write that fails (no temporary file could be made, or it filled up)
    // leaves the spool holding what was written before it, to be replayed
    // whole, and taking nothing more.
    // Drops everything held.
    void clear();
    // Replays everything held to `out`, then empties the spool.  False with
    // errno set on failure; `out_failed` tells whether `out` was at fault.
    bool drain_to(OutputStream &out, bool &out_failed);

private:
    // Makes room in memory for `size` more bytes, from the budget.
    bool reserve(std::size_t size);
    void release();
    // After a failed write: takes nothing more; false.
    bool stop();

    std::size_t memory_limit_;
    SpoolBudget &budget_;
    SpoolBudget *total_;
    SpoolMemory *kept_;
    std::size_t small_limit_;
    std::string memory_;
    std::size_t reserved_ = 0; // taken from the budgets for memory_
    bool large_;               // reserved_ is taken from budget_ too
    reindent::platform::File file_;
    std::size_t in_file_ = 0; // bytes of file_ written whole, in order
    std::size_t size_ = 0;
    bool stopped_ = false; // a write failed: it takes no more
    int failure_ = 0;      // errno of that failure
};

// The message for a spool that failed with `error`, naming the folder of its
// temporary file (which may be what is missing).
std::string spool_failure(int error);

} // namespace sqlindent
