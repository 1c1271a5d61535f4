#include "run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "diff.h"
#include "files.h"
#include "output.h"
#include <reindent/pieces.h>
#include <reindent/pool.h>
#include <reindent/settings.h>
#include <reindent/walk.h>

namespace sqlindent {
namespace {

using reindent::Line;
using reindent::LineSink;
using reindent::Outcome;
using reindent::Piece;
using reindent::PieceSink;
using reindent::Settings;
using reindent::Status;
using reindent::platform::File;
using reindent::platform::FileInfo;
using reindent::platform::FileKind;
namespace platform = reindent::platform;

constexpr const char *stdin_name = "<stdin>";
constexpr const char *stdout_name = "<stdout>";

// What came of one file.
struct FileReport {
    int status = 0;       // 0, 1 or 2, as the exit status
    std::string messages; // for standard error
    int output_error = 0; // errno of a failure of the file's standard output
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

// Walks the file in pieces on up to `threads` workers, no more than it has
// blocks, from where its position stands.  A regular file of more than a
// block is read by the workers at the offsets of their pieces, and its
// position is left where reading in order would leave it; anything else (a
// pipe, a file whose size says nothing, such as those of /proc) is read in
// order.
Outcome walk_file(const Settings &settings, File &file, unsigned threads, const PieceSink &sink,
                  const LineSink &line_sink)
{
    std::error_code error;
    FileInfo info;
    uint64_t start = 0;
    if (threads > 1 && platform::position(file, start, error) &&
        platform::file_info(file, info, error) && info.kind == FileKind::regular &&
        info.size > start && info.size - start > reindent::block_size()) {
        // Standard input, say, is read at offsets through a file of its own.
        File again;
        if (!file.reads_at_offsets()) {
            again = platform::reopen_for_offsets(file, error);
        }
        const File &at_offsets = file.reads_at_offsets() ? file : again;
        if (at_offsets) {
            const uint64_t base = start;
            const uint64_t size = info.size - base;
            threads = static_cast<unsigned>(
                std::min<uint64_t>(threads, size / reindent::block_size() + 1));
            // How far the pieces have read: where reading in order would stop.
            std::atomic<uint64_t> reached{base};
            const reindent::ReaderAt reader_at = [&at_offsets, base,
                                                  &reached](char *buffer, std::size_t capacity,
                                                            uint64_t offset) -> std::ptrdiff_t {
                std::error_code failure;
                const std::ptrdiff_t got =
                    platform::read_at(at_offsets, buffer, capacity, base + offset, failure);
                if (got < 0) {
                    failed_with(failure);
                } else if (got > 0) {
                    const uint64_t end = base + offset + static_cast<uint64_t>(got);
                    uint64_t seen = reached.load(std::memory_order_relaxed);
                    while (seen < end && !reached.compare_exchange_weak(seen, end)) {
                    }
                }
                return got;
            };
            const Outcome outcome = reindent::reindent_in_pieces(
                settings, file_reader(file), reader_at, size, threads, sink, line_sink);
            // (Nothing read at offsets: the walk read in order itself.)
            if (reached.load() != base) {
                const int saved = errno;
                std::error_code ignored;
                (void)platform::seek(file, reached.load(), ignored);
                errno = saved;
            }
            return outcome;
        }
    }
    return reindent::reindent_in_pieces(settings, file_reader(file), threads, sink, line_sink);
}

// Rewrites the file in place, creating the replacement only at the first
// piece that changes, so that an unchanged file is never written.
Outcome rewrite_in_place(const Settings &settings, const std::string &target, File &file,
                         const FileInfo &info, unsigned threads, std::string &failure)
{
    Replacement replacement;
    bool started = false;
    uint64_t bytes_read = 0;
    // Whether the replacement is under way once text at `offset` changes:
    // begun then, with the unchanged bytes before it copied.
    const auto under_way = [&](uint64_t offset, bool changed) {
        if (!started && changed) {
            started = may_rewrite(target, info) && replacement.begin(target, file) &&
                      copy_prefix(file, offset, replacement.output());
            return started;
        }
        return true;
    };
    const PieceSink sink = [&](const Piece &piece) {
        if (!piece.input.empty()) {
            bytes_read = piece.offset + piece.input.size();
        }
        return under_way(piece.offset, piece.changed > 0) &&
               (!started || replacement.output().write(piece.output.data(), piece.output.size()));
    };
    const LineSink line_sink = [&](const Line &line) {
        bytes_read = line.offset + line.original.size() + line.terminator.size();
        return reindent::next_unless_failed(
            under_way(line.offset, line.changed) &&
            (!started ||
             (replacement.output().write(line.result.data(), line.result.size()) &&
              replacement.output().write(line.terminator.data(), line.terminator.size()))));
    };
    Outcome outcome = walk_file(settings, file, threads, sink, line_sink);
    if (outcome.status != Status::ok) {
        failure = reindent::describe(outcome, settings);
        return outcome;
    }
    if (started) {
        switch (replacement.commit(file, info, bytes_read)) {
        case Replacement::Commit::done: break;
        case Replacement::Commit::failed:
            outcome.status = Status::write_failed;
            outcome.error = errno;
            failure = reindent::describe(outcome, settings);
            break;
        case Replacement::Commit::partly_written:
            outcome.status = Status::write_failed;
            outcome.error = errno;
            failure = reindent::describe(outcome, settings) + "; it is rewritten in part, and " +
                      replacement.kept() + " holds its new content whole";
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

// Whether the file open as `file` is also standard output, with bytes still
// to read: writing its re-indented text would grow it without end (as cat
// finds, and refuses).
bool is_output(const File &file, const FileInfo &info)
{
    std::error_code error;
    FileInfo output;
    if (!platform::file_info(platform::standard_output(), output, error) ||
        output.kind != FileKind::regular || info.kind != FileKind::regular ||
        output.id != info.id) {
        return false;
    }
    uint64_t position = 0;
    return platform::position(file, position, error) && position < info.size;
}

// What this run has learnt of the folders above its files.
reindent::FolderMemory &folders()
{
    static reindent::FolderMemory memory;
    return memory;
}

// The walk's settings for a file: the command line's, then its .editorconfig.
bool settings_for(const std::string &path, const Options &options, Settings &settings,
                  std::string &error)
{
    settings = Settings{};
    settings.lines = options.lines;
    const std::string where = path == "-" ? options.stdin_filename.value_or("") : path;
    return reindent::resolve_indentation(where, options.given, {}, settings, error, &folders());
}

// A file open to be re-indented.
struct InputFile {
    std::string target; // in place: what is rewritten, symbolic links resolved
    File file;          // what is read: the file, or standard input
    FileInfo info;
};

// Opens the file of `path` (standard input for "-") for the mode of the
// command line.  False with the reason in `why`.
bool open_input(const std::string &path, const Options &options, InputFile &input, std::string &why)
{
    const bool is_stdin = path == "-";
    // In place, a symbolic link is followed and its target rewritten.
    input.target = path;
    if (options.mode == Mode::in_place && !resolve_path(path, input.target)) {
        why = reason(errno);
        return false;
    }
    std::error_code error;
    // Only a regular file can be replaced; checked before opening, which
    // would wait for a writer on a named pipe.
    if (options.mode == Mode::in_place) {
        if (!platform::path_info(input.target, input.info, error)) {
            why = reason(platform::errno_value(error));
            return false;
        }
        if (input.info.kind != FileKind::regular) {
            why = input.info.kind == FileKind::directory ? reason(EISDIR) : "not a regular file";
            return false;
        }
    }
    if (is_stdin) {
        input.file = platform::standard_input();
        if (!platform::file_info(input.file, input.info, error)) {
            why = reason(platform::errno_value(error));
            return false;
        }
    } else {
        input.file = open_for_reading(input.target, input.info);
        if (!input.file) {
            why = reason(errno);
            return false;
        }
    }
    if (options.mode != Mode::in_place && is_output(input.file, input.info)) {
        why = "input file is output file";
        return false;
    }
    return true;
}

// Writes the re-indented file to `out`.  What came before a read error or a
// line too long is written all the same, as far as it goes.
Outcome print_file(const Settings &settings, InputFile &input, unsigned threads, Output &out)
{
    return walk_file(
        settings, input.file, threads,
        [&out](const Piece &piece) { return out.write(piece.output.data(), piece.output.size()); },
        [&out](const Line &line) {
            return reindent::next_unless_failed(
                out.write(line.result.data(), line.result.size()) &&
                out.write(line.terminator.data(), line.terminator.size()));
        });
}

// Names the file, shown as `name`, on `out` if it would change.
Outcome check_file(const Settings &settings, InputFile &input, unsigned threads,
                   const std::string &name, Output &out)
{
    const Outcome outcome = walk_file(settings, input.file, threads, {}, {});
    if (outcome.status == Status::ok && outcome.changed > 0) {
        (void)out.write(name + "\n");
    }
    return outcome;
}

// Writes a unified diff of what would change to `out`.
Outcome diff_file(const Settings &settings, InputFile &input, unsigned threads,
                  const std::string &name, Output &out)
{
    // A pipe's time says nothing of the text: the time of reading does.
    int64_t original_time = input.info.modified_ns;
    if (input.info.kind != FileKind::regular) {
        original_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    }
    UnifiedDiff diff(name, original_time, out);
    const LineSink add = [&diff](const Line &line) {
        return reindent::next_unless_failed(diff.add(line));
    };
    Outcome outcome = walk_file(
        settings, input.file, threads,
        [&add](const Piece &piece) {
            return reindent::replay_lines(piece, add) == reindent::SinkAnswer::next;
        },
        add);
    if (outcome.status == Status::ok && !diff.finish()) {
        outcome.status = Status::write_failed;
        outcome.error = errno;
    }
    return outcome;
}

// Processes one file, in pieces on up to `threads` workers.
FileReport process_file_as_is(const std::string &path, const Options &options, Output &out,
                              unsigned threads)
{
    FileReport report;
    const std::string name = display_name(path, options);
    InputFile input;
    Settings settings;
    std::string why;
    if (!open_input(path, options, input, why) || !settings_for(path, options, settings, why)) {
        fail(report, name, why);
        return report;
    }
    if (options.mode == Mode::in_place) {
        if (rewrite_in_place(settings, input.target, input.file, input.info, threads, why).status !=
            Status::ok) {
            fail(report, name, why);
        }
        return report;
    }

    WatchedOutput watched(out);
    Outcome outcome;
    switch (options.mode) {
    case Mode::print: outcome = print_file(settings, input, threads, watched); break;
    case Mode::check: outcome = check_file(settings, input, threads, name, watched); break;
    case Mode::diff: outcome = diff_file(settings, input, threads, name, watched); break;
    case Mode::in_place: break;
    }
    if (watched.error() != 0) {
        report.output_error = watched.error();
        report.status = 2;
    } else if (options.mode == Mode::diff && outcome.status == Status::write_failed) {
        // A write that failed but not on standard output: the diff's spool.
        fail(report, name, spool_failure(outcome.error));
    } else if (outcome.status != Status::ok) {
        fail(report, name, reindent::describe(outcome, settings));
    } else if (outcome.changed > 0 && (options.mode == Mode::check || options.mode == Mode::diff)) {
        report.status = 1;
    }
    return report;
}

// A file that needs more memory than there is fails alone: its temporary
// file is gone with the unwinding, and the other files go on.
FileReport process_file(const std::string &path, const Options &options, Output &out,
                        unsigned threads = 1)
{
    try {
        return process_file_as_is(path, options, out, threads);
    } catch (const std::bad_alloc &) {
        FileReport report;
        fail(report, display_name(path, options), reason(ENOMEM));
        return report;
    }
}

// Writes a file's messages to standard error, after what standard output
// holds so far, so that the two streams keep the order of the files.
// Writes `text` to standard error, as far as it goes.
void to_standard_error(const std::string &text)
{
    File error_stream = platform::standard_error();
    std::error_code ignored;
    (void)platform::write_all(error_stream, text.data(), text.size(), ignored);
}

bool emit_messages(const FileReport &report, FileOutput &standard_output)
{
    if (report.messages.empty()) {
        return true;
    }
    const bool flushed = standard_output.flush();
    const int saved = errno;
    to_standard_error(report.messages);
    errno = saved;
    return flushed;
}

void report_stdout_failure(int error)
{
    const std::string message =
        std::string("sqlindent: ") + stdout_name + ": " + reason(error) + "\n";
    to_standard_error(message);
}

// The files one after the other, streaming straight to standard output, each
// in pieces on up to `threads` workers.
int run_in_turn(const Options &options, FileOutput &standard_output, bool &stdout_failed,
                unsigned threads = 1)
{
    int status = 0;
    for (const std::string &file : options.files) {
        FileReport report = process_file(file, options, standard_output, threads);
        status = std::max(status, report.status);
        if (report.output_error != 0 || !emit_messages(report, standard_output)) {
            report_stdout_failure(report.output_error != 0 ? report.output_error : errno);
            stdout_failed = true;
            return 2;
        }
    }
    return status;
}

// A file's share of the spools' memory ahead of the head: the output of a
// file of a hundred KB or so, re-indented.
constexpr std::size_t spool_share = 160 * 1024;

// A run of files that one worker re-indents one after the other, so that
// many small files cost the pool little.  Until the batch is at the head of
// the output order, each file's output is spooled and kept with its report;
// from then on the worker writes straight to standard output and each file's
// messages go out as soon as the file is done.
class Batch {
public:
    // `spools`: the budget of the spools of every batch (Spool's total).
    Batch(std::size_t size, FileOutput &out, SpoolBudget &spools) : out_(out)
    {
        for (std::size_t i = 0; i < size; ++i) {
            parts_.emplace_back(*this, spools);
        }
    }

    std::size_t size() const { return parts_.size(); }
    Output &output(std::size_t i) { return parts_[i]; }

    // On the worker: file i, shown as `name`, is done.
    void finish(std::size_t i, std::string name, FileReport report)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        parts_[i].name = std::move(name);
        parts_[i].report = std::move(report);
        parts_[i].done = true;
        if (through_) {
            settle(parts_[i]);
        }
    }

    // On the pool's thread, once the batch is at the head: replays what is
    // spooled, files done with their messages, and lets the rest through.
    void at_head()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (Part &part : parts_) {
            if (!part.broken && out_error_ == 0) {
                bool out_failed = false;
                if (!part.spool.drain_to(out_, out_failed)) {
                    (out_failed ? out_error_ : part.spool_error) = errno;
                    part.broken = !out_failed;
                }
            }
            if (!part.done) {
                break;
            }
            settle(part);
        }
        through_ = true;
        turn_.notify_all();
    }

    // Once every file is done and at_head() was called.
    int status() const { return status_; }
    int out_error() const { return out_error_; }

private:
    struct Part final : Output {
        Part(Batch &whole, SpoolBudget &spools)
            : batch(&whole), spool(1 << 20, SpoolBudget::shared(), &spools, spool_share)
        {
        }
        using Output::write;
        bool write(const char *data, std::size_t size) override
        {
            std::unique_lock<std::mutex> guard(batch->lock_);
            return batch->write(*this, data, size, guard);
        }

        Batch *batch = nullptr;
        std::string name;
        Spool spool;
        FileReport report;
        bool done = false;
        bool broken = false; // the spool failed: what it holds is dropped
        int spool_error = 0; // errno of that failure, if it came on reading it back
    };

    bool write(Part &part, const char *data, std::size_t size, std::unique_lock<std::mutex> &guard)
    {
        if (!through_ && !part.broken && out_error_ == 0) {
            if (part.spool.write(data, size)) {
                return true;
            }
            // No temporary file to spill to (a temporary folder that cannot
            // be written, say), or one that filled up: the file waits for
            // its turn, its spool replayed, then goes straight to the
            // output, as it would on one worker.
            turn_.wait(guard, [this] { return through_; });
        }
        if (part.broken || out_error_ != 0) {
            errno = part.broken ? (part.spool_error != 0 ? part.spool_error : EIO) : out_error_;
            return false;
        }
        if (!out_.write(data, size)) {
            out_error_ = errno;
            return false;
        }
        return true;
    }

    // A file done, everything before it written: its messages and status.
    void settle(Part &part)
    {
        FileReport &report = part.report;
        if (out_error_ != 0) {
            status_ = 2;
            return;
        }
        if (part.broken) {
            // Only the spool can have failed: a temporary file.
            const int error = part.spool_error != 0 ? part.spool_error : report.output_error;
            fail(report, part.name, spool_failure(error));
        }
        status_ = std::max(status_, report.status);
        if (!emit_messages(report, out_)) {
            out_error_ = errno;
        }
    }

    std::mutex lock_;
    std::condition_variable turn_; // a file that cannot spool waits for through_
    std::deque<Part> parts_;       // in place: a Part does not move
    FileOutput &out_;
    bool through_ = false;
    int out_error_ = 0;
    int status_ = 0;
};

// The files on `jobs` threads, standard output and messages in the order of
// the files.  The batch at the head of that order writes straight to
// standard output; the few taken up ahead of it spool theirs until their
// turn.
int run_in_parallel(const Options &options, unsigned jobs, FileOutput &standard_output,
                    bool &stdout_failed)
{
    // A batch ends at this many bytes of input, or files; batches are made
    // only when there are files enough to give every worker several.
    constexpr uint64_t batch_bytes = 64 * 1024;
    const std::size_t batch_files =
        std::clamp<std::size_t>(options.files.size() / (8 * std::size_t{jobs}), 1, 64);
    struct Slot {
        std::size_t first;
        std::unique_ptr<Batch> batch;
    };
    // Files are done about as fast as the one at the head: a few batches
    // more than the workers keep them all busy.
    const std::size_t count = options.files.size();
    const std::size_t window = 2 * std::size_t{jobs};
    // The batches ahead of the head spool their output, in memory up to a
    // share for each batch of the window, so that a folder of files of
    // ordinary size needs no temporary file; a larger file's spool only
    // within the shared budget as well, as any spool, so that many large
    // files take little more memory than that.  The memory is taken only as
    // the spools fill.  (Made before the slots, whose spools give back to
    // it as they go.)
    SpoolBudget spools(std::max<std::size_t>(window * spool_share, 3 << 20));
    std::vector<Slot> slots(window);

    std::size_t next = 0; // the first file not yet in a batch
    int status = 0;
    reindent::OrderedJobs batches;
    batches.take = [&](std::size_t k) {
        if (next >= count) {
            return false;
        }
        const std::size_t first = next;
        uint64_t bytes = 0;
        while (next < count && next - first < batch_files && bytes < batch_bytes) {
            FileInfo info;
            std::error_code error;
            // Standard input may be long; a file that cannot be read is soon done.
            bytes += options.files[next] == "-"                              ? batch_bytes
                     : platform::path_info(options.files[next], info, error) ? info.size
                                                                             : 0;
            ++next;
        }
        slots[k % window] =
            Slot{first, std::make_unique<Batch>(next - first, standard_output, spools)};
        return true;
    };
    batches.work = [&](std::size_t k) {
        const Slot &slot = slots[k % window];
        for (std::size_t i = 0; i < slot.batch->size(); ++i) {
            const std::string &path = options.files[slot.first + i];
            slot.batch->finish(i, display_name(path, options),
                               process_file(path, options, slot.batch->output(i)));
        }
    };
    batches.at_head = [&](std::size_t k) { slots[k % window].batch->at_head(); };
    batches.deliver = [&](std::size_t k) {
        Batch &batch = *slots[k % window].batch;
        status = std::max(status, batch.status());
        if (batch.out_error() != 0) {
            report_stdout_failure(batch.out_error());
            stdout_failed = true;
            status = 2;
            return false;
        }
        slots[k % window].batch.reset();
        return true;
    };
    (void)reindent::run_ordered(jobs, window, batches);
    return status;
}

// The files of the command line, but in place each file (device and inode)
// only where it is first named: under other names (a link, another spelling
// of its path) it is already re-indented, and rewriting it again at once
// would find it changed under the rewrite.
std::vector<std::string> distinct_files(const Options &options)
{
    if (options.mode != Mode::in_place) {
        return options.files;
    }
    std::vector<std::string> files;
    std::set<platform::FileId> seen;
    for (const std::string &file : options.files) {
        FileInfo info;
        std::error_code error;
        // One that cannot be looked at fails on its own, as it would alone.
        if (file == "-" || !platform::path_info(file, info, error) || seen.insert(info.id).second) {
            files.push_back(file);
        }
    }
    return files;
}

} // namespace

int run(const Options &given)
{
    Options options = given;
    options.files = distinct_files(given);
    // In place, no temporary file outlives an interruption.
    std::optional<InterruptCleanup> cleanup;
    if (options.mode == Mode::in_place) {
        cleanup.emplace();
    }
    File standard_output_file = platform::standard_output();
    FileOutput standard_output(standard_output_file);

    // More workers than processors or than files would only wait on one
    // another.
    const unsigned cores = reindent::usable_cores();
    const unsigned jobs =
        platform::workers_that_fit(options.jobs == 0 ? cores : std::min(options.jobs, cores));

    bool stdout_failed = false;
    int status = 0;
    if (options.files.size() == 1) {
        // One file: its pieces on every worker.
        status = run_in_turn(options, standard_output, stdout_failed, jobs);
    } else if (jobs <= 1) {
        status = run_in_turn(options, standard_output, stdout_failed);
    } else {
        status = run_in_parallel(
            options, static_cast<unsigned>(std::min<std::size_t>(jobs, options.files.size())),
            standard_output, stdout_failed);
    }
    if (!stdout_failed && !standard_output.flush()) {
        report_stdout_failure(errno);
        status = 2;
    }
    return status;
}

} // namespace sqlindent
