/*
 * Cuts the text of one SQL line into tokens, and recognises keywords through a lookup table built
 * at compile time. The inline next() handles plain code and passes everything else to next_slow(),
 * which returns a put-back token, resumes an unfinished construct through continue_mode(), or
 * picks a scanner by the first byte. What is still open at the end of a line stays in the caller's
 * LexState, held by reference, so lines must be lexed in order and to their end with the same
 * state. An opening dollar quote leaves that state alone: the caller either treats what follows as
 * code or calls enter_dollar_string() at once.
 */
#include "lexer.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace reindent::sql {

namespace {

// Keyword names in the order of Keyword, from kw_after on.
constexpr std::string_view keyword_names[] = {
    "AFTER",    "ALL",         "ALTER",       "AND",       "AS",        "ATOMIC",      "BEFORE",
    "BEGIN",    "BETWEEN",     "BODY",        "BREAK",     "BULK",      "BY",          "CASE",
    "CATCH",    "CLOSE",       "COMMIT",      "CONTINUE",  "CREATE",    "CROSS",       "CURSOR",
    "DBO",      "DEALLOCATE",  "DECLARE",     "DEFINER",   "DELETE",    "DELIMITER",   "DENY",
    "DISTINCT", "DISTRIBUTED", "DO",          "DROP",      "EACH",      "ELSE",        "ELSEIF",
    "ELSIF",    "END",         "EXCEPT",      "EXCEPTION", "EXEC",      "EXECUTE",     "EXIT",
    "FETCH",    "FOR",         "FOREACH",     "FROM",      "FULL",      "FUNCTION",    "GO",
    "GOTO",     "GRANT",       "GROUP",       "HANDLER",   "HAVING",    "IF",          "IN",
    "INNER",    "INSERT",      "INSTEAD",     "INTERSECT", "INTO",      "IS",          "ITERATE",
    "JOIN",     "LANGUAGE",    "LEAVE",       "LEFT",      "LIKE",      "LIMIT",       "LOOP",
    "MERGE",    "MINUS",       "NATURAL",     "NOCOUNT",   "NOT",       "NOTICE",      "NVARCHAR",
    "OFFSET",   "ON",          "OPEN",        "OPTION",    "OR",        "ORDER",       "OUTER",
    "OUTPUT",   "PACKAGE",     "PLPGSQL",     "PRINT",     "PROCEDURE", "PROC",        "QUERY",
    "RAISE",    "RAISERROR",   "REFERENCING", "REPEAT",    "REPLACE",   "RETURN",      "RETURNING",
    "RETURNS",  "REVOKE",      "RIGHT",       "ROLLBACK",  "SAVE",      "SELECT",      "SET",
    "TABLE",    "THEN",        "THROW",       "TOP",       "TRAN",      "TRANSACTION", "TRIGGER",
    "TRUNCATE", "TRY",         "TYPE",        "UNION",     "UNTIL",     "UPDATE",      "USE",
    "USING",    "VALUES",      "VARCHAR2",    "VIEW",      "WAITFOR",   "WHEN",        "WHERE",
    "WHILE",    "WINDOW",      "WITH",        "WORK",
};
// Ties the list to the enum by count only: a name's index plus one is its Keyword. Two names
// swapped would still compile and give each other's keyword.
static_assert(std::size(keyword_names) == kw_count_ - 1);

// An upper bound on a keyword's length. It sizes first_letters, which is indexed by length, so a
// longer keyword would index past the array and stop the build.
constexpr size_t longest_keyword = 12;

// A word of up to 16 bytes packed as two numbers, upper case.
struct Packed {
    // The first byte sits in the lowest bits and the bytes past the word's end are zero: IF packs
    // to low = 0x4649, high = 0.
    uint64_t low = 0;
    uint64_t high = 0;
    constexpr bool operator==(const Packed &) const = default;
};

// The bit 0x20 of every byte off: lower-case letters become upper case
// (digits and other bytes change too, alike in the table and the text).
constexpr uint64_t case_bits = 0x2020202020202020ull;

// The reference form, usable at compile time, which pack_fast() must match bit for bit. The size
// must not exceed 16, or the shift into high would pass 63.
constexpr Packed pack(const char *begin, size_t size)
{
    Packed packed;
    for (size_t i = 0; i < size; ++i) {
        const uint64_t byte = static_cast<unsigned char>(begin[i]);
        if (i < 8) {
            packed.low |= byte << (8 * i);
        } else {
            packed.high |= byte << (8 * (i - 8));
        }
    }
    // The 2 of VARCHAR2 becomes 0x12 here. A real 0x12 in the text cannot be mistaken for it,
    // since that is not a name byte and so never lies inside a word.
    packed.low &= ~case_bits;
    packed.high &= ~case_bits;
    return packed;
}

// pack() at run time: two loads, from the text when 16 bytes can be read
// there, else from a copy of the word.
inline Packed pack_fast(const char *begin, size_t size, const char *end)
{
    Packed packed;
    // A short word needs only eight readable bytes. A longer one needs sixteen, so near the end of
    // the line the byte-by-byte pack() takes over rather than reading past `end`.
    if (size <= 8 && end - begin >= 8) {
        std::memcpy(&packed.low, begin, 8);
        // pack() puts the first byte lowest, which is how a little-endian load leaves it; a
        // big-endian load has to be reversed to agree with the table.
        if constexpr (std::endian::native == std::endian::big) {
            packed.low = __builtin_bswap64(packed.low);
        }
        // Clears the bytes loaded from beyond the word: size 2 gives the mask 0xFFFF. Size 8 is
        // handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
        packed.low &= mask & ~case_bits;
        return packed;
    }
    if (end - begin >= 16) {
        std::memcpy(&packed.low, begin, 8);
        std::memcpy(&packed.high, begin + 8, 8);
    } else {
        return pack(begin, size);
    }
    if constexpr (std::endian::native == std::endian::big) {
        packed.low = __builtin_bswap64(packed.low);
        packed.high = __builtin_bswap64(packed.high);
    }
    // For TRANSACTION, 11 bytes, low keeps all of TRANSACT and the mask for high is 24 bits wide,
    // which keeps ION.
    const uint64_t low_mask = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
    const uint64_t high_mask = size >= 16  ? ~uint64_t{0}
                               : size <= 8 ? 0
                                           : (uint64_t{1} << (8 * (size - 8))) - 1;
    packed.low &= low_mask & ~case_bits;
    packed.high &= high_mask & ~case_bits;
    return packed;
}

// The table: a slot for each keyword, found by one multiplication of the
// word's first eight bytes (upper case) and its length.  The multiplier is
// the first that gives every keyword a slot of its own, so that a lookup
// reads one slot and compares once.
constexpr size_t slot_bits = 11;
constexpr size_t table_size = size_t{1} << slot_bits;

// The top bits of the product are taken because they depend on all the lower bits of the input.
// The result is below table_size by the shift alone.
constexpr size_t slot_of(uint64_t low, size_t size, uint64_t multiplier)
{
    return static_cast<size_t>(((low ^ size) * multiplier) >> (64 - slot_bits));
}

// True when no two keywords share a slot. Two keywords alike in length and in their first eight
// bytes would collide under any multiplier, and the search below could then never succeed.
constexpr bool places_all(uint64_t multiplier)
{
    std::array<bool, table_size> taken{};
    for (const std::string_view name : keyword_names) {
        const size_t slot = slot_of(pack(name.data(), name.size()).low, name.size(), multiplier);
        if (taken[slot]) {
            return false;
        }
        taken[slot] = true;
    }
    return true;
}

constexpr uint64_t find_multiplier()
{
    // Runs in the compiler, so adding a keyword may change the multiplier and the layout of the
    // table, but needs no edit here.
    uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    while (!places_all(multiplier)) {
        multiplier += 0x5851F42D4C957F2Eull; // odd plus even: stays odd
    }
    return multiplier;
}
constexpr uint64_t multiplier = find_multiplier();

// The default entry, with size 0, stands for "no keyword". Empty slots lead to it, and since a
// looked-up word has at least one byte, the size comparison rejects it.
struct Entry {
    Packed word;
    uint8_t size = 0;
    uint8_t keyword = kw_none;
};

// Slot -> 1 + index into keyword_names (0: empty), and the entries.
struct Table {
    // Slots hold one-byte indexes rather than entries, which keeps this sparse array small. The
    // index is the keyword's value plus nothing more, so the number of keywords must stay below
    // 256.
    std::array<uint8_t, table_size> slots{};
    std::array<Entry, kw_count_> entries{};
};

constexpr Table make_table()
{
    Table table{};
    for (size_t k = 0; k < std::size(keyword_names); ++k) {
        const std::string_view name = keyword_names[k];
        const Packed packed = pack(name.data(), name.size());
        // Overwrites nothing, because find_multiplier() has already shown that each name gets a
        // different slot. The slot must be computed exactly as in keyword_of().
        table.slots[slot_of(packed.low, name.size(), multiplier)] = static_cast<uint8_t>(k + 1);
        table.entries[k + 1] = {packed, static_cast<uint8_t>(name.size()),
                                static_cast<uint8_t>(k + 1)};
    }
    return table;
}

constexpr Table table = make_table();

// For each length, the first letters of the keywords of that length: most
// names are turned away by one look.
constexpr std::array<uint32_t, longest_keyword + 1> make_first_letters()
{
    std::array<uint32_t, longest_keyword + 1> letters{};
    for (const std::string_view name : keyword_names) {
        // Names must begin with A to Z, as the bit number is the distance from A. For length 2,
        // "my" is turned away because no such keyword begins with M, while "id" passes and fails
        // the later comparison.
        letters[name.size()] |= uint32_t{1} << (name[0] - 'A');
    }
    return letters;
}
constexpr std::array<uint32_t, longest_keyword + 1> first_letters = make_first_letters();

inline bool is_name(char c)
{
    return (byte_class(c) & b_name) != 0;
}
inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
// Must agree with b_space, which next() uses for the same purpose. A line feed is not included and
// would come out as punctuation.
inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}
// Narrower than a name byte: $ and # are left out, so that a tag stops at the $ that closes it.
inline bool is_tag_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

inline const char *skip_name(const char *p, const char *end)
{
    return skip_name_bytes(p, end);
}

inline const char *skip_space(const char *p, const char *end)
{
    while (p < end && is_space(*p)) {
        ++p;
    }
    return p;
}

// The fields not set here stay zero, so kw is kw_none until a caller fills it in. A cut-short size
// does no harm to scanning, which moves on by pointer.
Token make(Tok type, const char *begin, const char *end)
{
    Token token{};
    token.type = type;
    token.begin = begin;
    const auto size = static_cast<size_t>(end - begin);
    token.size = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
    return token;
}

} // namespace

// Filters by length and first letter, then reads one slot and compares the whole word. The slot
// depends only on the first eight bytes and the length, so the final comparison is what tells a
// keyword from a name that lands on the same slot.
uint8_t keyword_of(const char *begin, size_t size, const char *end)
{
    if (size == 0 || size > longest_keyword) {
        return kw_none;
    }
    // Unsigned on purpose: a byte below A wraps to a huge number, so the one test against 26
    // covers both sides. An underscore gives 30 and is rejected too.
    const unsigned letter = (static_cast<unsigned char>(begin[0]) & 0xDFu) - 'A';
    if (letter >= 26 || !(first_letters[size] & (uint32_t{1} << letter))) {
        return kw_none;
    }
    const Packed packed = pack_fast(begin, size, end);
    const Entry &entry = table.entries[table.slots[slot_of(packed.low, size, multiplier)]];
    return entry.size == size && entry.word == packed ? entry.keyword
                                                      : static_cast<uint8_t>(kw_none);
}

// Lets a closing tag be compared with one opened on an earlier line, whose text is no longer at
// hand. Letter case counts, so $Body$ does not close $body$; an empty tag gives the starting
// value.
uint64_t tag_hash(const char *begin, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(begin[i])) * 0x100000001b3ull;
    }
    return hash;
}

// Looks at the position alone: a token put back is not counted, and blanks still to be read make
// it false.
bool Lexer::at_end() const
{
    return p_ >= end_;
}

// Reads ahead with a second lexer over a copy of the state, because scanning a string or comment
// changes the mode. Nothing is cached, so each call scans again unless a token was put back.
Token Lexer::peek() const
{
    if (has_buffered_) {
        return buffered_;
    }
    LexState lex = lex_;
    Lexer ahead(p_, end_, lex, context_);
    for (;;) {
        const Token t = ahead.next();
        // Such a comment takes up the rest of the line, so nothing can follow it.
        if (t.type == Tok::open_comment) {
            return make(Tok::end, end_, end_);
        }
        if (t.type != Tok::comment) {
            return t;
        }
    }
}

// Here the real state does move on. If an unclosed comment is all that is left, it is consumed and
// its mode is kept for the next line.
void Lexer::skip()
{
    if (has_buffered_) {
        has_buffered_ = false;
        return;
    }
    for (;;) {
        const Token t = next();
        if (t.type != Tok::comment) {
            return;
        }
    }
}

// Inside a string or name of the given quote: up to its closing quote
// (doubled quotes, and backslash escapes in the _bs modes, stay inside).
Token Lexer::scan_quoted(const char *start, char quote, Mode mode)
{
    // p_ must already be past the opening quote, or at the start of a line that continues the
    // string; `start` only marks where the token begins.
    const bool backslash = mode == mode_squote_bs || mode == mode_dquote_bs;
    while (p_ < end_) {
        const char c = *p_;
        if (backslash && c == '\\') {
            // Steps over the escaped byte as well, so \' does not close the string. A backslash
            // that ends the line has nothing to skip, and p_ must not pass end_.
            p_ += (end_ - p_ >= 2) ? 2 : 1;
            continue;
        }
        if (c == quote) {
            // In 'it''s' the second quote is followed by another, so both are skipped and the
            // token is all seven bytes. A quote that is the line's last byte closes the string.
            if (end_ - p_ >= 2 && p_[1] == quote) {
                p_ += 2;
                continue;
            }
            ++p_;
            lex_.mode = mode_code;
            return make(Tok::string, start, p_);
        }
        // The current byte is neither a quote nor an active backslash, so the jump moves forward
        // by at least one byte and the loop ends.
        const void *found = std::memchr(p_, quote, static_cast<size_t>(end_ - p_));
        const char *next = found ? static_cast<const char *>(found) : end_;
        if (backslash) {
            // A backslash before the next quote must be handled first, since it may be the one
            // that escapes that quote.
            const void *slash = std::memchr(p_, '\\', static_cast<size_t>(next - p_));
            if (slash) {
                next = static_cast<const char *>(slash);
            }
        }
        p_ = next;
    }
    // Records the mode so that the next line resumes with the same quote and the same rule for
    // backslashes.
    lex_.mode = mode;
    return make(Tok::open_string, start, p_);
}

// The rest of a dollar-quoted string: up to $tag$ with the lexer's tag.
Token Lexer::finish_dollar(const char *start)
{
    while (p_ < end_) {
        const void *found = std::memchr(p_, '$', static_cast<size_t>(end_ - p_));
        if (!found) {
            p_ = end_;
            break;
        }
        const char *dollar = static_cast<const char *>(found);
        const char *q = dollar + 1;
        while (q < end_ && is_tag_byte(*q)) {
            ++q;
        }
        if (q < end_ && *q == '$') {
            const auto size = static_cast<size_t>(q - dollar - 1);
            // Both length and hash must match. For $$ the length is 0, and the tag between the two
            // signs is empty.
            if (size == lex_.tag_length && tag_hash(dollar + 1, size) == lex_.tag) {
                p_ = q + 1;
                lex_ = {};
                return make(Tok::string, start, p_);
            }
            // Searching for $b$ in $a$b$, the tag a fails, and the scan resumes at the second $,
            // from which b is found.
            p_ = q; // the closing $ may open the tag that follows
            continue;
        }
        // No $ follows the tag bytes, so none of them can start a closing tag. q is at least one
        // past the $ found, which guarantees progress.
        p_ = q;
    }
    return make(Tok::open_string, start, p_);
}

// Call it with p_ just after the opening $tag$. `from` is where the returned token begins, and
// when the tag does not close on this line the state set here carries the string on to the next.
Token Lexer::enter_dollar_string(uint64_t tag, uint16_t length, const char *from)
{
    lex_.mode = mode_dollar;
    lex_.tag = tag;
    lex_.tag_length = length;
    return finish_dollar(from);
}

// Continues a construct that began on a line above.
Token Lexer::continue_mode(const char *start)
{
    switch (lex_.mode) {
    case mode_comment: {
        const bool nests = context_.dialect == Dialect::postgres;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '*' && end_ - p_ >= 2 && p_[1] == '/') {
                p_ += 2;
                if (--lex_.comment_depth == 0) {
                    lex_.mode = mode_code;
                    return make(Tok::comment, start, p_);
                }
                continue;
            }
            if (nests && c == '/' && end_ - p_ >= 2 && p_[1] == '*') {
                p_ += 2;
                if (lex_.comment_depth < UINT32_MAX) {
                    ++lex_.comment_depth;
                }
                continue;
            }
            const size_t rest = static_cast<size_t>(end_ - p_);
            const void *star = std::memchr(p_ + 1, '*', rest - 1);
            const char *next = star ? static_cast<const char *>(star) : end_;
            if (nests) {
                const void *slash = std::memchr(p_ + 1, '/', static_cast<size_t>(next - p_ - 1));
                if (slash) {
                    next = static_cast<const char *>(slash);
                }
            }
            p_ = next;
        }
        // comment_depth stays in the state, so a nested comment can be closed one level at a time
        // over several lines.
        return make(Tok::open_comment, start, p_);
    }
    case mode_squote:
    case mode_squote_bs: return scan_quoted(start, '\'', static_cast<Mode>(lex_.mode));
    case mode_dquote:
    case mode_dquote_bs: return scan_quoted(start, '"', static_cast<Mode>(lex_.mode));
    case mode_backtick: return scan_quoted(start, '`', mode_backtick);
    case mode_dollar: return finish_dollar(start);
    // The state is cleared before next() is called; otherwise next() would come straight back
    // here.
    default: lex_ = {}; return next();
    }
}

Token Lexer::next_slow()
{
    // Comes before the end test because a token put back may have been the last on the line, with
    // p_ already at end_.
    if (has_buffered_) {
        has_buffered_ = false;
        return buffered_;
    }
    if (p_ >= end_) {
        return make(Tok::end, end_, end_);
    }
    // Comes before blanks are skipped, since blanks inside a string or comment belong to its
    // token.
    if (lex_.mode != mode_code) {
        return continue_mode(p_);
    }
    p_ = skip_space(p_, end_);
    if (p_ >= end_) {
        return make(Tok::end, p_, p_);
    }
    const char *start = p_;
    const Dialect dialect = context_.dialect;
    const size_t rest = static_cast<size_t>(end_ - p_);
    const char c = *p_;

    // Tested before any other code token, because a delimiter may look like one: with $$ in force,
    // $$ would otherwise be able to open a dollar quote. Inside strings and comments it is not
    // looked for.
    if (context_.delimiter_length > 0 && c == context_.delimiter[0] &&
        rest >= context_.delimiter_length &&
        std::memcmp(p_, context_.delimiter, context_.delimiter_length) == 0) {
        p_ += context_.delimiter_length;
        return make(Tok::delimiter, start, p_);
    }

    if (is_name(c) && !is_digit(c) && c != '#' && c != '$') {
        ++p_;
        if (context_.delimiter_length > 0 && is_name(context_.delimiter[0])) {
            // A delimiter that begins with a name byte (END$$) ends the name.
            while (p_ < end_ && is_name(*p_)) {
                // The whole delimiter has to match: with $$ in force, the single $ in a$b stays
                // part of the name.
                if (*p_ == context_.delimiter[0] &&
                    static_cast<size_t>(end_ - p_) >= context_.delimiter_length &&
                    std::memcmp(p_, context_.delimiter, context_.delimiter_length) == 0) {
                    break;
                }
                ++p_;
            }
        } else {
            p_ = skip_name(p_, end_);
        }
        const auto size = static_cast<size_t>(p_ - start);
        // E'...': a PostgreSQL string with backslash escapes.
        if (size == 1 && (c == 'E' || c == 'e') && p_ < end_ && *p_ == '\'') {
            // `start` still points at the E, so the prefix is part of the string token.
            ++p_;
            return scan_quoted(start, '\'', mode_squote_bs);
        }
        Token token = make(Tok::word, start, p_);
        token.kw = keyword_of(start, size, end_);
        return token;
    }
    if (is_digit(c)) {
        ++p_;
        // Takes letters along with digits, so 0x1F and 12abc are one token each. A point is not a
        // name byte: 1.5 gives a number, punctuation and a number.
        p_ = skip_name(p_, end_);
        return make(Tok::number, start, p_);
    }
    switch (c) {
    case '\'':
        ++p_;
        // Backslash escapes apply only once the dialect is MySQL. While it is still unknown, 'C:\'
        // closes at its last quote.
        return scan_quoted(start, '\'', dialect == Dialect::mysql ? mode_squote_bs : mode_squote);
    case '"':
        ++p_;
        return scan_quoted(start, '"', dialect == Dialect::mysql ? mode_dquote_bs : mode_dquote);
    case '`': ++p_; return scan_quoted(start, '`', mode_backtick);
    case '-':
        // The comment ends with the line and leaves no mode behind. A single - goes on to the
        // punctuation below.
        if (rest >= 2 && p_[1] == '-') {
            p_ = end_;
            return make(Tok::comment, start, p_);
        }
        break;
    case '#':
        // MySQL's comment; elsewhere a # begins a name (#temp) or stands alone.
        if (dialect == Dialect::mysql ||
            (dialect == Dialect::automatic && (rest == 1 || is_space(p_[1]) || p_[1] == '#'))) {
            p_ = end_;
            return make(Tok::comment, start, p_);
        }
        // kw is left as kw_none, so a name such as #if is never taken for a keyword. A # alone
        // gives a word of one byte.
        p_ = skip_name(p_ + 1, end_);
        return make(Tok::word, start, p_);
    case '/':
        if (rest >= 2 && p_[1] == '*') {
            p_ += 2;
            lex_.mode = mode_comment;
            lex_.comment_depth = 1;
            return continue_mode(start);
        }
        break;
    case '[':
        // T-SQL's quoted name, when it closes on the line.
        if ((dialect == Dialect::tsql || dialect == Dialect::automatic) &&
            (no_bracket_ == nullptr || p_ < no_bracket_)) {
            const char *q = p_ + 1;
            while (q < end_) {
                if (*q == ']') {
                    // A doubled ] stands for one inside the name: [a]]b] is a single token.
                    if (end_ - q >= 2 && q[1] == ']') {
                        q += 2;
                        continue;
                    }
                    break;
                }
                ++q;
            }
            if (q < end_) {
                p_ = q + 1;
                return make(Tok::string, start, p_);
            }
            // The [ itself then becomes plain punctuation.
            no_bracket_ = p_;
        }
        break;
    case '@':
        // Covers @name and @@name. The test on rest keeps p_ + 2 within the line.
        if (rest >= 2 && (is_name(p_[1]) || p_[1] == '@') && !is_digit(p_[1])) {
            p_ = skip_name(p_ + 2, end_);
            return make(Tok::variable, start, p_);
        }
        // DB2's terminator: an @ alone, at the end of a statement.
        if (dialect != Dialect::tsql && dialect != Dialect::mysql &&
            (rest == 1 || is_space(p_[1]) || p_[1] == '-' || p_[1] == '/')) {
            ++p_;
            return make(Tok::at_end, start, p_);
        }
        break;
    case '$':
        if (dialect == Dialect::postgres || dialect == Dialect::automatic) {
            const char *q = p_ + 1;
            // A digit cannot begin a tag, so $1 is left to the number case below, while $fn$ is an
            // opening quote.
            if (q < end_ && !is_digit(*q)) {
                while (q < end_ && is_tag_byte(*q)) {
                    ++q;
                }
                if (q < end_ && *q == '$') {
                    p_ = q + 1;
                    // Only the opening $tag$ is consumed and the mode stays code, since what
                    // follows may be a routine's body that has to be lexed as statements.
                    return make(Tok::dollar, start, p_);
                }
            }
        }
        // A $ with no digits after it still gives a number token, one byte long.
        ++p_;
        while (p_ < end_ && is_digit(*p_)) {
            ++p_;
        }
        return make(Tok::number, start, p_);
    default: break;
    }
    // Punctuation, one character or a two-character code.
    Token token = make(Tok::punct, start, p_ + 1);
    token.punct = c;
    // The codes are letters, which cannot clash with a plain character here because a letter would
    // already have been read as a word. For >= the code is punct_compare and the size becomes 2.
    const char code = rest >= 2 ? punct_code(c, p_[1]) : 0;
    if (code) {
        token.punct = code;
        token.size = 2;
    }
    p_ += token.size;
    return token;
}

} // namespace reindent::sql
