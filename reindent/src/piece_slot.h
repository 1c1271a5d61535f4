// A piece of an input in flight in the walk in pieces, from being cut to
// being handed on, and what cuts the pieces: the parts every strategy
// shares, and what the cutters (in order, at offsets) and the walks (the
// host rules' hand-off, the sql rules' guess) each add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <reindent/walk.h>

#include "hand_off.h"
#include "piece_walk.h"
#include "state.h"

namespace reindent {

// A piece longer than this many blocks is walked line by line, as is one
// whose output grows longer than twice that.
constexpr std::size_t long_piece = 4;

// Whether the line after an empty line is placed the same whatever stands
// above the empty line (but for lines switched off, which the pieces put
// right as they are handed on): the host rules, which judge a line by the
// line above, and without through_blank_lines.  The sql rules need the
// block structure of every line above.
inline bool independent_after_empty(const Settings &settings)
{
    return settings.rules == RuleSet::host && !settings.through_blank_lines;
}

// Whether the pieces are walked from a guessed state, each at once, and put
// right as they are handed on: the sql rules, which place a line by the
// rules' state alone (the line above is the host rules' question).  Pieces
// cut after empty lines begin at the top level more often, where a guess
// holds.
inline bool guessed(const Settings &settings)
{
    return settings.rules == RuleSet::sql;
}

// A Reader over bytes held.
Reader held_reader(std::string_view text);

// The bytes a piece read in order is held in, kept from one piece to the
// next.
struct InOrderBytes {
    std::string input;
};

// The bytes a piece read at its offset is held in, kept from one piece to
// the next and read into without being cleared first.
class OffsetBytes {
public:
    // Room for `size` bytes; what it held is dropped.
    char *room(std::size_t size)
    {
        if (size > capacity_) {
            raw_.reset();
            raw_.reset(new char[size]);
            capacity_ = size;
        }
        return raw_.get();
    }

private:
    std::unique_ptr<char[]> raw_;
    std::size_t capacity_ = 0;
};

// What the host rules' walk adds: the hand-offs of the line above, and
// what a piece begun on its own was walked from and ends with.
struct HandOffPart {
    HandOffEnds ends;
    // For a piece whose held walk was given up: the line above it, taken
    // already.
    std::optional<Above> taken;
    // A piece that begins after an empty line is walked from the rules'
    // first state without waiting for the one before, which may end in
    // another (lines switched off); it is then walked again as it is handed
    // on.  A digest of the line a walk held ends with (the next piece has
    // the line itself).
    bool afresh = false;
    std::size_t exit_digest = 0;
};

// What the sql rules' walk adds: the checkpoints of the walk from a guessed
// state, where the walk from the true state may join it.
struct GuessPart {
    Checkpoints marks;
};

// One piece in flight, in a ring of as many as the walk holds at once.
struct PieceSlot {
    // The piece as held: in the in-order or the at-offsets bytes.
    std::string_view text;
    OutputBuffer output;
    std::string_view result; // the piece re-indented: in output, or text itself
    uint64_t offset = 0;
    uint64_t first_line = 0;
    Outcome outcome;
    uint64_t handed = 0;
    // How reading went on after the piece: ok, or read_failed with its
    // errno in read_error.  The walk stops after a piece whose read failed.
    Status read_status = Status::ok;
    int read_error = 0;
    // Set for a piece too long to hold whole (a long line), or whose output
    // grew too long to hold: its bytes, read from here, are walked line by
    // line as it is handed on.
    Reader stream;
    // The rules' state the held walk started from (the guess, under the sql
    // rules) and the one it ends with.
    rules::State entry_state;
    rules::State exit_state;

    InOrderBytes in_order;
    OffsetBytes at_offsets;
    HandOffPart hand_off;
    GuessPart guess;
};

// Cuts an input into pieces for the walk in pieces.
class Cutter {
public:
    virtual ~Cutter() = default;
    // One call at a time, in order of k: sets up piece k in `slot`; false
    // when there is none.
    virtual bool take(std::size_t k, PieceSlot &slot) = 0;
    // On a worker, after take(k): completes piece k (reads it, where take
    // does not).
    virtual void fill(std::size_t k, PieceSlot &slot) = 0;
    // Whether take reads nothing (fill does), so that the workers can take
    // the pieces up themselves.
    virtual bool takes_without_reading() const = 0;
};

} // namespace reindent
