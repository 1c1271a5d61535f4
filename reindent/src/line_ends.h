// Where lines end in bytes held, for cutting an input into pieces: the last
// newline, whether a line just ended is empty, and how likely a line begins
// at the top level of the sql rules' blocks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace reindent {

// Whether the bytes before `end` finish an empty line: the line after them
// is then re-indented the same whatever stands above it.
inline bool after_empty_line(const char *data, std::size_t end)
{
    if (end < 2 || data[end - 1] != '\n') {
        return false;
    }
    return data[end - 2] == '\n' || (end >= 3 && data[end - 2] == '\r' && data[end - 3] == '\n');
}

// The last newline of the `size` bytes at `data`, or null (memrchr, which
// not every C library has): eight bytes at a time from the end, as the
// search for an empty line may go back over a whole block.
inline const char *last_newline(const char *data, std::size_t size)
{
    std::size_t end = size;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        for (; end >= 8; end -= 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + end - 8, 8);
            // The high bit of each byte of `word` that is a newline, and of
            // no other.
            const uint64_t other = word ^ (ones * '\n');
            const uint64_t found = ~(((other & ones * 0x7F) + ones * 0x7F) | other) & ones * 0x80;
            if (found != 0) {
                return data + end - 8 + (std::bit_width(found) - 1) / 8;
            }
        }
    }
    while (end > 0) {
        if (data[--end] == '\n') {
            return data + end;
        }
    }
    return nullptr;
}

// The bytes up to the last newline of `text`, with it; none without one.
inline std::string_view whole_lines(std::string_view text)
{
    const char *newline = last_newline(text.data(), text.size());
    return text.substr(0, newline == nullptr ? 0
                                             : static_cast<std::size_t>(newline - text.data()) + 1);
}

// How likely the line of the `size` bytes at `line` begins at the top
// level of the sql rules' blocks, where a piece walked from a guess meets
// the true walk at once: 2 for a line that begins with CREATE (a routine, a
// trigger, a package), 1 for one that begins at column 0 (the next unit, in
// indented code), else 0.  Where a piece begins inside a quoted routine body
// (a dollar quote), a walk from the top level takes its end for a beginning,
// and would never meet the true one.
inline int top_level_rank(const char *line, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    constexpr std::string_view create = "create";
    if (size - i >= create.size() && std::equal(create.begin(), create.end(), line + i,
                                                [](char a, char b) { return a == (b | 0x20); })) {
        return 2;
    }
    return i == 0 && size > 0 && line[0] != '\n' && line[0] != '\r' ? 1 : 0;
}

// The bytes of a line to rank: those up to the end, or a few.
constexpr std::size_t rank_bytes = 8;

} // namespace reindent
