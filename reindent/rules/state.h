// The state of the rules before a line, as the engine holds it: what the C
// interface hands its callers as plain bytes (sqlindent_state).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <reindent/rules.h>
#include <reindent/settings.h>

#include "line_words.h"
#include "sql/sql_rules.h"
#include "sqlindt1/leading_white.h"

namespace reindent::rules {

struct State {
    // Within lines that `-- sqlindent: off` switched off: they keep their
    // bytes until `-- sqlindent: on`.
    uint8_t off = 0;
    uint8_t reserved[7] = {};
    // What the sql rules know of the lines above.
    sql::State sql{};

    // Every byte is a field's (no padding), so equal bytes are equal states.
    bool operator==(const State &other) const
    {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};
static_assert(std::is_trivially_copyable_v<State>);
static_assert(std::has_unique_object_representations_v<State>);
static_assert(sizeof(State) <= sizeof(sqlindent_state));

// The bytes of a state without the slots of its stacks above their depths
// (zero, and zeroed again when pushed): about a quarter of the state, and
// equal for two states exactly when the states place every following line
// alike.  `out` has room for sizeof(State) bytes; answers how many it got.
inline std::size_t pack(const State &state, unsigned char *out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&state);
    constexpr std::size_t frames = offsetof(State, sql) + offsetof(sql::State, frames);
    constexpr std::size_t levels = offsetof(State, sql) + offsetof(sql::State, levels);
    constexpr std::size_t rest = levels + sizeof(sql::State::levels);
    static_assert(frames + sizeof(sql::State::frames) == levels);
    const std::size_t used_frames = std::min(state.sql.depth, sql::max_frames) * sizeof(sql::Frame);
    const std::size_t used_levels =
        std::min(state.sql.level_depth, sql::max_levels) * sizeof(sql::Level);
    unsigned char *end = out;
    const auto put = [&end](const unsigned char *from, std::size_t size) {
        std::memcpy(end, from, size);
        end += size;
    };
    put(bytes, frames);
    put(bytes + frames, used_frames);
    put(bytes + levels, used_levels);
    put(bytes + rest, sizeof(State) - rest);
    return static_cast<std::size_t>(end - out);
}

// Whether two states hold the same evidence of the dialect and the same
// delimiter: what grows slowly over a file, unlike the blocks open.
inline bool same_evidence(const State &a, const State &b)
{
    return a.sql.guess == b.sql.guess &&
           std::memcmp(a.sql.scores, b.sql.scores, sizeof a.sql.scores) == 0 &&
           a.sql.delimiter_length == b.sql.delimiter_length &&
           std::memcmp(a.sql.delimiter, b.sql.delimiter, sizeof a.sql.delimiter) == 0;
}

// The sql rules' options for the settings.
inline sql::Options sql_options(const Indentation &settings)
{
    return {settings.indent, settings.tab_width, static_cast<sql::Dialect>(settings.dialect)};
}

// Moves `state` past `line` (as it stands), whose leading white space
// measures `width` columns once placed (-1: as it stands).  Inline: the
// walk calls it for every line.
inline void next_state(const Indentation &settings, State &state, std::string_view line,
                       int64_t width)
{
    std::size_t first = 0;
    if (settings.rules == RuleSet::sql) {
        const sqlindt1::LeadingWhite white =
            sqlindt1::leading_white(settings.tab_width, line.data(), line.size());
        first = white.first;
        sql::next_state(state.sql, line, width < 0 ? white.width : width, sql_options(settings));
    } else {
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) {
            ++first;
        }
    }
    if (first < line.size() && line[first] == '-') {
        const Switch found = switch_comment(line, first);
        if (found != Switch::none) {
            state.off = found == Switch::off ? 1 : 0;
        }
    }
}

// The text the sql rules judge a line being typed by.  The white space an
// editor gave the line (a new line's, where a statement would begin or a
// statement goes on) is not the author's own alignment, which the rules
// keep for a line indented past its statement: a line that stands just
// there is judged by its text alone, as the same line flush left would be.
inline std::string_view typed_text(const State &state, std::string_view line,
                                   const Indentation &settings)
{
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(settings.tab_width, line.data(), line.size());
    if (white.first == 0 || white.first == line.size()) {
        return line;
    }
    const sql::Place probe = sql::place_line(state.sql, "x", sql_options(settings));
    return !probe.keep && probe.column == white.width ? line.substr(white.first) : line;
}

inline State from_c(const sqlindent_state &state)
{
    State inner;
    std::memcpy(static_cast<void *>(&inner), &state, sizeof inner);
    return inner;
}

inline void to_c(const State &inner, sqlindent_state &state)
{
    std::memset(&state, 0, sizeof state);
    std::memcpy(&state, &inner, sizeof inner);
}

} // namespace reindent::rules
