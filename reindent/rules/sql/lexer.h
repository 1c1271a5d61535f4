// The sql rules' lexer: one line at a time, from where the line above left
// it (inside a block comment, a string, a quoted name, a dollar quote).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sql_rules.h"

namespace reindent::sql {

// The words the rules act on or guess the dialect from.  kw_none is any
// other word.
enum Keyword : uint8_t {
    kw_none,
    kw_after, kw_all, kw_alter, kw_and, kw_as, kw_atomic, kw_before, kw_begin, kw_between,
    kw_body, kw_break, kw_bulk, kw_by, kw_case, kw_catch, kw_close, kw_commit, kw_continue,
    kw_create, kw_cross, kw_cursor, kw_dbo, kw_deallocate, kw_declare, kw_definer, kw_delete,
    kw_delimiter, kw_deny, kw_distinct, kw_distributed, kw_do, kw_drop, kw_each, kw_else,
    kw_elseif, kw_elsif, kw_end, kw_except, kw_exception, kw_exec, kw_execute, kw_exit,
    kw_fetch, kw_for, kw_foreach, kw_from, kw_full, kw_function, kw_go, kw_goto, kw_grant,
    kw_group, kw_handler, kw_having, kw_if, kw_in, kw_inner, kw_insert, kw_instead,
    kw_intersect, kw_into, kw_is, kw_iterate, kw_join, kw_language, kw_leave, kw_left,
    kw_like, kw_limit, kw_loop, kw_merge, kw_minus, kw_natural, kw_nocount, kw_not,
    kw_notice, kw_nvarchar, kw_offset, kw_on, kw_open, kw_option, kw_or, kw_order, kw_outer,
    kw_output, kw_package, kw_plpgsql, kw_print, kw_procedure, kw_proc, kw_query, kw_raise,
    kw_raiserror, kw_referencing, kw_repeat, kw_replace, kw_return, kw_returning,
    kw_returns, kw_revoke, kw_right, kw_rollback, kw_save, kw_select, kw_set, kw_table,
    kw_then, kw_throw, kw_top, kw_tran, kw_transaction, kw_trigger, kw_truncate, kw_try,
    kw_type, kw_union, kw_until, kw_update, kw_use, kw_using, kw_values, kw_varchar2,
    kw_view, kw_waitfor, kw_when, kw_where, kw_while, kw_window, kw_with, kw_work,
    kw_count_
};

enum class Tok : uint8_t {
    end,          // no more tokens on the line
    word,         // a name or keyword (kw says which)
    variable,     // @name, @@name
    number,
    punct,        // one punctuation character, or a two-character code (see lexer.cpp)
    string,       // a quoted string or name that closes on this line
    open_string,  // one that runs past the end of the line
    comment,      // a comment that ends on this line
    open_comment, // a block comment that runs past the end of the line
    dollar,       // $tag$: the rules decide whether it opens a body or a string
    delimiter,    // MySQL's current DELIMITER (other than ';')
    at_end,       // DB2's @ terminator
};

// Two-character punctuation codes.
inline constexpr char punct_assign = 'a';  // :=
inline constexpr char punct_cast = 'c';    // ::
inline constexpr char punct_label_l = 'l'; // <<
inline constexpr char punct_label_r = 'r'; // >>
inline constexpr char punct_arrow = 'w';   // =>
inline constexpr char punct_compare = 'q'; // <=, >=, <>, !=, ||

enum Mode : uint8_t {
    mode_code,
    mode_comment,
    mode_squote,    // '...'
    mode_squote_bs, // '...' with backslash escapes (MySQL, E'...')
    mode_dquote,    // "..."
    mode_dquote_bs, // "..." with backslash escapes (MySQL)
    mode_backtick,  // `...`
    mode_dollar,    // $tag$ ... $tag$
};

// Small enough to travel in two registers.
struct Token {
    const char *begin;
    uint32_t size; // bytes (at most UINT32_MAX: a longer token is cut short)
    Tok type;
    uint8_t kw;
    char punct;
    uint8_t reserved;
};

uint64_t tag_hash(const char *begin, size_t size);

// A dollar token's tag, between its two $: its hash and length.
inline uint64_t dollar_tag(const Token &t) { return tag_hash(t.begin + 1, t.size - 2); }
inline uint16_t dollar_tag_length(const Token &t)
{
    return static_cast<uint16_t>(t.size - 2 > UINT16_MAX ? UINT16_MAX : t.size - 2);
}

// What the lexer needs to know of the rules' view.
struct LexContext {
    Dialect dialect; // effective: the setting, else the guess (automatic: not known yet)
    const char *delimiter;
    uint8_t delimiter_length;
};

class Lexer {
public:
    Lexer(const char *begin, const char *end, LexState &lex, const LexContext &context)
        : p_(begin), end_(end), lex_(lex), context_(context) {}

    Token next();
    // Continues the line inside a dollar-quoted string with the given tag.
    Token enter_dollar_string(uint64_t tag, uint16_t length, const char *from);
    // The next token that is not a comment, without moving on (Tok::end
    // for none, or a comment that runs past the line).
    Token peek() const;
    // Moves past the token peek() gives.
    void skip();
    // Makes `t`, already read, the next token next() gives.
    void put_back(const Token &t)
    {
        buffered_ = t;
        has_buffered_ = true;
    }
    const char *position() const { return p_; }
    bool at_end() const;

private:
    Token scan_quoted(const char *start, char quote, Mode mode);
    Token continue_mode(const char *start);
    Token finish_dollar(const char *start);

    const char *p_;
    const char *end_;
    const char *no_bracket_ = nullptr; // from here on the line has no ]
    Token buffered_{};
    bool has_buffered_ = false;
    LexState &lex_;
    const LexContext &context_;
};

// The keyword a word is (kw_none for any other); `end` bounds the bytes
// that may be read past the word.
uint8_t keyword_of(const char *begin, size_t size, const char *end);

} // namespace reindent::sql
