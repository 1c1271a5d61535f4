// What the tools take from the operating system, behind plain functions:
// files (opening, identity and times, reads at offsets, writing, atomic
// replacement, temporary and spool files, real paths), errors, the number of
// usable processors, interruption, the standard streams and the command
// line.  One source file per platform implements them (platform_posix.cpp,
// platform_win32.cpp); this header includes no platform header.
//
// Paths and texts are UTF-8 everywhere; on Windows they go to the
// wide-character calls.  A failure answers false (or an empty File, or -1)
// and sets `error`: an errno value in std::generic_category() on POSIX, a
// system error code in std::system_category() on Windows.  Either compares
// equal to the portable std::errc conditions, e.g.
// `error == std::errc::no_such_file_or_directory`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace reindent::platform {

// The text of an error, for messages ("No such file or directory").
std::string error_text(const std::error_code &error);

// The errno value of the portable condition an error compares equal to
// (ENOENT for ERROR_FILE_NOT_FOUND, say), for code that reports errors as
// errno values; EIO for one that has no such condition.
int errno_value(const std::error_code &error);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// An open file: a descriptor on POSIX, a HANDLE on Windows.  Closed when
// dropped, unless it only borrows a standard stream.  Move-only.
class File {
public:
    File() = default;
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    explicit operator bool() const { return handle_ != -1; }
    // Closes the file; false with `error` set when closing reported a
    // failure (a write lost on a network file system, say).  The file is
    // closed either way.
    bool close(std::error_code &error);
    // Whether read_at may be used on this file (see open_for_reading).
    bool reads_at_offsets() const { return at_offsets_; }

    // The descriptor or HANDLE, for the platform's source file only.
    std::intptr_t native() const { return handle_; }
    static File adopt(std::intptr_t handle, bool owned, bool at_offsets);

private:
    void reset();

    std::intptr_t handle_ = -1;
    bool owned_ = false;
    bool at_offsets_ = false;
    // Where the next read or write goes, kept here for a file opened for
    // reads at offsets on Windows, whose handle then has no file pointer.
    std::uint64_t position_ = 0;
    friend struct FileAccess;
};

enum class FileKind {
    regular,
    directory,
    other, // pipe, terminal or console, device, socket
};

// Identifies a file on this machine: two open files, or a file and a path,
// are the same file exactly when their ids are equal.  POSIX: the device
// and the inode number (a pipe has them too); Windows: the volume serial
// number and the 128-bit file id (GetFileInformationByHandleEx, FileIdInfo),
// all zero for what is not a file on a volume (a pipe, a console).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file[2] = {0, 0};
    friend bool operator==(const FileId &, const FileId &) = default;
    // An order of no meaning, for sets of ids.
    friend auto operator<=>(const FileId &, const FileId &) = default;
};

struct FileInfo {
    FileId id;
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    // Last change of the content, and last change of the content or the
    // attributes, in nanoseconds since 1970-01-01 UTC, as finely as the
    // file system keeps them (POSIX st_mtim and st_ctim; Windows
    // LastWriteTime and ChangeTime, in steps of 100 ns).
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    // POSIX: no write permission bit at all; Windows: the read-only
    // attribute.  Either way a file the user has marked not to be written.
    bool read_only = false;
    // How many names (hard links) the file has; 1 where that is not told.
    std::uint64_t links = 1;
};

// Opens an existing file for reading, both in order (read) and at offsets
// (read_at), from any number of threads at once for read_at.  Others may go
// on reading, writing, renaming and deleting it meanwhile (Windows:
// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).  A folder is
// refused with std::errc::is_a_directory.  Opening a named pipe or a device
// may wait for the other side, as on POSIX open(2).
File open_for_reading(const std::string &path, std::error_code &error);

// Another File on the file `file` has open, for reads at offsets that leave
// the position of `file` alone, such as standard input redirected from a
// regular file (POSIX: a duplicate descriptor, as pread moves no offset;
// Windows: ReOpenFile for overlapped reads).
File reopen_for_offsets(const File &file, std::error_code &error);

// The standard streams, borrowed: dropping them closes nothing.  Reads and
// writes through them are raw bytes, whatever the C runtime's text mode.
File standard_input();
File standard_output();
File standard_error();

// Puts the C runtime's standard input, output and error into binary mode,
// for code that still goes through them (stdio, iostreams): no CR added
// before LF on output, nor taken away on input (Windows: _setmode with
// _O_BINARY; nothing to do on POSIX).
void use_binary_standard_streams();

bool file_info(const File &file, FileInfo &info, std::error_code &error);
// Of the file that `path` names, symbolic links followed.
bool path_info(const std::string &path, FileInfo &info, std::error_code &error);

// Reads up to `size` bytes at the file's position and moves the position
// past them.  Answers the count, 0 at the end of the file (or of the pipe),
// -1 on failure.  An interrupted call is retried.
std::ptrdiff_t read(File &file, char *buffer, std::size_t size, std::error_code &error);

// Reads up to `size` bytes at `offset`, moving no position: neither the
// file's nor any other reader's.  Only on a file for which
// reads_at_offsets() holds (else std::errc::invalid_argument).  Answers as
// read does.
std::ptrdiff_t read_at(const File &file, char *buffer, std::size_t size, std::uint64_t offset,
                       std::error_code &error);

// Writes all `size` bytes at the file's position (in pieces as large as the
// platform takes), or fails.  For files opened for writing: a temporary, a
// spool, standard output or error.
bool write_all(File &file, const char *data, std::size_t size, std::error_code &error);

// The file's position (where the next read or write goes), and setting it
// from the start of the file.
bool position(const File &file, std::uint64_t &position, std::error_code &error);
bool seek(File &file, std::uint64_t position, std::error_code &error);

// Makes what was written to the file durable (fsync, FlushFileBuffers).
bool sync(File &file, std::error_code &error);

// Whether the user may write the file at `path`, as `info` describes it: a
// read-only file is refused (std::errc::permission_denied) even where the
// user could override it (the superuser; Windows' attribute); otherwise the
// system's own check of access rights (POSIX access(2); Windows opens the
// file for writing, which tests its ACL).
bool may_write(const std::string &path, const FileInfo &info, std::error_code &error);

// The absolute path of the file `path` finally names, symbolic links (and
// on Windows junctions, 8.3 names and the letter case of the names)
// resolved.  On POSIX, where that path would be longer than the system
// takes (PATH_MAX), `path` with only the links it ends in followed, as
// given (relative, say): the file it names, in the folder it names.
bool real_path(const std::string &path, std::string &resolved, std::error_code &error);

// The length from which a path is too long for the system's calls on
// paths, and for the C library's opening of the .editorconfig files
// (POSIX: PATH_MAX; Windows: the 32,767 characters of a path in its "\\?\"
// form, which this seam and that opening use for every path past MAX_PATH).
std::size_t path_limit();

// The working folder, as an absolute path.
bool working_folder(std::string &folder, std::error_code &error);

// The absolute, normal form of the path of a file, in which EditorConfig
// matches it against its sections: a relative `path` taken from `base` (an
// absolute folder; the working folder when empty), "." and ".." resolved
// lexically, no link followed.  POSIX: std::filesystem's absolute and
// lexically_normal.  Windows: GetFullPathNameW's form, with "\\?\C:\x"
// given as "C:\x" and "\\?\UNC\host\share\x" as "\\host\share\x", the
// form the programs are given paths in.
bool absolute_path(const std::string &path, const std::string &base, std::string &full,
                   std::error_code &error);

// The folders that hold the file at `full` (an absolute_path), innermost
// first, each ending in its separator, to the root of its volume: POSIX
// "/a/b/", "/a/", "/"; Windows "C:\a\", "C:\" or "\\host\share\a\",
// "\\host\share\".  Each one's .editorconfig is a candidate for the file's
// settings.
std::vector<std::string> folders_above(const std::string &full);

// Removes the file at `path`.
bool remove_file(const std::string &path, std::error_code &error);

// An entry of a folder, as list_folder gives it.
struct FolderEntry {
    // UTF-8.  On Windows a name that holds an unpaired surrogate has no
    // UTF-8 form: `exact` is false and `name` shows each such unit as
    // "\uD800", for messages only.
    std::string name;
    bool exact = true;
    // A symbolic link (Windows: also a junction).
    bool link = false;
    // What the entry is, a link followed; `other` for a link that leads
    // nowhere.
    FileKind kind = FileKind::other;
};

// The entries of the folder at `path`, "." and ".." left out, in the order
// the file system keeps them (POSIX: readdir, the kind from d_type where it
// tells, else fstatat; Windows: FindFirstFileExW).
bool list_folder(const std::string &path, std::vector<FolderEntry> &entries,
                 std::error_code &error);

// ---------------------------------------------------------------------------
// Replacing a file
// ---------------------------------------------------------------------------

// Creates a new file beside `target`, in its folder, named
// ".NAME.TAG-XXXXXX" (NAME the target's file name, cut to 200 bytes; the X
// random), open for writing, and stores its path in `temporary`.  On POSIX
// it gets the permission bits of `original` (the open target) and, where
// the user may set it, its owner and group; on Windows replace_file carries
// the target's attributes and security descriptor over.
File create_temporary_beside(const std::string &target, const File &original, std::string_view tag,
                             std::string &temporary, std::error_code &error);

// Puts the file `replacement` (closed) in the place of `target` in one step:
// whoever opens `target` finds either the old file or the new one, whole.
// POSIX: rename(2).  Windows: ReplaceFileW, which works while the old file
// is still open for reading with FILE_SHARE_DELETE and keeps its
// attributes, or MoveFileExW when `target` does not exist.  Unless it
// succeeds, both files are as they were.
bool replace_file(const std::string &replacement, const std::string &target,
                  std::error_code &error);

// Writes the content of the file `replacement` (closed) over that of
// `target` in place, so that the target keeps its identity and every name
// it has (hard links), which replace_file would part from it.  The room for
// the new content is had first (POSIX: posix_fallocate; Windows: the file
// extended to the new size), so that a full disk fails before a byte of
// the target changes; then the content is written, the target cut to its
// new size and synced.  Not atomic: a reader meanwhile may see a mix.
// `target_changed` tells, on failure, whether the target was touched.
bool overwrite_file(const std::string &replacement, const std::string &target, bool &target_changed,
                    std::error_code &error);

// Makes a replacement's new directory entry durable (POSIX: fsync of the
// folder holding `path`; Windows: nothing, the move is written through).
// Best effort: a failure is not reported.
void sync_folder_of(const std::string &path);

// The folder for scratch files: $TMPDIR or else /tmp; Windows: the user's
// temporary folder (GetTempPathW).
std::string scratch_folder();

// Opens a new scratch file in `folder` for reading and writing.  It is gone
// when closed and when the process ends, however it ends (POSIX: O_TMPFILE,
// nameless; else "TAG-spool-XXXXXX", removed at once; Windows:
// "TAG-spool-XXXXXX.tmp" with FILE_FLAG_DELETE_ON_CLOSE, as an open file
// there cannot lose its name, so the name shows who made it meanwhile).
File open_spool(const std::string &folder, std::string_view tag, std::error_code &error);

// ---------------------------------------------------------------------------
// Processors
// ---------------------------------------------------------------------------

// How many processors this process may keep busy at once, at least 1: those
// of its affinity mask, no more than a CPU quota over it allows (rounded
// up).  POSIX: sched_getaffinity; the quota of its cgroup and every cgroup
// above it, cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us over
// cpu.cfs_period_us).  Windows: GetProcessAffinityMask; a hard CPU rate
// limit of the job object the process is in.
unsigned usable_cores();

// How many of `wanted` workers (threads of the default stack size, each
// with a heap of its own) fit in what is left of the address space the
// process may take, at least 1; all of them where that is not limited.
// POSIX: RLIMIT_AS (ulimit -v) against the stack limit, glibc's 64 MiB of
// address space per thread's arena and what /proc/self/statm says is taken;
// below two that fit, 1, since what one worker needs runs on the calling
// thread.  Windows: no such limit on a process's address space, so all.
unsigned workers_that_fit(unsigned wanted);

#if !defined(_WIN32)
// usable_cores, with /proc and /sys/fs/cgroup looked for under `root`
// (a root of "" is the real one), the affinity mask as it is.
unsigned usable_cores_under(const std::string &root);
#endif

// ---------------------------------------------------------------------------
// Interruption
// ---------------------------------------------------------------------------

// From now on, when the user or the system tells the process to stop, calls
// `cleanup` once, on a thread of its own, and then ends the process as that
// request would have ended it.  POSIX: SIGINT, SIGTERM and SIGHUP (each one
// not ignored when the process started); the process then dies by the same
// signal.  Windows: Ctrl+C, Ctrl+Break and the closing of the console, of
// the session or of the system (SetConsoleCtrlHandler); the process then
// ends with status STATUS_CONTROL_C_EXIT (0xC000013A).  `cleanup` may take
// locks and keep them: nothing runs after it but the end of the process.
// Called before any other thread starts: on POSIX those signals are blocked
// in every thread but the watcher's.  False with `error` set when the
// watch cannot be set up.
bool start_interrupt_watch(std::function<void()> cleanup, std::error_code &error);
// Stops the watch; a request to stop that comes later takes the default
// course.
void stop_interrupt_watch();

// ---------------------------------------------------------------------------
// The process
// ---------------------------------------------------------------------------

// The local time of `seconds` since 1970-01-01 UTC, in the user's time zone
// (POSIX localtime_r, Windows localtime_s), from any thread.
bool local_time(std::int64_t seconds, std::tm &local);

// For a program that reads and writes files: a standard stream that is
// closed gets the null device, so that no file opened later takes its place
// (a message would go into it, or standard input read it), opened the other
// way round so that each use fails as the closed stream would; and past a
// file-size limit a write fails with EFBIG instead of a signal ending the
// process (POSIX: SIGXFSZ ignored).  Nothing to do on Windows, where a file
// opened later never becomes a standard stream.
void prepare_standard_streams();

// For a program that talks through pipes on its standard streams: a reader
// that goes away is a failed write rather than a signal (POSIX: SIGPIPE
// ignored), and standard output's pipe is made larger where the system
// allows it (Linux: F_SETPIPE_SZ), so that long answers pass in fewer turns.
void prepare_pipe_streams();

// Whether this process may open `wanted` more files than it has open now
// (POSIX: the RLIMIT_NOFILE limit against the descriptors in /proc/self/fd;
// Windows: the handles a process may hold run to millions, so yes).
bool open_files_to_spare(unsigned long wanted);

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

// The program's arguments in UTF-8, argv[0] first (Windows: from the
// wide-character command line, whatever the code page; POSIX: argv as it
// is, the shell having expanded its wildcards).  On Windows an argument
// after argv[0] with a "*" or "?" outside double quotes in its last name
// is expanded as Windows programs expand them: to the names of the folder
// that match it ("*" any run of characters, "?" one, letter case
// ignored; "." and ".." never), in the order of their UTF-8 bytes, each
// after the folder part as given; one that matches nothing stays as it
// is.  On Windows an argument that holds an unpaired surrogate has no UTF-8
// form, and a name made of it by replacement would be another file's: its
// position goes into `inexact`, and its text shows each such unit as
// "\uD800", for messages only.
std::vector<std::string> command_line(int argc, char **argv, std::vector<std::size_t> &inexact);

#if defined(_WIN32)
// The C library's fopen for libeditorconfig, which the Windows build links
// with its calls to fopen renamed to this: `path` in UTF-8 (with "/" or "\"
// between names) of any length, opened through the wide-character calls,
// in binary as on POSIX; a name above the root of a drive or share (the
// library tries "\\host\.editorconfig" and "\.editorconfig" too) is none.
extern "C" std::FILE *reindent_editorconfig_fopen(const char *path, const char *mode);
#endif

} // namespace reindent::platform
