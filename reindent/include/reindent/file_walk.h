// The walk of one open file, as the tools run it: the engine chooses how the
// file is read (by the workers at the offsets of their pieces, or in order),
// how many workers it is worth, and where a line too long for a piece is
// walked line by line, and hands its caller the re-indented text in chunks
// through one sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <reindent/pieces.h>
#include <reindent/platform.h>
#include <reindent/walk.h>

namespace reindent {

// A run of the input's bytes and what they became.  Chunks come in order
// and cover the input from where the walk began, without gaps: `offset` is
// where this one's first byte stands in the input (0 at the walk's start).
// A chunk is never empty.
struct Chunk {
    uint64_t offset;
    std::string_view input;  // the bytes as read
    std::string_view output; // the same bytes re-indented
    uint64_t changed;        // lines whose bytes changed among them
};

// What the walk hands its caller.  Every callback may be left empty; the
// views are valid during the call.
struct FileSink {
    // The next chunk.  False on failure with errno set: the walk stops with
    // write_failed.
    std::function<bool(const Chunk &chunk)> chunk;
    // Every line, in order, for a caller that wants lines (a diff): called
    // after the chunk that holds the line.
    LineSink line;
};

// How the file is walked.
struct FileWalk {
    unsigned workers = 1;                   // at most; below 2, on the calling thread
    std::size_t block = default_block_size; // bytes read at a time, at least 1
};

// Re-indents `file` from where its position stands to its end and hands the
// result to `sink`.  A regular file of more than a block is read by the
// workers at the offsets of their pieces (through a second opening of it
// when `file` cannot be read at offsets, as standard input), on no more
// workers than it has blocks, and its position is left where reading in
// order would leave it; anything else (a pipe, a file whose size says
// nothing, such as those of /proc) is read in order.  The outcome, and the
// lines handed on, are those of reindent_lines.
Outcome reindent_file(const Settings &settings, platform::File &file, const FileWalk &walk,
                      const FileSink &sink);

} // namespace reindent
