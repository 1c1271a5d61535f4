// A whole text through the sql rules, as the engine's walk does it: each
// line placed against the state before it, its leading white space rebuilt
// (spaces, or tabs then spaces), the state moved past it.  Shared by the
// rules' tests and the accuracy measure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sql_rules.h"

namespace sqltest {

struct Layout {
    reindent::sql::Options options;
    bool use_tabs = false;
};

struct Outcome {
    std::string text;
    int64_t lines = 0;   // lines the rules placed (not kept, not empty)
    int64_t changed = 0; // of those, lines whose bytes changed
};

inline std::string white(int64_t column, const Layout &layout)
{
    std::string out;
    if (layout.use_tabs) {
        out.append(static_cast<size_t>(column / layout.options.tab_width), '\t');
        column %= layout.options.tab_width;
    }
    out.append(static_cast<size_t>(column), ' ');
    return out;
}

// Re-indents `text`; with `flatten`, every line's leading white space is
// taken off first (but for lines inside a comment or string from above).
inline Outcome reindent_text(std::string_view text, const Layout &layout, bool flatten)
{
    using namespace reindent::sql;
    Outcome outcome;
    State state{};
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = text.size();
            if (start == end) {
                break;
            }
        }
        std::string_view line = text.substr(start, end - start);
        std::string_view terminator = last ? std::string_view{} : text.substr(end, 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            terminator = last ? text.substr(end - 1, 1) : text.substr(end - 1, 2);
        }
        std::string_view input = line;
        const Place before = place_line(state, line, layout.options);
        if (flatten && !before.keep) {
            input = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        }
        const Place place = flatten ? place_line(state, input, layout.options) : before;
        std::string out;
        int64_t width = 0;
        if (place.keep) {
            out = std::string(input);
            for (char c : input) {
                if (c == ' ')
                    width += 1;
                else if (c == '\t')
                    width += layout.options.tab_width;
                else
                    break;
            }
        } else {
            const std::string_view body =
                input.substr(std::min(input.find_first_not_of(" \t"), input.size()));
            out = white(place.column, layout) + std::string(body);
            width = place.column;
            ++outcome.lines;
            if (out != line) {
                ++outcome.changed;
            }
        }
        next_state(state, input, width, layout.options);
        outcome.text += out;
        outcome.text += std::string(terminator);
        if (last) {
            break;
        }
        start = end + 1;
    }
    return outcome;
}

} // namespace sqltest
