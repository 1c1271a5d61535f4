#include "editorconfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <editorconfig/editorconfig.h>

#include <reindent/opening_gate.h>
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

// Reads a whole regular .editorconfig through `file` into `config`: whether
// it declares the root, and its sections' globs, and whether every one of
// them is of the forms simple_glob_match tells (and the file is read as the
// library's line parser reads it: no line it would cut or join).  False with
// `error` set on a failed read.
bool read_config(platform::File &file, PropertiesCache::Config &config, std::error_code &error);

// A character that stands for itself in a glob and in the regular expression
// the EditorConfig library makes of it.
bool plain_glob_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool plain_glob_text(std::string_view text, bool slashes)
{
    return std::all_of(text.begin(), text.end(),
                       [slashes](char c) { return plain_glob_char(c) || (slashes && c == '/'); });
}

// The glob with its groups of alternatives ({a,b}) written out, every
// combination; false for a group of any other kind (nested, of one item, with
// an empty item: the library reads those otherwise) or too many combinations.
bool written_out(std::string_view glob, std::vector<std::string> &out)
{
    out.assign(1, std::string());
    for (std::size_t at = 0; at < glob.size();) {
        if (glob[at] == '}') {
            return false;
        }
        if (glob[at] != '{') {
            for (std::string &each : out) {
                each += glob[at];
            }
            ++at;
            continue;
        }
        const std::size_t close = glob.find('}', at);
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view inner = glob.substr(at + 1, close - at - 1);
        if (inner.find('{') != std::string_view::npos ||
            inner.find(',') == std::string_view::npos) {
            return false;
        }
        std::vector<std::string> longer;
        for (std::size_t from = 0;;) {
            const std::size_t comma = std::min(inner.find(',', from), inner.size());
            const std::string_view item = inner.substr(from, comma - from);
            if (item.empty()) {
                return false;
            }
            for (const std::string &each : out) {
                longer.push_back(each + std::string(item));
            }
            if (comma == inner.size()) {
                break;
            }
            from = comma + 1;
        }
        if (longer.size() > 64) {
            return false;
        }
        out.swap(longer);
        at = close + 1;
    }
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
    const std::filesystem::path relative =
        std::filesystem::path(path).lexically_relative(std::filesystem::current_path(failed));
    return failed || relative.empty() ? path : relative.string();
}

bool read_config(platform::File &file, PropertiesCache::Config &config, std::error_code &error)
{
    // Past this size only the preamble is read, as read_preamble does, and
    // the file is not one the cache tells.
    constexpr std::size_t most = 1 << 20;
    std::string text;
    char chunk[4096];
    bool whole = false;
    for (;;) {
        const std::ptrdiff_t got = platform::read(file, chunk, sizeof chunk, error);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            whole = true;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > most &&
            (text.starts_with('[') || text.find("\n[") != std::string::npos)) {
            break;
        }
    }
    config.root = declares_root(text);
    config.globs.clear();
    config.simple =
        whole && text.find('\0') == std::string::npos && !text.starts_with("\xEF\xBB\xBF");
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (std::string_view rest = text; config.simple && !rest.empty();) {
        const std::size_t newline = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(std::min(newline + 1, rest.size()));
        // The library reads lines of a bounded length, the rest of a longer
        // one as a line of its own.
        if (line.size() > 150) {
            config.simple = false;
            break;
        }
        while (!line.empty() && space(line.back())) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        // An indented line may continue the value above it.
        if (space(line.front())) {
            config.simple = false;
        } else if (line.front() == '[') {
            const std::string_view glob = line.substr(1, line.size() - 1);
            if (!line.ends_with(']') || line.size() < 3 ||
                glob.substr(0, glob.size() - 1).find_first_of("[]#;") != std::string_view::npos) {
                config.simple = false;
            } else {
                config.globs.emplace_back(glob.substr(0, glob.size() - 1));
                config.simple = simple_glob_match(config.globs.back(), "x").has_value();
            }
        }
    }
    return true;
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
// With `cache`, each one read is kept there (and one unchanged since is not
// read again); `seen` gets what was found in each folder, as the key of what
// the library answers for a file there, and `applying` the .editorconfig
// files that apply, with the folder of each.
struct Applying {
    std::string folder;
    std::shared_ptr<const PropertiesCache::Config> config;
};

void fingerprint(std::string &key, char kind, const platform::FileInfo &info)
{
    key += kind;
    for (const uint64_t number :
         {info.id.volume, info.id.file[0], info.id.file[1], info.size,
          static_cast<uint64_t>(info.modified_ns), static_cast<uint64_t>(info.changed_ns)}) {
        key.append(reinterpret_cast<const char *>(&number), sizeof number);
    }
}

bool check_readable(const std::string &full, std::string &error, PropertiesCache *cache,
                    std::string &seen, std::vector<Applying> &applying)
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
            seen += failure == std::errc::no_such_file_or_directory ? 'n' : 'x';
        } else if (info.kind == platform::FileKind::directory) {
            // Not a file of settings.
            seen += 'd';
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
            if (cache == nullptr) {
                if (!read_preamble(file, above_root, failure)) {
                    return failed();
                }
                continue;
            }
            std::string print;
            fingerprint(print, 'f', info);
            std::shared_ptr<const PropertiesCache::Config> config;
            {
                const std::lock_guard<std::mutex> guard(cache->lock);
                const auto known = cache->configs.find(reached);
                if (known != cache->configs.end() && known->second.first == print) {
                    config = known->second.second;
                }
            }
            if (!config) {
                auto read = std::make_shared<PropertiesCache::Config>();
                if (!read_config(file, *read, failure)) {
                    return failed();
                }
                config = read;
                const std::lock_guard<std::mutex> guard(cache->lock);
                if (cache->configs.size() >= PropertiesCache::most_configs) {
                    cache->configs.clear();
                }
                cache->configs.insert_or_assign(reached, std::make_pair(print, config));
            }
            seen += print;
            above_root = config->root;
            applying.push_back(Applying{folder, config});
        } else {
            // Above the root: only whether it parses, which its content tells.
            fingerprint(seen, 'a', info);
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
// with every other opening held back (opening_gate).
bool descriptors_ample()
{
    static const bool ample = [] {
        const unsigned long threads = std::max(1U, std::thread::hardware_concurrency()) + 2UL;
        return platform::open_files_to_spare(16 * threads);
    }();
    return ample;
}

} // namespace

std::optional<bool> simple_glob_match(std::string_view glob, std::string_view relative)
{
    if (glob.empty() || glob.size() > 256) {
        return std::nullopt;
    }
    // A glob with a slash is matched against the path under the folder of
    // its .editorconfig; one without, against the file's name.
    const bool anchored = glob.find('/') != std::string_view::npos;
    if (glob.front() == '/') {
        glob.remove_prefix(1);
    }
    std::vector<std::string> alternatives;
    if (!written_out(glob, alternatives)) {
        return std::nullopt;
    }
    const std::string_view name = relative.substr(relative.rfind('/') + 1);
    bool matched = false;
    for (const std::string_view alternative : alternatives) {
        const std::size_t star = alternative.find('*');
        if (star == std::string_view::npos) {
            // A name or a path, exactly.
            if (!plain_glob_text(alternative, anchored)) {
                return std::nullopt;
            }
            matched = matched || (anchored ? relative : name) == alternative;
            continue;
        }
        // A beginning, one wildcard and an end: "*" stands for anything but
        // a slash, "**" (in a path) for anything.  "/**/", which also
        // matches a single slash, is of another form.
        const bool any = anchored && alternative.substr(star, 2) == "**";
        const std::string_view start = alternative.substr(0, star);
        const std::string_view end = alternative.substr(star + (any ? 2 : 1));
        if (end.find('*') != std::string_view::npos || !plain_glob_text(start, anchored) ||
            !plain_glob_text(end, anchored) || (any && (end.empty() || end.front() == '/'))) {
            return std::nullopt;
        }
        const std::string_view against = anchored ? relative : name;
        if (against.size() >= start.size() + end.size() && against.starts_with(start) &&
            against.ends_with(end)) {
            const std::string_view middle =
                against.substr(start.size(), against.size() - start.size() - end.size());
            matched = matched || any || middle.find('/') == std::string_view::npos;
        }
    }
    return matched;
}

namespace {

// The key of the library's answer for the file `full` from the .editorconfig
// files `applying`, after what was `seen` in each folder: the folder, that,
// and which of their globs match; empty when one of the globs is of a form
// simple_glob_match does not tell, or the paths are not plain enough that the
// library reads them as written.
std::string answer_key(const std::string &full, const std::string &seen,
                       const std::vector<Applying> &applying)
{
#ifdef _WIN32
    (void)full;
    (void)seen;
    (void)applying;
    return {};
#else
    const bool plain = full.size() < 2048 && std::all_of(full.begin(), full.end(), [](char c) {
                           return c >= 0x20 && c < 0x7F && c != '\\';
                       });
    if (!plain) {
        return {};
    }
    std::string key = full.substr(0, full.rfind('/') + 1);
    key += '\0';
    key += seen;
    key += '\0';
    for (const Applying &each : applying) {
        if (!each.config->simple || !full.starts_with(each.folder)) {
            return {};
        }
        const std::string_view relative = std::string_view(full).substr(each.folder.size());
        for (const std::string &glob : each.config->globs) {
            const std::optional<bool> matched = simple_glob_match(glob, relative);
            if (!matched) {
                return {};
            }
            key += *matched ? '1' : '0';
        }
        key += '/';
    }
    return key;
#endif
}

} // namespace

bool read_properties(const std::string &path, EditorProperties &found, std::string &error,
                     PropertiesCache *cache)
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
    std::unique_lock<std::shared_mutex> gate(opening_gate(), std::defer_lock);
    if (!descriptors_ample()) {
        gate.lock();
    }
    std::string seen;
    std::vector<Applying> applying;
    if (!check_readable(full, error, cache, seen, applying)) {
        return false;
    }
    // The library's answer depends on the file only through which globs
    // match its path: a file whose answer is known for the same files and
    // matches gets it again.
    const std::string answer = cache != nullptr ? answer_key(full, seen, applying) : std::string();
    if (!answer.empty()) {
        const std::lock_guard<std::mutex> guard(cache->lock);
        const auto known = cache->answers.find(answer);
        if (known != cache->answers.end()) {
            found = known->second;
            return true;
        }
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
    if (!answer.empty()) {
        const std::lock_guard<std::mutex> guard(cache->lock);
        if (cache->answers.size() >= PropertiesCache::most_answers) {
            cache->answers.clear();
        }
        cache->answers.emplace(answer, found);
    }
    return true;
}

} // namespace reindent
