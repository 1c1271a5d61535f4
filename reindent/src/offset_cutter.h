// The offset cutter: cuts an input that can be read at any offset into a
// piece per block, each worker finding the ends of its own piece and
// reading it itself, so that no thread reads the whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <reindent/pieces.h>

#include "hand_off.h"
#include "piece_slot.h"

namespace reindent {

// Where pieces of an input that can be read at any offset begin.  Piece j
// after the first begins after the first empty line that ends in block j,
// else (waiting then for the piece before it) after the first line that ends
// in block j; a block in which no line ends begins no piece, and the piece
// before it reaches over it.  Each worker finds the ends of its own piece,
// reading no block but its own and those it reaches over.
class Boundaries {
public:
    // `ranked`: of the empty lines in the first chunk that holds one, the
    // first whose next line ranks highest (top_level_rank) is taken.
    Boundaries(const ReaderAt &reader, std::size_t block, bool ranked)
        : reader_(reader), block_(block), ranked_(ranked)
    {
    }

    enum class Found { piece, none, failed };

    // Where piece j begins; `after_empty` tells whether after an empty line.
    // `failed`: a read failed, errno set.
    Found find(uint64_t j, uint64_t &at, bool &after_empty) const;

    // Reads bytes [from, to) into `bytes`, or as many as the input holds,
    // and answers them in `text`.  False with errno set when a read failed;
    // `text` then holds the bytes before the failure.
    bool read(uint64_t from, uint64_t to, OffsetBytes &bytes, std::string_view &text) const;

private:
    // Fills as much of `buffer` as the input holds at `offset`, and answers
    // how much; `failed` is set, with errno, when a read failed after that.
    std::size_t read_fully(char *buffer, std::size_t size, uint64_t offset, bool &failed) const;

    const ReaderAt &reader_;
    std::size_t block_;
    bool ranked_;
};

// The boundaries found lately, so that each is found once: the piece that
// ends at one and the piece that begins there both ask for it, at about the
// same time.  A ring of the last few, each entry tagged with its block.
class FoundBoundaries {
public:
    FoundBoundaries(const Boundaries &boundaries, unsigned threads);

    // As Boundaries::find; a failure is not kept.
    Boundaries::Found find(uint64_t j, uint64_t &at, bool &after_empty);

private:
    struct Entry {
        uint64_t block = 0; // j + 1 of the block it is for; 0 for none
        uint64_t at = 0;
        bool after_empty = false;
        Boundaries::Found found = Boundaries::Found::none;
    };

    const Boundaries &boundaries_;
    std::mutex lock_;
    std::vector<Entry> ring_;
};

class OffsetCutter final : public Cutter {
public:
    // `size`: about the bytes of the input; `block` at least 1.
    OffsetCutter(const Settings &settings, const ReaderAt &reader_at, uint64_t size,
                 std::size_t block, unsigned threads, HandOffs &hand_offs);

    // Sets up piece k of one per block, without reading.
    bool take(std::size_t k, PieceSlot &slot) override;
    // Finds where piece k begins and ends, and reads it, or leaves it to be
    // read in order as it is walked when it is too long to hold.
    void fill(std::size_t k, PieceSlot &slot) override;
    bool takes_without_reading() const override { return true; }

private:
    // Where the piece that begins in block k ends: where the next one
    // begins, or (`to_end`) at the end of the input.  Marks the slot failed
    // when reading failed before that.
    uint64_t piece_end(std::size_t k, PieceSlot &slot, bool &to_end);
    // Holds the bytes [begin, end) in the slot: read whole, or to be read in
    // order as they are walked.
    void hold(PieceSlot &slot, uint64_t begin, uint64_t end, bool to_end);
    // The bytes [from, to) of the input (to its end when `to_end`), read in
    // order as the walk asks for them.
    Reader stream(uint64_t from, uint64_t to, bool to_end) const;

    const ReaderAt &reader_at_;
    uint64_t size_;
    std::size_t block_;
    uint64_t count_; // of blocks, and so of pieces at most
    Boundaries boundaries_;
    FoundBoundaries found_;
    HandOffChain chain_;
};

} // namespace reindent
