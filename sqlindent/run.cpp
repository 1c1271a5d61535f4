#include "run.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "diff.h"
#include "editorconfig.h"
#include "files.h"
#include "output.h"
#include "walk.h"

namespace sqlindent {
namespace {

constexpr const char *stdin_name = "<stdin>";
constexpr const char *stdout_name = "<stdout>";

// What came of one file.
struct FileReport {
    int status = 0;        // 0, 1 or 2, as the exit status
    std::string messages;  // for standard error
    int output_error = 0;  // errno of a failure of the file's standard output
};

// The name of a file in messages and diff headers.
std::string display_name(const std::string &path, const Options &options)
{
    return path == "-" ? options.stdin_filename.value_or(stdin_name) : path;
}

std::string reason(int error)
{
    return std::generic_category().message(error);
}

void fail(FileReport &report, const std::string &name, const std::string &why)
{
    report.status = 2;
    report.messages += "sqlindent: " + name + ": " + why + "\n";
}

// An Output that remembers whether it failed, so that a failure of standard
// output is told apart from one of the file or of a temporary file.
class WatchedOutput final : public Output {
public:
    explicit WatchedOutput(Output &inner) : inner_(inner) {}
    using Output::write;
    bool write(const char *data, std::size_t size) override
    {
        if (inner_.write(data, size)) {
            return true;
        }
        error_ = errno;
        return false;
    }
    int error() const { return error_; }

private:
    Output &inner_;
    int error_ = 0;
};

// Rewrites the file in place, creating the replacement only at the first
// line that changes, so that an unchanged file is never written.
Outcome rewrite_in_place(const Settings &settings, const std::string &target, int fd,
                         const struct stat &info, std::string &failure)
{
    Replacement replacement;
    bool started = false;
    uint64_t bytes_read = 0;
    const LineSink sink = [&](const Line &line) {
        bytes_read = line.offset + line.original.size() + line.terminator.size();
        if (!started) {
            if (!line.changed) {
                return true;
            }
            if (!may_rewrite(target, info) || !replacement.begin(target, info) ||
                !copy_prefix(fd, line.offset, replacement.output())) {
                return false;
            }
            started = true;
        }
        return replacement.output().write(line.result.data(), line.result.size()) &&
               replacement.output().write(line.terminator.data(), line.terminator.size());
    };
    Outcome outcome = reindent_lines(settings, fd_reader(fd), sink);
    if (outcome.status != Status::ok) {
        failure = describe(outcome, settings);
        return outcome;
    }
    if (started) {
        switch (replacement.commit(fd, info, bytes_read)) {
        case Replacement::Commit::done: break;
        case Replacement::Commit::failed:
            outcome.status = Status::write_failed;
            outcome.error = errno;
            failure = describe(outcome, settings);
            break;
        case Replacement::Commit::source_changed:
            // Its new content is not what was re-indented: left as it is.
            outcome.status = Status::write_failed;
            failure = "changed while being re-indented";
            break;
        }
    }
    return outcome;
}

// Whether the file open as `fd` is also standard output, with bytes still
// to read: writing its re-indented text would grow it without end (as cat
// finds, and refuses).
bool is_output(int fd, const struct stat &info)
{
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode) ||
        output.st_dev != info.st_dev || output.st_ino != info.st_ino) {
        return false;
    }
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    return position >= 0 && position < info.st_size;
}

// The walk's settings for a file: the command line's, then its .editorconfig.
bool settings_for(const std::string &path, const Options &options, Settings &settings,
                  std::string &error)
{
    settings = Settings{};
    settings.through_blank_lines = options.through_blank_lines;
    settings.lines = options.lines;
    const GivenIndentation given{options.indent, options.tab_width, options.use_tabs};
    const Indentation defaults{settings.indent, settings.tab_width, settings.use_tabs};
    Indentation found;
    const std::string where = path == "-" ? options.stdin_filename.value_or("") : path;
    if (!resolve_indentation(where, given, defaults, found, error)) {
        return false;
    }
    settings.indent = found.indent;
    settings.tab_width = found.tab_width;
    settings.use_tabs = found.use_tabs;
    return true;
}

FileReport process_file_as_is(const std::string &path, const Options &options, Output &out)
{
    FileReport report;
    const bool is_stdin = path == "-";
    const std::string name = display_name(path, options);

    // In place, a symbolic link is followed and its target rewritten.
    std::string target = path;
    if (options.mode == Mode::in_place && !resolve_path(path, target)) {
        fail(report, name, reason(errno));
        return report;
    }
    struct stat info {};
    // Only a regular file can be replaced; checked before opening, which
    // would wait for a writer on a named pipe.
    if (options.mode == Mode::in_place) {
        if (::stat(target.c_str(), &info) != 0) {
            fail(report, name, reason(errno));
            return report;
        }
        if (!S_ISREG(info.st_mode)) {
            fail(report, name, S_ISDIR(info.st_mode) ? reason(EISDIR) : "not a regular file");
            return report;
        }
    }
    const FileDescriptor file = is_stdin ? FileDescriptor() : open_for_reading(target, info);
    if (!is_stdin && !file) {
        fail(report, name, reason(errno));
        return report;
    }
    const int fd = is_stdin ? STDIN_FILENO : file.get();
    if (is_stdin && ::fstat(fd, &info) != 0) {
        fail(report, name, reason(errno));
        return report;
    }

    if (options.mode != Mode::in_place && is_output(fd, info)) {
        fail(report, name, "input file is output file");
        return report;
    }

    Settings settings;
    std::string why;
    if (!settings_for(path, options, settings, why)) {
        fail(report, name, why);
        return report;
    }

    WatchedOutput watched(out);
    Outcome outcome;
    switch (options.mode) {
    case Mode::print: {
        LineBatch batch(watched);
        outcome = reindent_lines(settings, fd_reader(fd), [&batch](const Line &line) {
            return batch.add(line.result, line.terminator);
        });
        // What came before a read error or a line too long is written all
        // the same, as far as it goes.
        if (outcome.status != Status::write_failed && !batch.flush()) {
            outcome.status = Status::write_failed;
            outcome.error = errno;
        }
        break;
    }
    case Mode::check:
        outcome = reindent_lines(settings, fd_reader(fd), {});
        if (outcome.status == Status::ok && outcome.changed > 0) {
            (void)watched.write(name + "\n");
        }
        break;
    case Mode::diff: {
        // A pipe's time says nothing of the text: the time of reading does.
        timespec original_time = info.st_mtim;
        if (!S_ISREG(info.st_mode)) {
            (void)clock_gettime(CLOCK_REALTIME, &original_time);
        }
        UnifiedDiff diff(name, original_time, watched);
        outcome = reindent_lines(settings, fd_reader(fd),
                                 [&diff](const Line &line) { return diff.add(line); });
        if (outcome.status == Status::ok && !diff.finish()) {
            outcome.status = Status::write_failed;
            outcome.error = errno;
        }
        // A write that failed but not on standard output: the diff's spool.
        if (outcome.status == Status::write_failed && watched.error() == 0) {
            fail(report, name, spool_failure(outcome.error));
            return report;
        }
        break;
    }
    case Mode::in_place:
        outcome = rewrite_in_place(settings, target, fd, info, why);
        if (outcome.status != Status::ok) {
            fail(report, name, why);
        }
        return report;
    }

    if (watched.error() != 0) {
        report.output_error = watched.error();
        report.status = 2;
    } else if (outcome.status != Status::ok) {
        fail(report, name, describe(outcome, settings));
    } else if (outcome.changed > 0 && (options.mode == Mode::check || options.mode == Mode::diff)) {
        report.status = 1;
    }
    return report;
}

// A file that needs more memory than there is fails alone: its temporary
// file is gone with the unwinding, and the other files go on.
FileReport process_file(const std::string &path, const Options &options, Output &out)
{
    try {
        return process_file_as_is(path, options, out);
    } catch (const std::bad_alloc &) {
        FileReport report;
        fail(report, display_name(path, options), reason(ENOMEM));
        return report;
    }
}

// Writes a file's messages to standard error, after what standard output
// holds so far, so that the two streams keep the order of the files.
bool emit_messages(const FileReport &report, FdOutput &standard_output)
{
    if (report.messages.empty()) {
        return true;
    }
    const bool flushed = standard_output.flush();
    const int saved = errno;
    (void)write_all(STDERR_FILENO, report.messages.data(), report.messages.size());
    errno = saved;
    return flushed;
}

void report_stdout_failure(int error)
{
    const std::string message = std::string("sqlindent: ") + stdout_name + ": " + reason(error) + "\n";
    (void)write_all(STDERR_FILENO, message.data(), message.size());
}

// The files one after the other, streaming straight to standard output.
int run_in_turn(const Options &options, FdOutput &standard_output, bool &stdout_failed)
{
    int status = 0;
    for (const std::string &file : options.files) {
        FileReport report = process_file(file, options, standard_output);
        status = std::max(status, report.status);
        if (report.output_error != 0 || !emit_messages(report, standard_output)) {
            report_stdout_failure(report.output_error != 0 ? report.output_error : errno);
            stdout_failed = true;
            return 2;
        }
    }
    return status;
}

// The files on `jobs` threads.  Each file's standard output is spooled and
// replayed in the order of the files; at most a window of files ahead of the
// one being replayed is taken up, which bounds what is held.
int run_in_parallel(const Options &options, unsigned jobs, FdOutput &standard_output,
                    bool &stdout_failed)
{
    struct Slot {
        Spool output;
        FileReport report;
        bool done = false;
    };
    const std::size_t count = options.files.size();
    const std::size_t window = 2 * static_cast<std::size_t>(jobs);
    std::vector<std::unique_ptr<Slot>> slots(count);
    for (auto &slot : slots) {
        slot = std::make_unique<Slot>();
    }

    std::mutex state;
    std::condition_variable progress;
    std::size_t next = 0;    // the next file to take up
    std::size_t emitted = 0; // files replayed so far
    bool stop = false;

    const auto worker = [&]() {
        for (;;) {
            std::size_t k = 0;
            Slot *slot = nullptr;
            {
                std::unique_lock<std::mutex> guard(state);
                progress.wait(guard, [&] { return stop || next >= count || next < emitted + window; });
                if (stop || next >= count) {
                    return;
                }
                k = next++;
                slot = slots[k].get();
            }
            FileReport report = process_file(options.files[k], options, slot->output);
            {
                const std::lock_guard<std::mutex> guard(state);
                slot->report = std::move(report);
                slot->done = true;
            }
            progress.notify_all();
        }
    };

    std::vector<std::thread> threads;
    try {
        for (unsigned t = 0; t < jobs; ++t) {
            threads.emplace_back(worker);
        }
    } catch (const std::system_error &) {
        // Fewer threads than asked for; those there are do the work.
    }
    if (threads.empty()) {
        return run_in_turn(options, standard_output, stdout_failed);
    }

    int status = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Slot *slot = slots[k].get();
        {
            std::unique_lock<std::mutex> guard(state);
            progress.wait(guard, [&] { return slot->done; });
        }
        FileReport &report = slot->report;
        bool out_failed = false;
        if (report.output_error != 0) {
            // Only the spool can have failed here: a temporary file.  What it
            // holds may be cut short or repeat a piece written in part, so it
            // is dropped rather than replayed.
            fail(report, display_name(options.files[k], options),
                 spool_failure(report.output_error));
            report.output_error = 0;
        } else if (!slot->output.drain_to(standard_output, out_failed) && !out_failed) {
            fail(report, display_name(options.files[k], options), spool_failure(errno));
        }
        status = std::max(status, report.status);
        if (out_failed || !emit_messages(report, standard_output)) {
            report_stdout_failure(errno);
            stdout_failed = true;
            status = 2;
            const std::lock_guard<std::mutex> guard(state);
            stop = true;
            break;
        }
        slots[k].reset();
        {
            const std::lock_guard<std::mutex> guard(state);
            emitted = k + 1;
        }
        progress.notify_all();
    }
    progress.notify_all();
    for (std::thread &thread : threads) {
        thread.join();
    }
    return status;
}

} // namespace

int run(const Options &options)
{
    // In place, no temporary file outlives an interruption.
    std::optional<SignalCleanup> cleanup;
    if (options.mode == Mode::in_place) {
        cleanup.emplace();
    }
    FdOutput standard_output(STDOUT_FILENO);

    unsigned jobs = options.jobs;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, options.files.size()));

    bool stdout_failed = false;
    int status = jobs <= 1 ? run_in_turn(options, standard_output, stdout_failed)
                           : run_in_parallel(options, jobs, standard_output, stdout_failed);
    if (!stdout_failed && !standard_output.flush()) {
        report_stdout_failure(errno);
        status = 2;
    }
    return status;
}

} // namespace sqlindent
