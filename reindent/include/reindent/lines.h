// How a text is cut into lines, for every part that cuts one: an LF ends a
// line; the CR of a CRLF belongs to the line's terminator, not to the line
// the library sees; any other CR is text.  A last line without an LF has an
// empty terminator.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace reindent {

// One line of a text, without its terminator, and the terminator.
struct TextLine {
    std::string_view text;
    std::string_view terminator; // "\n", "\r\n" or "" (a last line without newline)

    std::size_t size() const { return text.size() + terminator.size(); }
};

// The line at the start of `text` that ends with the LF at `newline` (the
// first LF in `text`), or, when `newline` is null, all of `text`.
inline TextLine line_ending_at(std::string_view text, const char *newline)
{
    if (newline == nullptr) {
        return {text, {}};
    }
    const auto length = static_cast<std::size_t>(newline - text.data());
    if (length > 0 && text[length - 1] == '\r') {
        return {text.substr(0, length - 1), "\r\n"};
    }
    return {text.substr(0, length), "\n"};
}

// The first line of `text`.
inline TextLine first_line(std::string_view text)
{
    if (text.empty()) {
        return {text, {}};
    }
    return line_ending_at(text,
                          static_cast<const char *>(std::memchr(text.data(), '\n', text.size())));
}

} // namespace reindent
