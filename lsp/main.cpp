// sqlindent-lsp: a language server that re-indents SQL procedure code with
// the sqlindt1 library, over standard input and output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include <reindent/descriptors.h>

#include "server.h"

namespace {

constexpr const char *usage =
    "NAME\n"
    "    sqlindent-lsp - a language server that re-indents SQL procedure code\n"
    "\n"
    "SYNOPSIS\n"
    "    sqlindent-lsp [--stdio]\n"
    "\n"
    "DESCRIPTION\n"
    "    Speaks the Language Server Protocol 3.17 (JSON-RPC with Content-Length\n"
    "    framing) over standard input and output, for any editor with an LSP\n"
    "    client. It formats whole documents and ranges, and re-indents a line as\n"
    "    it is typed: on Enter, and on the last letter of END, ELSE, END IF,\n"
    "    END CASE, END LOOP, END FOR and WHEN ... THEN once the line closes a\n"
    "    block. A formatted document is byte for byte what sqlindent prints for\n"
    "    the same text and settings. Messages go to standard error only.\n"
    "\n"
    "SETTINGS\n"
    "    Given as initializationOptions, or as the section \"sqlindent\" of the\n"
    "    workspace configuration: indent and tabWidth (whole numbers from 1),\n"
    "    useTabs and throughBlankLines (true or false). Each one set wins; where\n"
    "    one is not set, the request's tabSize (the step, and with tabs also the\n"
    "    tab width) and insertSpaces are used, then the file's .editorconfig,\n"
    "    then indent 4, tab width 8, spaces.\n"
    "\n"
    "OPTIONS\n"
    "    --stdio\n"
    "        Accepted and ignored: standard input and output are the only channel.\n"
    "\n"
    "    -h, --help\n"
    "        Show this text and exit.\n"
    "\n"
    "    -V, --version\n"
    "        Show the version and exit.\n"
    "\n"
    "EXIT STATUS\n"
    "    0   exit after shutdown\n"
    "    1   exit without shutdown, the end of the input without shutdown, or a\n"
    "        failure to read or write\n"
    "    2   a usage error\n";

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("sqlindent-lsp %s\n", SQLINDENT_LSP_VERSION);
            return 0;
        }
        if (arg == "--stdio") {
            continue; // what many clients pass; standard input and output are the only channel
        }
        std::fprintf(stderr, "sqlindent-lsp: unknown argument '%s' (see --help)\n", argv[i]);
        return 2;
    }
    // A client that goes away is seen as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
    // A large answer (the edits of a whole document) passes a bigger pipe in
    // fewer turns between the processes; where this fails the default stays.
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif

    bool output_failed = false;
    bool input_failed = false;
    // Reads what standard input has, up to `capacity` bytes; 0 at its end
    // or on a failure, which is reported once.
    const auto read_input = [&input_failed](char *buffer, std::size_t capacity) -> std::size_t {
        while (!input_failed) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                input_failed = true;
                std::fprintf(stderr, "sqlindent-lsp: cannot read from the client: %s\n",
                             std::strerror(errno));
            }
        }
        return 0;
    };
    sqlindent_lsp::Server server(
        [&output_failed](std::string_view bytes) {
            if (!output_failed && !reindent::write_all(STDOUT_FILENO, bytes.data(), bytes.size())) {
                output_failed = true;
                std::fprintf(stderr, "sqlindent-lsp: cannot write to the client: %s\n",
                             std::strerror(errno));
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
