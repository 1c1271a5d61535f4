// sqlindent-lsp: a language server that re-indents SQL procedure code with
// the sqlindt1 library, over standard input and output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

#include "server.h"

namespace {

constexpr const char *usage =
    "usage: sqlindent-lsp [--help] [--version]\n"
    "\n"
    "A Language Server Protocol server (LSP 3.17, JSON-RPC over standard input\n"
    "and output) that re-indents SQL procedure code as the sqlindt1 editor\n"
    "plug-in does: whole documents, ranges, and lines as they are typed (on\n"
    "Enter and on the last letter of END, ELSE, END IF, END CASE, END LOOP,\n"
    "END FOR and WHEN ... THEN).  A formatted document is what sqlindent prints\n"
    "for the same text and settings.  Messages go to standard error.\n"
    "\n"
    "Settings (initializationOptions, or the section \"sqlindent\" of the\n"
    "workspace configuration): indent, tabWidth (whole numbers from 1),\n"
    "useTabs, throughBlankLines (true or false).  Where one is not set, the\n"
    "request's tabSize and insertSpaces are used, then the file's .editorconfig,\n"
    "then indent 4, tab width 8, spaces.\n";

bool write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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
        std::fprintf(stderr, "sqlindent-lsp: unknown argument '%s'\n%s", argv[i], usage);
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
    sqlindent_lsp::Server server([&output_failed](std::string_view bytes) {
        if (!output_failed && !write_all(bytes)) {
            output_failed = true;
            std::fprintf(stderr, "sqlindent-lsp: cannot write to the client: %s\n",
                         std::strerror(errno));
        }
    });
    std::string buffer(64 * 1024, '\0');
    while (!server.stopped() && !output_failed) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "sqlindent-lsp: cannot read from the client: %s\n",
                         std::strerror(errno));
            return 1;
        }
        if (n == 0) {
            server.end_of_input();
            break;
        }
        server.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return output_failed ? 1 : server.status();
}
