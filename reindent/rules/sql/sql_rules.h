// The sql rule set: where a line of SQL procedure code belongs, from the
// block structure of the lines above it.  A lexer knows the comments,
// strings, quoted names, dollar quotes and statement terminators of MySQL /
// MariaDB, DB2 SQL PL, PL/pgSQL, Oracle PL/SQL and T-SQL; a model of the
// open blocks (BEGIN ... END, IF ... END IF, CASE, the loops, DECLARE
// sections, routine bodies under AS / IS, T-SQL's one-statement bodies) and
// of the statement in progress decides each line's column.
//
// Pure functions over a plain record: no allocation, no globals, linear in
// the length of a line, safe on any bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace reindent::sql {

enum class Dialect : int32_t {
    automatic = 0,
    mysql = 1,
    db2 = 2,
    postgres = 3,
    oracle = 4,
    tsql = 5
};

struct Options {
    int32_t indent = 4;    // the step, in columns
    int32_t tab_width = 8; // columns of a tab
    Dialect dialect = Dialect::automatic;
};

// One open block: the column of the line that opened it, what it is, and
// where in it the text stands (see sql_rules.cpp).
struct Frame {
    int64_t column;
    uint8_t kind;
    uint8_t flags;
    uint8_t reserved[6];
};

// One open parenthesis or CASE expression inside a statement: the column of
// the line that opened it and the column its contents line up at.
struct Level {
    int64_t open;
    int64_t base;
    uint8_t kind;
    uint8_t reserved[7];
};

// Where the lexer stands at the start of a line: in code, or inside a
// comment, a string, a quoted name or a dollar-quoted string that began
// above.
struct LexState {
    uint64_t tag;           // dollar quote: hash of its tag
    uint32_t comment_depth; // block comment: nesting depth (PostgreSQL nests)
    uint16_t tag_length;
    uint8_t mode;
    uint8_t reserved;
};

inline constexpr uint32_t max_frames = 36;
inline constexpr uint32_t max_levels = 8;

// What the rules know of the lines above a line.  Trivially copyable,
// standard layout, no padding; a value-initialized State{} is the state
// before line 1.  Slots above the depths are kept zero, so that two states
// with equal bytes place every following line alike.
struct State {
    Frame frames[max_frames]; // open blocks, outermost first
    Level levels[max_levels]; // open parentheses and CASE expressions of the statement
    int64_t statement_column; // the statement in progress: its first line placed,
    int64_t statement_width;  // that line's own width as it stood,
    int64_t statement_base;   // and the column its clauses (FROM, WHERE...) line up at
    int64_t saved_column;     // the statement around a dollar-quoted routine body
    int64_t saved_width;
    int64_t saved_base;
    int64_t body_offset; // how far a dollar-quoted body sits from its statement
    uint64_t body_tag;   // the tag of that body's dollar quote (hash)
    LexState lex;
    uint32_t depth;       // open blocks; above max_frames, counted only
    uint32_t level_depth; // open levels; above max_levels, counted only
    uint32_t statement_flags;
    uint32_t saved_flags;
    uint16_t body_tag_length;
    uint8_t statement_first; // the keyword that began the statement
    uint8_t saved_first;
    uint8_t previous;         // the last significant token (keyword or punctuation code)
    uint8_t guess;            // the dialect guessed so far (a Dialect)
    uint8_t scores[5];        // evidence for each dialect
    uint8_t body_pending;     // a dollar-quoted body opened at the end of the line above
    uint8_t delimiter_length; // MySQL's DELIMITER; 0 for ';'
    uint8_t deep_kind;        // above max_frames: what the innermost block is
    char delimiter[18];
};

static_assert(std::is_trivially_copyable_v<State> && std::is_standard_layout_v<State>);
static_assert(sizeof(State) <= 960);
static_assert(std::has_unique_object_representations_v<State>, "State has padding");

// Where `line` (bytes without terminator) belongs given the state before it.
struct Place {
    bool keep;      // true: leave the line's bytes exactly as they are (inside a
                    // multi-line comment, string or quoted text that started
                    // above; an empty or white-only line)
    int64_t column; // else: the column of its first non-white byte (>= 0)
};

Place place_line(const State &before, std::string_view line, const Options &options);

// Moves `state` past `line` (its bytes as they stand), whose leading white
// space measures `width` columns once placed (the column place_line gave, or
// the line's own width when kept).
void next_state(State &state, std::string_view line, int64_t width, const Options &options);

// What the line is, for the typing rule: same state and same kind means
// place_line gives the same column to any two lines whose leading white
// space is equal.  The low 8 bits are a LineKind; the bits above name the
// block or level the line was placed against.
enum LineKind : uint32_t {
    kind_keep = 1,         // left as it stands (inside a comment or string; empty)
    kind_statement = 2,    // a statement, at its block's body
    kind_comment = 3,      // a comment line, where a statement would go
    kind_continuation = 4, // a line inside a statement, one step in
    kind_clause = 5,       // FROM, WHERE, ... at the statement's level
    kind_relative = 6,     // a continuation kept at its own indentation
    kind_close = 7,        // END ..., at the line that opened the block
    kind_middle = 8,       // ELSE, ELSIF, EXCEPTION, UNTIL, at the block's level
    kind_when = 9,         // WHEN of a CASE or an exception section
    kind_begin = 10,       // BEGIN or DECLARE, at the level of what it belongs to
    kind_header_end = 11,  // THEN, DO, LOOP, AS, IS ending a header on a line of their own
    kind_header = 12,      // RETURNS, LANGUAGE, ... of a routine header
    kind_paren_close = 13, // ) or a CASE expression's END, at the line that opened it
    kind_level = 14,       // inside parentheses or a CASE expression
    kind_unit_end = 15,    // Oracle's /, T-SQL's GO, MySQL's DELIMITER: column 0
    kind_body_end = 16,    // the closing dollar quote of a routine body
    kind_else = 17,        // T-SQL ELSE, at its IF
};

uint32_t line_kind(const State &before, std::string_view line, const Options &options);

} // namespace reindent::sql
