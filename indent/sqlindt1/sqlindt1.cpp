// The plug-in: measuring and matching lines, the block keyword rules, the
// host line requests and the three exported entry points, in that order.
#include "sqlindt1.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "platform/platform.h"
#include "sqlindt1/leading_white.h"

#if defined(SQLINDT1_WINDOWS_DLL)
static_assert(sizeof(LineRequest) == 16, "LineRequest must be 16 bytes");
static_assert(offsetof(LineRequest, line) == 0);
static_assert(offsetof(LineRequest, reserved) == 4);
static_assert(offsetof(LineRequest, buffer) == 8);
static_assert(offsetof(LineRequest, buffer_size) == 12);
#endif

namespace {

// ---------------------------------------------------------------------------
// Scanning: leading white space, trailing words, keyword matching
// ---------------------------------------------------------------------------

bool is_white(char c)
{
    return c == ' ' || c == '\t';
}

int32_t saturate(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Up to eight bytes are read at once where the line has them.  memcpy is the
// well-defined unaligned load; it compiles to a single move.
template <class Word> uint64_t load(const unsigned char *p)
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The `m` bytes at p as a number, the first byte lowest, for m up to 8
// (nothing for m <= 0).  Reads those bytes and no other: fewer than eight
// are taken as two overlapping loads, whose common bytes agree.
uint64_t pack(const unsigned char *p, int32_t m)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (m >= 8) {
            return load<uint64_t>(p);
        }
        if (m >= 4) {
            return load<uint32_t>(p) | (load<uint32_t>(p + m - 4) << (8 * (m - 4)));
        }
        if (m >= 2) {
            return load<uint16_t>(p) | (load<uint16_t>(p + m - 2) << (8 * (m - 2)));
        }
        return m == 1 ? p[0] : 0;
    } else {
        uint64_t word = 0;
        for (int32_t i = (m < 8 ? m : 8) - 1; i >= 0; --i) {
            word = (word << 8) | p[i];
        }
        return word;
    }
}

// The leading white space of a line: its exact width in columns and the
// index of the first byte after it.  Widths stay below 2^62 in magnitude, so
// every step of the indentation computation below fits in 64 bits.
struct Leading {
    int64_t width;
    int32_t first;
};

// sqlindt1::leading_white for a line given with a signed length, where a
// count of 0 or less is an empty line.
Leading leading(int32_t tab_width, const char *text, int32_t n)
{
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(tab_width, text, n > 0 ? static_cast<std::size_t>(n) : 0);
    return {white.width, static_cast<int32_t>(white.first)};
}

// Folds a byte to lower case by the ASCII rule only: bytes from 0x80 up are
// left unchanged, whatever the code page's own case rules.
unsigned char fold(unsigned char b)
{
    return static_cast<unsigned char>(b - 'A') < 26u ? static_cast<unsigned char>(b | 0x20) : b;
}

bool is_lead_byte(char c)
{
    return platform_has_lead_bytes && platform_is_lead_byte(static_cast<unsigned char>(c)) != 0;
}

// Whether none of the `length` bytes at p starts a double-byte character.
bool no_lead_byte(const char *text, int32_t p, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (is_lead_byte(text[p + i])) {
            return false;
        }
    }
    return true;
}

// Whether the `length` bytes of the line from p on are the keyword, for any
// keyword: byte by byte, each line byte first put to the lead-byte test (a
// byte that starts a double-byte character never matches), then folded and
// compared.
bool word_at(const char *text, int32_t n, int32_t p, const char *keyword, int32_t length)
{
    if (length > 0 && (p < 0 || length > n - p)) {
        return false; // the line ends before the keyword does
    }
    for (int32_t i = 0; i < length; ++i) {
        if (is_lead_byte(text[p + i]) || fold(static_cast<unsigned char>(text[p + i])) !=
                                             static_cast<unsigned char>(keyword[i])) {
            return false;
        }
    }
    return true;
}

// One past the line's last non-white byte: where a trailing keyword must
// end.  The scan stops at index 0, which is never skipped.
int32_t words_end(const char *text, int32_t n)
{
    int32_t i = n - 1;
    while (i > 0 && is_white(text[i])) {
        --i;
    }
    return i + 1;
}

} // namespace

// The scanning functions of sqlindt1.h: the plain, byte-by-byte form of the
// keyword tests, which the block rules below make on packed bytes.

int32_t count_white(int32_t tab_width, const char *text, int32_t n)
{
    return saturate(leading(tab_width, text, n).width);
}

int32_t non_white_start(const char *text, int32_t n)
{
    return leading(0, text, n).first;
}

int32_t line_starts(const char *text, int32_t n, const char *keyword, int32_t exact)
{
    const int32_t first = non_white_start(text, n);
    const auto length = static_cast<int32_t>(std::strlen(keyword));
    if (!word_at(text, n, first, keyword, length)) {
        return 0;
    }
    const int32_t after = first + length;
    if (after >= n) {
        return 1; // the keyword ends the line
    }
    return exact == 0 && is_white(text[after]) ? 1 : 0;
}

int32_t line_ends(const char *text, int32_t n, const char *keyword)
{
    if (n <= 0) {
        return 0;
    }
    // Keywords are short; one longer than the line cannot end it.
    const std::size_t length = std::strlen(keyword);
    if (length > static_cast<std::size_t>(n)) {
        return 0;
    }
    // Every byte from end on is trailing white space, so a keyword that
    // matches up to end closes the line.
    const int32_t end = words_end(text, n);
    const int32_t start = end - static_cast<int32_t>(length);
    return word_at(text, n, start, keyword, static_cast<int32_t>(length)) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Rules: the block keyword tables, tested on packed bytes
// ---------------------------------------------------------------------------

namespace {

// The keywords of the block rules, packed like pack() packs line bytes.
// All are lower-case letters, and a byte folds to a lower-case letter
// exactly when it is that letter in either case: setting bit 0x20 of every
// line byte and comparing is the byte comparison, eight bytes at a time.
struct Keyword {
    uint64_t bits;
    uint64_t mask; // the keyword's bytes
    int32_t length;
};

constexpr uint64_t case_bits = 0x2020202020202020u;

template <std::size_t N> constexpr Keyword keyword(const char (&word)[N])
{
    static_assert(N >= 2 && N <= 8, "a rule keyword has 1 to 7 letters");
    uint64_t bits = 0;
    for (std::size_t i = N - 1; i-- > 0;) {
        bits = (bits << 8) | static_cast<unsigned char>(word[i]);
    }
    return {bits, (uint64_t{1} << (8 * (N - 1))) - 1, static_cast<int32_t>(N - 1)};
}

constexpr bool lower_case_letters(Keyword k)
{
    for (int32_t i = 0; i < k.length; ++i) {
        const auto c = static_cast<unsigned char>(k.bits >> (8 * i));
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    return true;
}

constexpr Keyword kw_begin = keyword("begin");
constexpr Keyword kw_case = keyword("case");
constexpr Keyword kw_else = keyword("else");
constexpr Keyword kw_elseif = keyword("elseif");
constexpr Keyword kw_end = keyword("end");
constexpr Keyword kw_for = keyword("for");
constexpr Keyword kw_if = keyword("if");
constexpr Keyword kw_loop = keyword("loop");
constexpr Keyword kw_then = keyword("then");
constexpr Keyword kw_when = keyword("when");
constexpr Keyword kw_while = keyword("while");

static_assert(lower_case_letters(kw_begin) && lower_case_letters(kw_case) &&
              lower_case_letters(kw_else) && lower_case_letters(kw_elseif) &&
              lower_case_letters(kw_end) && lower_case_letters(kw_for) &&
              lower_case_letters(kw_if) && lower_case_letters(kw_loop) &&
              lower_case_letters(kw_then) && lower_case_letters(kw_when) &&
              lower_case_letters(kw_while));

// A line as the block rules look at it: the first eight bytes of its first
// word, read once, and the last eight bytes of its last word, read at most
// once.  Bytes past either end of the line read as 0, which matches no
// letter.
class RuleLine {
public:
    RuleLine(const char *text, int32_t n, int32_t first)
        : text_(text),
          n_(n),
          first_(first),
          head_(pack(reinterpret_cast<const unsigned char *>(text) + first, n - first))
    {
    }

    // Whether a keyword whose first letter is in `letters` (bit i for the
    // letter 'a' + i) may open the line.  Every leading keyword is compared
    // from the line's first non-white byte on, and a byte is put to the
    // lead-byte test before it is compared; if that first byte starts a
    // double-byte character or is none of the letters in either case, no
    // such keyword opens the line.
    bool may_start(uint32_t letters) const
    {
        if (first_ >= n_ || is_lead_byte(text_[first_])) {
            return false;
        }
        const auto c = static_cast<uint32_t>((head_ | 0x20) & 0xff) - 'a';
        return c < 26u && ((letters >> c) & 1u) != 0;
    }

    // Whether the keyword opens the line, once may_start has held for its
    // first letter: in normal mode (exact 0) followed by a space, a tab or
    // the end of the line, in exact mode by nothing.  The bytes after the
    // first are put to the lead-byte test once they match: a mismatch and a
    // lead byte both make the test fail, so the order of the two checks
    // changes nothing but the work.
    bool starts(Keyword k, int32_t exact = 0) const
    {
        const bool same = ((head_ | case_bits) & k.mask) == k.bits;
        const bool at_end = n_ - first_ <= k.length;
        // The byte after the keyword; within the eight bytes when the line
        // goes on after it.
        const auto next = static_cast<char>(head_ >> (8 * k.length));
        return (same & (at_end | ((exact == 0) & is_white(next)))) &&
               no_lead_byte(text_, first_ + 1, k.length - 1);
    }

    // Whether the keyword is the line's last non-white bytes, possibly the
    // tail of a longer word (its bytes go to the lead-byte test once they
    // match).  What follows them is trailing white space or the end of the
    // line.
    bool ends(Keyword k)
    {
        if (!tail_known_) {
            end_ = words_end(text_, n_);
            const int32_t m = end_ < 8 ? end_ : 8;
            tail_ = m > 0 ? pack(reinterpret_cast<const unsigned char *>(text_) + end_ - m, m)
                                << (8 * (8 - m))
                          : 0;
            tail_known_ = true;
        }
        const uint64_t last = tail_ >> (8 * (8 - k.length));
        return ((last | case_bits) & k.mask) == k.bits &&
               no_lead_byte(text_, end_ - k.length, k.length);
    }

private:
    const char *text_;
    int32_t n_;
    int32_t first_;
    uint64_t head_;
    int32_t end_ = 0;
    uint64_t tail_ = 0; // the byte before end_ highest
    bool tail_known_ = false;
};

// The set of the first letters of keywords, for RuleLine::may_start.
constexpr uint32_t first_letters(std::initializer_list<Keyword> keywords)
{
    uint32_t letters = 0;
    for (const Keyword &k : keywords) {
        letters |= uint32_t{1} << ((k.bits & 0xff) - 'a');
    }
    return letters;
}

// The opening rules: "begin"; "if" … "then"; "elseif" … "then"; "else";
// "when" … "then"; "while" … "loop"; "for", every start test in normal
// mode.  The rules have no side effects, so they are tried in the order that
// costs least: the leading keywords first, the trailing ones only when a
// leading one of their pair holds.
[[gnu::always_inline]] inline bool opens_block(RuleLine &line)
{
    constexpr uint32_t letters =
        first_letters({kw_begin, kw_else, kw_for, kw_if, kw_elseif, kw_when, kw_while});
    if (!line.may_start(letters)) {
        return false;
    }
    if (line.starts(kw_begin) || line.starts(kw_else) || line.starts(kw_for)) {
        return true;
    }
    if ((line.starts(kw_if) || line.starts(kw_elseif) || line.starts(kw_when)) &&
        line.ends(kw_then)) {
        return true;
    }
    return line.starts(kw_while) && line.ends(kw_loop);
}

// The closing rules: "end" and "else" with the caller's mode of the start
// test; "end" … "if"; "when" … "then"; "end" … "case"; "end" … "loop";
// "end" … "for", whose start tests are in normal mode.  Every line a pair on
// "end" holds for starts with the word "end", which closes it in normal mode
// by the first rule alone; so the pairs on "end" are tried in exact mode
// only.
[[gnu::always_inline]] inline bool closes_block(RuleLine &line, int32_t exact)
{
    constexpr uint32_t letters = first_letters({kw_end, kw_else, kw_when});
    if (!line.may_start(letters)) {
        return false;
    }
    if (line.starts(kw_end, exact) || line.starts(kw_else, exact)) {
        return true;
    }
    if (line.starts(kw_when) && line.ends(kw_then)) {
        return true;
    }
    if (exact == 0 || !line.starts(kw_end)) {
        return false;
    }
    return line.ends(kw_if) || line.ends(kw_case) || line.ends(kw_loop) || line.ends(kw_for);
}

} // namespace

int32_t IsStartBlock(const char *text, int32_t n)
{
    RuleLine line(text, n, non_white_start(text, n));
    return opens_block(line) ? 1 : 0;
}

int32_t IsEndBlock(const char *text, int32_t n, int32_t exact)
{
    RuleLine line(text, n, non_white_start(text, n));
    return closes_block(line, exact) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Host requests: reading the previous line
// ---------------------------------------------------------------------------

namespace {

// The previous line as fetched from the host: owned by the caller until
// release_previous_line.
struct PreviousLine {
    char *buffer;   // null when length is 0
    int32_t length; // never negative
};

// Reads line line_index - 1 from the host through HOST_MSG_LINE_LENGTH and
// HOST_MSG_GET_LINE.  line_index 0 gives the empty line without a message.
PreviousLine fetch_previous_line(sqlindt1_window host_window, int32_t line_index)
{
    PreviousLine line{nullptr, 0};
    if (line_index == 0) {
        return line;
    }
    // Wraps for the (meaningless) index INT32_MIN instead of overflowing.
    const auto previous = static_cast<int32_t>(static_cast<uint32_t>(line_index) - 1u);

    // The answer is a signed 32-bit length; a negative one means no text.
    const auto answer =
        static_cast<int32_t>(platform_send_message(host_window, HOST_MSG_LINE_LENGTH, 0, previous));
    const int32_t length = answer > 0 ? answer : 0;

    char *buffer = nullptr;
    if (length > 0) {
        // Cleared, so that a host that copies fewer bytes than it announced
        // leaves zero bytes behind rather than indeterminate ones.
        buffer = static_cast<char *>(std::calloc(static_cast<std::size_t>(length), 1));
        if (buffer == nullptr) {
            return line; // out of memory: the previous line counts as empty
        }
    }

    LineRequest request;
    request.line = previous;
    request.reserved = 0;
    request.buffer = buffer;
    request.buffer_size = length;
    platform_send_message(host_window, HOST_MSG_GET_LINE, 0, reinterpret_cast<intptr_t>(&request));

    line.buffer = buffer;
    line.length = length;
    return line;
}

void release_previous_line(PreviousLine line)
{
    std::free(line.buffer);
}

// step * (width / step): the width cut toward zero to a multiple of the
// step.  Widths and steps are almost always small and positive, and there a
// 32-bit division gives the same quotient as the 64-bit one in a fraction of
// its latency.
int64_t cut_to_step(int64_t width, int64_t step)
{
    if (static_cast<uint64_t>(width) <= std::numeric_limits<uint32_t>::max() && step > 0) {
        return step * (static_cast<uint32_t>(width) / static_cast<uint32_t>(step));
    }
    return step * (width / step);
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

extern "C" {

SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_init(int32_t init_code)
{
    return init_code == 2 ? 1 : 0;
}

SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_check(sqlindt1_window, int32_t, int32_t, int32_t,
                                                     const char *line_text, int32_t line_length)
{
    return IsEndBlock(line_text, line_length, 1) != 0 ? 1 : 0;
}

SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_curr(sqlindt1_window host_window,
                                                    int32_t indent_step, int32_t tab_width,
                                                    int32_t line_index, const char *line_text,
                                                    int32_t line_length)
{
    // A step of 0 has no column to move to; nothing changes.
    if (indent_step == 0) {
        return 0;
    }

    const PreviousLine previous = fetch_previous_line(host_window, line_index);

    // Widths are exact in 64 bits; only the final answer is cut to 32 bits.
    // Each line's leading white space is scanned once, for its width and for
    // where its first word starts.
    const Leading cur = leading(tab_width, line_text, line_length);
    RuleLine current_line(line_text, line_length, cur.first);
    const bool closes = closes_block(current_line, 0);
    const Leading prev = leading(tab_width, previous.buffer, previous.length);
    RuleLine previous_line(previous.buffer, previous.length, prev.first);
    const int64_t step = indent_step;

    // The five outcomes, the first that applies:
    //   opened and closed at once  the previous line opens a block and the
    //                              current line closes it: aligned with the
    //                              previous line, unrounded;
    //   one step out               the current line closes a block: one step
    //                              out from the previous width cut to a
    //                              multiple of the step, or column 0 when the
    //                              previous width is below one step;
    //   left where it is           after an empty line, or on the first line;
    //   one step deeper            after an opening line: one step in from the
    //                              previous width cut to a multiple of the
    //                              step;
    //   aligned                    any other line: the previous width.
    int64_t result = 0;
    if (closes) {
        int64_t target = 0;
        if (opens_block(previous_line)) {
            target = prev.width; // opened and closed at once
        } else if (prev.width >= step) {
            target = cut_to_step(prev.width, step) - step; // one step out
        }
        result = target - cur.width;
    } else if (previous.length == 0) {
        result = 0; // left where it is
    } else if (opens_block(previous_line)) {
        result = cut_to_step(prev.width, step) + step - cur.width; // one step deeper
    } else {
        result = prev.width - cur.width; // aligned
    }

    release_previous_line(previous);
    return saturate(result);
}

} // extern "C"
