// Lines with double-byte characters for the code pages 932, 936, 949 and 950.
//
// The lines are written once with markers that stand for a double-byte
// character of the code page at hand:
//   %K  a common character (its second byte is no ASCII letter or is '\')
//   %t  %T  %i  %l  a character whose second byte is that ASCII letter
//   %_  the ideographic space, which is text, not white space
//
// Every lead byte is 0x81 or above, so it never equals a keyword letter: the
// lead-byte test can end a comparison early but never changes its answer.
// The expected answers are therefore the same in every code page, single-byte
// ones included, and follow from the keyword rules applied byte by byte.
// What is special is where the rules look: a trailing keyword may match from
// the second byte of a double-byte character ('end %if' ends with "if"), and a
// keyword run into double-byte text is no word of its own ('end%K').
#pragma once

#include <cstdint>

namespace dbcs_cases {

struct Character {
    char marker;
    const char *bytes;
    wchar_t text; // the character the bytes stand for in the code page
};

struct CodePage {
    unsigned code_page;
    const char *name;
    Character characters[6];
};

inline constexpr CodePage code_pages[] = {
    {932,
     "Shift_JIS",
     {{'K', "\x95\x5C", L'\u8868'},   // 表
      {'t', "\x83\x74", L'\u30D5'},   // フ
      {'T', "\x83\x54", L'\u30B5'},   // サ
      {'i', "\x83\x69", L'\u30CA'},   // ナ
      {'l', "\x83\x6C", L'\u30CD'},   // ネ
      {'_', "\x81\x40", L'\u3000'}}}, // ideographic space
    {936,
     "GBK",
     {{'K', "\xD6\xD0", L'\u4E2D'}, // 中
      {'t', "\x84\x74", L'\u5247'}, // 則
      {'T', "\x84\x54", L'\u51FE'}, // 凾
      {'i', "\x84\x69", L'\u522C'}, // 刬
      {'l', "\x84\x6C", L'\u5232'}, // 刲
      {'_', "\xA1\xA1", L'\u3000'}}},
    {949,
     "Unified Hangul Code",
     {{'K', "\xC7\xD1", L'\uD55C'}, // 한
      {'t', "\x81\x74", L'\uAC4E'}, // 걎
      {'T', "\x81\x54", L'\uAC29'}, // 갩
      {'i', "\x81\x69", L'\uAC41'}, // 걁
      {'l', "\x81\x6C", L'\uAC44'}, // 걄
      {'_', "\xA1\xA1", L'\u3000'}}},
    {950,
     "Big5",
     {{'K', "\xA4\xA4", L'\u4E2D'}, // 中
      {'t', "\xA4\x74", L'\u5DDD'}, // 川
      {'T', "\xA4\x54", L'\u4E09'}, // 三
      {'i', "\xA4\x69", L'\u5915'}, // 夕
      {'l', "\xA4\x6C", L'\u5B50'}, // 子
      {'_', "\xA1\x40", L'\u3000'}}},
};

// pell_indent_check.
struct CheckCase {
    const char *line;
    int32_t expected;
};

inline constexpr CheckCase check_cases[] = {
    {"end%K", 0}, // the byte after "end" is not white space
    {"%Kend", 0}, // the first compared byte is a lead byte
    {"end%_", 0}, // the ideographic space is no white space
    {"%_end", 0},        {"else%K", 0},       {"end %K", 0}, // no trailing keyword
    {"end if %K", 0},                                        // text after the pair
    {"end %Kif", 1},     // "if" right after a double-byte character
    {"end %if", 1},      // "if" from the second byte of a character
    {"when 1 %then", 1}, // "then" from a second byte
    {"WHEN 1 %THEN", 1}, // a second byte is folded like any ASCII letter
    {"end %loop", 1},    {"when %K then", 1},
};

// pell_indent_curr with indent_step 4 and tab_width 8.
struct CurrCase {
    const char *prev;
    const char *cur;
    int32_t expected;
};

inline constexpr CurrCase curr_cases[] = {
    {"if %K > 0 %then", "x", 4},            // one step deeper: "then" from a second byte
    {"  while %K %loop", "x", 4},           // one step deeper: 4 * (2 / 4) + 4
    {"        IF x %THEN", "  END IF;", 6}, // opened and closed at once: 8 - 2
    {"    x", "end%K", 4},                  // aligned: "end%K" closes nothing
    {"    x", "end %K", 0},                 // one step out from 4
    {"    begin", "    end %K", 0},         // opened and closed at once
    {"  %_x", "x", 2},                      // aligned: white space stops at the ideographic space
    {"    %K%K", "  %K", 2},                // aligned
    {"%Kbegin", "  x", -2},                 // aligned: "begin" is not the first word
    {"begin %K", "x", 4},                   // one step deeper
    {"    when 1 %then", "    when 2 %then", 0}, // opened and closed at once
};

} // namespace dbcs_cases
