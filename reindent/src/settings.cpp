#include <reindent/settings.h>

#include <limits>

#include "editorconfig.h"
#include "folder_memory.h"

namespace reindent {

bool valid_settings(const Settings &settings, std::string *reason)
{
    const char *problem = nullptr;
    if (settings.indent < 1) {
        problem = "the indentation must be at least 1";
    } else if (settings.tab_width < 1) {
        problem = "the tab width must be at least 1";
    } else if (settings.max_line_length < 1 ||
               settings.max_line_length > std::numeric_limits<int32_t>::max()) {
        problem = "the longest line must be between 1 and 2147483647 bytes";
    } else {
        for (const LineRange &range : settings.lines) {
            if (range.first < 1 || range.last < range.first) {
                problem = "a line range must be A:B with 1 <= A <= B";
                break;
            }
        }
    }
    if (problem != nullptr && reason != nullptr) {
        *reason = problem;
    }
    return problem == nullptr;
}

namespace {

// The .editorconfig properties of the file at `path` that the settings
// need: none when `given` leaves nothing to look up.  False with `error` set
// when they cannot be used.
bool editor_properties(const std::string &path, const GivenIndentation &given,
                       EditorProperties &found, std::string &error, FolderMemory *memory)
{
    const bool complete = given.indent && given.tab_width && given.use_tabs;
    if (path.empty() || complete) {
        return true;
    }
    if (memory != nullptr && no_settings_files(path, memory->state())) {
        return true;
    }
    if (!read_properties(path, found, error)) {
        return false;
    }
    // A width past the limit is refused only where it would be used.
    const auto too_wide = [&](const char *key, const std::string &text) {
        error = ".editorconfig: " + std::string(key) + " = " + text + " is more than " +
                std::to_string(max_indent_columns) + " columns";
        return false;
    };
    if (!given.indent && !found.indent_size.too_wide.empty()) {
        return too_wide("indent_size", found.indent_size.too_wide);
    }
    // EditorConfig takes an unset tab_width from indent_size.
    if (!given.tab_width && !found.tab_width.too_wide.empty()) {
        return too_wide("tab_width", found.tab_width.too_wide);
    }
    return true;
}

} // namespace

bool resolve_indentation(const std::string &path, const GivenIndentation &given,
                         const GivenIndentation &requested, Indentation &result, std::string &error,
                         FolderMemory *memory)
{
    EditorProperties found;
    const bool usable = editor_properties(path, given, found, error, memory);
    if (!usable) {
        found = EditorProperties{};
    }
    const Indentation defaults;
    result.tab_width = given.tab_width.value_or(
        found.tab_width.value.value_or(requested.tab_width.value_or(defaults.tab_width)));
    if (given.indent) {
        result.indent = *given.indent;
    } else if (found.indent_size.value) {
        result.indent = *found.indent_size.value;
    } else if (found.indent_size_is_tab) {
        result.indent = result.tab_width;
    } else {
        result.indent = requested.indent.value_or(defaults.indent);
    }
    result.use_tabs = given.use_tabs.value_or(
        found.use_tabs.value_or(requested.use_tabs.value_or(defaults.use_tabs)));
    // .editorconfig has no such setting.
    result.through_blank_lines = given.through_blank_lines.value_or(
        requested.through_blank_lines.value_or(defaults.through_blank_lines));
    return usable;
}

} // namespace reindent
