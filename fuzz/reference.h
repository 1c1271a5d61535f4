// A second, deliberately plain model of the indentation rules, written from
// their definition with wide integers and string views, against which the
// fuzz targets compare the library.  Lines here are never negative in length
// and never longer than the fuzzer's inputs.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace reference {

// The keywords of the block rules.
inline constexpr std::string_view keywords[] = {
    "begin", "if", "then", "elseif", "else", "when", "while", "loop", "for", "end", "case",
};

inline bool white(char c)
{
    return c == ' ' || c == '\t';
}

inline int32_t saturate(__int128 value)
{
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline size_t leading_white(std::string_view line)
{
    size_t count = 0;
    while (count < line.size() && white(line[count])) ++count;
    return count;
}

// Exact width of the leading white space.
inline __int128 width(int32_t tab_width, std::string_view line)
{
    __int128 spaces = 0;
    __int128 tabs = 0;
    for (char c : line.substr(0, leading_white(line))) {
        (c == ' ' ? spaces : tabs) += 1;
    }
    return spaces + tabs * tab_width;
}

// The line's bytes equal the lower-case keyword, folding only 'A'..'Z'.
inline bool same_word(std::string_view bytes, std::string_view keyword)
{
    if (bytes.size() != keyword.size()) return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const unsigned char folded =
            (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
        if (folded != static_cast<unsigned char>(keyword[i])) return false;
    }
    return true;
}

inline bool starts(std::string_view line, std::string_view keyword, bool exact)
{
    const std::string_view rest = line.substr(leading_white(line));
    if (rest.size() < keyword.size() || !same_word(rest.substr(0, keyword.size()), keyword)) {
        return false;
    }
    if (rest.size() == keyword.size()) return true;
    return !exact && white(rest[keyword.size()]);
}

inline bool ends(std::string_view line, std::string_view keyword)
{
    if (line.empty()) return false;
    // Trailing white space goes, but the first byte always stays.
    size_t end = line.size();
    while (end > 1 && white(line[end - 1])) --end;
    return end >= keyword.size() &&
           same_word(line.substr(end - keyword.size(), keyword.size()), keyword);
}

struct Rule {
    std::string_view lead;
    std::string_view trail; // empty: any end
    bool callers_mode;      // the lead test takes the caller's mode
};

inline constexpr Rule opening[] = {
    {"begin", "", false}, {"if", "then", false},   {"elseif", "then", false},
    {"else", "", false},  {"when", "then", false}, {"while", "loop", false},
    {"for", "", false},
};

inline constexpr Rule closing[] = {
    {"end", "", true},      {"else", "", true},     {"end", "if", false},  {"when", "then", false},
    {"end", "case", false}, {"end", "loop", false}, {"end", "for", false},
};

template <size_t N> bool any_rule(const Rule (&rules)[N], std::string_view line, bool exact)
{
    for (const Rule &rule : rules) {
        if (starts(line, rule.lead, rule.callers_mode && exact) &&
            (rule.trail.empty() || ends(line, rule.trail))) {
            return true;
        }
    }
    return false;
}

inline bool opens(std::string_view line)
{
    return any_rule(opening, line, false);
}

inline bool closes(std::string_view line, bool exact)
{
    return any_rule(closing, line, exact);
}

// The indentation request's answer, from the previous line as the library
// holds it (empty when there is none) and the current line: the first of the
// five outcomes that applies.
inline int32_t column_change(int32_t indent_step, int32_t tab_width, std::string_view prev,
                             std::string_view cur)
{
    if (indent_step == 0) return 0; // no step, no move
    const __int128 step = indent_step;
    const __int128 cur_width = width(tab_width, cur);
    const __int128 prev_width = width(tab_width, prev);
    const bool prev_opens = opens(prev);
    const bool cur_closes = closes(cur, false);
    __int128 target = 0;
    if (prev_opens && cur_closes) {
        target = prev_width; // opened and closed at once
    } else if (cur_closes) {
        target = prev_width < step ? 0 : step * (prev_width / step) - step; // one step out
    } else if (prev.empty()) {
        return 0; // left where it is
    } else if (prev_opens) {
        target = step * (prev_width / step) + step; // one step deeper
    } else {
        target = prev_width; // aligned
    }
    return saturate(target - cur_width);
}

} // namespace reference
