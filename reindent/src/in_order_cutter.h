// The in-order cutter: reads an input from the start, a block at a time,
// and cuts each piece after an empty line, or after its last whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <reindent/walk.h>

#include "hand_off.h"
#include "piece_slot.h"

namespace reindent {

class InOrderCutter final : public Cutter {
public:
    InOrderCutter(const Settings &settings, const Reader &reader, std::size_t block,
                  HandOffs &hand_offs);

    bool take(std::size_t k, PieceSlot &slot) override;
    void fill(std::size_t, PieceSlot &) override {}
    bool takes_without_reading() const override { return false; }

private:
    // Reads on into `data`, a block and then twice as much at a time, until
    // it holds a whole line, the input ends (`at_end`), a read fails
    // (`read_status`, `read_error`) or it holds a few blocks in one line.
    // Answers where the piece ends in it: after an empty line (`empty`) or
    // its last line; all of it at the end; 0 without a whole line (one too
    // long to hold, or a read that failed before its end).
    std::size_t read_piece(std::string &data, Status &read_status, int &read_error, bool &at_end,
                           bool &empty);

    const Settings &settings_;
    const Reader &reader_;
    HandOffChain chain_;
    std::size_t block_;
    bool count_lines_;
    bool at_empty_;     // pieces cut after empty lines where they can be
    std::string carry_; // read, not yet in a piece
    uint64_t offset_ = 0;
    uint64_t lines_ = 0;
    bool done_ = false;
};

} // namespace reindent
