// What the walk offers the engine's walk in pieces (walk_in_pieces.h and the
// strategies it runs), and no host: a piece of an input walked in place, and
// the walk of a part of an input answered with the line above it and the
// rules' state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <reindent/walk.h>

#include "state.h"

namespace reindent {

// Where a walk of a part of an input starts: the line the library is to be
// answered with for its first line (the line above as re-indented; empty
// after an empty line and above line 1), and the rules' state before it.
struct Above {
    std::string line;
    rules::State state;

    bool operator==(const Above &) const = default;
};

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
    // Where the next byte goes, within room made before.
    char *end() { return data_.get() + size_; }

private:
    char *grow(std::size_t size, std::string_view &moved);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A point between two lines of a piece walked from a guessed state, where a
// walk from the true state may join it: once the two states before a line
// are equal, every line from there on is re-indented alike.
struct Checkpoint {
    uint64_t lines;     // lines of the piece above it
    uint64_t changed;   // of those, lines changed
    std::size_t input;  // bytes of the piece above it
    std::size_t output; // bytes of the output above it
    std::size_t state;  // where the state before it begins in the packed states
    std::size_t size;   // and its bytes (rules::pack)
};

// Checkpoints of a piece: one is recorded before the first line that
// begins past each multiple of a spacing, a thirty-second of the block (2
// KiB of the usual 64 KiB).  A state packs into a few hundred bytes, so that
// the checkpoints of a piece take about a tenth of its bytes and cost about
// a percent of the walk to record, and a walk that joins another walks at
// most a spacing further than it needs.
inline std::size_t checkpoint_spacing(std::size_t block)
{
    return std::max<std::size_t>(block / 32, 1);
}

// The checkpoints of a walk, with their states packed one after the other.
struct Checkpoints {
    std::vector<Checkpoint> points;
    std::vector<unsigned char> states;
};

// What a walk of a piece does with checkpoints: records them, or stops at
// the first one whose state it meets.
struct Joining {
    Checkpoints *record = nullptr; // cleared first
    std::size_t spacing = 1;       // of the checkpoints recorded
    const Checkpoints *meet = nullptr;
    const Checkpoint *met = nullptr; // set by a walk that met one
};

// Re-indents `text`, whole lines of a larger input of which the first is
// line `first_line`, as the walk of the whole input would: `previous` holds
// what the walk starts from, and is left holding what the next piece starts
// from.  `result` gets the re-indented lines with their
// terminators: a view of `text` itself when no line changed, else of
// `output` (replaced), which holds them.  `handed` gets the number of lines
// in `result`.  Outcome lines and line numbers count from `first_line`.
// Once the output holds more than `limit` bytes the walk gives up: `too_large`
// is set, and `previous` is left as it was, for the piece to be walked
// again line by line.  With `joining`, checkpoints are recorded or met; a
// walk that meets one stops before its line, and its result, outcome and
// `previous` are those of the lines above it.
Outcome reindent_piece(const Settings &settings, std::string_view text, uint64_t first_line,
                       Above &previous, OutputBuffer &output, std::string_view &result,
                       uint64_t &handed, std::size_t limit, bool &too_large,
                       Joining *joining = nullptr);

// The walk of reindent_lines over the lines of a part of a larger input,
// from the reader, numbered and answered as reindent_piece does; `sink` gets
// every line.
Outcome reindent_lines_after(const Settings &settings, const Reader &reader, uint64_t first_line,
                             Above &previous, const LineSink &sink);

} // namespace reindent
