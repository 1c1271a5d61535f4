/*
 * Re-indents an input in pieces on several threads. A cutter splits the input, and walk_cut then
 * picks the walk from the rules: one that starts from guesses, or one that passes state on through
 * the hand-offs. The two public overloads differ in their cutter, in order from a Reader or at
 * offsets from a ReaderAt, and the second falls back to the first where offsets don't serve.
 * Later, replay_lines compares a finished piece's input with its output to give a sink its lines
 * again.
 */
#include <reindent/pieces.h>

#include <algorithm>

#include <reindent/lines.h>

#include "hand_off.h"
#include "in_order_cutter.h"
#include "offset_cutter.h"
#include "piece_slot.h"
#include "sqlindt1/leading_white.h"
#include "walk_in_pieces.h"

namespace reindent {
namespace {

// Walks the pieces `cutter` cuts with the strategy of the rules.
Outcome walk_cut(const Settings &settings, const PieceSink &sink, const LineSink &line_sink,
                 HandOffs &hand_offs, unsigned threads, std::size_t block, Cutter &cutter)
{
    if (guessed(settings)) {
        return walk_from_guess(settings, sink, line_sink, threads, block, cutter);
    }
    return walk_handed_on(settings, sink, line_sink, hand_offs, threads, block, cutter);
}

} // namespace

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    // Pieces that each wait for the one before are walked one after the
    // other anyway: on the calling thread, without the hand-offs.
    if (!independent_after_empty(settings) && !guessed(settings)) {
        threads = 1;
    }
    HandOffs hand_offs(!guessed(settings));
    InOrderCutter cutter(settings, reader, block, hand_offs);
    return walk_cut(settings, sink, line_sink, hand_offs, threads, block, cutter);
}

Outcome reindent_in_pieces(const Settings &settings, const Reader &reader,
                           const ReaderAt &reader_at, uint64_t size, unsigned threads,
                           const PieceSink &sink, const LineSink &line_sink, std::size_t block)
{
    // Selected line ranges, or rules under which pieces are neither independent nor guessed, go to
    // the in-order overload; reader_at and size are then unused.
    if (!settings.lines.empty() || !(independent_after_empty(settings) || guessed(settings))) {
        return reindent_in_pieces(settings, reader, threads, sink, line_sink, block);
    }
    block = std::max<std::size_t>(block, 1);
    HandOffs hand_offs(!guessed(settings));
    OffsetCutter cutter(settings, reader_at, size, block, threads, hand_offs);
    return walk_cut(settings, sink, line_sink, hand_offs, threads, block, cutter);
}

// Relies on the output having the same lines in the same order as the input. Each side has its own
// position because sizes differ: "  a\n" rebuilt as "    a\n" moves `in` by 4 and `out` by 6.
SinkAnswer replay_lines(const Piece &piece, const LineSink &sink)
{
    std::size_t in = 0;
    std::size_t out = 0;
    for (uint64_t i = 0; i < piece.lines; ++i) {
        const TextLine read = first_line(piece.input.substr(in));
        // A re-indented line differs only in its leading white space and
        // keeps its terminator.
        const TextLine written = first_line(piece.output.substr(out));
        const bool changed = written.text != read.text;
        // Only the count of white bytes is taken, not their width in columns, so a tab width of 1
        // will do.
        const auto white = [](std::string_view line) {
            return sqlindt1::leading_white(1, line.data(), line.size()).first;
        };
        const Line line{piece.first_line + i,
                        piece.offset + in,
                        read.text,
                        changed ? written.text : read.text,
                        read.terminator,
                        changed,
                        changed ? white(read.text) : 0,
                        changed ? white(written.text) : 0};
        const SinkAnswer answer = sink ? sink(line) : SinkAnswer::next;
        if (answer != SinkAnswer::next) {
            return answer;
        }
        in += read.size();
        out += written.size();
    }
    return SinkAnswer::next;
}

} // namespace reindent
