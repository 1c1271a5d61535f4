#include "editorconfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <editorconfig/editorconfig.h>

#include <reindent/descriptors.h>
#include <reindent/platform.h>

namespace reindent {
namespace {

// A whole number of columns from 1 to max_indent_columns; a larger one is
// kept as text for the error; anything else is nothing (editors ignore values
// they cannot use).
Columns columns(std::string_view text)
{
    Columns found;
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return found;
    }
    int32_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || value > max_indent_columns) {
        found.too_wide = text;
    } else if (value >= 1) {
        found.value = value;
    }
    return found;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && white(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && white(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether the preamble of an .editorconfig (the lines before its first
// section) says "root = true", which ends the search for more files above.
bool declares_root(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.starts_with('[')) {
            return false;
        }
        const std::size_t equals = line.find_first_of("=:");
        if (equals != std::string_view::npos && lower(trimmed(line.substr(0, equals))) == "root" &&
            lower(trimmed(line.substr(equals + 1))) == "true") {
            return true;
        }
    }
    return false;
}

// Reads the start of a regular .editorconfig through `file`, enough to tell
// whether it declares the root.  False with `error` set on a failed read.
bool read_preamble(platform::File &file, bool &root, std::error_code &error)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const std::ptrdiff_t got = platform::read(file, chunk, sizeof chunk, error);
        if (got < 0) {
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // Only the preamble can declare the root.
        if (got == 0 || text.starts_with('[') || text.find("\n[") != std::string::npos) {
            break;
        }
    }
    root = declares_root(text);
    return true;
}

// A path that reaches `path` (absolute, lexically normal) for the system
// calls: itself, or where it is longer than they take (path_limit), the same
// place relative to the working folder ("../../.editorconfig"), which is
// what the working folder's path, as the system gives it, is made of.
std::string reachable(const std::string &path)
{
    if (path.size() < platform::path_limit()) {
        return path;
    }
    std::error_code failed;
    const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(
        std::filesystem::current_path(failed));
    return failed || relative.empty() ? path : relative.string();
}

// Checks the .editorconfig files of every folder above the file `full` (an
// absolute path).  The EditorConfig library opens each of them, even above
// one that declares the root, silently skips one it cannot open and blocks on
// one that is a named pipe: either way the file would get other settings
// than its own without a word, or the run would never end.  So any of them
// that is a named pipe, a device or a socket is an error, and so is one that
// applies (at or below the root) but cannot be read, the library's opening
// by its full path included.  A folder, or a link that loops or leads
// nowhere, is no settings file: as for the library, there is none.
bool check_readable(const std::string &full, std::string &error)
{
    bool above_root = false;
    for (const std::string &folder : platform::folders_above(full)) {
        const std::string candidate = folder + ".editorconfig";
        const std::string reached = reachable(candidate);
        const auto fail = [&](const std::string &why) {
            error = reached + ": " + why;
            return false;
        };
        std::error_code failure;
        const auto failed = [&]() { return fail(platform::error_text(failure)); };
        platform::FileInfo info;
        if (!platform::path_info(reached, info, failure)) {
            if (failure != std::errc::no_such_file_or_directory &&
                failure != std::errc::not_a_directory &&
                failure != std::errc::too_many_symbolic_link_levels && !above_root) {
                return failed();
            }
        } else if (info.kind == platform::FileKind::directory) {
            // Not a file of settings.
        } else if (info.kind != platform::FileKind::regular) {
            return fail("not a regular file");
        } else if (!above_root) {
            platform::File file = platform::open_for_reading(reached, failure);
            if (!file || !platform::file_info(file, info, failure)) {
                return failed();
            }
            // It may have been swapped for something else since.
            if (info.kind != platform::FileKind::regular) {
                return fail("not a regular file");
            }
            if (candidate.size() >= platform::path_limit()) {
                // The library reads it by its full path, which no system
                // call takes.
                failure = std::make_error_code(std::errc::filename_too_long);
                return failed();
            }
            if (!read_preamble(file, above_root, failure)) {
                return failed();
            }
        }
    }
    return true;
}

// Whether this process has files enough that the EditorConfig library's own
// opening of a file can never find none free.  Each thread of a host holds a
// handful of files open at most (sqlindent's: its input, a temporary file and
// its folder, spools, the .editorconfig being read), and there are never
// more threads than cores plus two; sixteen a thread leaves a wide margin.
// Under a tighter limit (ulimit -n) the files are read one parse at a time
// with every other opening held back (descriptor_gate).
bool descriptors_ample()
{
    static const bool ample = [] {
        const unsigned long threads = std::max(1U, std::thread::hardware_concurrency()) + 2UL;
        return platform::open_files_to_spare(16 * threads);
    }();
    return ample;
}

} // namespace

bool read_properties(const std::string &path, EditorProperties &found, std::string &error)
{
    // EditorConfig matches its globs against the full path of the file.
    std::string full;
    std::error_code failure;
    if (!platform::absolute_path(path, "", full, failure)) {
        error = path + ": " + platform::error_text(failure);
        return false;
    }

    // The EditorConfig library keeps all its state in the handle, so parses
    // may run at once; only where descriptors may run short is each one run
    // alone, with no other opening in between (see descriptors_ample).
    std::unique_lock<std::shared_mutex> gate(descriptor_gate(), std::defer_lock);
    if (!descriptors_ample()) {
        gate.lock();
    }
    if (!check_readable(full, error)) {
        return false;
    }
    editorconfig_handle handle = editorconfig_handle_init();
    if (handle == nullptr) {
        error = "out of memory";
        return false;
    }
    const int status = editorconfig_parse(full.c_str(), handle);
    if (status != 0) {
        const char *file = editorconfig_handle_get_err_file(handle);
        if (status > 0) {
            error = std::string(file != nullptr ? file : ".editorconfig") +
                    ": parse error on line " + std::to_string(status);
        } else {
            error = std::string("EditorConfig: ") + editorconfig_get_error_msg(status);
        }
        editorconfig_handle_destroy(handle);
        return false;
    }
    const int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr;
        const char *value = nullptr;
        editorconfig_handle_get_name_value(handle, i, &name, &value);
        if (name == nullptr || value == nullptr) {
            continue;
        }
        const std::string_view key = name;
        const std::string_view text = value;
        if (key == "indent_style") {
            if (text == "tab") {
                found.use_tabs = true;
            } else if (text == "space") {
                found.use_tabs = false;
            }
        } else if (key == "indent_size") {
            found.indent_size_is_tab = text == "tab";
            found.indent_size = columns(text);
        } else if (key == "tab_width") {
            found.tab_width = columns(text);
        } else if (key == "sqlindent_rules" || key == "sqlindent_dialect" ||
                   key == "sqlindent_through_blank_lines") {
            std::string lowered(text);
            for (char &c : lowered) {
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            }
            if (key == "sqlindent_rules") {
                if (lowered == "sql" || lowered == "host") {
                    found.rules = lowered == "sql" ? RuleSet::sql : RuleSet::host;
                } else {
                    found.bad_rules = text;
                }
            } else if (key == "sqlindent_dialect") {
                found.dialect = dialect_named(lowered);
                if (!found.dialect) {
                    found.bad_dialect = text;
                }
            } else if (lowered == "true" || lowered == "false") {
                found.through_blank_lines = lowered == "true";
            } else {
                found.bad_through_blank_lines = text;
            }
        }
    }
    editorconfig_handle_destroy(handle);
    return true;
}

} // namespace reindent
