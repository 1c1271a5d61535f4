// The measure of a line's leading white space: a space counts 1 column, a
// tab counts tab_width columns wherever it stands.  Header-only, so that a
// host that rebuilds the white space from the library's answer (the engine,
// reindent/) measures the line exactly as the library does.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sqlindt1 {

struct LeadingWhite {
    int64_t width;     // in columns
    std::size_t first; // index of the first byte after the white space
};

// One pass over the leading white space of the n bytes at text.
// Indentation is mostly spaces, so on little-endian machines they are taken
// eight bytes at a time while eight bytes remain.  With at most 2^31 - 1
// bytes and |tab_width| <= 2^31 the width's magnitude stays below 2^62.
inline LeadingWhite leading_white(int64_t tab_width, const char *text, std::size_t n)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, text + i, sizeof word);         // an unaligned load
            const uint64_t other = word ^ 0x2020202020202020u; // 0 bytes: spaces
            if (other != 0) {
                i += static_cast<std::size_t>(std::countr_zero(other) / 8);
                break;
            }
            i += 8;
        }
    }
    auto width = static_cast<int64_t>(i); // all spaces so far
    for (; i < n; ++i) {
        if (text[i] == ' ') {
            width += 1;
        } else if (text[i] == '\t') {
            width += tab_width;
        } else {
            break;
        }
    }
    return {width, i};
}

} // namespace sqlindt1
