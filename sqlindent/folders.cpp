#include "folders.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

#include <reindent/platform.h>

namespace sqlindent {

namespace platform = reindent::platform;

namespace {

// The extensions of the files a folder is walked for, matched whatever
// their letter case: those of SQL procedure code in the five dialects,
// plain scripts (.sql, .ddl), PostgreSQL's (.psql, .pgsql), Oracle's
// routines and packages as its tools save them (.plsql, .pls, .pkb, .pks,
// .prc, .fnc, .trg), T-SQL's (.tsql), DB2's (.db2) and MySQL's (.mysql).
constexpr std::string_view sql_extensions[] = {".sql",  ".psql", ".pgsql", ".plsql", ".pls",
                                               ".pkb",  ".pks",  ".prc",   ".fnc",   ".trg",
                                               ".tsql", ".ddl",  ".db2",   ".mysql"};

#if defined(_WIN32)
constexpr char separator = '\\';
// Names differ by more than letter case only where the file system keeps
// them apart, which on Windows it does not (as git's core.ignorecase).
constexpr bool names_fold_case = true;
#else
constexpr char separator = '/';
constexpr bool names_fold_case = false;
#endif

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same(char a, char b, bool fold_case)
{
    return a == b || (fold_case && lower(a) == lower(b));
}

// What came of matching the rest of a pattern: besides yes and no, that no
// shorter run of the "*" before it can match either (the text ended), or
// none but a "**" before it (a "/" was met), so that a pattern of many
// stars costs time in proportion to its length times the text's.
enum class Match { yes, no, abort_all, abort_to_double_star };

bool in_named_class(std::string_view name, unsigned char c)
{
    static constexpr struct {
        std::string_view name;
        int (*test)(int);
    } classes[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank},
                   {"cntrl", iscntrl}, {"digit", isdigit}, {"graph", isgraph},
                   {"lower", islower}, {"print", isprint}, {"punct", ispunct},
                   {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
    for (const auto &named : classes) {
        if (named.name == name) {
            return named.test(c) != 0;
        }
    }
    return false;
}

// Matches the class that starts after the "[" at p; moves p to its "]".
// False in `well_formed` for one that never ends.
bool in_class(std::string_view pattern, std::size_t &p, char t, bool fold_case, bool &well_formed)
{
    well_formed = true;
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    bool matched = false;
    const unsigned char c = static_cast<unsigned char>(t);
    for (bool first = true; p < pattern.size(); first = false) {
        char low = pattern[p];
        if (low == ']' && !first) {
            return matched != negated;
        }
        if (low == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
            const std::size_t end = pattern.find(":]", p + 2);
            if (end != std::string_view::npos) {
                matched |= in_named_class(pattern.substr(p + 2, end - p - 2), c) ||
                           (fold_case && in_named_class(pattern.substr(p + 2, end - p - 2),
                                                        static_cast<unsigned char>(lower(t))));
                p = end + 2;
                continue;
            }
        }
        if (low == '\\' && p + 1 < pattern.size()) {
            low = pattern[++p];
        }
        ++p;
        char high = low;
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
            high = pattern[p + 1];
            p += 2;
            if (high == '\\' && p < pattern.size()) {
                high = pattern[p++];
            }
        }
        const auto within = [&](char x) { return low <= x && x <= high; };
        matched |= within(t) ||
                   (fold_case && (within(lower(t)) || within(static_cast<char>(std::toupper(c)))));
    }
    well_formed = false;
    return false;
}

Match match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
                 bool fold_case)
{
    for (; p < pattern.size(); ++p, ++t) {
        const char pc = pattern[p];
        if (t == text.size() && pc != '*') {
            return Match::abort_all;
        }
        switch (pc) {
        case '?':
            if (text[t] == '/') {
                return Match::no;
            }
            break;
        case '[': {
            std::size_t at = p + 1;
            bool well_formed = true;
            const bool in = in_class(pattern, at, text[t], fold_case, well_formed);
            if (!well_formed) {
                return Match::abort_all;
            }
            if (!in || text[t] == '/') {
                return Match::no;
            }
            p = at;
            break;
        }
        case '*': {
            const std::size_t first = p;
            while (p + 1 < pattern.size() && pattern[p + 1] == '*') {
                ++p;
            }
            ++p; // past the stars
            bool any_folders = false;
            if (p - first > 1) {
                // "**" stands for folders only as a whole name.
                if ((first == 0 || pattern[first - 1] == '/') &&
                    (p == pattern.size() || pattern[p] == '/')) {
                    if (p < pattern.size() &&
                        match_from(pattern, p + 1, text, t, fold_case) == Match::yes) {
                        return Match::yes; // "**/" as no folder at all
                    }
                    any_folders = true;
                }
            }
            if (p == pattern.size()) {
                // A trailing "**" takes everything, a "*" the rest of a name.
                if (!any_folders && text.find('/', t) != std::string_view::npos) {
                    return Match::abort_to_double_star;
                }
                return Match::yes;
            }
            if (!any_folders && pattern[p] == '/') {
                // "*/": the rest of this name.
                const std::size_t slash = text.find('/', t);
                if (slash == std::string_view::npos) {
                    return Match::abort_all;
                }
                t = slash; // the loop takes the "/" of both
                break;
            }
            for (; t < text.size(); ++t) {
                const Match rest = match_from(pattern, p, text, t, fold_case);
                if (rest != Match::no) {
                    if (!any_folders || rest != Match::abort_to_double_star) {
                        return rest;
                    }
                } else if (!any_folders && text[t] == '/') {
                    return Match::abort_to_double_star;
                }
            }
            return Match::abort_all;
        }
        case '\\':
            if (p + 1 < pattern.size()) {
                ++p;
            }
            [[fallthrough]];
        default:
            if (!same(text[t], pattern[p], fold_case)) {
                return Match::no;
            }
            break;
        }
    }
    return t == text.size() ? Match::yes : Match::no;
}

// A line of a .gitignore file, or an --exclude.
struct Rule {
    std::string pattern;
    bool negated = false;
    bool folders_only = false; // it ended in "/"
    bool whole_path = false;   // it has a "/" before its end: matched from its base
};

// The rule a line of a .gitignore file gives, if any.
bool parse_rule(std::string_view line, Rule &rule)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
        return false;
    }
    // Trailing blanks go, but not one escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
        std::size_t backslashes = 0;
        while (backslashes + 1 < line.size() && line[line.size() - 2 - backslashes] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 1) {
            break;
        }
        line.remove_suffix(1);
    }
    rule = Rule{};
    if (!line.empty() && line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        rule.folders_only = true;
        line.remove_suffix(1);
    }
    rule.whole_path = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') {
        line.remove_prefix(1);
    }
    rule.pattern = std::string(line);
    return !rule.pattern.empty();
}

// The rules of one .gitignore file (or .git/info/exclude), for the paths
// under `base` (relative to the top of the walk, "" or ending in "/").
struct RuleFile {
    std::string base;
    std::vector<Rule> rules;
};

bool rule_matches(const Rule &rule, std::string_view path, std::string_view name, bool folder)
{
    if (rule.folders_only && !folder) {
        return false;
    }
    return glob_match(rule.pattern, rule.whole_path ? path : name, names_fold_case);
}

std::string joined(const std::string &folder, const std::string &name)
{
    if (folder.empty()) {
        return name;
    }
    const char last = folder.back();
    if (last == '/' || last == separator ||
        (separator == '\\' && folder.size() == 2 && folder[1] == ':')) {
        return folder + name;
    }
    return folder + separator + name;
}

// The path with the system's separators as "/", for matching.
std::string slashed(std::string path)
{
    std::replace(path.begin(), path.end(), separator, '/');
    return path;
}

// The content of the file at `path`; false with `error` set if it cannot
// be read.
bool read_whole(const std::string &path, std::string &text, std::error_code &error)
{
    platform::File file = platform::open_for_reading(path, error);
    if (!file) {
        return false;
    }
    text.clear();
    char buffer[16384];
    for (;;) {
        const std::ptrdiff_t got = platform::read(file, buffer, sizeof buffer, error);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool exists(const std::string &path, platform::FileKind kind)
{
    platform::FileInfo info;
    std::error_code ignored;
    return platform::path_info(path, info, ignored) && info.kind == kind;
}

bool has_sql_extension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot);
    return std::any_of(std::begin(sql_extensions), std::end(sql_extensions),
                       [&](std::string_view known) {
                           return known.size() == extension.size() &&
                                  std::equal(known.begin(), known.end(), extension.begin(),
                                             [](char a, char b) { return same(a, b, true); });
                       });
}

// One folder of the command line walked.
class Walk {
public:
    Walk(const std::vector<Rule> &excludes, std::vector<std::string> &files, std::string &messages)
        : excludes_(excludes), files_(files), messages_(messages)
    {
    }

    int run(const std::string &root)
    {
        std::string inside;
        above(root, inside);
        folder(root, "", inside);
        return status_;
    }

private:
    void fail(const std::string &path, const std::string &why)
    {
        messages_ += "sqlindent: " + path + ": " + why + "\n";
        status_ = 2;
    }

    // Reads the rules of the file at `path` for the paths under `base`;
    // false, with the failure told, if it cannot be read.  A file that is
    // not there has none.
    bool load(const std::string &path, const std::string &base)
    {
        RuleFile rules{base, {}};
        std::string text;
        std::error_code error;
        if (!read_whole(path, text, error)) {
            if (error == std::errc::no_such_file_or_directory) {
                return true;
            }
            fail(path, platform::error_text(error));
            return false;
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            Rule rule;
            if (parse_rule(rest.substr(0, end), rule)) {
                rules.rules.push_back(std::move(rule));
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        files_rules_.push_back(std::move(rules));
        return true;
    }

    // The folder at the top of the git work tree that holds `root`, if
    // any: its .git/info/exclude and the .gitignore files of the folders
    // between it and `root` apply to the walk.  Sets `inside` to the path
    // of `root` under that top ("" or ending in "/").
    void above(const std::string &root, std::string &inside)
    {
        // The folders of a name inside the root: the root, then those above.
        std::string full;
        std::error_code error;
        if (!platform::absolute_path(joined(root, "x"), "", full, error)) {
            return;
        }
        const std::vector<std::string> chain = platform::folders_above(full);
        if (chain.empty()) {
            return;
        }
        const auto top = std::find_if(chain.begin(), chain.end(), [](const std::string &folder) {
            return exists(folder + ".git", platform::FileKind::directory) ||
                   exists(folder + ".git", platform::FileKind::regular);
        });
        if (top == chain.end()) {
            return;
        }
        exclude_file(*top);
        // From the top down to the folder above the root.
        for (auto at = std::make_reverse_iterator(top + 1);
             at != std::make_reverse_iterator(chain.begin() + 1); ++at) {
            (void)load(*at + ".gitignore", slashed(at->substr(top->size())));
        }
        inside = slashed(chain.front().substr(top->size()));
    }

    // The work tree's .git/info/exclude: in its .git folder, or where a
    // .git file ("gitdir: PATH", a linked work tree) leads, in the common
    // folder of the repository.
    void exclude_file(const std::string &top)
    {
        std::string git = top + ".git";
        std::string text;
        std::error_code error;
        if (exists(git, platform::FileKind::regular) && read_whole(git, text, error) &&
            text.starts_with("gitdir: ")) {
            git = text.substr(8, text.find_first_of("\r\n") - 8);
            std::string full;
            if (platform::absolute_path(git, top, full, error)) {
                git = full;
            }
            std::string common;
            if (read_whole(joined(git, "commondir"), common, error)) {
                common = common.substr(0, common.find_first_of("\r\n"));
                if (platform::absolute_path(common, git, full, error)) {
                    git = full;
                }
            }
        }
        (void)load(joined(joined(git, "info"), "exclude"), "");
    }

    bool ignored(const std::string &path, const std::string &below_root, const std::string &name,
                 bool is_folder) const
    {
        for (const Rule &rule : excludes_) {
            if ((!rule.folders_only || is_folder) &&
                (glob_match(rule.pattern, below_root, names_fold_case) ||
                 glob_match(rule.pattern, name, names_fold_case))) {
                return true;
            }
        }
        // The last rule that matches decides: the innermost file's last.
        for (auto file = files_rules_.rbegin(); file != files_rules_.rend(); ++file) {
            const std::string_view under = std::string_view(path).substr(file->base.size());
            for (auto rule = file->rules.rbegin(); rule != file->rules.rend(); ++rule) {
                if (rule_matches(*rule, under, name, is_folder)) {
                    return !rule->negated;
                }
            }
        }
        return false;
    }

    // Walks the folder at `path`, which is `below_root` under the root and
    // `below_top` under the top of the work tree (each "" or ending in "/").
    void folder(const std::string &path, const std::string &below_root,
                const std::string &below_top)
    {
        std::vector<platform::FolderEntry> entries;
        std::error_code error;
        if (!platform::list_folder(path, entries, error)) {
            fail(path, platform::error_text(error));
            return;
        }
        const std::size_t rule_files = files_rules_.size();
        const bool has_rules =
            std::any_of(entries.begin(), entries.end(), [](const platform::FolderEntry &entry) {
                return entry.name == ".gitignore" && entry.kind == platform::FileKind::regular;
            });
        // Without its rules nothing in the folder is known to be wanted.
        if (has_rules && !load(joined(path, ".gitignore"), below_top)) {
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const platform::FolderEntry &a, const platform::FolderEntry &b) {
                      return a.name < b.name;
                  });
        for (const platform::FolderEntry &entry : entries) {
            // Hidden names, links to folders (which could lead back up or
            // out of the tree) and what is neither file nor folder.
            if (entry.name.front() == '.' ||
                (entry.link && entry.kind == platform::FileKind::directory) ||
                entry.kind == platform::FileKind::other) {
                continue;
            }
            const bool is_folder = entry.kind == platform::FileKind::directory;
            if ((!is_folder && !has_sql_extension(entry.name)) ||
                ignored(below_top + entry.name, below_root + entry.name, entry.name, is_folder)) {
                continue;
            }
            const std::string child = joined(path, entry.name);
            if (!entry.exact) {
                fail(child, "the name holds an unpaired surrogate, which names no file");
            } else if (is_folder) {
                folder(child, below_root + entry.name + "/", below_top + entry.name + "/");
            } else {
                files_.push_back(child);
            }
        }
        files_rules_.resize(rule_files);
    }

    const std::vector<Rule> &excludes_;
    std::vector<std::string> &files_;
    std::string &messages_;
    std::vector<RuleFile> files_rules_; // outermost first
    int status_ = 0;
};

// The --exclude globs as rules: "/" at the end for folders only, and on
// Windows "\" taken for "/".
std::vector<Rule> exclude_rules(const std::vector<std::string> &globs)
{
    std::vector<Rule> rules;
    for (std::string glob : globs) {
        glob = slashed(std::move(glob));
        Rule rule;
        if (!glob.empty() && glob.back() == '/') {
            rule.folders_only = true;
            glob.pop_back();
        }
        rule.pattern = std::move(glob);
        rules.push_back(std::move(rule));
    }
    return rules;
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool fold_case)
{
    return match_from(pattern, 0, text, 0, fold_case) == Match::yes;
}

int expand_folders(Options &options, std::string &messages, std::string &usage_error)
{
    const std::vector<Rule> excludes = exclude_rules(options.excludes);
    std::vector<std::string> files;
    int status = 0;
    for (const std::string &path : options.files) {
        platform::FileInfo info;
        std::error_code error;
        if (path == "-" || !platform::path_info(path, info, error) ||
            info.kind != platform::FileKind::directory) {
            // A file is taken as named; one that is not there fails as such.
            files.push_back(path);
            continue;
        }
        if (!options.lines.empty()) {
            usage_error = "--lines needs files, not a folder ('" + path + "')";
            return 2;
        }
        status = std::max(status, Walk(excludes, files, messages).run(path));
    }
    options.files = std::move(files);
    return status;
}

} // namespace sqlindent
