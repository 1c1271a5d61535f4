#include "files.h"

#include "output.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <reindent/opening_gate.h>

namespace sqlindent {

namespace platform = reindent::platform;

bool failed_with(const std::error_code &error)
{
    errno = platform::errno_value(error);
    return false;
}

platform::File open_for_reading(const std::string &path, platform::FileInfo &info)
{
    // Opening a named pipe or a device may wait (for a writer, say): that
    // is done outside the gate, so as not to hold up the other files.
    std::error_code error;
    platform::FileInfo before;
    std::shared_lock<std::shared_mutex> gate(reindent::opening_gate(), std::defer_lock);
    if (platform::path_info(path, before, error) && before.kind == platform::FileKind::regular) {
        gate.lock();
    }
    platform::File file = platform::open_for_reading(path, error);
    if (gate.owns_lock()) {
        gate.unlock();
    }
    if (!file || !platform::file_info(file, info, error)) {
        failed_with(error);
        return {};
    }
    return file;
}

bool resolve_path(const std::string &path, std::string &resolved)
{
    std::error_code error;
    return platform::real_path(path, resolved, error) || failed_with(error);
}

bool may_rewrite(const std::string &path, const platform::FileInfo &info)
{
    std::error_code error;
    return platform::may_write(path, info, error) || failed_with(error);
}

bool copy_prefix(const platform::File &file, uint64_t size, OutputStream &out)
{
    std::string chunk(64 * 1024, '\0');
    uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), size - done));
        std::error_code error;
        const std::ptrdiff_t got = platform::read_at(file, chunk.data(), want, done, error);
        if (got < 0) {
            return failed_with(error);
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

// The temporary files of the replacements being written, for the
// interruption's cleanup to remove.  Creating, replacing and removing one
// happen under the lock, so that the cleanup sees each file either still to
// remove or gone.
struct Temporaries {
    std::mutex lock;
    std::set<std::string> names;
};

Temporaries &temporaries()
{
    // Outlives the watch, which is stopped before run() returns.
    static Temporaries all;
    return all;
}

// Whether the file read through `file` is still what was read: the same file
// under `path`, of the same size and modification time as when it was
// opened (`read`), and read to its end (`bytes_read`).
bool unchanged_since_read(const std::string &path, const platform::File &file,
                          const platform::FileInfo &read, uint64_t bytes_read)
{
    std::error_code error;
    platform::FileInfo now;
    platform::FileInfo named;
    return platform::file_info(file, now, error) && platform::path_info(path, named, error) &&
           named.id == read.id && now.size == read.size && now.modified_ns == read.modified_ns &&
           bytes_read == read.size;
}

} // namespace

InterruptCleanup::InterruptCleanup()
{
    std::error_code error;
    // Without a watch an interruption ends the process as it would anyway;
    // a temporary file may then be left, as by any other abrupt end.
    watching_ = platform::start_interrupt_watch(
        [] {
            // Held to the end: no replacement is created or put in place
            // any more.
            temporaries().lock.lock();
            for (const std::string &name : temporaries().names) {
                std::error_code ignored;
                (void)platform::remove_file(name, ignored);
            }
        },
        error);
}

InterruptCleanup::~InterruptCleanup()
{
    if (watching_) {
        platform::stop_interrupt_watch();
    }
}

Replacement::Replacement() = default;

Replacement::~Replacement()
{
    discard();
}

bool Replacement::begin(const std::string &target, const platform::File &original)
{
    target_ = target;
    std::error_code error;
    {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        const std::shared_lock<std::shared_mutex> gate(reindent::opening_gate());
        file_ = platform::create_temporary_beside(target, original, "sqlindent", temporary_, error);
        if (!file_) {
            temporary_.clear();
            return failed_with(error);
        }
        temporaries().names.insert(temporary_);
    }
    output_ = std::make_unique<FileOutput>(file_);
    return true;
}

OutputStream &Replacement::output()
{
    return *output_;
}

Replacement::Commit Replacement::commit(const platform::File &source,
                                        const platform::FileInfo &info, uint64_t bytes_read)
{
    std::error_code error;
    if (!output_->flush()) {
        discard();
        return Commit::failed;
    }
    if (!platform::sync(file_, error) || !file_.close(error)) {
        failed_with(error);
        discard();
        return Commit::failed;
    }
    {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        // Checked last, just before the replacement, to leave the smallest
        // window for a change to go unseen.
        if (!unchanged_since_read(target_, source, info, bytes_read)) {
            remove_temporary();
            return Commit::source_changed;
        }
        // A file of several names is written through, so that it stays one
        // file under all of them; renaming the new one over one name would
        // leave the others on the old.
        const bool linked = info.links > 1;
        bool target_changed = false;
        if (linked ? !platform::overwrite_file(temporary_, target_, target_changed, error)
                   : !platform::replace_file(temporary_, target_, error)) {
            failed_with(error);
            if (target_changed) {
                // The new content is all there is whole: kept, not removed.
                temporaries().names.erase(temporary_);
                kept_ = std::move(temporary_);
                temporary_.clear();
                return Commit::partly_written;
            }
            remove_temporary();
            return Commit::failed;
        }
        if (linked) {
            remove_temporary();
        }
        temporaries().names.erase(temporary_);
    }
    temporary_.clear();
    // Make the new entry itself durable.
    const std::shared_lock<std::shared_mutex> gate(reindent::opening_gate());
    platform::sync_folder_of(target_);
    return Commit::done;
}

void Replacement::discard()
{
    std::error_code ignored;
    (void)file_.close(ignored);
    if (!temporary_.empty()) {
        const std::lock_guard<std::mutex> guard(temporaries().lock);
        remove_temporary();
    }
}

void Replacement::remove_temporary()
{
    // Keeps errno: it tells why the replacement is dropped.
    const int saved = errno;
    std::error_code ignored;
    (void)platform::remove_file(temporary_, ignored);
    temporaries().names.erase(temporary_);
    temporary_.clear();
    errno = saved;
}

} // namespace sqlindent
