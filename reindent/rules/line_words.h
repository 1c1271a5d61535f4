// What the rule sets read off a line before anything else: its first word,
// the closing words the tools add to the library's rules, the comment lines
// that switch re-indenting off and on, and a byte order mark.  Inline: the
// walk asks for every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reindent::rules {

// A word byte: an ASCII letter, digit or underscore, or any byte from 0x80
// up (a part of a character beyond ASCII).
constexpr bool word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

constexpr unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether `word` is `lower_word` in any letter case.
constexpr bool same_word(std::string_view word, std::string_view lower_word)
{
    if (word.size() != lower_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(static_cast<unsigned char>(word[i])) !=
            static_cast<unsigned char>(lower_word[i])) {
            return false;
        }
    }
    return true;
}

// The first word of `line`: the run of word bytes from byte `first` (the
// first byte after the leading white space) on.
constexpr std::string_view first_word(std::string_view line, std::size_t first)
{
    std::size_t end = first;
    while (end < line.size() && word_byte(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    return line.substr(first, end - first);
}

// The closing word the host editor's check fires at, when the line's first
// word closes a block for the tools (END, ELSE or ELSEIF in any case): END
// or ELSE, as many bytes of the first word as make it.  0 otherwise.
constexpr std::size_t closing_word(std::string_view word)
{
    if (word.size() == 3 && same_word(word, "end")) {
        return 3;
    }
    if ((word.size() == 4 && same_word(word, "else")) ||
        (word.size() == 6 && same_word(word, "elseif"))) {
        return 4;
    }
    return 0;
}

// The line the library is asked about for `line`, whose leading white space
// ends at `first`: when its first word closes a block for the tools, the
// line as it stood when the host's check fired (the white space and the
// closing word), so that `END;`, `END$$` and `ELSEIF x THEN` go where the
// host puts them as they are typed; else the line itself.
constexpr std::string_view host_question(std::string_view line, std::size_t first)
{
    if (first >= line.size() || (line[first] | 0x20) != 'e') {
        return line;
    }
    const std::size_t word = closing_word(first_word(line, first));
    return word == 0 ? line : line.substr(0, first + word);
}

// Whether the tools take `line` for one that closes a block by its first
// word alone.
constexpr bool closes_by_word(std::string_view line, std::size_t first)
{
    return first < line.size() && closing_word(first_word(line, first)) != 0;
}

// A comment line that switches re-indenting off or on for the lines after
// it: `-- sqlindent: off` and `-- sqlindent: on` (any letter case, any
// spaces around the words), nothing else on the line but white space.
enum class Switch { none, off, on };

constexpr Switch switch_comment(std::string_view line, std::size_t first)
{
    if (line.size() < first + 14 || line[first] != '-' || line[first + 1] != '-') {
        return Switch::none;
    }
    std::size_t i = first + 2;
    const auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
    };
    const auto word = [&](std::string_view lower_word) {
        if (line.size() - i < lower_word.size() ||
            !same_word(line.substr(i, lower_word.size()), lower_word)) {
            return false;
        }
        i += lower_word.size();
        return true;
    };
    blanks();
    if (!word("sqlindent")) {
        return Switch::none;
    }
    blanks();
    if (!word(":")) {
        return Switch::none;
    }
    blanks();
    Switch found = Switch::none;
    if (word("off")) {
        found = Switch::off;
    } else if (word("on")) {
        found = Switch::on;
    }
    blanks();
    return i == line.size() ? found : Switch::none;
}

// A UTF-8 byte order mark, which a text may begin with: not part of the
// first line's text for the rules, and kept where it is.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

constexpr std::size_t mark_size(std::string_view line)
{
    return line.substr(0, 3) == byte_order_mark ? 3 : 0;
}

} // namespace reindent::rules
