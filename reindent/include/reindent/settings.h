// The settings of a re-indentation, and how those of a file are worked out
// from the sources that give them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <reindent/rules.h>

namespace reindent {

// The widest indent width or tab width accepted from any source: past it
// a few bytes of input would make lines of gigabytes.
constexpr int32_t max_indent_columns = 1000;

// The rule sets a line can be placed by (the values of SQLINDENT_RULES_* in
// <reindent/rules.h>): the block structure of SQL procedure code, or the
// library's rules as the host editor leaves typed text.
enum class RuleSet : int32_t { sql = 0, host = 1 };

// The dialect of a name (auto, mysql, db2, postgres, oracle, tsql; also
// mariadb, plpgsql and tsql's mssql), as SQLINDENT_DIALECT_*; none for
// another.
std::optional<int32_t> dialect_named(std::string_view name);

// A setting that always holds a value.
template <class T> using Held = T;

// A setting's value before any source has given one: the default for a
// setting in force, none for a setting as a source gives it.
template <template <class> class Field, class T> constexpr Field<T> initially(T value)
{
    if constexpr (std::is_same_v<Field<T>, T>) {
        return value;
    } else {
        return Field<T>();
    }
}

// The indentation settings: one type for every place that holds them.  With
// Field = Held they are the settings in force, which start at the defaults;
// with Field = std::optional they are what one source gives (the command
// line, a server's own settings, an editor's request), each one it leaves
// unset to be taken from the next source.
template <template <class> class Field> struct IndentationOf {
    Field<int32_t> indent = initially<Field, int32_t>(4);    // columns per level; at least 1
    Field<int32_t> tab_width = initially<Field, int32_t>(8); // columns of one tab; at least 1
    Field<bool> use_tabs =
        initially<Field>(false); // rebuild leading white space as tabs then spaces
    // Answer the library with the nearest non-empty line above instead of the
    // line just above, so that an empty line does not stop the indentation.
    Field<bool> through_blank_lines = initially<Field>(false);
    Field<RuleSet> rules = initially<Field>(RuleSet::sql);
    // For the sql rules: the dialect (SQLINDENT_DIALECT_*), 0 to guess it.
    Field<int32_t> dialect = initially<Field, int32_t>(0);

    bool operator==(const IndentationOf &) const = default;
};
using Indentation = IndentationOf<Held>;
using GivenIndentation = IndentationOf<std::optional>;

// The settings of the rules' C options (<reindent/rules.h>), unchecked,
// into the settings in force or as a source gives them; and the C options
// of the settings in force.
template <class Into> void indentation_from(const sqlindent_options &options, Into &into)
{
    into.rules = static_cast<RuleSet>(options.rules);
    into.indent = options.indent;
    into.tab_width = options.tab_width;
    into.use_tabs = options.use_tabs != 0;
    into.through_blank_lines = options.through_blank_lines != 0;
    into.dialect = options.dialect;
}

inline sqlindent_options options_from(const Indentation &settings)
{
    sqlindent_options options;
    options.rules = static_cast<int32_t>(settings.rules);
    options.indent = settings.indent;
    options.tab_width = settings.tab_width;
    options.use_tabs = settings.use_tabs ? 1 : 0;
    options.through_blank_lines = settings.through_blank_lines ? 1 : 0;
    options.dialect = settings.dialect;
    return options;
}

// Lines first to last, 1-based and inclusive.
struct LineRange {
    uint64_t first;
    uint64_t last;
    bool operator==(const LineRange &) const = default;
};

// Everything a walk is told: the indentation in force, and which lines.
struct Settings : Indentation {
    // Only these lines are re-indented (any order, may overlap); the others
    // are read and passed on as they are.  Empty: every line.
    std::vector<LineRange> lines;
    // The longest line accepted, in bytes without its terminator; the library
    // takes lengths as signed 32-bit values.  Between 1 and INT32_MAX.
    int64_t max_line_length = INT32_MAX;
};

// Whether the settings are valid; if not, what is wrong with them.
bool valid_settings(const Settings &settings, std::string *reason = nullptr);

// Works out the settings of the file at `path`, each from the first source
// that gives it: `given`, the host's own (the command line, a language
// server's settings: the user's choice for this tool); then the .editorconfig
// files that apply to `path` (indent_size, tab_width, indent_style,
// sqlindent_rules, sqlindent_dialect, sqlindent_through_blank_lines;
// indent_size = tab is the tab width: the project's choice); then
// `requested`, what an editor's request asks for (often a guess, or the
// editor's setting for every file); then the defaults.  An empty `path`
// (standard input without a name, a document that is no file) reads no
// .editorconfig.  A .editorconfig that applies but cannot be read, is not a
// regular file, is malformed or asks for more than max_indent_columns is an
// error: returns false and sets `error`, and `result` is then worked out
// without it.  Safe to call from several threads at once.
// What one run of a host has learnt of the folders above its files: the
// working folder, and the folders that hold no .editorconfig, so that a file
// below them needs no look-up there again.  For a run over a fixed set of
// files (the command line); a long-lived host would miss a settings file
// made after it looked.  Safe to share between threads.
class FolderMemory {
public:
    FolderMemory();
    ~FolderMemory();
    FolderMemory(const FolderMemory &) = delete;
    FolderMemory &operator=(const FolderMemory &) = delete;

    struct State;
    State &state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// `memory`, if given, is what the run learnt so far, and learns more.
bool resolve_indentation(const std::string &path, const GivenIndentation &given,
                         const GivenIndentation &requested, Indentation &result, std::string &error,
                         FolderMemory *memory = nullptr);

} // namespace reindent
