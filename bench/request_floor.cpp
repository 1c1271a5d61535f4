// request_floor FILE: the least work a re-indenter built on the library does
// for a file, without the library: the file is read in large pieces and
// split into lines, and for every non-empty line after the first the two
// host messages are sent to a host window holding the line above, and a
// buffer of that line's length is allocated with calloc, filled by the host
// and freed.  Nothing is written.  scripts/bench.sh times it beside sqlindent
// on the same file, as the floor under sqlindent's time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sqlindt1/plugin.h"

namespace {

constexpr std::size_t chunk = 64 * 1024;

struct AboveHost {
    HostWindow window; // first member: the window procedure gets its address
    std::string_view above;
};

intptr_t above_proc(HostWindow *w, uint32_t message, uintptr_t, intptr_t lparam)
{
    const auto *host = reinterpret_cast<const AboveHost *>(w);
    if (message == HOST_MSG_LINE_LENGTH) {
        return static_cast<intptr_t>(host->above.size());
    }
    if (message == HOST_MSG_GET_LINE) {
        const auto *request = reinterpret_cast<const LineRequest *>(lparam);
        if (request->buffer_size > 0) {
            std::memcpy(request->buffer, host->above.data(),
                        static_cast<std::size_t>(request->buffer_size));
        }
    }
    return 0;
}

// What a request cannot do without: both messages, and the buffer.
void request(HostWindow *window, int32_t line)
{
    // The procedure is called through the window, as the library calls it.
    asm volatile("" : "+r"(window));
    const auto length =
        static_cast<int32_t>(window->proc(window, HOST_MSG_LINE_LENGTH, 0, line - 1));
    char *buffer = length > 0
                       ? static_cast<char *>(std::calloc(static_cast<std::size_t>(length), 1))
                       : nullptr;
    LineRequest r;
    r.line = line - 1;
    r.reserved = 0;
    r.buffer = buffer;
    r.buffer_size = length;
    window->proc(window, HOST_MSG_GET_LINE, 0, reinterpret_cast<intptr_t>(&r));
    asm volatile("" : : "r"(buffer) : "memory");
    std::free(buffer);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: request_floor FILE\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "request_floor: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::unique_ptr<char[]> buffer(new char[chunk]);
    std::string carried; // a line cut by the end of a piece
    std::string above;   // the line above, once its piece is gone
    AboveHost host{{&above_proc}, {}};
    int32_t line = 0;
    uint64_t lines = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "request_floor: %s: %s\n", argv[1], std::strerror(errno));
            return 2;
        }
        const char *p = buffer.get();
        const char *end = p + got;
        while (p < end) {
            const auto *newline =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (newline == nullptr) {
                carried.append(p, end);
                break;
            }
            std::string_view text(p, static_cast<std::size_t>(newline - p));
            if (!carried.empty()) {
                carried.append(text);
                text = carried;
            }
            if (!text.empty() && line > 0) {
                request(&host.window, line);
            }
            host.above = text;
            if (!carried.empty()) {
                above.swap(carried);
                host.above = above;
                carried.clear();
            }
            line = line < INT32_MAX ? line + 1 : line;
            ++lines;
            p = newline + 1;
        }
        if (got == 0) {
            if (!carried.empty() && line > 0) { // a last line without a newline
                request(&host.window, line);
                ++lines;
            }
            break;
        }
        // The line above lies in the piece about to be overwritten.
        if (host.above.data() != above.data()) {
            above.assign(host.above);
            host.above = above;
        }
    }
    ::close(fd);
    std::printf("%llu\n", static_cast<unsigned long long>(lines));
    return 0;
}
