// The walk: re-indents a whole text from top to bottom the way an editor
// re-indents a selection.  For each line it asks the sqlindt1 library
// (pell_indent_curr, through a portable host window) for the column change,
// with the previous line as already re-indented, and applies it.  The walk
// decides nothing about SQL itself.
//
// What the walk guarantees, for any input bytes and any valid settings:
//  - Lines are cut as reindent/lines.h says: at LF, the CR of a CRLF kept in
//    the terminator.  A last line without a newline stays without one; an
//    empty input gives an empty output.
//  - Only the leading spaces and tabs of a line may change.  A line whose
//    change is 0, a line outside the selected ranges and an empty line are
//    passed on byte for byte.  Every other byte of the input reaches the
//    output, in order.
//  - The new width is the current width plus the change, never below 0.  It
//    is rebuilt as spaces, or with use_tabs as tabs then spaces.  Widths are
//    counted as the library counts them: a space is 1 column, a tab is
//    tab_width columns wherever it stands.
//  - Memory is bounded by the longest line (a few line buffers and one read
//    chunk), not by the size of the input; a line past max_line_length is
//    not read further than the limit.
//  - A failed allocation of the walk's own throws std::bad_alloc; one of the
//    library's, which would take the line above as empty, stops the walk
//    with out_of_memory before the line is handed on.
//  - Re-indenting the output again with the same settings gives the same
//    output, as long as every width stays below 2^31 - 1 columns: the
//    library's answer is cut to 32 bits, so a line it sends to column 2^31
//    or beyond may land at 2^31 - 1 and move again on the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <reindent/rules.h>
#include <reindent/settings.h>

namespace reindent {

// Why a walk stopped early.
enum class Status {
    ok,
    bad_settings,  // Settings out of range; nothing was read
    read_failed,   // the reader failed; error holds its errno
    write_failed,  // the sink or writer failed; error holds its errno
    line_too_long, // line `line` (before or after re-indenting) exceeds max_line_length
    out_of_memory, // the library could not get memory for line `line`'s request; error is ENOMEM
};

struct Outcome {
    Status status = Status::ok;
    int error = 0;        // errno for read_failed and write_failed
    uint64_t line = 0;    // the line concerned, for line_too_long and out_of_memory
    uint64_t lines = 0;   // lines read
    uint64_t changed = 0; // lines whose bytes changed
};

// One line as the walk hands it on.  The views are valid during the call.
struct Line {
    uint64_t number;             // 1-based
    uint64_t offset;             // byte offset of the line in the input
    std::string_view original;   // the line as read, without terminator
    std::string_view result;     // the line as re-indented (== original when unchanged)
    std::string_view terminator; // "\n", "\r\n" or "" (last line without newline)
    bool changed;                // result differs from original
    // For a changed line, the bytes of leading white space in `original`
    // and in `result`: the two differ only there.  0 and 0 otherwise.
    std::size_t old_white;
    std::size_t new_white;
};

// Reads at most `capacity` bytes into `buffer`.  Returns the number of bytes
// read, 0 at the end of the input, or -1 on failure with errno set.
using Reader = std::function<std::ptrdiff_t(char *buffer, std::size_t capacity)>;

// What a line sink answers for a line.
enum class SinkAnswer {
    next, // go on with the next line
    stop, // the lines wanted are done: the walk stops here, as one that is ok
    fail, // the sink failed with errno set: the walk stops with write_failed
};
inline SinkAnswer next_unless_failed(bool done)
{
    return done ? SinkAnswer::next : SinkAnswer::fail;
}

// Takes one line.
using LineSink = std::function<SinkAnswer(const Line &line)>;

// Takes the next `size` bytes of output.  Returns false on failure with errno
// set; the walk stops.
using Writer = std::function<bool(const char *data, std::size_t size)>;

// Walks the input and hands every line, in order, to `sink` (which may be
// empty: then only the outcome is computed, as for a check).
Outcome reindent_lines(const Settings &settings, const Reader &reader, const LineSink &sink);

// Walks the input and writes the re-indented text to `writer`, in pieces.
// On failure the output written so far is a prefix of the full output.
Outcome reindent(const Settings &settings, const Reader &reader, const Writer &writer);

// The same on memory buffers: re-indents `input` into `output` (replaced).
Outcome reindent_buffer(const Settings &settings, std::string_view input, std::string &output);

// Leading white space of a width, as the walk rebuilds it: spaces only, or
// with use_tabs as many tabs as fit, then spaces.
struct WhiteRun {
    int64_t tabs;
    int64_t spaces;

    // The white space itself.
    std::string text() const;
};
WhiteRun white_run(int64_t width, const Indentation &settings);

// One line re-indented.
struct LineStep {
    bool changed = false;      // the line's leading white space is to be replaced
    std::size_t mark = 0;      // bytes before it that stay: a byte order mark on line 1
    std::size_t old_white = 0; // when changed: bytes of the line's leading white space
    WhiteRun white{0, 0};      // when changed: what replaces them
};

// The step the walk takes for each line it re-indents, for a host that
// re-indents one line of its own (an editor's new line on Enter, a line
// typed): re-indents `line`, line `number` (1-based) of its text, given the
// rules' state before it (sqlindent_state_start and sqlindent_state_next)
// and `above`, the line the library is to be answered with (the line above as
// it stands, or under through_blank_lines the nearest non-empty one above;
// empty for line 1).  Unlike the walk it re-indents an empty line too.  The
// outcome is the walk's for that line: ok, bad_settings, line_too_long (the
// line, before or after re-indenting, exceeds max_line_length) or
// out_of_memory.
// `typed`: the line is being typed (the character just typed made the
// typing decision move it), so the white space an editor gave it is not
// taken for the author's own alignment.
Outcome step_line(const Settings &settings, const sqlindent_state &state, std::string_view line,
                  uint64_t number, std::string_view above, LineStep &step, bool typed = false);

// The rules' state before the first line of a text.
sqlindent_state start_state(const Settings &settings);

// A short text for an outcome that is not ok, such as
// "line 12 is longer than 2147483647 bytes" or strerror's text.
std::string describe(const Outcome &outcome, const Settings &settings);

} // namespace reindent
