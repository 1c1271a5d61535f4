// The line above handed from one piece to the next, for the host rules'
// walk in pieces: a piece that does not begin after an empty line waits for
// the line and the state the piece before it ends with.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "piece_walk.h"

namespace reindent {

// Where the hand-offs of one walk are given and taken, and given up together
// when the walk stops early: the pieces waiting then are not handed on.
class HandOffs {
public:
    // `used`: whether pieces wait for the one before at all; without, no
    // hand-off is made.
    explicit HandOffs(bool used) : used_(used) {}

    // Gives up every hand-off not yet given: a piece waiting for one takes
    // the start.
    void abandon()
    {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            abandoned_ = true;
        }
        given_.notify_all();
    }

private:
    friend class HandOff;
    friend class HandOffChain;

    const bool used_;
    std::mutex lock_;
    std::condition_variable given_;
    bool abandoned_ = false;
};

// The line a piece ends with, for the piece after it when that one cannot
// start on its own.
class HandOff {
public:
    explicit HandOff(HandOffs &board) : board_(board) {}

    // Gives the line and the state to the piece after.
    void give(Above given)
    {
        {
            const std::lock_guard<std::mutex> guard(board_.lock_);
            above_ = std::move(given);
            ready_ = true;
        }
        board_.given_.notify_all();
    }

    // The line and the state, once given (empty and the start if the walk
    // was given up); only the one piece after takes them.
    Above take()
    {
        std::unique_lock<std::mutex> guard(board_.lock_);
        board_.given_.wait(guard, [this] { return ready_ || board_.abandoned_; });
        return std::move(above_);
    }

private:
    HandOffs &board_;
    bool ready_ = false;
    Above above_;
};

// What a piece takes its line above from and gives its last line to.
struct HandOffEnds {
    std::shared_ptr<HandOff> above; // set: wait for the line above
    std::shared_ptr<HandOff> below; // set: give the last line to the next piece
};

// The hand-offs between pieces as they are cut, in order: each piece takes
// the one the piece before made for it.
class HandOffChain {
public:
    explicit HandOffChain(HandOffs &board) : board_(board) {}

    // Sets up the hand-offs of the next piece cut; `next_waits`: the piece
    // after it is to wait for its last line.
    void link(HandOffEnds &ends, bool next_waits)
    {
        ends.above = std::move(pending_);
        ends.below = next_waits && board_.used_ ? std::make_shared<HandOff>(board_) : nullptr;
        pending_ = ends.below;
    }

private:
    HandOffs &board_;
    std::shared_ptr<HandOff> pending_; // for the next piece, from the one before
};

} // namespace reindent
