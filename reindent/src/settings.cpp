#include <reindent/settings.h>

#include "editorconfig.h"
#include "folder_memory.h"

namespace reindent {

std::optional<int32_t> dialect_named(std::string_view name)
{
    struct Named {
        std::string_view name;
        int32_t dialect;
    };
    static constexpr Named names[] = {
        {"auto", 0},    {"mysql", 1},  {"mariadb", 1}, {"db2", 2},  {"postgres", 3},
        {"plpgsql", 3}, {"oracle", 4}, {"plsql", 4},   {"tsql", 5}, {"mssql", 5},
    };
    for (const Named &entry : names) {
        if (entry.name == name) {
            return entry.dialect;
        }
    }
    return std::nullopt;
}

namespace {

// The .editorconfig properties of the file at `path` that the settings
// need: none when `given` leaves nothing to look up.  False with `error` set
// when they cannot be used.
bool editor_properties(const std::string &path, const GivenIndentation &given,
                       EditorProperties &found, std::string &error, FolderMemory *memory)
{
    const bool complete = given.indent && given.tab_width && given.use_tabs && given.rules &&
                          given.dialect && given.through_blank_lines;
    if (path.empty() || complete) {
        return true;
    }
    if (memory != nullptr && no_settings_files(path, memory->state())) {
        return true;
    }
    if (!read_properties(path, found, error,
                         memory != nullptr ? &memory->state().properties : nullptr)) {
        return false;
    }
    // A value that is none of the property's is refused only where it
    // would be used.
    const auto bad = [&](const char *key, const std::string &text, const char *expected) {
        error =
            ".editorconfig: " + std::string(key) + " = " + text + " (expected " + expected + ")";
        return false;
    };
    if (!given.rules && !found.bad_rules.empty()) {
        return bad("sqlindent_rules", found.bad_rules, "sql or host");
    }
    if (!given.dialect && !found.bad_dialect.empty()) {
        return bad("sqlindent_dialect", found.bad_dialect,
                   "auto, mysql, db2, postgres, oracle or tsql");
    }
    if (!given.through_blank_lines && !found.bad_through_blank_lines.empty()) {
        return bad("sqlindent_through_blank_lines", found.bad_through_blank_lines, "true or false");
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
    result.through_blank_lines =
        given.through_blank_lines.value_or(found.through_blank_lines.value_or(
            requested.through_blank_lines.value_or(defaults.through_blank_lines)));
    result.rules =
        given.rules.value_or(found.rules.value_or(requested.rules.value_or(defaults.rules)));
    result.dialect = given.dialect.value_or(
        found.dialect.value_or(requested.dialect.value_or(defaults.dialect)));
    return usable;
}

} // namespace reindent
