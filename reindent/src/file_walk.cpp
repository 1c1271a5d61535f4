#include <reindent/file_walk.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace reindent {
namespace {

using platform::File;
using platform::FileInfo;
using platform::FileKind;

// Sets errno from `error`, as a Reader reports a failure.
std::ptrdiff_t failed(const std::error_code &error)
{
    errno = platform::errno_value(error);
    return -1;
}

// Reads `file` in order.
Reader in_order(File &file)
{
    return [&file](char *buffer, std::size_t capacity) -> std::ptrdiff_t {
        std::error_code error;
        const std::ptrdiff_t got = platform::read(file, buffer, capacity, error);
        return got < 0 ? failed(error) : got;
    };
}

// The sink's callbacks as the walk in pieces takes them: a piece is one
// chunk and, for a caller that wants lines, its lines replayed; a line of a
// piece too long to hold is two chunks, its text and its terminator, each
// as it stands in the input.
struct PieceSinks {
    PieceSink piece;
    LineSink line;
};

PieceSinks piece_sinks(const FileSink &sink)
{
    PieceSinks sinks;
    if (sink.chunk || sink.line) {
        sinks.piece = [&sink](const Piece &piece) {
            // (The walk at offsets may end with a piece of nothing.)
            if (piece.input.empty()) {
                return true;
            }
            return (!sink.chunk ||
                    sink.chunk(Chunk{piece.offset, piece.input, piece.output, piece.changed})) &&
                   (!sink.line || replay_lines(piece, sink.line) == SinkAnswer::next);
        };
        sinks.line = [&sink](const Line &line) {
            const auto hand_on = [&sink](const Chunk &chunk) {
                return chunk.input.empty() || sink.chunk(chunk);
            };
            if (sink.chunk &&
                (!hand_on(Chunk{line.offset, line.original, line.result, line.changed ? 1u : 0u}) ||
                 !hand_on(Chunk{line.offset + line.original.size(), line.terminator,
                                line.terminator, 0}))) {
                return SinkAnswer::fail;
            }
            return sink.line ? sink.line(line) : SinkAnswer::next;
        };
    }
    return sinks;
}

} // namespace

Outcome reindent_file(const Settings &settings, File &file, const FileWalk &walk,
                      const FileSink &sink)
{
    const std::size_t block = std::max<std::size_t>(walk.block, 1);
    const PieceSinks sinks = piece_sinks(sink);
    std::error_code error;
    FileInfo info;
    uint64_t start = 0;
    if (walk.workers > 1 && platform::position(file, start, error) &&
        platform::file_info(file, info, error) && info.kind == FileKind::regular &&
        info.size > start && info.size - start > block) {
        File again;
        if (!file.reads_at_offsets()) {
            again = platform::reopen_for_offsets(file, error);
        }
        const File &at_offsets = file.reads_at_offsets() ? file : again;
        if (at_offsets) {
            const uint64_t size = info.size - start;
            const auto workers =
                static_cast<unsigned>(std::min<uint64_t>(walk.workers, size / block + 1));
            // How far the pieces have read: where reading in order would stop.
            std::atomic<uint64_t> reached{start};
            const ReaderAt reader_at = [&at_offsets, start,
                                        &reached](char *buffer, std::size_t capacity,
                                                  uint64_t offset) -> std::ptrdiff_t {
                std::error_code failure;
                const std::ptrdiff_t got =
                    platform::read_at(at_offsets, buffer, capacity, start + offset, failure);
                if (got < 0) {
                    return failed(failure);
                }
                if (got > 0) {
                    const uint64_t end = start + offset + static_cast<uint64_t>(got);
                    uint64_t seen = reached.load(std::memory_order_relaxed);
                    while (seen < end && !reached.compare_exchange_weak(seen, end)) {
                    }
                }
                return got;
            };
            const Outcome outcome = reindent_in_pieces(settings, in_order(file), reader_at, size,
                                                       workers, sinks.piece, sinks.line, block);
            // (Nothing read at offsets: the walk read in order itself.)
            if (reached.load() != start) {
                const int saved = errno;
                std::error_code ignored;
                (void)platform::seek(file, reached.load(), ignored);
                errno = saved;
            }
            return outcome;
        }
    }
    return reindent_in_pieces(settings, in_order(file), walk.workers, sinks.piece, sinks.line,
                              block);
}

} // namespace reindent
