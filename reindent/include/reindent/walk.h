// The file walk of sqlindent: re-indents a whole text from top to bottom the
// way an editor re-indents a selection.  For each line it asks the sqlindt1
// library (pell_indent_curr, through a portable host window) for the column
// change, with the previous line as already re-indented, and applies it.  The
// walk decides nothing about SQL itself.
//
// What the walk guarantees, for any input bytes and any valid settings:
//  - Lines end at LF.  The CR of a CRLF is kept in the terminator and is not
//    part of the line the library sees; any other CR, NUL or byte is text.
//    A last line without a newline stays without one; an empty input gives an
//    empty output.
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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reindent {

// Lines first to last, 1-based and inclusive.
struct LineRange {
    uint64_t first;
    uint64_t last;
};

struct Settings {
    int32_t indent = 4;    // the library's indent_step; at least 1
    int32_t tab_width = 8; // columns of one tab; at least 1
    bool use_tabs = false; // rebuild leading white space as tabs then spaces
    // Answer the library with the nearest non-empty line above instead of the
    // line just above, so that an empty line does not stop the indentation.
    bool through_blank_lines = false;
    // Only these lines are re-indented (any order, may overlap); the others
    // are read and passed on as they are.  Empty: every line.
    std::vector<LineRange> lines;
    // The longest line accepted, in bytes without its terminator; the library
    // takes lengths as signed 32-bit values.  Between 1 and INT32_MAX.
    int64_t max_line_length = INT32_MAX;
};

// Leading white space of a width, as the walk rebuilds it: spaces only, or
// with use_tabs as many tabs as fit, then spaces.
struct WhiteRun {
    int64_t tabs;
    int64_t spaces;
};
inline WhiteRun white_run(int64_t width, const Settings &settings)
{
    if (!settings.use_tabs) {
        return {0, width};
    }
    return {width / settings.tab_width, width % settings.tab_width};
}

// Bytes that grow at their end, with room to build in before they are
// counted: where reindent_piece builds its output.
class OutputBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Makes room for `size` bytes in all.
    void reserve(std::size_t size);
    void swap(OutputBuffer &other) noexcept
    {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    // Room for `size` bytes after the end, to be counted with commit().  If
    // the bytes held move, `moved`, when it lies among them, follows them.
    char *room(std::size_t size, std::string_view &moved)
    {
        return size <= capacity_ - size_ ? data_.get() + size_ : grow(size, moved);
    }
    void commit(std::size_t size) { size_ += size; }

private:
    char *grow(std::size_t size, std::string_view &moved);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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
    uint64_t line = 0;    // the line concerned, for line_too_long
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
};

// Reads at most `capacity` bytes into `buffer`.  Returns the number of bytes
// read, 0 at the end of the input, or -1 on failure with errno set.
using Reader = std::function<std::ptrdiff_t(char *buffer, std::size_t capacity)>;

// Takes one line.  Returns false on failure with errno set; the walk stops.
using LineSink = std::function<bool(const Line &line)>;

// Takes the next `size` bytes of output.  Returns false on failure with errno
// set; the walk stops.
using Writer = std::function<bool(const char *data, std::size_t size)>;

// Whether the settings are valid; if not, what is wrong with them.
bool valid_settings(const Settings &settings, std::string *reason = nullptr);

// Walks the input and hands every line, in order, to `sink` (which may be
// empty: then only the outcome is computed, as for a check).
Outcome reindent_lines(const Settings &settings, const Reader &reader, const LineSink &sink);

// Re-indents `text`, whole lines of a larger input of which the first is
// line `first_line`, as the walk of the whole input would: `previous` holds
// the line above the first as re-indented (empty after an empty line, and
// above line 1), and is left holding the line the next piece is to be
// answered with.  `result` gets the re-indented lines with their
// terminators: a view of `text` itself when no line changed, else of
// `output` (replaced), which holds them.  `handed` gets the number of lines
// in `result`.  Outcome lines and line numbers count from `first_line`.
Outcome reindent_piece(const Settings &settings, std::string_view text, uint64_t first_line,
                       std::string &previous, OutputBuffer &output, std::string_view &result,
                       uint64_t &handed);

// The walk of reindent_lines over the lines of a part of a larger input,
// from the reader or held in `text`, numbered and answered as reindent_piece
// does; `sink` gets every line.
Outcome reindent_lines_after(const Settings &settings, const Reader &reader, uint64_t first_line,
                             std::string &previous, const LineSink &sink);
Outcome reindent_lines_after(const Settings &settings, std::string_view text, uint64_t first_line,
                             std::string &previous, const LineSink &sink);

// Walks the input and writes the re-indented text to `writer`, in pieces.
// On failure the output written so far is a prefix of the full output.
Outcome reindent(const Settings &settings, const Reader &reader, const Writer &writer);

// The same on memory buffers: re-indents `input` into `output` (replaced).
Outcome reindent_buffer(const Settings &settings, std::string_view input, std::string &output);

// A short text for an outcome that is not ok, such as
// "line 12 is longer than 2147483647 bytes" or strerror's text.
std::string describe(const Outcome &outcome, const Settings &settings);

} // namespace reindent
