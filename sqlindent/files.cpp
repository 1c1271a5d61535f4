#include "files.h"

#include "output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/signalfd.h>
#include <system_error>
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

reindent::FileDescriptor open_for_reading(const std::string &path, struct stat &info)
{
    // Opening a named pipe or a device may wait (for a writer, say): that
    // is done outside the gate, so as not to hold up the other files.
    struct stat before {};
    std::shared_lock<std::shared_mutex> gate(reindent::descriptor_gate(), std::defer_lock);
    if (::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode)) {
        gate.lock();
    }
    reindent::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (gate.owns_lock()) {
        gate.unlock();
    }
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return {};
    }
    return fd;
}

reindent::Reader fd_reader(int fd)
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
    if (real != nullptr) {
        resolved = real;
        std::free(real);
        return true;
    }
    if (errno != ENAMETOOLONG) {
        return false;
    }
    // The full path is longer than the system takes, though `path` itself
    // is not: the file is deep below the working folder.  Only a link that
    // `path` ends in matters for replacing the file beside what it names,
    // so such links are followed by hand, and `path` stays relative.
    resolved = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(resolved.c_str(), &info) != 0) {
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        if (links == 40) {
            errno = ELOOP;
            return false;
        }
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), target.data(), target.size());
        if (length < 0) {
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        resolved = target.starts_with('/') ? target : folder_of(resolved) + "/" + target;
    }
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

namespace {

// The temporary files of the replacements being written, for the signal
// watcher to remove.  Creating, renaming and removing one happen under the
// lock, so that the watcher sees each file either still to remove or gone.
struct Temporaries {
    std::mutex lock;
    std::set<std::string> names;
};

Temporaries &temporaries()
{
    // Outlives the watcher, which is joined before run() returns.
    static Temporaries all;
    return all;
}

// The signals that end the tool and after which no temporary may be left.
// One ignored when the tool starts (as a shell does for background jobs)
// stays ignored.
sigset_t fatal_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, number);
        }
    }
    return set;
}

// Whether the file read through `fd` is still what was read: the same file
// under `path`, of the same size and modification time as when it was
// opened (`read`), and read to its end (`bytes_read`).
bool unchanged_since_read(const std::string &path, int fd, const struct stat &read,
                          uint64_t bytes_read)
{
    struct stat now {};
    struct stat named {};
    return ::fstat(fd, &now) == 0 && ::stat(path.c_str(), &named) == 0 &&
           named.st_dev == read.st_dev && named.st_ino == read.st_ino &&
           now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == read.st_mtim.tv_nsec &&
           bytes_read == static_cast<uint64_t>(read.st_size);
}

} // namespace

SignalCleanup::SignalCleanup()
{
    const sigset_t set = fatal_signals();
    // Blocked here, before any worker starts, so that every thread inherits
    // the mask and the signals reach only the watcher.
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous_mask_) != 0) {
        return;
    }
    signals_ = reindent::FileDescriptor(::signalfd(-1, &set, SFD_CLOEXEC));
    int pipe_fds[2];
    if (!signals_ || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        signals_.reset();
        (void)::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        return;
    }
    stop_read_ = reindent::FileDescriptor(pipe_fds[0]);
    stop_write_ = reindent::FileDescriptor(pipe_fds[1]);
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error &) {
        signals_.reset();
        (void)::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
}

SignalCleanup::~SignalCleanup()
{
    if (!watcher_.joinable()) {
        return;
    }
    stop_write_.reset(); // the watcher sees the end of the pipe
    watcher_.join();
    // A signal that came after the watcher stopped is delivered now, with
    // nothing left to remove.
    (void)::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void SignalCleanup::watch()
{
    pollfd waits[2] = {{signals_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (waits[0].revents == 0 ||
            ::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        // Held to the end: no replacement is created or renamed any more.
        temporaries().lock.lock();
        for (const std::string &name : temporaries().names) {
            ::unlink(name.c_str());
        }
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

Replacement::~Replacement()
{
    discard();
}

bool Replacement::begin(const std::string &target, const struct stat &info)
{
    target_ = target;
    // Cut long names so that the temporary name still fits a folder entry.
    temporary_ = folder_of(target) + "/." + base_of(target).substr(0, 200) + ".sqlindent-XXXXXX";
    {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        const std::shared_lock<std::shared_mutex> gate(reindent::descriptor_gate());
        fd_.reset(::mkostemp(temporary_.data(), O_CLOEXEC));
        if (!fd_) {
            temporary_.clear();
            return false;
        }
        temporaries().names.insert(temporary_);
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

Replacement::Commit Replacement::commit(int source_fd, const struct stat &source,
                                        uint64_t bytes_read)
{
    if (!output_->flush() || ::fsync(fd_.get()) != 0 || !fd_.close()) {
        discard();
        return Commit::failed;
    }
    {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        // Checked last, just before the rename, to leave the smallest window
        // for a change to go unseen.
        if (!unchanged_since_read(target_, source_fd, source, bytes_read)) {
            remove_temporary();
            return Commit::source_changed;
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            remove_temporary();
            return Commit::failed;
        }
        temporaries().names.erase(temporary_);
    }
    temporary_.clear();
    // Make the rename itself durable.
    std::shared_lock<std::shared_mutex> gate(reindent::descriptor_gate());
    const reindent::FileDescriptor folder(
        ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    gate.unlock();
    if (folder) {
        (void)::fsync(folder.get());
    }
    return Commit::done;
}

void Replacement::discard()
{
    fd_.reset();
    if (!temporary_.empty()) {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        remove_temporary();
    }
}

void Replacement::remove_temporary()
{
    // Keeps errno: it tells why the replacement is dropped.
    const int saved = errno;
    ::unlink(temporary_.c_str());
    temporaries().names.erase(temporary_);
    temporary_.clear();
    errno = saved;
}

} // namespace sqlindent
