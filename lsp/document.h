// The server's copy of one open document: its text kept as a line index, so
// that an edit and a look-up cost what the touched lines cost, not the
// document.
//
// Lines are cut as LSP counts them, so that positions are the client's: at
// LF, at CRLF and at a lone CR.  A text of N line ends has N + 1 lines, the
// last one possibly empty.  The text is held in blocks of whole lines (a few
// KiB each); every block but the last ends with a line end, and the two
// bytes of a CRLF are never in two blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlindent_text;

namespace sqlindent_lsp {

// How a position's character offset counts the text of its line.
enum class Encoding { utf8, utf16, utf32 };

// A place in the text: a line and a byte offset within it.
struct Point {
    uint64_t line;
    std::size_t byte;
};

class Document {
public:
    // `block_size`: a block is cut at the first line end past this many
    // bytes (a few KiB; tests take small ones to have many blocks).
    explicit Document(std::string_view text = {}, std::size_t block_size = 4096);

    // Replaces the whole text.
    void assign(std::string_view text);

    // Replaces the bytes from `from` to `to` by `text`.  False, with the
    // document untouched, when a point lies outside the text (a line past
    // the last, a byte past its line's end) or `from` comes after `to`.
    bool replace(Point from, Point to, std::string_view text);

    uint64_t line_count() const { return lines_; }

    // Line `n` without its terminator (LF, CRLF or CR).  n < line_count().
    std::string_view line(uint64_t n) const;

    // The whole text.
    std::string text() const;

    // Where a line starts, for reading lines one after the other: finding
    // the place costs a block, each line read from it only the line.
    struct LinePlace {
        uint64_t line;
        std::size_t block;
        std::size_t offset;
    };
    LinePlace line_place(uint64_t n) const;
    // Line `place.line` (< line_count()), and `place` moved to the next.
    std::string_view line_at(LinePlace &place) const;

    // The line that ends with the document's first lone CR, or no_line.
    // Editors disagree on a lone CR: LSP counts it as a line end, many
    // clients (Vim, Neovim, Emacs) as a character of its line.  Positions up
    // to that line's start mean the same place either way; after it they
    // do not.
    static constexpr uint64_t no_line = UINT64_MAX;
    uint64_t first_lone_cr_line() const;

    // A place to read the text from, and reading from it: read() copies up
    // to `capacity` bytes and moves the cursor on; 0 at the end.  A lone CR
    // is read as an LF, so that the engine, which ends lines at LF alone,
    // cuts the text into the same lines.
    struct Cursor {
        std::size_t block;
        std::size_t offset;
    };
    Cursor cursor_at(uint64_t n) const;
    std::size_t read(Cursor &cursor, char *buffer, std::size_t capacity) const;

    // Bytes held for the text (its blocks' capacity), for memory checks.
    std::size_t footprint() const;

    // What the engine's rules worked out of this text (the states of its
    // lines), told of every change, so that placing a line costs the lines
    // since the last change above it, not the document; null when there is
    // no memory for it.
    sqlindent_text *rules_memory() const;

private:
    struct FreeMemory {
        void operator()(sqlindent_text *memory) const;
    };

    struct Block {
        std::string text;
        uint64_t first_line; // index of the block's first line
        uint64_t newlines;   // line ends in text
        bool lone_cr;        // whether a lone CR is among them
    };

    std::size_t block_of(uint64_t line) const;
    // Byte offset in block `b` of line `n`, which lies in it.
    std::size_t line_start(std::size_t b, uint64_t n) const;
    // Cuts `text` into blocks put in place of blocks [first, last).
    void rebuild(std::size_t first, std::size_t last, std::string_view text);

    std::size_t block_size_;
    std::vector<Block> blocks_;
    uint64_t lines_ = 1;
    mutable std::unique_ptr<sqlindent_text, FreeMemory> memory_;
};

// Byte offset in `line` of the position `units` code units in, counted in
// `encoding`.  Past the end it is the line's end; inside a character, that
// character's start.  `line` is UTF-8; a byte that starts no valid sequence
// counts as one character of one unit.
std::size_t byte_offset(std::string_view line, uint64_t units, Encoding encoding);

// Code units, counted in `encoding`, of the first `bytes` bytes of `line`.
uint64_t unit_offset(std::string_view line, std::size_t bytes, Encoding encoding);

} // namespace sqlindent_lsp
