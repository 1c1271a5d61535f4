// Case tables for the three exported entry points.  Plain data with no test
// framework, so that every host that drives the library (the portable unit
// tests, the Windows host under Wine) runs the very same cases.
#pragma once

#include <cstdint>

namespace entry_cases {

constexpr int32_t int32_max = 2147483647;
constexpr int32_t int32_min = -2147483647 - 1;

struct InitCase {
    int32_t init_code;
    int32_t expected;
};

inline constexpr InitCase init_cases[] = {
    {2, 1}, {0, 0}, {1, 0}, {3, 0}, {-2, 0}, {0x102, 0}, {int32_min, 0}, {int32_max, 0},
};

struct CheckCase {
    const char *line;
    int32_t expected;
};

inline constexpr CheckCase check_cases[] = {
    // A whole "end" or "else", or a pair whose trailing word ends the line.
    {"end", 1},
    {"   END", 1},
    {"\tEnd", 1},
    {"else", 1},
    {"end if", 1},
    {"end if ", 1},
    {"end if\t", 1},
    {"end gif", 1},
    {"END LOOP", 1},
    {"end case", 1},
    {"end for", 1},
    {"when 5 then", 1},
    {"WHEN x > 0 THEN", 1},
    // Incomplete words, anything after a lone "end"/"else", text after the pair.
    {"end ", 0},
    {"end;", 0},
    {"end if;", 0},
    {"end x", 0},
    {"else ", 0},
    {"else;", 0},
    {"elseif a then", 0},
    {"begin", 0},
    {"if a then", 0},
    {"en", 0},
    {"els", 0},
    {"endif", 0},
    {"when 1", 0},
    {"", 0},
    {"    ", 0},
};

// One indentation request.  prev null means the first line (line_index 0,
// no previous line); otherwise the host holds prev as line line_index - 1.
// host_length, when not no_override, is what the host answers to the length
// request instead of the true length (and it copies nothing).
//
// what names the row: the outcome the request takes, then what the row
// shows.  The outcome is the first of these that applies:
//   opened and closed at once  the previous line opens a block and the
//                              current line closes it: aligned with it;
//   one step out               the current line closes a block;
//   left where it is           after an empty line or on the first line;
//   one step deeper            after a line that opens a block;
//   aligned                    any other line: aligned with the previous one.
// A step of 0 takes none of them: nothing changes.
constexpr int64_t no_override = INT64_MIN;

struct CurrCase {
    const char *prev;
    const char *cur;
    int32_t indent_step;
    int32_t tab_width;
    int32_t expected;
    int64_t host_length;
    const char *what;
};

inline constexpr CurrCase curr_cases[] = {
    // The five outcomes with step 4 and tab width 8.
    {"begin", "  select 1;", 4, 8, 2, no_override, "one step deeper: after begin"},
    {"    if a > 0 then", "end if;", 4, 8, 4, no_override,
     "opened and closed at once: if then, end if"},
    {"        set x = 1;", "end if;", 4, 8, 4, no_override, "one step out: after a statement"},
    {"      set x = 1;", "    end if;", 4, 8, -4, no_override, "one step out: rounds down first"},
    {"  x", "end", 4, 8, 0, no_override, "one step out: below one step goes to 0"},
    {"\tset x = 1;", "x", 4, 8, 8, no_override, "aligned: tab counts tab_width"},
    {"", "   select", 4, 8, 0, no_override, "left where it is: after empty line"},
    {"", "   end", 4, 8, -3, no_override, "one step out: after empty line"},
    {"  ", "select", 4, 8, 2, no_override, "aligned: white-only line is not empty"},
    {"      else", "x", 4, 8, 8, no_override, "one step deeper: after else"},
    {"    when 1 then", "        when 2 then", 4, 8, -4, no_override,
     "opened and closed at once: when after when"},
    {"    case x", "    when 1 then", 4, 8, -4, no_override, "one step out: case opens nothing"},
    {"end;", "   x", 4, 8, -3, no_override, "aligned: end; closes nothing"},
    {"    set x = 1;", "end;", 4, 8, 4, no_override, "aligned: end; is not a closing line"},
    {"    x", "elseif a then", 4, 8, 4, no_override, "aligned: elseif closes nothing"},
    {"begin", "end", 4, 8, 0, no_override, "opened and closed at once: begin end"},
    {"  if a then", "else", 4, 8, 2, no_override, "opened and closed at once: if else"},
    {"    while i < 10 loop", "i := i + 1;", 4, 8, 8, no_override, "one step deeper: while loop"},
    {"\tFOR r IN c", "x", 4, 4, 8, no_override, "one step deeper: for, tab width 4"},
    {"   begin", "x", 4, 8, 4, no_override, "one step deeper: rounds the previous width down"},
    {"  \tbegin", "\tx", 4, 4, 4, no_override,
     "one step deeper: tabs are not advanced to a tab stop"},
    {"    if a > 0", "then", 4, 8, 4, no_override, "aligned: if without then"},
    {"x", "END LOOP", 2, 8, 0, no_override, "one step out: step 2"},
    {"      x", "END LOOP", 3, 8, 3, no_override, "one step out: step 3"},
    // First line: nothing reaches the host.
    {nullptr, "  end", 4, 8, -2, no_override, "one step out: first line closing"},
    {nullptr, "  select", 4, 8, 0, no_override, "left where it is: first line"},
    {nullptr, "", 4, 8, 0, no_override, "left where it is: first line empty"},
    // A step of 0 changes nothing and never divides.
    {"begin", "  x", 0, 8, 0, no_override, "step 0 after opening line"},
    {"        x", "end", 0, 8, 0, no_override, "step 0 closing line"},
    {nullptr, "  end", 0, 8, 0, no_override, "step 0 first line"},
    // Negative steps run through the same formulas.
    {"begin", "  x", -4, 8, -6, no_override, "one step deeper: negative step"},
    {"        x", "end", -4, 8, 12, no_override, "one step out: negative step"},
    // Extreme widths: exact while the answer fits in 32 bits, else saturated.
    {"\t\t\tx", "\t\t\tx", 4, int32_max, 0, no_override, "aligned: widths beyond 32 bits, equal"},
    {"\t\tx", "x", 4, int32_max, int32_max, no_override, "aligned: saturates upwards"},
    {"\tx", "x", 4, int32_min, int32_min, no_override, "aligned: negative tab width, exact"},
    {"x", "\tx", 4, int32_min, int32_max, no_override, "aligned: 0 - INT32_MIN saturates"},
    {"\tbegin", "\tx", -1, int32_min, -1, no_override, "one step deeper: INT32_MIN / -1 is exact"},
    {"\tbegin", "x", -1, int32_min, int32_min, no_override,
     "one step deeper: INT32_MIN / -1 saturates"},
    {"begin", "x", int32_min, 8, int32_min, no_override, "one step deeper: step INT32_MIN exact"},
    {"begin", " x", int32_min, 8, int32_min, no_override,
     "one step deeper: step INT32_MIN saturates"},
    {"x", "end", int32_min, 8, int32_max, no_override, "one step out: with step INT32_MIN"},
    {"\t\t\t\t\t\t\t\t", "x", int32_max, int32_max, int32_max, no_override, "aligned: huge widths"},
    // A negative length from the host is an empty previous line.
    {"        begin", "   x", 4, 8, 0, -7, "left where it is: negative host length"},
    {"        begin", "   end", 4, 8, -3, -1, "one step out: negative host length closing"},
    {"        begin", "   end", 4, 8, -3, int32_min, "one step out: INT32_MIN host length"},
    {"        begin", "   x", 4, 8, 0, 0, "left where it is: zero host length"},
};

// Lays a pell_indent_curr row into a recording host (any host with lines,
// override_length and length_answer): the previous line below two unrelated
// lines, so that the request must name the right one, and the row's length
// answer in place of the true one where the row gives one.  Returns the
// index of the current line to ask for; a row without a previous line asks
// for line 0.
template <class Host> int32_t lay_out_curr_case(Host &host, const CurrCase &c)
{
    int32_t line_index = 0;
    host.lines.clear();
    if (c.prev != nullptr) {
        host.lines = {"unrelated", "lines above", c.prev, c.cur};
        line_index = 3;
    }
    host.override_length = c.host_length != no_override;
    host.length_answer =
        host.override_length ? static_cast<decltype(host.length_answer)>(c.host_length) : 0;
    return line_index;
}

} // namespace entry_cases
