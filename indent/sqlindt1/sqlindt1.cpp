// The plug-in: measuring and matching lines, the block keyword rules, the
// host line requests and the three exported entry points.
#include "sqlindt1.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/platform.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(LineRequest) == 16, "LineRequest must be 16 bytes");
static_assert(offsetof(LineRequest, line) == 0);
static_assert(offsetof(LineRequest, reserved) == 4);
static_assert(offsetof(LineRequest, buffer) == 8);
static_assert(offsetof(LineRequest, buffer_size) == 12);
#endif

namespace {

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

// The exact width of the leading white space.  With at most 2^31 - 1 bytes
// and |tab_width| <= 2^31 its magnitude stays below 2^62, so every step of the
// indentation computation below fits in 64 bits.
int64_t white_width(int32_t tab_width, const char *text, int32_t n)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] == ' ') {
            sum += 1;
        } else if (text[i] == '\t') {
            sum += tab_width;
        } else {
            break;
        }
    }
    return sum;
}

// Compares a line byte with a keyword character.  A line byte that starts a
// double-byte character never matches; otherwise both are folded to lower
// case by the ASCII rule only, so bytes from 0x80 up are compared unchanged.
bool same_byte(char line_byte, char keyword_char)
{
    const auto c = static_cast<unsigned char>(line_byte);
    if (platform_is_lead_byte(c) != 0) {
        return false;
    }
    const auto fold = [](unsigned char b) {
        return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b;
    };
    return fold(c) == fold(static_cast<unsigned char>(keyword_char));
}

// Compares the keyword with the line from position p on.  Answers the
// position just after the keyword, or -1 on a mismatch, on a lead byte, or
// when the line ends before the keyword does.
int32_t match_keyword(const char *text, int32_t n, int32_t p, const char *keyword)
{
    const char *k = keyword;
    while (*k != '\0') {
        if (p >= n || !same_byte(text[p], *k)) {
            return -1;
        }
        ++p;
        ++k;
    }
    return p;
}

// line_starts with the position of the first non-white byte already known.
int32_t starts_at(const char *text, int32_t n, int32_t first, const char *keyword,
                  int32_t exact)
{
    const int32_t p = match_keyword(text, n, first, keyword);
    if (p < 0) {
        return 0;
    }
    if (p >= n) {
        return 1; // the keyword ends the line
    }
    if (exact != 0) {
        return 0;
    }
    return is_white(text[p]) ? 1 : 0;
}

// One rule of a block table: a leading keyword, and optionally a trailing one
// that must close the same line.
enum class StartMode { normal, callers };

struct BlockRule {
    const char *lead;
    const char *trail; // null: any end
    StartMode mode;
};

constexpr BlockRule opening_rules[] = {
    {"begin", nullptr, StartMode::normal},
    {"if", "then", StartMode::normal},
    {"elseif", "then", StartMode::normal},
    {"else", nullptr, StartMode::normal},
    {"when", "then", StartMode::normal},
    {"while", "loop", StartMode::normal},
    {"for", nullptr, StartMode::normal},
};

constexpr BlockRule closing_rules[] = {
    {"end", nullptr, StartMode::callers},
    {"else", nullptr, StartMode::callers},
    {"end", "if", StartMode::normal},
    {"when", "then", StartMode::normal},
    {"end", "case", StartMode::normal},
    {"end", "loop", StartMode::normal},
    {"end", "for", StartMode::normal},
};

template <std::size_t N>
int32_t first_rule_holds(const BlockRule (&rules)[N], const char *text, int32_t n,
                         int32_t exact)
{
    // Every leading keyword is tested from the same first non-white byte.
    const int32_t first = non_white_start(text, n);
    for (const BlockRule &rule : rules) {
        const int32_t mode = rule.mode == StartMode::callers ? exact : 0;
        if (starts_at(text, n, first, rule.lead, mode) == 0) {
            continue;
        }
        if (rule.trail == nullptr || line_ends(text, n, rule.trail) != 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace

int32_t count_white(int32_t tab_width, const char *text, int32_t n)
{
    return saturate(white_width(tab_width, text, n));
}

int32_t non_white_start(const char *text, int32_t n)
{
    int32_t i = 0;
    while (i < n && is_white(text[i])) {
        ++i;
    }
    return i;
}

int32_t line_starts(const char *text, int32_t n, const char *keyword, int32_t exact)
{
    return starts_at(text, n, non_white_start(text, n), keyword, exact);
}

int32_t line_ends(const char *text, int32_t n, const char *keyword)
{
    if (n <= 0) {
        return 0;
    }
    // Last non-white byte; index 0 is never skipped.
    int32_t i = n - 1;
    while (i > 0 && is_white(text[i])) {
        --i;
    }
    const auto keyword_length = static_cast<int64_t>(std::strlen(keyword));
    const int64_t start = static_cast<int64_t>(i) + 1 - keyword_length;
    if (start < 0) {
        return 0;
    }
    const int32_t p = match_keyword(text, n, static_cast<int32_t>(start), keyword);
    if (p < 0) {
        return 0;
    }
    return (p >= n || is_white(text[p])) ? 1 : 0;
}

int32_t IsStartBlock(const char *text, int32_t n)
{
    return first_rule_holds(opening_rules, text, n, 0);
}

int32_t IsEndBlock(const char *text, int32_t n, int32_t exact)
{
    return first_rule_holds(closing_rules, text, n, exact);
}

PreviousLine fetch_previous_line(sqlindt1_window host_window, int32_t line_index)
{
    PreviousLine line{nullptr, 0};
    if (line_index == 0) {
        return line;
    }
    // Wraps for the (meaningless) index INT32_MIN instead of overflowing.
    const auto previous =
        static_cast<int32_t>(static_cast<uint32_t>(line_index) - 1u);

    // The answer is a signed 32-bit length; a negative one means no text.
    const auto answer = static_cast<int32_t>(
        platform_send_message(host_window, HOST_MSG_LINE_LENGTH, 0, previous));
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
    platform_send_message(host_window, HOST_MSG_GET_LINE, 0,
                          reinterpret_cast<intptr_t>(&request));

    line.buffer = buffer;
    line.length = length;
    return line;
}

void release_previous_line(PreviousLine line)
{
    std::free(line.buffer);
}

extern "C" {

SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_init(int32_t init_code)
{
    return init_code == 2 ? 1 : 0;
}

SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_check(sqlindt1_window, int32_t, int32_t,
                                                      int32_t, const char *line_text,
                                                      int32_t line_length)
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
    const int64_t cur_width = white_width(tab_width, line_text, line_length);
    const int64_t prev_width = white_width(tab_width, previous.buffer, previous.length);
    const int64_t step = indent_step;

    int64_t result = 0;
    if (IsEndBlock(line_text, line_length, 0) != 0) {
        int64_t target = 0;
        if (IsStartBlock(previous.buffer, previous.length) != 0) {
            target = prev_width; // a block opened and closed at once
        } else if (prev_width >= step) {
            target = step * (prev_width / step) - step;
        }
        result = target - cur_width;
    } else if (previous.length == 0) {
        result = 0; // after an empty line, or on the first line
    } else if (IsStartBlock(previous.buffer, previous.length) != 0) {
        result = step * (prev_width / step) + step - cur_width;
    } else {
        result = prev_width - cur_width;
    }

    release_previous_line(previous);
    return saturate(result);
}

} // extern "C"
