// The C interface of the tools' rules (<reindent/rules.h>) over the engine's
// line step and walk.
#include <reindent/rules.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include <reindent/walk.h>

#include "line_words.h"
#include "sqlindt1/leading_white.h"
#include "sqlindt1/plugin.h"
#include "state.h"

namespace {

using reindent::RuleSet;
using reindent::Settings;
using reindent::Status;

// The settings of a walk for the options, or false when they are invalid.
bool settings_of(const sqlindent_options *options, Settings &settings, const char **reason)
{
    static constexpr const char *null_options = "the options are missing";
    if (options == nullptr) {
        if (reason != nullptr) {
            *reason = null_options;
        }
        return false;
    }
    reindent::indentation_from(*options, settings);
    // The reasons are static texts, so that a C caller needs to free none.
    const char *problem = nullptr;
    if (settings.rules != RuleSet::sql && settings.rules != RuleSet::host) {
        problem = "rules: must be SQLINDENT_RULES_SQL or SQLINDENT_RULES_HOST";
    } else if (options->indent < 1 || options->indent > reindent::max_indent_columns) {
        problem = "indent: must be between 1 and 1000 columns";
    } else if (options->tab_width < 1 || options->tab_width > reindent::max_indent_columns) {
        problem = "tab_width: must be between 1 and 1000 columns";
    } else if (options->use_tabs != 0 && options->use_tabs != 1) {
        problem = "use_tabs: must be 0 or 1";
    } else if (options->through_blank_lines != 0 && options->through_blank_lines != 1) {
        problem = "through_blank_lines: must be 0 or 1";
    } else if (options->dialect < SQLINDENT_DIALECT_AUTO ||
               options->dialect > SQLINDENT_DIALECT_TSQL) {
        problem = "dialect: must be one of SQLINDENT_DIALECT_*";
    }
    if (reason != nullptr) {
        *reason = problem;
    }
    return problem == nullptr;
}

int32_t code_of(Status status)
{
    switch (status) {
    case Status::ok: return SQLINDENT_OK;
    case Status::bad_settings: return SQLINDENT_BAD_OPTIONS;
    case Status::line_too_long: return SQLINDENT_TOO_LONG;
    case Status::out_of_memory: return SQLINDENT_NO_MEMORY;
    case Status::write_failed: return SQLINDENT_WRITE_FAILED;
    case Status::read_failed: break;
    }
    return SQLINDENT_NO_LINE;
}

std::string_view view(const char *text, int64_t length)
{
    if (text == nullptr || length <= 0) {
        return {};
    }
    return {text, static_cast<std::size_t>(length)};
}

// Whether the library's check says `line` closes a block as it stands.
bool check(std::string_view line)
{
    return line.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) &&
           pell_indent_check(nullptr, 4, 8, 0, line.data(), static_cast<int32_t>(line.size())) == 1;
}

// The host rules' typing decision: the line moves when the library's check
// fires for it now, or when the keystroke changed whether it closes a block
// for the tools (the check, or END, ELSE or ELSEIF as its first word); but
// a line that ends in its first word ELSEI keeps its place, on its way to
// ELSEIF.
std::size_t first_of(std::string_view text)
{
    return static_cast<std::size_t>(sqlindt1::leading_white(1, text.data(), text.size()).first);
}

// Whether the line ends in its first word ELSEI: on its way to ELSEIF, it
// keeps its place rather than jump in and out again.
bool on_way_to_elseif(std::string_view line)
{
    const std::size_t first = first_of(line);
    const std::string_view word = reindent::rules::first_word(line, first);
    return first + word.size() == line.size() && reindent::rules::same_word(word, "elsei");
}

bool host_typed(std::string_view before, std::string_view line)
{
    const std::size_t first = first_of(line);
    if (on_way_to_elseif(line)) {
        return false;
    }
    if (check(line)) {
        return true;
    }
    const auto closes = [&](std::string_view text, std::size_t at) {
        return check(text) || reindent::rules::closes_by_word(text, at);
    };
    return closes(line, first) != closes(before, first_of(before));
}

// The line step of sqlindent_step_line and sqlindent_typed_step.
int32_t step_one(const sqlindent_options *options, const sqlindent_state *state, const char *above,
                 int64_t above_length, const char *line, int64_t length, int64_t number,
                 sqlindent_step *step, bool typed)
{
    std::memset(step, 0, sizeof *step);
    Settings settings;
    if (!settings_of(options, settings, nullptr) || number < 1 || length < 0) {
        return SQLINDENT_BAD_OPTIONS;
    }
    sqlindent_state first;
    if (state == nullptr) {
        sqlindent_state_start(options, &first);
        state = &first;
    }
    const std::string_view text = view(line, length);
    reindent::LineStep placed;
    try {
        const reindent::Outcome outcome =
            reindent::step_line(settings, *state, text, static_cast<uint64_t>(number),
                                view(above, above_length), placed, typed);
        if (outcome.status != Status::ok) {
            return code_of(outcome.status);
        }
    } catch (const std::bad_alloc &) {
        return SQLINDENT_NO_MEMORY;
    }
    // A byte order mark before the first line stays before its white space.
    const std::size_t start = number == 1 ? reindent::rules::mark_size(text) : 0;
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(settings.tab_width, text.data() + start, text.size() - start);
    step->start = static_cast<int64_t>(start);
    step->old_white = static_cast<int64_t>(white.first);
    step->changed = placed.changed ? 1 : 0;
    if (placed.changed) {
        step->tabs = placed.white.tabs;
        step->spaces = placed.white.spaces;
        step->width = placed.white.tabs * settings.tab_width + placed.white.spaces;
    } else {
        step->width = white.width;
    }
    return SQLINDENT_OK;
}

} // namespace

extern "C" {

void sqlindent_options_default(sqlindent_options *options)
{
    *options = reindent::options_from(reindent::Indentation{});
}

int32_t sqlindent_options_check(const sqlindent_options *options, const char **reason)
{
    Settings settings;
    return settings_of(options, settings, reason) ? SQLINDENT_OK : SQLINDENT_BAD_OPTIONS;
}

void sqlindent_state_start(const sqlindent_options *, sqlindent_state *state)
{
    reindent::rules::to_c(reindent::rules::State{}, *state);
}

void sqlindent_state_next(const sqlindent_options *options, sqlindent_state *state,
                          const char *line, int64_t length, int64_t width)
{
    Settings settings;
    if (!settings_of(options, settings, nullptr)) {
        return;
    }
    reindent::rules::State inner = reindent::rules::from_c(*state);
    reindent::rules::next_state(settings, inner, view(line, length), width);
    reindent::rules::to_c(inner, *state);
}

int32_t sqlindent_step_line(const sqlindent_options *options, const sqlindent_state *state,
                            const char *above, int64_t above_length, const char *line,
                            int64_t length, int64_t number, sqlindent_step *step)
{
    return step_one(options, state, above, above_length, line, length, number, step, false);
}

int32_t sqlindent_typed_step(const sqlindent_options *options, const sqlindent_state *state,
                             const char *above, int64_t above_length, const char *line,
                             int64_t length, int64_t number, sqlindent_step *step)
{
    return step_one(options, state, above, above_length, line, length, number, step, true);
}

int32_t sqlindent_typed(const sqlindent_options *options, const sqlindent_state *state,
                        const char *before, int64_t before_length, const char *line, int64_t length)
{
    Settings settings;
    if (!settings_of(options, settings, nullptr) || length < 0 || before_length < 0) {
        return 0;
    }
    if (settings.rules == RuleSet::host) {
        return host_typed(view(before, before_length), view(line, length)) ? 1 : 0;
    }
    if (on_way_to_elseif(view(line, length))) {
        return 0;
    }
    // The sql rules: the line moves when the character changes what it is
    // (a closing line, a middle word such as ELSE, a comment, a continuation
    // of its statement...), for the rules place it by what it is.
    reindent::rules::State inner;
    if (state != nullptr) {
        inner = reindent::rules::from_c(*state);
    }
    const reindent::sql::Options sql = reindent::rules::sql_options(settings);
    const auto kind = [&](std::string_view text) {
        return reindent::sql::line_kind(inner.sql,
                                        reindent::rules::typed_text(inner, text, settings), sql);
    };
    return kind(view(before, before_length)) != kind(view(line, length)) ? 1 : 0;
}

int32_t sqlindent_reindent_text(const sqlindent_options *options, const char *input, int64_t length,
                                sqlindent_write write, void *context, int64_t *changed)
{
    if (changed != nullptr) {
        *changed = 0;
    }
    Settings settings;
    if (!settings_of(options, settings, nullptr) || length < 0 || write == nullptr) {
        return SQLINDENT_BAD_OPTIONS;
    }
    const std::string_view text = view(input, length);
    std::size_t pos = 0;
    const reindent::Reader reader = [&text, &pos](char *buffer, std::size_t capacity) {
        const std::size_t count = std::min(capacity, text.size() - pos);
        if (count > 0) {
            std::memcpy(buffer, text.data() + pos, count);
        }
        pos += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    const reindent::Writer writer = [write, context](const char *data, std::size_t size) {
        return size == 0 || write(context, data, static_cast<int64_t>(size)) == 0;
    };
    try {
        const reindent::Outcome outcome = reindent::reindent(settings, reader, writer);
        if (changed != nullptr) {
            *changed = static_cast<int64_t>(outcome.changed);
        }
        return code_of(outcome.status);
    } catch (const std::bad_alloc &) {
        return SQLINDENT_NO_MEMORY;
    }
}

} // extern "C"
