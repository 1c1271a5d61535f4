#include "modes.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include "diff.h"
#include "files.h"
#include <reindent/file_walk.h>
#include <reindent/settings.h>

namespace sqlindent {
namespace {

using reindent::Chunk;
using reindent::FileSink;
using reindent::FileWalk;
using reindent::Line;
using reindent::Outcome;
using reindent::Settings;
using reindent::Status;
using reindent::platform::File;
using reindent::platform::FileInfo;
using reindent::platform::FileKind;
namespace platform = reindent::platform;

// An OutputStream that remembers whether it failed, so that a failure of
// standard output is told apart from one of the file or of a temporary file.
class WatchedOutput final : public OutputStream {
public:
    explicit WatchedOutput(OutputStream &inner) : inner_(inner) {}
    using OutputStream::write;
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
    OutputStream &inner_;
    int error_ = 0;
};

// A file open to be re-indented.
struct InputFile {
    std::string target; // in place: what is rewritten, symbolic links resolved
    File file;          // what is read: the file, or standard input
    FileInfo info;
};

// Writes the re-indented file to `out`.  What came before a read error or a
// line too long is written all the same, as far as it goes.
Outcome print_file(const Settings &settings, InputFile &input, const FileWalk &walk,
                   OutputStream &out)
{
    FileSink sink;
    sink.chunk = [&out](const Chunk &chunk) {
        return out.write(chunk.output.data(), chunk.output.size());
    };
    return reindent::reindent_file(settings, input.file, walk, sink);
}

// Names the file, shown as `name`, on `out` if it would change.
Outcome check_file(const Settings &settings, InputFile &input, const FileWalk &walk,
                   const std::string &name, OutputStream &out)
{
    const Outcome outcome = reindent::reindent_file(settings, input.file, walk, {});
    if (outcome.status == Status::ok && outcome.changed > 0) {
        (void)out.write(name + "\n");
    }
    return outcome;
}

// Writes a unified diff of what would change to `out`.
Outcome diff_file(const Settings &settings, InputFile &input, const FileWalk &walk,
                  const std::string &name, OutputStream &out)
{
    // A pipe's time says nothing of the text: the time of reading does.
    int64_t original_time = input.info.modified_ns;
    if (input.info.kind != FileKind::regular) {
        original_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    }
    UnifiedDiff diff(name, original_time, out);
    FileSink sink;
    sink.line = [&diff](const Line &line) { return reindent::next_unless_failed(diff.add(line)); };
    Outcome outcome = reindent::reindent_file(settings, input.file, walk, sink);
    if (outcome.status == Status::ok && !diff.finish()) {
        outcome.status = Status::write_failed;
        outcome.error = errno;
    }
    return outcome;
}

// Puts the replacement, written whole, in the place of the file read to
// `bytes_read`.  On failure, the outcome says so and `failure` why.
void commit_replacement(Replacement &replacement, const InputFile &input, uint64_t bytes_read,
                        const Settings &settings, Outcome &outcome, std::string &failure)
{
    const Replacement::Commit commit = replacement.commit(input.file, input.info, bytes_read);
    if (commit == Replacement::Commit::done) {
        return;
    }
    outcome.status = Status::write_failed;
    outcome.error = errno;
    switch (commit) {
    case Replacement::Commit::done: break;
    case Replacement::Commit::failed: failure = reindent::describe(outcome, settings); break;
    case Replacement::Commit::partly_written:
        failure = reindent::describe(outcome, settings) + "; it is rewritten in part, and " +
                  replacement.kept() + " holds its new content whole";
        break;
    case Replacement::Commit::source_changed:
        // Its new content is not what was re-indented: left as it is.
        outcome.error = 0;
        failure = "changed while being re-indented";
        break;
    }
}

// Rewrites the file in place, creating the replacement only at the first
// chunk that changes, so that an unchanged file is never written.  On
// failure `failure` says why.
Outcome rewrite_in_place(const Settings &settings, InputFile &input, const FileWalk &walk,
                         std::string &failure)
{
    Replacement replacement;
    bool started = false;
    uint64_t bytes_read = 0;
    FileSink sink;
    sink.chunk = [&](const Chunk &chunk) {
        bytes_read = chunk.offset + chunk.input.size();
        // Begun at the first change, with the unchanged bytes before it copied.
        if (!started && chunk.changed > 0) {
            started = may_rewrite(input.target, input.info) &&
                      replacement.begin(input.target, input.file) &&
                      copy_prefix(input.file, chunk.offset, replacement.output());
            if (!started) {
                return false;
            }
        }
        return !started || replacement.output().write(chunk.output.data(), chunk.output.size());
    };
    Outcome outcome = reindent::reindent_file(settings, input.file, walk, sink);
    if (outcome.status != Status::ok) {
        failure = reindent::describe(outcome, settings);
    } else if (started) {
        commit_replacement(replacement, input, bytes_read, settings, outcome, failure);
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

// process_file without its guard against running out of memory.
FileReport reindent_one_file(const std::string &path, const Options &options, OutputStream &out,
                             unsigned workers)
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
    const FileWalk walk{workers, options.block_size};
    if (options.mode == Mode::in_place) {
        if (rewrite_in_place(settings, input, walk, why).status != Status::ok) {
            fail(report, name, why);
        }
        return report;
    }

    WatchedOutput watched(out);
    Outcome outcome;
    switch (options.mode) {
    case Mode::print: outcome = print_file(settings, input, walk, watched); break;
    case Mode::check: outcome = check_file(settings, input, walk, name, watched); break;
    case Mode::diff: outcome = diff_file(settings, input, walk, name, watched); break;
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

} // namespace

FileReport process_file(const std::string &path, const Options &options, OutputStream &out,
                        unsigned workers)
{
    try {
        return reindent_one_file(path, options, out, workers);
    } catch (const std::bad_alloc &) {
        FileReport report;
        fail(report, display_name(path, options), reason(ENOMEM));
        return report;
    }
}

} // namespace sqlindent
