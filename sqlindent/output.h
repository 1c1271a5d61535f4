// Where sqlindent's bytes go: a buffered file descriptor, or a spool that
// holds output in memory up to a limit and beyond it in a temporary file.
#pragma once

#include <cstddef>
#include <string>

namespace sqlindent {

// Takes bytes in order.  write() returns false on failure with errno set.
class Output {
public:
    virtual ~Output() = default;
    virtual bool write(const char *data, std::size_t size) = 0;
    bool write(const std::string &text) { return write(text.data(), text.size()); }
};

// Buffered writes to a file descriptor it does not own.
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    FdOutput(const FdOutput &) = delete;
    FdOutput &operator=(const FdOutput &) = delete;

    using Output::write;
    bool write(const char *data, std::size_t size) override;
    // Writes out what is buffered.  False with errno set on failure.
    bool flush();

private:
    int fd_;
    std::string buffer_;
};

// Holds bytes to be replayed later, in memory up to `memory_limit` bytes and
// then in an unlinked temporary file (under $TMPDIR, else /tmp).
class Spool final : public Output {
public:
    explicit Spool(std::size_t memory_limit = 1 << 20) : memory_limit_(memory_limit) {}
    ~Spool() override;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    using Output::write;
    bool write(const char *data, std::size_t size) override;
    bool empty() const { return size_ == 0; }
    // Replays everything held to `out`, then empties the spool.  False with
    // errno set on failure; `out_failed` tells whether `out` was at fault.
    bool drain_to(Output &out, bool &out_failed);

private:
    std::size_t memory_limit_;
    std::string memory_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Writes all `size` bytes to `fd`, retrying on interruption.
bool write_all(int fd, const char *data, std::size_t size);

} // namespace sqlindent
