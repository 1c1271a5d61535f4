// The indentation properties that the .editorconfig files applying to a file
// give it.
#pragma once

#include <optional>
#include <string>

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

// Reads the properties of the file at `path` (not empty) from its
// .editorconfig files.  One that applies but cannot be read, is not a
// regular file or is malformed is an error: returns false and sets `error`.
bool read_properties(const std::string &path, EditorProperties &found, std::string &error);

} // namespace reindent
