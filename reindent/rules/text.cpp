// A host text's memory of the rules' states (sqlindent_text in
// <reindent/rules.h>): the state before every 32nd line, worked out as far
// as asked and kept until the host says that lines changed above it, so
// that a request costs the lines since the nearest kept state, not the
// lines above.
#include <reindent/rules.h>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "line_words.h"
#include "state.h"

namespace {

constexpr int64_t spacing = 32; // lines between two kept states

struct Kept {
    reindent::rules::State state; // before line k * spacing
    // The nearest non-empty line above that line (-1: none), for
    // through_blank_lines.
    int64_t non_empty_above = -1;
};

} // namespace

struct sqlindent_text {
    sqlindent_options options{};
    bool have_options = false;
    std::vector<Kept> kept; // kept[k]: before line k * spacing, for k < kept.size()
};

namespace {

bool same_options(const sqlindent_options &a, const sqlindent_options &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int32_t line_of(sqlindent_get_line get_line, void *host, int64_t index, std::string_view &line)
{
    const char *text = nullptr;
    int64_t length = 0;
    if (get_line(host, index, &text, &length) != 0 || length < 0 ||
        (text == nullptr && length > 0)) {
        return SQLINDENT_NO_LINE;
    }
    line =
        length == 0 ? std::string_view() : std::string_view(text, static_cast<std::size_t>(length));
    return SQLINDENT_OK;
}

// The state before line `index` and the nearest non-empty line above it.
int32_t state_before(sqlindent_text *text, const sqlindent_options *options,
                     sqlindent_get_line get_line, void *host, int64_t index, Kept &found)
{
    if (options == nullptr || sqlindent_options_check(options, nullptr) != SQLINDENT_OK ||
        index < 0 || get_line == nullptr) {
        return SQLINDENT_BAD_OPTIONS;
    }
    if (!text->have_options || !same_options(text->options, *options)) {
        text->options = *options;
        text->have_options = true;
        text->kept.clear();
    }
    reindent::Indentation settings;
    reindent::indentation_from(*options, settings);
    try {
        if (text->kept.empty()) {
            text->kept.push_back(Kept{});
        }
        const int64_t wanted = index / spacing;
        // Walks from the last state kept to the one before `index`, keeping
        // every 32nd on the way.
        auto at = static_cast<int64_t>(text->kept.size()) - 1;
        if (at > wanted) {
            at = wanted;
        }
        Kept walking = text->kept[static_cast<std::size_t>(at)];
        for (int64_t line_index = at * spacing; line_index < index; ++line_index) {
            std::string_view line;
            const int32_t got = line_of(get_line, host, line_index, line);
            if (got != SQLINDENT_OK) {
                return got;
            }
            reindent::rules::next_state(settings, walking.state, line, -1);
            if (!line.empty()) {
                walking.non_empty_above = line_index;
            }
            if ((line_index + 1) % spacing == 0 &&
                static_cast<int64_t>(text->kept.size()) == (line_index + 1) / spacing) {
                text->kept.push_back(walking);
            }
        }
        found = walking;
    } catch (const std::bad_alloc &) {
        return SQLINDENT_NO_MEMORY;
    }
    return SQLINDENT_OK;
}

} // namespace

extern "C" {

sqlindent_text *sqlindent_text_new(void)
{
    return new (std::nothrow) sqlindent_text();
}

void sqlindent_text_free(sqlindent_text *text)
{
    delete text;
}

void sqlindent_text_changed(sqlindent_text *text, int64_t first)
{
    if (text == nullptr) {
        return;
    }
    // The state before line k * spacing depends on the lines above it only.
    const int64_t keep = first < 0 ? 1 : first / spacing + 1;
    if (static_cast<int64_t>(text->kept.size()) > keep) {
        text->kept.resize(static_cast<std::size_t>(keep));
    }
}

int32_t sqlindent_text_state(sqlindent_text *text, const sqlindent_options *options,
                             sqlindent_get_line get_line, void *host, int64_t index,
                             sqlindent_state *state)
{
    Kept found;
    const int32_t result = state_before(text, options, get_line, host, index, found);
    if (result == SQLINDENT_OK) {
        reindent::rules::to_c(found.state, *state);
    }
    return result;
}

namespace {

// sqlindent_text_step, or for a line being typed sqlindent_typed_step.
int32_t text_step(sqlindent_text *text, const sqlindent_options *options,
                  sqlindent_get_line get_line, void *host, int64_t index, const char *line,
                  int64_t length, sqlindent_step *step, const Kept *known, bool typed)
{
    std::memset(step, 0, sizeof *step);
    Kept found;
    if (known != nullptr) {
        found = *known;
    } else {
        const int32_t result = state_before(text, options, get_line, host, index, found);
        if (result != SQLINDENT_OK) {
            return result;
        }
    }
    // The line the host rules judge it by: the line just above, or under
    // through_blank_lines the nearest non-empty one.
    std::string_view above;
    if (index > 0) {
        const int64_t above_index =
            options->through_blank_lines != 0 ? found.non_empty_above : index - 1;
        if (above_index >= 0) {
            const int32_t got = line_of(get_line, host, above_index, above);
            if (got != SQLINDENT_OK) {
                return got;
            }
            // The first line's text, without a byte order mark before it.
            if (above_index == 0) {
                above.remove_prefix(reindent::rules::mark_size(above));
            }
        }
    }
    sqlindent_state state;
    reindent::rules::to_c(found.state, state);
    return (typed ? sqlindent_typed_step : sqlindent_step_line)(options, &state, above.data(),
                                                                static_cast<int64_t>(above.size()),
                                                                line, length, index + 1, step);
}

} // namespace

int32_t sqlindent_text_step(sqlindent_text *text, const sqlindent_options *options,
                            sqlindent_get_line get_line, void *host, int64_t index,
                            const char *line, int64_t length, sqlindent_step *step)
{
    return text_step(text, options, get_line, host, index, line, length, step, nullptr, false);
}

int32_t sqlindent_text_type(sqlindent_text *text, const sqlindent_options *options,
                            sqlindent_get_line get_line, void *host, int64_t index,
                            const char *before, int64_t before_length, const char *line,
                            int64_t length, sqlindent_step *step)
{
    std::memset(step, 0, sizeof *step);
    Kept found;
    const int32_t result = state_before(text, options, get_line, host, index, found);
    if (result != SQLINDENT_OK) {
        return result;
    }
    sqlindent_state state;
    reindent::rules::to_c(found.state, state);
    if (sqlindent_typed(options, &state, before, before_length, line, length) != 1) {
        return SQLINDENT_OK;
    }
    return text_step(text, options, get_line, host, index, line, length, step, &found, true);
}

int32_t sqlindent_text_typed(sqlindent_text *text, const sqlindent_options *options,
                             sqlindent_get_line get_line, void *host, int64_t index,
                             const char *before, int64_t before_length, const char *line,
                             int64_t length)
{
    sqlindent_state state;
    if (sqlindent_text_state(text, options, get_line, host, index, &state) != SQLINDENT_OK) {
        return 0;
    }
    return sqlindent_typed(options, &state, before, before_length, line, length);
}

} // extern "C"
