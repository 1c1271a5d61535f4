// The platform seam on Windows: HANDLEs and the wide-character calls, system
// error codes, console control events, job objects.
#include "reindent/platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

namespace reindent::platform {

// The position that a file opened for reads at offsets keeps itself.
struct FileAccess {
    // read() advances this position and seek() sets it; read_at() leaves it alone, so reads at
    // explicit offsets do not disturb a reader going in order.
    static std::uint64_t &position(File &file) { return file.position_; }
    static std::uint64_t position(const File &file) { return file.position_; }
};

namespace {

// Has to run straight after the failing call, because a later Win32 call on the same thread may
// overwrite the code.
std::error_code last_error()
{
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// For a code saved earlier, when cleanup such as CloseHandle has run since the failure.
std::error_code error_of(DWORD code)
{
    return {static_cast<int>(code), std::system_category()};
}

HANDLE handle_of(const File &file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both become an empty
// File, which callers test with !file. Pass at_offsets as true only for a handle opened with
// FILE_FLAG_OVERLAPPED, since read_at() depends on that mode.
File owned(HANDLE handle, bool at_offsets)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return {};
    }
    return File::adopt(reinterpret_cast<std::intptr_t>(handle), true, at_offsets);
}

// UTF-8 to UTF-16 and back; text that is not UTF-8 is refused rather than
// turned into other names.
bool widen(const std::string &text, std::wstring &wide, std::error_code &error)
{
    wide.clear();
    // MultiByteToWideChar refuses a length of zero, so empty text would otherwise look like a
    // failure.
    if (text.empty()) {
        return true;
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        error = std::make_error_code(std::errc::filename_too_long);
        return false;
    }
    const int size = static_cast<int>(text.size());
    // The first call measures, the second fills. The size is passed explicitly, so the result
    // counts no terminating null: the two bytes of "é" give a length of 1.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        error = last_error();
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return true;
}

// Unlike widen(), this refuses nothing: with flags of 0, an unpaired surrogate becomes a
// replacement character. Such a name therefore does not survive the way back to UTF-16.
std::string narrow(const wchar_t *wide, std::size_t count)
{
    if (count == 0) {
        return {};
    }
    const int size = static_cast<int>(std::min<std::size_t>(count, INT32_MAX));
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    // A failed measurement gives an empty string instead of a negative length turned into a huge
    // size.
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), length, nullptr, nullptr);
    return text;
}

std::string narrow(const std::wstring &wide)
{
    return narrow(wide.data(), wide.size());
}

// UTF-16 to UTF-8 where that is exact: false for text with an unpaired
// surrogate, which has no UTF-8 form.
bool exact_utf8(const std::wstring &wide, std::string &text)
{
    text.clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT32_MAX));
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return false;
    }
    text.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length,
                        nullptr, nullptr);
    return true;
}

// `wide` in UTF-8 for a message, each unpaired surrogate shown as "\uD800".
std::string shown_with_escapes(const std::wstring &wide)
{
    std::string shown;
    for (std::size_t k = 0; k < wide.size(); ++k) {
        const wchar_t unit = wide[k];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && k + 1 < wide.size() && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF) {
            shown += narrow(wide.data() + k, 2);
            ++k;
        } else if (high || low) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            shown += escape;
        } else {
            shown += narrow(wide.data() + k, 1);
        }
    }
    return shown;
}

// What GetFullPathNameW makes of `wide`: absolute, "." and ".." resolved,
// "/" turned into "\\".
bool full_wide(const std::wstring &wide, std::wstring &full, std::error_code &error)
{
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (;;) {
        if (length == 0) {
            error = last_error();
            return false;
        }
        full.resize(length);
        const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
        if (written < length) {
            if (written == 0) {
                error = last_error();
                return false;
            }
            full.resize(written);
            return true;
        }
        length = written; // the working folder grew meanwhile
    }
}

bool starts_with(const std::wstring &text, const wchar_t *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share\x" is "\\server\share\x".
// Other names in that form (a volume's GUID) stay as they are.
std::wstring without_extended_prefix(const std::wstring &path)
{
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (starts_with(path, L"\\\\?\\") && path.size() >= 6 && path[5] == L':') {
        return path.substr(4);
    }
    return path;
}

// Where the system calls take a path only in the "\\?\" form: from
// MAX_PATH - 12 characters (the limit of CreateDirectoryW; MAX_PATH that of
// the others) for a process that is not long-path aware, or whose system
// does not allow them.
constexpr std::size_t long_path = MAX_PATH - 12;

// A path for the wide-character calls: `path` itself, or where its full
// form is long, that form as "\\?\C:\..." or "\\?\UNC\host\share\...".
// A name in the "\\?\" or "\\.\" form already is taken as it is.
bool wide_path(const std::string &path, std::wstring &wide, std::error_code &error)
{
    if (!widen(path, wide, error)) {
        return false;
    }
    if (wide.size() < 4 || (wide[0] != L'\\' && wide[0] != L'/') ||
        (wide[1] != L'\\' && wide[1] != L'/') || (wide[2] != L'?' && wide[2] != L'.') ||
        (wide[3] != L'\\' && wide[3] != L'/')) {
        // One that GetFullPathNameW cannot complete goes to the call as it
        // is, to fail there with the call's own error.
        std::wstring full;
        std::error_code incomplete;
        if (full_wide(wide, full, incomplete) && full.size() >= long_path) {
            wide =
                starts_with(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
        }
    }
    return true;
}

// The path for the calls, made absolute: ReplaceFileW does not take relative
// ones everywhere (Wine).
bool full_path(const std::string &path, std::wstring &full, std::error_code &error)
{
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return false;
    }
    if (starts_with(wide, L"\\\\?\\")) {
        full = wide;
        return true;
    }
    return full_wide(wide, full, error);
}

bool separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The length of the root of an absolute path: "C:\" (3), "\\host\share\",
// "\\?\Volume{...}\"; 0 for a path that has none of those (relative, or
// "\\host\name" above every share).
std::size_t root_length(const std::string &path)
{
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        return 3;
    }
    const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) {
        return 0;
    }
    // Two names after "\\": the host and the share.
    std::size_t at = 2;
    for (int name = 0; name < 2; ++name) {
        const std::size_t start = at;
        while (at < path.size() && !is_separator(path[at])) {
            ++at;
        }
        if (at == start || at == path.size()) {
            return 0;
        }
        ++at;
    }
    return at;
}

// Delete sharing also lets others rename or replace a file while a handle opened here still reads
// it.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-ns steps since 1601 to nanoseconds since 1970.
std::int64_t nanoseconds(LARGE_INTEGER time)
{
    // One second after the start of 1970 is 116444736010000000 steps; the difference of 10000000
    // times 100 gives 1000000000 ns.
    constexpr std::int64_t from_1601_to_1970 = 116444736000000000;
    return (time.QuadPart - from_1601_to_1970) * 100;
}

// Random letters and digits, for the names of new files.
std::string random_suffix(std::size_t length)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string suffix;
    for (std::size_t k = 0; k < length; ++k) {
        // The array's size includes the terminating null, so 1 is taken off to leave 36
        // characters. Six of them make about 2.2 billion names, yet uniqueness comes from
        // CREATE_NEW in create_new(), not from chance.
        suffix += letters[source() % (sizeof letters - 1)];
    }
    return suffix;
}

std::size_t last_separator(const std::string &path)
{
    return path.find_last_of("\\/");
}

// "a.c" gives ".", "\x" gives "\", and "C:\a\b" gives "C:\a". The result can go to join(), which
// adds a separator only where one is needed.
std::string folder_of(const std::string &path)
{
    const std::size_t separator = last_separator(path);
    if (separator == std::string::npos) {
        return ".";
    }
    // "C:\x" is in "C:\", not in "C:" (the current folder of drive C).
    if (separator == 0 || (separator == 2 && path[1] == ':')) {
        return path.substr(0, separator + 1);
    }
    return path.substr(0, separator);
}

std::string base_of(const std::string &path)
{
    const std::size_t separator = last_separator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// At most `bytes` bytes of UTF-8 text, cut before a whole character.
std::string cut_utf8(const std::string &text, std::size_t bytes)
{
    if (text.size() <= bytes) {
        return text;
    }
    // text[bytes] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back. "aé" is 61 C3 A9: a limit of 2 sees A9, steps
    // to 1, sees C3 and stops, leaving "a".
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        --bytes;
    }
    return text.substr(0, bytes);
}

std::string join(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + "\\" + name;
}

// Creates a new file named PREFIX + random letters + SUFFIX in `folder`.
File create_new(const std::string &folder, const std::string &prefix, const std::string &suffix,
                DWORD access, DWORD share, DWORD flags, std::string &path, std::error_code &error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = join(folder, prefix + random_suffix(6) + suffix);
        std::wstring wide;
        if (!wide_path(name, wide, error)) {
            return {};
        }
        HANDLE handle =
            CreateFileW(wide.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            path = name;
            return owned(handle, false);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = last_error();
            return {};
        }
    }
    error = error_of(ERROR_FILE_EXISTS);
    return {};
}

} // namespace

std::string error_text(const std::error_code &error)
{
    // Codes made here from std::errc belong to the generic category and bring their own text;
    // Win32 codes are looked up in the system's message table.
    if (error.category() != std::system_category()) {
        return error.message();
    }
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree has to release it. IGNORE_INSERTS leaves placeholders such as %1 in
    // place, as there are no arguments to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t *>(&text), 0,
        nullptr);
    if (length == 0 || text == nullptr) {
        return "error " + std::to_string(error.value());
    }
    std::string message = narrow(text, length);
    LocalFree(text);
    // "The system cannot find the file specified.\r\n" reads as a phrase.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Closes an owned handle and leaves a borrowed one open. The thread's last error is kept across
// CloseHandle, so that releasing a File between a failing call and last_error() does not change
// the reported code.
void File::reset()
{
    if (owned_ && handle_ != -1) {
        const DWORD saved = GetLastError();
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        SetLastError(saved);
    }
    handle_ = -1;
    owned_ = false;
    at_offsets_ = false;
    position_ = 0;
}

bool File::close(std::error_code &error)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    const bool closes = owned_ && handle_ != -1;
    // Cleared before reset(), which would otherwise close the handle itself and lose the result.
    // CloseHandle thus runs once, below, where its failure can be reported. The File is empty
    // afterwards even on failure; an empty or borrowed one closes with success.
    handle_ = -1;
    reset();
    if (closes && !CloseHandle(handle)) {
        error = last_error();
        return false;
    }
    return true;
}

File open_for_reading(const std::string &path, std::error_code &error)
{
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return {};
    }
    // Overlapped, so that each read names its offset and the handle keeps
    // no file pointer that reads at offsets could move.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        // A folder cannot be opened so; it is refused as POSIX refuses it.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = std::make_error_code(std::errc::is_a_directory);
        }
        return {};
    }
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        return owned(handle, true);
    }
    // A pipe or a device is read in order, as it comes.
    CloseHandle(handle);
    handle = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return {};
    }
    return owned(handle, false);
}

namespace {

// The name a handle's file has now, in the form CreateFileW takes.
bool final_name(HANDLE handle, std::wstring &name, std::error_code &error)
{
    // On success the returned length leaves out the null and is below the buffer's size; when the
    // buffer is too small it is the size needed. The loop asks again after growing, since a rename
    // in between may have made the name longer still.
    name.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = last_error();
            return false;
        }
        if (length < name.size()) {
            name.resize(length);
            return true;
        }
        name.resize(length + 1);
    }
}

} // namespace

// The overlapped mode is fixed when a handle is opened, so an existing one cannot be switched and
// a second handle is made. The File passed in stays open and as it was.
File reopen_for_offsets(const File &file, std::error_code &error)
{
    HANDLE handle = ReOpenFile(handle_of(file), GENERIC_READ, share_all, FILE_FLAG_OVERLAPPED);
    if (handle != INVALID_HANDLE_VALUE) {
        return owned(handle, true);
    }
    // A handle ReOpenFile does not take (Wine's standard input from a Unix
    // file): the file is opened again by its name, and is taken only if it
    // is still the same file.
    const std::error_code reopen_error = last_error();
    std::wstring name;
    FileInfo before;
    FileInfo after;
    if (!final_name(handle_of(file), name, error) || !file_info(file, before, error)) {
        error = reopen_error;
        return {};
    }
    File again = owned(CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr),
                       true);
    // The order matters: file_info() fills `after` before the ids are compared. A default id is
    // what file_info() leaves for a pipe or a console; two of those would compare equal without
    // being the same file, so it is refused.
    if (!again || !file_info(again, after, error) || after.id != before.id ||
        before.id == FileId{}) {
        error = reopen_error;
        return {};
    }
    return again;
}

namespace {

// Adopted as not owned, so neither reset() nor close() closes the process's standard handle. It is
// also marked as not reading at offsets: read_at() refuses it, and reopen_for_offsets() is the way
// to such reads. A process without the stream gets an empty File.
File borrowed(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return {};
    }
    return File::adopt(reinterpret_cast<std::intptr_t>(handle), false, false);
}

} // namespace

File standard_input()
{
    return borrowed(STD_INPUT_HANDLE);
}

File standard_output()
{
    return borrowed(STD_OUTPUT_HANDLE);
}

File standard_error()
{
    return borrowed(STD_ERROR_HANDLE);
}

// In text mode the C runtime turns "\n" into "\r\n" on output and takes Ctrl-Z as the end of
// input. This concerns stdio; read() and write_all() use the handles directly and translate
// nothing.
void use_binary_standard_streams()
{
    for (FILE *stream : {stdin, stdout, stderr}) {
        (void)_setmode(_fileno(stream), _O_BINARY);
    }
}

bool file_info(const File &file, FileInfo &info, std::error_code &error)
{
    info = FileInfo{};
    const HANDLE handle = handle_of(file);
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
            error = last_error();
            return false;
        }
        return true; // a pipe or a console: no identity, no size
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        error = last_error();
        return false;
    }
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        info.id.volume = id.VolumeSerialNumber;
        std::memcpy(info.id.file, id.FileId.Identifier, sizeof info.id.file);
    } else {
        // Before Windows 8, and file systems without 128-bit ids: the
        // 32-bit serial number and the 64-bit file index.
        BY_HANDLE_FILE_INFORMATION old{};
        if (!GetFileInformationByHandle(handle, &old)) {
            error = last_error();
            return false;
        }
        info.id.volume = old.dwVolumeSerialNumber;
        info.id.file[0] =
            (static_cast<std::uint64_t>(old.nFileIndexHigh) << 32) | old.nFileIndexLow;
    }
    info.kind = standard.Directory ? FileKind::directory : FileKind::regular;
    info.size = standard.EndOfFile.QuadPart > 0
                    ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart)
                    : 0;
    info.modified_ns = nanoseconds(basic.LastWriteTime);
    info.changed_ns = nanoseconds(basic.ChangeTime);
    info.read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.links = standard.NumberOfLinks;
    return true;
}

namespace {

// The file or folder at `path`, opened to read its attributes only (a
// folder needs backup semantics to be opened at all).
File open_attributes(const std::string &path, std::error_code &error)
{
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return {};
    }
    File file = owned(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                      false);
    if (!file) {
        error = last_error();
    }
    return file;
}

} // namespace

bool path_info(const std::string &path, FileInfo &info, std::error_code &error)
{
    const File file = open_attributes(path, error);
    return file && file_info(file, info, error);
}

namespace {

// ReadFile and WriteFile take 32-bit counts.
DWORD chunk(std::size_t size)
{
    // The cap is 1 GiB. A plain cast would turn 4 GiB into 0; here it becomes 1 GiB, and a caller
    // with more to move has to loop, as write_all() does.
    return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

} // namespace

// Returns the bytes read, 0 at the end of the file and -1 on failure. The count may be below
// `size`, if only because of chunk().
std::ptrdiff_t read_at(const File &file, char *buffer, std::size_t size, std::uint64_t offset,
                       std::error_code &error)
{
    if (!file.reads_at_offsets()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    // One event per read, so that reads from several threads at once each
    // wait for their own.
    OVERLAPPED request{};
    // The offset travels as two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    request.Offset = static_cast<DWORD>(offset);
    request.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Manual reset and not signalled at first, as GetOverlappedResult expects of an event it waits
    // on.
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request.hEvent == nullptr) {
        error = last_error();
        return -1;
    }
    const HANDLE handle = handle_of(file);
    DWORD got = 0;
    BOOL done = ReadFile(handle, buffer, chunk(size), nullptr, &request);
    // A read that is pending still uses `request` and `buffer`, so it has to finish before the
    // function may return. One that finished at once takes the same way, because the count comes
    // from GetOverlappedResult.
    if (done || GetLastError() == ERROR_IO_PENDING) {
        done = GetOverlappedResult(handle, &request, &got, TRUE);
    }
    // Saved before CloseHandle can change it. An overlapped read at or past the end fails with
    // ERROR_HANDLE_EOF rather than succeeding with no bytes, hence the case below.
    const DWORD failure = done ? NO_ERROR : GetLastError();
    CloseHandle(request.hEvent);
    if (failure == ERROR_HANDLE_EOF) {
        return 0;
    }
    if (failure != NO_ERROR) {
        error = error_of(failure);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// The position advances only by bytes actually read, so a failed read can be repeated from the
// same place. Two threads must not call this on one File at once; read_at() is for that.
std::ptrdiff_t read(File &file, char *buffer, std::size_t size, std::error_code &error)
{
    if (file.reads_at_offsets()) {
        std::uint64_t &at = FileAccess::position(file);
        const std::ptrdiff_t got = read_at(file, buffer, size, at, error);
        if (got > 0) {
            at += static_cast<std::uint64_t>(got);
        }
        return got;
    }
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buffer, chunk(size), &got, nullptr)) {
        // The writer of a pipe has closed it: its end.
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = last_error();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// 2.5 GiB goes out as 1, 1 and 0.5 GiB. After a failure the earlier pieces stay written, and
// `size` 0 succeeds without a call.
bool write_all(File &file, const char *data, std::size_t size, std::error_code &error)
{
    while (size > 0) {
        DWORD done = 0;
        if (!WriteFile(handle_of(file), data, chunk(size), &done, nullptr)) {
            error = last_error();
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

bool position(const File &file, std::uint64_t &position, std::error_code &error)
{
    if (file.reads_at_offsets()) {
        position = FileAccess::position(file);
        return true;
    }
    // Moving by zero from the current place reads the system's file pointer without changing it.
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, &at, FILE_CURRENT)) {
        error = last_error();
        return false;
    }
    position = static_cast<std::uint64_t>(at.QuadPart);
    return true;
}

bool seek(File &file, std::uint64_t position, std::error_code &error)
{
    // No system call is made and the end is not checked: a position past it is accepted, and the
    // next read() returns 0.
    if (file.reads_at_offsets()) {
        FileAccess::position(file) = position;
        return true;
    }
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) {
        error = last_error();
        return false;
    }
    return true;
}

// FlushFileBuffers needs a handle with write access, so a File from open_for_reading() is refused.
bool sync(File &file, std::error_code &error)
{
    if (!FlushFileBuffers(handle_of(file))) {
        error = last_error();
        return false;
    }
    return true;
}

bool may_write(const std::string &path, const FileInfo &info, std::error_code &error)
{
    if (info.read_only) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return false;
    }
    // Opening for writing asks the file's ACL; nothing is written.
    const File file = owned(
        CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr),
        false);
    if (!file) {
        error = last_error();
        return false;
    }
    return true;
}

namespace {

// The name of the open `file` that `path` names, where the system cannot
// tell it from the handle: Wine names none past MAX_PATH (ERROR_MORE_DATA).
// The full path with its names as the folders spell them (GetLongPathNameW:
// no 8.3 names, their letter case), taken only if it is not a link itself,
// whose replacement would take the link's place, and it names that very
// file.
bool name_by_path(const std::string &path, const File &file, std::string &resolved,
                  std::error_code &error)
{
    std::wstring full;
    if (!full_path(path, full, error)) {
        return false;
    }
    std::wstring spelled(32768, L'\0');
    const DWORD length =
        GetLongPathNameW(full.c_str(), spelled.data(), static_cast<DWORD>(spelled.size()));
    if (length == 0 || length >= spelled.size()) {
        error = last_error();
        return false;
    }
    spelled.resize(length);
    const DWORD attributes = GetFileAttributesW(spelled.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = last_error();
        return false;
    }
    const std::string name = narrow(without_extended_prefix(spelled));
    FileInfo opened;
    FileInfo named;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !file_info(file, opened, error) ||
        !path_info(name, named, error) || opened.id != named.id || opened.id == FileId{}) {
        if (!error) {
            error = error_of(ERROR_MORE_DATA);
        }
        return false;
    }
    resolved = name;
    return true;
}

} // namespace

bool real_path(const std::string &path, std::string &resolved, std::error_code &error)
{
    const File file = open_attributes(path, error);
    if (!file) {
        return false;
    }
    std::wstring final;
    if (!final_name(handle_of(file), final, error)) {
        return error.value() == ERROR_MORE_DATA && name_by_path(path, file, resolved, error);
    }
    resolved = narrow(without_extended_prefix(final));
    return true;
}

std::size_t path_limit()
{
    return 32767;
}

bool working_folder(std::string &folder, std::error_code &error)
{
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
        if (length == 0) {
            error = last_error();
            return false;
        }
        if (length < wide.size()) {
            wide.resize(length);
            folder = narrow(wide);
            return true;
        }
        wide.resize(length);
    }
}

bool absolute_path(const std::string &path, const std::string &base, std::string &full,
                   std::error_code &error)
{
    std::wstring wide;
    if (!widen(path, wide, error)) {
        return false;
    }
    // Relative to `base`: neither "\\x" (the working drive's root) nor "C:x"
    // (drive C's working folder), which only the system can complete.
    const bool relative =
        !wide.empty() && !separator(wide[0]) && !(wide.size() >= 2 && wide[1] == L':');
    if (relative && !base.empty()) {
        std::wstring folder;
        if (!widen(base, folder, error)) {
            return false;
        }
        if (!folder.empty() && !separator(folder.back())) {
            folder += L'\\';
        }
        wide = folder + wide;
    }
    std::wstring absolute;
    if (!full_wide(without_extended_prefix(wide), absolute, error)) {
        return false;
    }
    full = narrow(absolute);
    return true;
}

std::vector<std::string> folders_above(const std::string &full)
{
    std::vector<std::string> folders;
    const std::size_t root = root_length(full);
    if (root == 0) {
        return folders;
    }
    for (std::size_t at = last_separator(full); at != std::string::npos && at + 1 >= root;
         at = at == 0 ? std::string::npos : full.find_last_of("\\/", at - 1)) {
        folders.push_back(full.substr(0, at + 1));
    }
    return folders;
}

extern "C" std::FILE *reindent_editorconfig_fopen(const char *path, const char *)
{
    const std::string name(path);
    if (root_length(name) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring wide;
    std::error_code error;
    if (!wide_path(name, wide, error)) {
        errno = EINVAL;
        return nullptr;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_value(last_error());
        return nullptr;
    }
    // Binary: the bytes as the POSIX build reads them, a Ctrl+Z included.
    const int descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "rb");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
}

bool remove_file(const std::string &path, std::error_code &error)
{
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return false;
    }
    if (!DeleteFileW(wide.c_str())) {
        error = last_error();
        return false;
    }
    return true;
}

namespace {

// The entries of the folder `path`, as the system gives them, "." and ".."
// left out.  An empty root of a drive has not even those.
bool find_entries(const std::string &path, std::vector<WIN32_FIND_DATAW> &found,
                  std::error_code &error)
{
    found.clear();
    std::wstring wide;
    if (!wide_path(path, wide, error)) {
        return false;
    }
    if (wide.empty() || !separator(wide.back())) {
        wide += L'\\';
    }
    wide += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        error = last_error();
        return false;
    }
    DWORD failure = ERROR_NO_MORE_FILES;
    do {
        if (std::wcscmp(data.cFileName, L".") != 0 && std::wcscmp(data.cFileName, L"..") != 0) {
            found.push_back(data);
        }
        if (!FindNextFileW(search, &data)) {
            failure = GetLastError();
            break;
        }
    } while (true);
    FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) {
        error = error_of(failure);
        return false;
    }
    return true;
}

std::string joined(const std::string &folder, const std::string &name)
{
    if (folder.empty() || separator(static_cast<wchar_t>(folder.back())) ||
        (folder.size() == 2 && folder[1] == ':')) {
        return folder + name;
    }
    return folder + "\\" + name;
}

} // namespace

bool list_folder(const std::string &path, std::vector<FolderEntry> &entries, std::error_code &error)
{
    entries.clear();
    std::vector<WIN32_FIND_DATAW> found;
    if (!find_entries(path, found, error)) {
        return false;
    }
    for (const WIN32_FIND_DATAW &data : found) {
        FolderEntry entry;
        const std::wstring name = data.cFileName;
        entry.exact = exact_utf8(name, entry.name);
        if (!entry.exact) {
            entry.name = shown_with_escapes(name);
        }
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                     (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                      data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entry.kind = folder ? FileKind::directory : FileKind::regular;
        if (entry.link && entry.exact) {
            // What the link leads to, if anything.
            FileInfo info;
            std::error_code ignored;
            entry.kind =
                path_info(joined(path, entry.name), info, ignored) ? info.kind : FileKind::other;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

File create_temporary_beside(const std::string &target, const File &original, std::string_view tag,
                             std::string &temporary, std::error_code &error)
{
    // The attributes and the security descriptor come over from the target
    // when ReplaceFileW puts the new file in its place.
    (void)original;
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
    // "." + name + ".".
    std::string prefix(1, '.');
    // For "src\main.c" and the tag "t" the result looks like "src\.main.c.t-k3x9ab". Being in the
    // target's folder keeps both on one volume, which ReplaceFileW requires. The cut at 200 bytes
    // leaves room for the dots, the tag and the random part within a 255-character name.
    prefix += cut_utf8(base_of(target), 200);
    prefix += '.';
    prefix.append(tag);
    prefix += '-';
    // Others may delete it (an interrupted run's cleanup removes it while
    // a writer may still hold it).
    return create_new(folder_of(target), prefix, "", GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL, temporary, error);
}

bool replace_file(const std::string &replacement, const std::string &target, std::error_code &error)
{
    std::wstring from;
    std::wstring to;
    if (!full_path(replacement, from, error) || !full_path(target, to, error)) {
        return false;
    }
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        return true;
    }
    const DWORD failure = GetLastError();
    // Wine's ReplaceFileW moves the old file aside under a name it makes in
    // a buffer of MAX_PATH characters, and fails past it.  The same steps
    // with a name of this seam's: the old file aside (it may be open, shared
    // for deletion, as a rename over it would not take), the new one in its
    // place, the old one back where that fails, and otherwise deleted.  The
    // attributes ReplaceFileW carries come over first.
    if (to.size() >= long_path && failure != ERROR_FILE_NOT_FOUND &&
        GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if ((attributes & carried) != 0) {
            SetFileAttributesW(from.c_str(), attributes & carried);
        }
        const std::wstring aside = from + L".old";
        if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
            error = last_error();
            return false;
        }
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            error = last_error();
            MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
            return false;
        }
        DeleteFileW(aside.c_str());
        return true;
    }
    // No file to replace: the new one takes the name.
    if (failure == ERROR_FILE_NOT_FOUND &&
        GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        error = last_error();
        return false;
    }
    error = error_of(failure);
    return false;
}

bool overwrite_file(const std::string &replacement, const std::string &target, bool &target_changed,
                    std::error_code &error)
{
    target_changed = false;
    std::wstring from_name;
    std::wstring to_name;
    if (!widen(replacement, from_name, error) || !widen(target, to_name, error)) {
        return false;
    }
    const File from = owned(CreateFileW(from_name.c_str(), GENERIC_READ, share_all, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                            false);
    if (!from) {
        error = last_error();
        return false;
    }
    const File to = owned(CreateFileW(to_name.c_str(), GENERIC_WRITE, share_all, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                          false);
    LARGE_INTEGER size{};
    LARGE_INTEGER old_size{};
    if (!to || !GetFileSizeEx(handle_of(from), &size) || !GetFileSizeEx(handle_of(to), &old_size)) {
        error = last_error();
        return false;
    }
    const auto set_end = [&](LARGE_INTEGER at) {
        return SetFilePointerEx(handle_of(to), at, nullptr, FILE_BEGIN) &&
               SetEndOfFile(handle_of(to));
    };
    // The room first: extended to the new size before a byte is written.
    if ((size.QuadPart > old_size.QuadPart && !set_end(size)) ||
        !SetFilePointerEx(handle_of(to), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        error = last_error();
        target_changed = size.QuadPart > old_size.QuadPart;
        return false;
    }
    target_changed = true;
    std::string chunk(256 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle_of(from), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                      nullptr)) {
            error = last_error();
            return false;
        }
        if (got == 0) {
            break;
        }
        for (DWORD put = 0; put < got;) {
            DWORD n = 0;
            if (!WriteFile(handle_of(to), chunk.data() + put, got - put, &n, nullptr)) {
                error = last_error();
                return false;
            }
            put += n;
        }
    }
    if (!set_end(size) || !FlushFileBuffers(handle_of(to))) {
        error = last_error();
        return false;
    }
    return true;
}

void sync_folder_of(const std::string &)
{
}

std::string scratch_folder()
{
    wchar_t folder[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
    // A length beyond the buffer is the size needed, with nothing usable stored; the current
    // folder serves instead.
    if (length == 0 || length > MAX_PATH + 1) {
        return ".";
    }
    std::string path = narrow(folder, length);
    // "C:\Temp\" names the folder "C:\Temp"; "C:\" stays.
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

// A share mode of 0 keeps others from opening the file, and DELETE_ON_CLOSE removes it with its
// last handle, even when the process is terminated; so the name is dropped here. The handle has a
// file pointer shared by reads and writes: seek() back before reading what was written.
File open_spool(const std::string &folder, std::string_view tag, std::error_code &error)
{
    std::string name;
    std::string prefix(tag);
    prefix += "-spool-";
    return create_new(folder, prefix, ".tmp", GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name, error);
}

// --- Processors --------------------------------------------------------------

// JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE (Windows 10), which MinGW-w64's
// headers lack.
constexpr DWORD cpu_rate_min_max = 0x10;

unsigned usable_cores()
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Each set bit is a processor the process may use: 1011 in binary gives 3. The mask is 0 when
    // the process spans several processor groups, and then the count from above stands.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        cores = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    // A job's hard limit is a share of every processor of the machine, in
    // hundredths of a percent.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    // A null job means the one this process runs in. Outside a job the query fails and no limit
    // applies.
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0) {
        // Stays 0 for a job controlled by weight, which sets no upper bound.
        unsigned long long share = 0;
        if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
            share = rate.CpuRate;
        } else if ((rate.ControlFlags & cpu_rate_min_max) != 0) {
            share = HIWORD(rate.CpuRate); // MaxRate, beside MinRate in the union
        }
        const unsigned long long all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        if (share > 0 && all > 0) {
            // Rounded up, so a part of a processor counts as a whole one: 2500 (25%) of 6
            // processors is 1.5, computed as (15000 + 9999) / 10000 = 2.
            const auto limit = static_cast<unsigned>(std::max(1ull, (share * all + 9999) / 10000));
            cores = std::min(cores, limit);
        }
    }
    return cores;
}

unsigned workers_that_fit(unsigned wanted)
{
    // The wish is not cut down here; only 0 is raised, so that there is at least one worker.
    return std::max(wanted, 1u);
}

// --- Interruption ------------------------------------------------------------

namespace {

// The lock guards both other members. While `active` is true, `cleanup` holds the function to run.
struct Watch {
    std::mutex lock;
    bool active = false;
    std::function<void()> cleanup;
};

Watch &watch()
{
    static Watch state;
    return state;
}

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
    }
    Watch &state = watch();
    // Locked by hand because the lock is not released on the way out through TerminateProcess. A
    // second event waits here, and so does stop_interrupt_watch(), until the process ends. The
    // cleanup must therefore not start or stop the watch itself: it would wait for its own thread.
    state.lock.lock();
    if (!state.active) {
        state.lock.unlock();
        return FALSE; // the default course: the process ends
    }
    // Held to the end: the watch is not stopped under the cleanup.
    state.cleanup();
    // Ends the process without running static destructors or atexit functions, which could collide
    // with threads still at work. The exit code is the same for each of the five events.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE; // not reached
}

} // namespace

bool start_interrupt_watch(std::function<void()> cleanup, std::error_code &error)
{
    Watch &state = watch();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (state.active) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    state.cleanup = std::move(cleanup);
    // Registered with the lock held and the cleanup already in place: an event that arrives before
    // `active` is set waits for the lock and then finds the watch complete.
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        error = last_error();
        state.cleanup = nullptr;
        return false;
    }
    state.active = true;
    return true;
}

// Harmless without a watch, so it may be called twice. A handler already started but still waiting
// for the lock then finds `active` false and leaves the event to the default course.
void stop_interrupt_watch()
{
    Watch &state = watch();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (!state.active) {
        return;
    }
    SetConsoleCtrlHandler(on_console_event, FALSE);
    state.cleanup = nullptr;
    state.active = false;
}

// --- The process ---------------------------------------------------------------

bool local_time(std::int64_t seconds, std::tm &local)
{
    const auto time = static_cast<__time64_t>(seconds);
    return _localtime64_s(&local, &time) == 0;
}

void prepare_standard_streams()
{
}

void prepare_pipe_streams()
{
}

bool open_files_to_spare(unsigned long)
{
    // The number asked for is not looked at.
    return true;
}

// --- The command line ----------------------------------------------------------

namespace {

// Whether each argument of `line` (split as CommandLineToArgvW splits it)
// has a "*" or "?" outside double quotes.  Empty when the split comes out
// otherwise than CommandLineToArgvW's (`count` arguments).
std::vector<bool> unquoted_wildcards(const wchar_t *line, int count)
{
    std::vector<bool> wild;
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    // The program's name: to the next quote if quoted, else to a blank.
    if (*line == L'"') {
        for (++line; *line != 0 && *line != L'"'; ++line) {
        }
        line += *line != 0;
    } else {
        for (; *line != 0 && !blank(*line); ++line) {
        }
    }
    wild.push_back(false);
    for (;;) {
        for (; blank(*line); ++line) {
        }
        if (*line == 0) {
            break;
        }
        bool quoted = false;
        bool found = false;
        for (; *line != 0 && (quoted || !blank(*line)); ++line) {
            std::size_t backslashes = 0;
            for (; *line == L'\\'; ++line) {
                ++backslashes;
            }
            if (*line == 0) {
                break;
            }
            if (*line == L'"' && backslashes % 2 == 0) {
                // An even run before a quote: the quote toggles quoting,
                // but "" within quotes is one literal quote.
                if (quoted && line[1] == L'"') {
                    ++line;
                } else {
                    quoted = !quoted;
                }
            } else if (backslashes == 0 && !quoted && (*line == L'*' || *line == L'?')) {
                found = true;
            } else if (backslashes > 0 && *line != L'"') {
                --line; // the character after the run is read on its own
            }
        }
        wild.push_back(found);
    }
    if (static_cast<int>(wild.size()) != count) {
        wild.clear();
    }
    return wild;
}

bool same_letter(wchar_t a, wchar_t b)
{
    return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// Whether `name` matches the wildcard `pattern`: "*" any run, "?" one
// character (a surrogate pair is one), letter case ignored.
bool wildcard_match(const wchar_t *pattern, const wchar_t *name)
{
    const auto width = [](const wchar_t *at) -> std::size_t {
        return at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF ? 2 : 1;
    };
    // Where the last "*" was, and where in `name` its run ends so far.
    const wchar_t *star = nullptr;
    const wchar_t *resume = nullptr;
    while (*name != 0) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?') {
            ++pattern;
            name += width(name);
        } else if (*pattern != 0 && same_letter(*pattern, *name)) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            resume += width(resume);
            name = resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == 0;
}

// The names that the argument `argument` expands to, as Windows programs
// expand "*" and "?" in the last name of a path; none when it matches
// nothing or has wildcards before its last name.
std::vector<std::string> expanded(const std::wstring &argument)
{
    std::size_t cut = argument.find_last_of(L"\\/");
    if (cut == std::wstring::npos && argument.size() >= 2 && argument[1] == L':') {
        cut = 1; // "C:*.sql": in the drive's working folder
    }
    const std::size_t name_at = cut == std::wstring::npos ? 0 : cut + 1;
    const std::wstring folder = argument.substr(0, name_at);
    const std::wstring pattern = argument.substr(name_at);
    std::vector<std::string> names;
    if (folder.find_first_of(L"*?") != std::wstring::npos) {
        return names;
    }
    std::vector<WIN32_FIND_DATAW> found;
    std::error_code error;
    if (!find_entries(folder.empty() ? "." : narrow(folder), found, error)) {
        return names;
    }
    for (const WIN32_FIND_DATAW &data : found) {
        std::string name;
        if (wildcard_match(pattern.c_str(), data.cFileName) && exact_utf8(data.cFileName, name)) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = narrow(folder);
    for (std::string &name : names) {
        name.insert(0, prefix);
    }
    return names;
}

} // namespace

std::vector<std::string> command_line(int argc, char **argv, std::vector<std::size_t> &inexact)
{
    inexact.clear();
    int count = 0;
    const wchar_t *line = GetCommandLineW();
    wchar_t **wide = CommandLineToArgvW(line, &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    const std::vector<bool> wild = unquoted_wildcards(line, count);
    std::vector<std::string> arguments;
    for (int k = 0; k < count; ++k) {
        const std::wstring argument(wide[k]);
        std::string text;
        if (!exact_utf8(argument, text)) {
            inexact.push_back(arguments.size());
            arguments.push_back(shown_with_escapes(argument));
            continue;
        }
        std::vector<std::string> names;
        if (k > 0 && !wild.empty() && wild[static_cast<std::size_t>(k)]) {
            names = expanded(argument);
        }
        if (names.empty()) {
            arguments.push_back(std::move(text));
        } else {
            arguments.insert(arguments.end(), std::make_move_iterator(names.begin()),
                             std::make_move_iterator(names.end()));
        }
    }
    LocalFree(wide);
    return arguments;
}

} // namespace reindent::platform
