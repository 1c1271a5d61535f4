// The sql rules' walk in pieces: every piece is walked at once from a
// guessed state (the one the pieces handed on lately end with), recording
// checkpoints.  As the pieces are handed on in order, one walked from
// another state than the true one is walked again from the true one until
// the two walks' states meet at a checkpoint.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "walk_in_pieces.h"

namespace reindent {
namespace {

class GuessedWalk final : public PieceWalk {
public:
    using PieceWalk::PieceWalk;

private:
    void start(unsigned threads, std::size_t block, std::size_t window) override
    {
        record_ = threads >= 2;
        spacing_ = checkpoint_spacing(block);
        redo_before_ = threads >= 2 ? window : 0;
    }

    // Walks piece k from the state the pieces handed on lately end with
    // (the true one when they are handed on one at a time), recording
    // checkpoints.
    void walk_held(std::size_t k, PieceSlot &slot) override
    {
        uint64_t seen = 0;
        rules::State guess = latest(seen);
        for (int tries = 0;; ++tries) {
            Above previous{std::string(), guess};
            slot.entry_state = guess;
            slot.output.clear();
            slot.output.reserve(std::min(slot.text.size() + slot.text.size() / 2, output_limit_));
            bool too_large = false;
            Joining joining;
            joining.record = &slot.guess.marks;
            joining.spacing = spacing_;
            // Pieces walked one at a time are each walked from the true
            // state: no walk again joins them.
            slot.outcome = reindent_piece(settings_, slot.text, slot.first_line, previous,
                                          slot.output, slot.result, slot.handed, output_limit_,
                                          too_large, record_ ? &joining : nullptr);
            if (too_large) {
                slot.output.clear();
                slot.stream = held_reader(slot.text);
                return;
            }
            slot.exit_state = previous.state;
            // Near the top the evidence of the dialect still grows, and a
            // walk from a state with other evidence seldom meets the true
            // one before the piece ends: the first pieces are all walked
            // from the rules' first state.  Such a piece is walked again
            // from what the pieces handed on since end with, once one more
            // has been (at once when it is at the head): on a worker that
            // would otherwise wait for the head.
            if (tries == 3 || seen >= redo_before_) {
                return;
            }
            std::unique_lock<std::mutex> guard(latest_lock_);
            published_given_.wait(guard,
                                  [&] { return published_ > seen || published_ >= k || stopped_; });
            if (stopped_ || rules::same_evidence(latest_, slot.entry_state)) {
                return;
            }
            seen = published_;
            guess = latest_;
        }
    }

    // Hands the piece on from the true state (the state the pieces before
    // end with).  A piece walked from another state is walked again from
    // the true one until the two walks' states meet at a checkpoint, and
    // from there its own walk is handed on; where they never meet, the walk
    // again is the piece's.
    bool hand_on(PieceSlot &slot) override
    {
        if (slot.stream) {
            Above previous{std::string(), last_.state};
            const bool going = stream_lines(slot, previous, false);
            publish();
            const Piece piece{total_.lines + 1,   slot.offset, slot.text,
                              std::string_view(), slot.handed, slot.outcome.changed};
            return going && account(slot, piece, slot.outcome, slot.first_line, true, true);
        }
        if (!(slot.entry_state == last_.state)) {
            Above previous{std::string(), last_.state};
            Joining joining;
            joining.meet = &slot.guess.marks;
            std::string_view result;
            uint64_t handed = 0;
            bool too_large = false;
            const Outcome head =
                reindent_piece(settings_, slot.text, slot.first_line, previous, again_, result,
                               handed, output_limit_, too_large, &joining);
            if (too_large) {
                slot.stream = held_reader(slot.text);
                return hand_on(slot);
            }
            if (joining.met == nullptr) {
                slot.outcome = head;
                slot.result = result;
                slot.handed = handed;
                slot.exit_state = previous.state;
            } else {
                return hand_on_joined(slot, *joining.met, head, result);
            }
        }
        last_.state = slot.exit_state;
        publish();
        return account(slot,
                       Piece{total_.lines + 1, slot.offset, slot.text, slot.result, slot.handed,
                             slot.outcome.changed},
                       slot.outcome, slot.first_line, false, true);
    }

    // Hands on a piece whose walk again from the true state met its own walk
    // at checkpoint `met`: the lines above it from the walk again (`head`,
    // `result`), the rest from the piece's own walk.
    bool hand_on_joined(PieceSlot &slot, const Checkpoint &met, const Outcome &head,
                        std::string_view result)
    {
        if (!account(slot,
                     Piece{total_.lines + 1, slot.offset, slot.text.substr(0, met.input), result,
                           met.lines, head.changed},
                     head, slot.first_line, false, false)) {
            return false;
        }
        Outcome rest = slot.outcome;
        rest.lines -= met.lines;
        rest.changed -= met.changed;
        last_.state = slot.exit_state;
        publish();
        return account(slot,
                       Piece{total_.lines + 1, slot.offset + met.input, slot.text.substr(met.input),
                             slot.result.substr(met.output), slot.handed - met.lines, rest.changed},
                       rest, slot.first_line + met.lines, false, true);
    }

    // The state the pieces handed on end with, and how many there were.
    rules::State latest(uint64_t &count)
    {
        const std::lock_guard<std::mutex> guard(latest_lock_);
        count = published_;
        return latest_;
    }

    // In order: what the pieces handed on end with, for the next guesses.
    void publish()
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> guard(latest_lock_);
            latest_ = last_.state;
            ++published_;
            wake = published_ <= redo_before_; // after that no worker waits
        }
        if (wake) {
            published_given_.notify_all();
        }
    }

    // No piece is handed on any more: no worker is to wait for one.
    void stop() override
    {
        {
            const std::lock_guard<std::mutex> guard(latest_lock_);
            stopped_ = true;
        }
        published_given_.notify_all();
    }

    bool record_ = false;     // checkpoints recorded: on several workers
    std::size_t spacing_ = 1; // and how far apart
    std::mutex latest_lock_;
    rules::State latest_;      // last_.state, for the workers' guesses
    uint64_t published_ = 0;   // the pieces handed on
    uint64_t redo_before_ = 0; // pieces walked again only while fewer are
    bool stopped_ = false;     // the walk stopped: no piece is handed on
    std::condition_variable published_given_;
    OutputBuffer again_; // a piece walked again from the true state
};

} // namespace

Outcome walk_from_guess(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
                        unsigned threads, std::size_t block, Cutter &cutter)
{
    return GuessedWalk(settings, sink, line_sink).run(threads, block, cutter);
}

} // namespace reindent
