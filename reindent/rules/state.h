// The state of the rules before a line, as the engine holds it: what the C
// interface hands its callers as plain bytes (sqlindent_state).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <reindent/rules.h>
#include <reindent/settings.h>

#include "line_words.h"

namespace reindent::rules {

struct State {
    // Within lines that `-- sqlindent: off` switched off: they keep their
    // bytes until `-- sqlindent: on`.
    uint8_t off = 0;
    uint8_t reserved[7] = {};

    bool operator==(const State &) const = default;
};
static_assert(std::is_trivially_copyable_v<State>);
static_assert(sizeof(State) <= sizeof(sqlindent_state));

// Moves `state` past `line` (as it stands), whose leading white space
// measures `width` columns once placed (-1: as it stands).  Inline: the
// walk calls it for every line.
inline void next_state(const Indentation &settings, State &state, std::string_view line,
                       int64_t width)
{
    (void)settings;
    (void)width;
    std::size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) {
        ++first;
    }
    if (first < line.size() && line[first] == '-') {
        const Switch found = switch_comment(line, first);
        if (found != Switch::none) {
            state.off = found == Switch::off ? 1 : 0;
        }
    }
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
