// sqlindent-lsp: a language server that re-indents SQL procedure code with
// the sqlindt1 library, over standard input and output.
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include <reindent/platform.h>

#include "server.h"
#include "usage.h"

namespace {

namespace platform = reindent::platform;

} // namespace

int main(int argc, char **argv)
{
    // The bytes of the protocol, and of --help, pass untouched (no CR put
    // before LF on Windows).
    platform::use_binary_standard_streams();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(sqlindent_lsp::usage_text, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("sqlindent-lsp %s\n", sqlindent_lsp::version_text);
            return 0;
        }
        if (arg == "--stdio") {
            continue; // what many clients pass; standard input and output are the only channel
        }
        std::fprintf(stderr, "sqlindent-lsp: unknown argument '%s' (see --help)\n", argv[i]);
        return 2;
    }
    // A client that goes away is seen as a failed write, not a signal.
    platform::prepare_pipe_streams();
    platform::File input = platform::standard_input();
    platform::File output = platform::standard_output();

    bool output_failed = false;
    bool input_failed = false;
    // Reads what standard input has, up to `capacity` bytes; 0 at its end
    // or on a failure, which is reported once.
    const auto read_input = [&input_failed, &input](char *buffer,
                                                    std::size_t capacity) -> std::size_t {
        if (input_failed) {
            return 0;
        }
        std::error_code error;
        const std::ptrdiff_t n = platform::read(input, buffer, capacity, error);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        input_failed = true;
        std::fprintf(stderr, "sqlindent-lsp: cannot read from the client: %s\n",
                     platform::error_text(error).c_str());
        return 0;
    };
    sqlindent_lsp::Server server(
        [&output_failed, &output](std::string_view bytes) {
            std::error_code error;
            if (!output_failed && !platform::write_all(output, bytes.data(), bytes.size(), error)) {
                output_failed = true;
                std::fprintf(stderr, "sqlindent-lsp: cannot write to the client: %s\n",
                             platform::error_text(error).c_str());
            }
        },
        sqlindent_lsp::Server::default_max_message, sqlindent_lsp::Server::default_output_piece,
        read_input);
    std::string buffer(64 * 1024, '\0');
    while (!server.stopped() && !output_failed) {
        const std::size_t n = read_input(buffer.data(), buffer.size());
        if (input_failed) {
            return 1;
        }
        if (n == 0) {
            server.end_of_input();
            break;
        }
        server.feed(std::string_view(buffer.data(), n));
    }
    return output_failed || input_failed ? 1 : server.status();
}
