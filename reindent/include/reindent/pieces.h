// One input re-indented in pieces on several threads, with the output of the
// walk from top to bottom, byte for byte.
//
// The input is read in blocks, each cut after an empty line where it holds
// one, else after its last line; the pieces so cut are walked on the
// workers and handed on in order.  How a piece is walked before the one
// above it is done depends on the rules:
//
// - The host rules judge a line from the line above alone, and in the
//   default mode an empty line is answered as empty: the line after an
//   empty line is re-indented the same whatever stands above it.  A piece
//   cut after an empty line is walked at once; the piece after a block
//   without one waits for the line the piece before it ends with.  Under
//   through_blank_lines every piece waits, and the input is walked in order
//   on the calling thread.
// - The sql rules place a line by the block structure of every line above.
//   Every piece is walked at once, from a guessed state (what the pieces
//   handed on lately end with), and put right as it is handed on: a piece
//   walked from another state than the true one is walked again from the
//   true one until the two walks meet, and from there its own walk stands.
//   Pieces are cut after the empty line whose next line most likely begins
//   at the top level, where a guess holds.
//
// Memory is bounded by a few blocks per worker and the lines a walk from
// top to bottom holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <reindent/walk.h>

namespace reindent {

// Whole lines of the input, as read and as re-indented.
struct Piece {
    uint64_t first_line;     // number of its first line (1-based)
    uint64_t offset;         // of its first byte in the input
    std::string_view input;  // the lines as read, with their terminators
    std::string_view output; // the lines handed on, re-indented, with theirs
    uint64_t lines;          // lines handed on: all of input's, or fewer at a failure
    uint64_t changed;        // of those, lines whose bytes changed
};

// Takes the next piece.  Returns false on failure with errno set; the walk
// stops.
using PieceSink = std::function<bool(const Piece &piece)>;

// The bytes of input read at a time, and the longest piece but for a line
// longer than that, unless the caller gives its own (tests cut small inputs
// into many pieces with a small one).
constexpr std::size_t default_block_size = 64 * 1024;

// Walks the input on up to `threads` workers (below 2: on the calling
// thread), in blocks of `block` bytes (at least 1), and hands every piece, in
// order, to `sink`; but a piece too long to hold whole (a line longer than a
// few blocks) is walked on the calling thread, line by line as
// reindent_lines reads, and its lines go to `line_sink` instead.  Either may
// be empty.  The outcome, and the lines handed on, are those of
// reindent_lines.
Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink,
                           std::size_t block = default_block_size);

// Reads at most `capacity` bytes at `offset` into `buffer`.  Returns the
// number of bytes read, 0 at the end of the input, or -1 on failure with
// errno set.
using ReaderAt = std::function<std::ptrdiff_t(char *buffer, std::size_t capacity, uint64_t offset)>;

// The same on an input that can be read at any offset (a regular file of
// about `size` bytes), under either rules: a piece begins in each block in
// which a line ends, and the workers find its ends and read it themselves,
// so that no thread reads the whole input.  With a selection of lines, or under the host
// rules with through_blank_lines, `reader` is read in order as above
// instead.
Outcome reindent_in_pieces(const Settings &settings, const Reader &reader,
                           const ReaderAt &reader_at, uint64_t size, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink,
                           std::size_t block = default_block_size);

// Hands the lines of a piece, in order, to `sink` as reindent_lines would.
// Gives the answer that ended it: next when every line was handed on.
SinkAnswer replay_lines(const Piece &piece, const LineSink &sink);

} // namespace reindent
