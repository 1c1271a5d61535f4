// The piece walk: the pieces a cutter cuts, walked on the workers of an
// ordered pool and handed on in order to the sinks, adding up to the outcome
// of the walk from top to bottom.  How a piece is walked and put right as
// it is handed on is the strategy's: the host rules' hand-off of the line
// above (handed_walk.cpp), or the sql rules' walk from a guessed state
// (guessed_walk.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include <reindent/pieces.h>
#include <reindent/walk.h>

#include "hand_off.h"
#include "piece_slot.h"
#include "piece_walk.h"

namespace reindent {

class PieceWalk {
public:
    PieceWalk(const Settings &settings, const PieceSink &sink, const LineSink &line_sink)
        : settings_(settings), sink_(sink), line_sink_(line_sink)
    {
    }
    virtual ~PieceWalk() = default;
    PieceWalk(const PieceWalk &) = delete;
    PieceWalk &operator=(const PieceWalk &) = delete;

    // Walks the pieces that `cutter` cuts on up to `threads` workers, with
    // pieces of about `block` bytes.
    Outcome run(unsigned threads, std::size_t block, Cutter &cutter);

protected:
    // Before the walk: with `window` pieces in flight at most.
    virtual void start(unsigned threads, std::size_t block, std::size_t window) = 0;
    // On a worker: walks a piece held whole, in place; but one whose output
    // grows past output_limit_ is left to be walked line by line as it is
    // handed on (slot.stream set), so that the output held stays bounded
    // however far the lines grow.
    virtual void walk_held(std::size_t k, PieceSlot &slot) = 0;
    // In order: hands the piece on and adds it to the outcome.  False when
    // the walk stops with it.
    virtual bool hand_on(PieceSlot &slot) = 0;
    // The walk stops: no piece is handed on any more, and none is to wait.
    virtual void stop() = 0;

    // Adds a piece handed on to the outcome of the walk, and gives it to the
    // sink unless its lines went to the line sink (`streamed`).  `outcome`
    // is of its lines, numbered from `first`.  After the `last` piece of a
    // slot, a read that failed stops the walk.  False when the walk stops.
    bool account(const PieceSlot &slot, const Piece &piece, const Outcome &outcome, uint64_t first,
                 bool streamed, bool last);

    // In order: walks a piece too long to hold from `previous`, its lines
    // one by one to the line sink, numbered and placed in the whole input;
    // `previous` is left holding what the next piece starts from, and
    // last_ what the pieces handed on end with (its line only when
    // `keep_line`).  False when the sink failed or stopped the walk.
    bool stream_lines(PieceSlot &slot, Above &previous, bool keep_line);

    const Settings &settings_;
    const PieceSink &sink_;
    const LineSink &line_sink_;
    Outcome total_;
    std::size_t output_limit_ = 0; // of a piece walked held
    Above last_;                   // what the pieces handed on end with
};

// The walk in pieces under the host rules, each piece that does not begin
// after an empty line waiting for the line above from the piece before.
Outcome walk_handed_on(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
                       HandOffs &hand_offs, unsigned threads, std::size_t block, Cutter &cutter);

// The walk in pieces under the sql rules, each piece walked at once from a
// guessed state and put right from the true one as it is handed on.
Outcome walk_from_guess(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
                        unsigned threads, std::size_t block, Cutter &cutter);

} // namespace reindent
