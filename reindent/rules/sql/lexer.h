// The sql rules' lexer: one line at a time, from where the line above left
// it (inside a block comment, a string, a quoted name, a dollar quote).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sql_rules.h"

namespace reindent::sql {

// The words the rules act on or guess the dialect from.  kw_none is any
// other word.
enum Keyword : uint8_t {
    kw_none,
    kw_after,
    kw_all,
    kw_alter,
    kw_and,
    kw_as,
    kw_atomic,
    kw_before,
    kw_begin,
    kw_between,
    kw_body,
    kw_break,
    kw_bulk,
    kw_by,
    kw_case,
    kw_catch,
    kw_close,
    kw_commit,
    kw_continue,
    kw_create,
    kw_cross,
    kw_cursor,
    kw_dbo,
    kw_deallocate,
    kw_declare,
    kw_definer,
    kw_delete,
    kw_delimiter,
    kw_deny,
    kw_distinct,
    kw_distributed,
    kw_do,
    kw_drop,
    kw_each,
    kw_else,
    kw_elseif,
    kw_elsif,
    kw_end,
    kw_except,
    kw_exception,
    kw_exec,
    kw_execute,
    kw_exit,
    kw_fetch,
    kw_for,
    kw_foreach,
    kw_from,
    kw_full,
    kw_function,
    kw_go,
    kw_goto,
    kw_grant,
    kw_group,
    kw_handler,
    kw_having,
    kw_if,
    kw_in,
    kw_inner,
    kw_insert,
    kw_instead,
    kw_intersect,
    kw_into,
    kw_is,
    kw_iterate,
    kw_join,
    kw_language,
    kw_leave,
    kw_left,
    kw_like,
    kw_limit,
    kw_loop,
    kw_merge,
    kw_minus,
    kw_natural,
    kw_nocount,
    kw_not,
    kw_notice,
    kw_nvarchar,
    kw_offset,
    kw_on,
    kw_open,
    kw_option,
    kw_or,
    kw_order,
    kw_outer,
    kw_output,
    kw_package,
    kw_plpgsql,
    kw_print,
    kw_procedure,
    kw_proc,
    kw_query,
    kw_raise,
    kw_raiserror,
    kw_referencing,
    kw_repeat,
    kw_replace,
    kw_return,
    kw_returning,
    kw_returns,
    kw_revoke,
    kw_right,
    kw_rollback,
    kw_save,
    kw_select,
    kw_set,
    kw_table,
    kw_then,
    kw_throw,
    kw_top,
    kw_tran,
    kw_transaction,
    kw_trigger,
    kw_truncate,
    kw_try,
    kw_type,
    kw_union,
    kw_until,
    kw_update,
    kw_use,
    kw_using,
    kw_values,
    kw_varchar2,
    kw_view,
    kw_waitfor,
    kw_when,
    kw_where,
    kw_while,
    kw_window,
    kw_with,
    kw_work,
    kw_count_
};

enum class Tok : uint8_t {
    end,      // no more tokens on the line
    word,     // a name or keyword (kw says which)
    variable, // @name, @@name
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
inline uint64_t dollar_tag(const Token &t)
{
    return tag_hash(t.begin + 1, t.size - 2);
}
inline uint16_t dollar_tag_length(const Token &t)
{
    return static_cast<uint16_t>(t.size - 2 > UINT16_MAX ? UINT16_MAX : t.size - 2);
}

// The keyword a word is (kw_none for any other); `end` bounds the bytes
// that may be read past the word.
uint8_t keyword_of(const char *begin, size_t size, const char *end);

// The classes of a byte, as bits: how the lexer's common cases see it.
enum ByteClass : uint8_t {
    b_space = 1,  // white space inside a line
    b_name = 2,   // goes on a name: letters, digits, _, $, # and any byte >= 0x80
    b_word = 4,   // begins a word: letters, _ and any byte >= 0x80
    b_digit = 8,  // begins a number
    b_punct = 16, // punctuation that begins nothing else (not ' " ` - # / [ @ $)
};

constexpr std::array<uint8_t, 256> make_byte_classes()
{
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool digit = c >= '0' && c <= '9';
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
        const bool special = c == '\'' || c == '"' || c == '`' || c == '-' || c == '#' ||
                             c == '/' || c == '[' || c == '@' || c == '$';
        uint8_t bits = 0;
        if (space) bits |= b_space;
        if (letter || digit || c == '$' || c == '#') bits |= b_name;
        if (letter) bits |= b_word;
        if (digit) bits |= b_digit;
        if (!space && !letter && !digit && !special) bits |= b_punct;
        classes[static_cast<size_t>(c)] = bits;
    }
    return classes;
}
inline constexpr std::array<uint8_t, 256> byte_classes = make_byte_classes();

inline uint8_t byte_class(char c)
{
    return byte_classes[static_cast<unsigned char>(c)];
}

// The first byte from p on that is not a name byte (or end): sixteen bytes
// a step where they can be read.
inline const char *skip_name_bytes(const char *p, const char *end)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        // Ranges by a signed compare after moving the range's start to -128.
        const __m128i letter =
            _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 26)));
        const __m128i digit =
            _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 10)));
        const __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
        // Bytes >= 0x80 have their sign bit, which movemask takes as is.
        const __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(other, v));
        const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
        if (stop != 0) {
            return p + __builtin_ctz(stop);
        }
        p += 16;
    }
#endif
    while (p < end && (byte_class(*p) & b_name)) {
        ++p;
    }
    return p;
}

// The code of punctuation c followed by d when the two are one (0: c alone).
inline char punct_code(char c, char d)
{
    switch (c) {
    case ':': return d == '=' ? punct_assign : d == ':' ? punct_cast : 0;
    case '<': return d == '<' ? punct_label_l : (d == '=' || d == '>') ? punct_compare : 0;
    case '>': return d == '>' ? punct_label_r : d == '=' ? punct_compare : 0;
    case '=': return d == '>' ? punct_arrow : 0;
    case '!': return d == '=' ? punct_compare : 0;
    case '|': return d == '|' ? punct_compare : 0;
    default: return 0;
    }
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
        : p_(begin), end_(end), lex_(lex), context_(context)
    {
    }

    // The next token: the common cases here (code, no DELIMITER of MySQL's
    // in force: names, numbers, plain punctuation), the others in next_slow.
    Token next()
    {
        if (has_buffered_ || lex_.mode != mode_code || context_.delimiter_length != 0) {
            return next_slow();
        }
        const char *p = p_;
        const char *const end = end_;
        while (p < end && (byte_class(*p) & b_space)) {
            ++p;
        }
        Token token{};
        token.begin = p;
        if (p >= end) {
            p_ = p;
            return token; // Tok::end
        }
        const char c = *p;
        const uint8_t bits = byte_class(c);
        if (bits & (b_word | b_digit)) {
            const char *q = skip_name_bytes(p + 1, end);
            const auto size = static_cast<size_t>(q - p);
            token.size = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
            if (bits & b_digit) {
                token.type = Tok::number;
            } else {
                if (size == 1 && (c == 'E' || c == 'e') && q < end && *q == '\'') {
                    p_ = p;
                    return next_slow(); // E'...'
                }
                token.type = Tok::word;
                token.kw = keyword_of(p, size, end);
            }
            p_ = q;
            return token;
        }
        if (bits & b_punct) {
            token.type = Tok::punct;
            token.size = 1;
            token.punct = c;
            if (end - p >= 2) {
                const char code = punct_code(c, p[1]);
                if (code) {
                    token.punct = code;
                    token.size = 2;
                }
            }
            p_ = p + token.size;
            return token;
        }
        p_ = p;
        return next_slow();
    }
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
    Token next_slow();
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

} // namespace reindent::sql
