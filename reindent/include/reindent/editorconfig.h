// The indentation settings of a file: those a host gives, and where it gives
// none, those of the .editorconfig files that apply to the file's path.
// Needs nothing of the rest of sqlindent, so that other hosts (an editor's
// language server) resolve settings the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reindent {

// The widest indentation step or tab width accepted from any source: past it
// a few bytes of input would make lines of gigabytes.
constexpr int32_t max_indent_columns = 1000;

// Settings as a host gives them; an unset one is looked up.
struct GivenIndentation {
    std::optional<int32_t> indent;
    std::optional<int32_t> tab_width;
    std::optional<bool> use_tabs;
};

// Settings as they apply to a file.
struct Indentation {
    int32_t indent = 4;
    int32_t tab_width = 8;
    bool use_tabs = false;
};

// Resolves the settings of the file at `path`: the given ones win; then
// .editorconfig (indent_size, tab_width, indent_style; indent_size = tab is
// the tab width); then `defaults`.  An empty `path` (standard input without
// a name) reads no .editorconfig.  A .editorconfig that applies but cannot be
// read, is not a regular file, is malformed or asks for more than
// max_indent_columns is an error: returns false and sets `error`.  Safe to
// call from several threads at once.
bool resolve_indentation(const std::string &path, const GivenIndentation &given,
                         const Indentation &defaults, Indentation &result, std::string &error);

} // namespace reindent
