// The indentation properties that the .editorconfig files applying to a file
// give it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <reindent/settings.h>

namespace reindent {

// A number of columns as EditorConfig gives it.
struct Columns {
    std::optional<int32_t> value; // a usable width
    std::string too_wide;         // or the text of one above max_indent_columns
};

// The properties the engine uses, as EditorConfig gives them for one file.
struct EditorProperties {
    Columns indent_size;
    bool indent_size_is_tab = false;
    Columns tab_width;
    std::optional<bool> use_tabs;
    // The tools' own properties: sqlindent_rules (sql or host),
    // sqlindent_dialect and sqlindent_through_blank_lines (true or false).
    std::optional<RuleSet> rules;
    std::optional<int32_t> dialect;
    std::optional<bool> through_blank_lines;
    // Those whose value is none of the property's: the value as written.
    std::string bad_rules;
    std::string bad_dialect;
    std::string bad_through_blank_lines;
};

// What a run keeps of the .editorconfig files it has read, so that each is
// parsed once: every .editorconfig as it was (its id, size and times), with
// its sections' globs where each is one of the forms whose match this code
// tells by itself (a file name or a suffix, or a path under the file's
// folder or ending in a suffix); and the properties the EditorConfig library
// gave a file, for every file of the same folder that the same files apply
// to and whose name the same of those globs match.  A file whose settings
// files have changed in any way since, or that one glob of another form
// applies to, goes to the library as before.
struct PropertiesCache {
    struct Config {
        bool root = false;              // its preamble says root = true
        bool simple = false;            // every glob below is one of the forms told here
        std::vector<std::string> globs; // each section's, in order
    };
    // Kept to these many, then forgotten all at once.
    static constexpr std::size_t most_configs = 1024;
    static constexpr std::size_t most_answers = 4096;
    std::mutex lock;
    // By path: the file as it was read (its id, size and times, a change to
    // any of which is a change of the file), and what it holds.
    std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<const Config>>> configs;
    std::unordered_map<std::string, EditorProperties> answers; // by the key of read_properties
};

// Reads the properties of the file at `path` (not empty) from its
// .editorconfig files.  One that applies but cannot be read, is not a
// regular file or is malformed is an error: returns false and sets `error`.
// With `cache`, what a run has read before stands for the library's answer
// wherever it must be the same.
bool read_properties(const std::string &path, EditorProperties &found, std::string &error,
                     PropertiesCache *cache = nullptr);

// Whether the glob of an .editorconfig section matches the file at `relative`
// (its path under the folder of that .editorconfig, with '/' between the
// names), as the EditorConfig library matches: true or false for a glob of
// the forms told here, none for any other.
std::optional<bool> simple_glob_match(std::string_view glob, std::string_view relative);

} // namespace reindent
