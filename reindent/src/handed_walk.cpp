// The host rules' walk in pieces: a piece that begins after an empty line
// is walked at once from the rules' first state, any other waits for the
// line above and the state from the piece before it.  As the pieces are
// handed on in order, one walked from other lines above than those handed
// on end with is walked again, line by line.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "walk_in_pieces.h"

namespace reindent {
namespace {

// The line above a piece, once the piece before has given it (empty when
// the piece starts after an empty line, or is the first).
Above take_above(PieceSlot &slot)
{
    HandOffEnds &ends = slot.hand_off.ends;
    Above previous = ends.above ? ends.above->take() : Above();
    ends.above.reset();
    return previous;
}

// Gives the line the next piece is to be answered with to that piece, if it
// waits for it.
void give_below(PieceSlot &slot, Above &&previous)
{
    HandOffEnds &ends = slot.hand_off.ends;
    if (ends.below) {
        ends.below->give(std::move(previous));
        ends.below.reset();
    }
}

class HandedWalk final : public PieceWalk {
public:
    HandedWalk(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
               HandOffs &hand_offs)
        : PieceWalk(settings, sink, line_sink), hand_offs_(hand_offs)
    {
    }

private:
    void start(unsigned, std::size_t, std::size_t) override {}

    void walk_held(std::size_t, PieceSlot &slot) override
    {
        HandOffPart &part = slot.hand_off;
        part.afresh = !part.ends.above;
        Above previous = take_above(slot);
        slot.entry_state = previous.state;
        // Room for the usual growth of re-indented lines, without doubling.
        slot.output.clear();
        slot.output.reserve(std::min(slot.text.size() + slot.text.size() / 2, output_limit_));
        bool too_large = false;
        slot.outcome = reindent_piece(settings_, slot.text, slot.first_line, previous, slot.output,
                                      slot.result, slot.handed, output_limit_, too_large);
        if (too_large) {
            slot.output.clear();
            slot.stream = held_reader(slot.text);
            part.taken = std::move(previous);
            return;
        }
        slot.exit_state = previous.state;
        part.exit_digest = std::hash<std::string>()(previous.line);
        give_below(slot, std::move(previous));
    }

    bool hand_on(PieceSlot &slot) override
    {
        HandOffPart &part = slot.hand_off;
        // Walked from other lines above than those handed on end with: a
        // piece begun afresh in another state, or one that waited for a
        // piece walked again since with another end.  Walked again, line by
        // line, from what they end with.
        const bool afresh_wrong = part.afresh && !(slot.entry_state == last_.state);
        const bool after_changed = !part.afresh && changed_;
        const bool again = !slot.stream && (afresh_wrong || after_changed);
        if (again) {
            slot.stream = held_reader(slot.text);
        }
        if (afresh_wrong || after_changed) {
            part.taken = afresh_wrong ? Above{std::string(), last_.state} : last_;
        }
        if (slot.stream) {
            Above previous = part.taken ? std::move(*part.taken) : take_above(slot);
            part.taken.reset();
            const bool going = stream_lines(slot, previous, again);
            give_below(slot, std::move(previous));
            if (!going) {
                return false;
            }
            changed_ = again && (!(last_.state == slot.exit_state) ||
                                 std::hash<std::string>()(last_.line) != part.exit_digest);
        } else {
            // Only the state is needed: a piece begun afresh begins after an
            // empty line, and one that waited got the line.
            last_.line.clear();
            last_.state = slot.exit_state;
            changed_ = false;
        }
        return account(slot,
                       Piece{total_.lines + 1, slot.offset, slot.text,
                             slot.stream ? std::string_view() : slot.result, slot.handed,
                             slot.outcome.changed},
                       slot.outcome, slot.first_line, static_cast<bool>(slot.stream), true);
    }

    void stop() override { hand_offs_.abandon(); }

    HandOffs &hand_offs_;
    bool changed_ = false; // the last was walked again, and ends otherwise
};

} // namespace

Outcome walk_handed_on(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
                       HandOffs &hand_offs, unsigned threads, std::size_t block, Cutter &cutter)
{
    return HandedWalk(settings, sink, line_sink, hand_offs).run(threads, block, cutter);
}

} // namespace reindent
