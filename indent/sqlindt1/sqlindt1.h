// Inner functions of the plug-in: line scanning, keyword matching and the
// block rules.  Hosts use the public header sqlindt1/plugin.h instead.
#pragma once

#include <cstdint>

#include "sqlindt1/plugin.h"

// A line of the host's text: n bytes at text, no terminator.  A count of 0 or
// less is an empty line.  Only space and tab are white space.

// Width in columns of the leading white space: a space counts 1, a tab counts
// tab_width wherever it stands.  Saturates to the 32-bit range.
int32_t count_white(int32_t tab_width, const char *text, int32_t n);

// Index of the first byte that is neither space nor tab (n if none; 0 for an
// empty line).
int32_t non_white_start(const char *text, int32_t n);

// 1 if the lower-case keyword is the line's first word.  In normal mode
// (exact 0) it must be followed by a space, a tab or the end of the line; in
// exact mode it must be the whole rest of the line.
int32_t line_starts(const char *text, int32_t n, const char *keyword, int32_t exact);

// 1 if the line's last non-white bytes are the keyword (possibly the tail of a
// longer word).
int32_t line_ends(const char *text, int32_t n, const char *keyword);

// 1 if the line opens a block, so that the next line goes one step deeper.
int32_t IsStartBlock(const char *text, int32_t n);

// 1 if the line closes a block, so that it goes one step further out.
// exact 0 is normal mode; non-zero asks that a lone "end" or "else" be the
// whole line.
int32_t IsEndBlock(const char *text, int32_t n, int32_t exact);

// The previous line as fetched from the host: owned by the caller until
// release_previous_line.
struct PreviousLine {
    char *buffer;   // null when length is 0
    int32_t length; // never negative
};

// Reads line line_index - 1 from the host through HOST_MSG_LINE_LENGTH and
// HOST_MSG_GET_LINE.  line_index 0 gives the empty line without a message.
PreviousLine fetch_previous_line(sqlindt1_window host_window, int32_t line_index);

void release_previous_line(PreviousLine line);
