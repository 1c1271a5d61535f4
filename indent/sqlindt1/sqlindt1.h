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

// line_starts and line_ends are the reference form of the keyword tests: any
// keyword, byte by byte.  IsStartBlock, IsEndBlock and the entry points make
// the same tests through a packed comparison, up to eight bytes of the line
// in one word against each rule keyword.  The fuzzers hold both forms to one
// plain model of the rules (fuzz/reference.h), and so to each other: the line
// fuzzer line_starts, line_ends and the block predicates, the request fuzzer
// the entry points.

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
