// sqlindent: re-indents SQL procedure files with the sqlindt1 library, the
// way the editor it plugs into would.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "options.h"
#include "output.h"
#include "run.h"
#include "sqlindt1/plugin.h"
#include "usage.h"
#include <reindent/descriptors.h>

namespace {

int say(int fd, const std::string &text, int status)
{
    if (!reindent::write_all(fd, text.data(), text.size())) {
        return 2;
    }
    return status;
}

// Puts /dev/null on any standard descriptor that is closed, so that no file
// the tool opens takes its place: a message or the output would go into the
// file instead (and a rewritten one be renamed over the original), or
// standard input read another file.  Opened for the other direction, it
// fails each use as the closed descriptor would (EBADF).
void fill_closed_standard_descriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor: this one, as those below are open.
            if (::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) {
                std::_Exit(2);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    fill_closed_standard_descriptors();
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which
    // is reported and cleaned up like any other write error, instead of
    // SIGXFSZ killing the process with a half-written temporary file left.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    sqlindent::Options options;
    std::string error;
    if (!sqlindent::parse_options(argc, argv, options, error)) {
        return say(STDERR_FILENO,
                   "sqlindent: " + error + "\nTry 'sqlindent --help' for more information.\n", 2);
    }
    if (options.help) {
        return say(STDOUT_FILENO, sqlindent::usage_text, 0);
    }
    if (options.version) {
        return say(STDOUT_FILENO, std::string("sqlindent ") + sqlindent::version_text + "\n", 0);
    }
    // The library's initialisation call, as every host makes it.
    if (pell_indent_init(2) != 1) {
        return say(STDERR_FILENO, "sqlindent: the indentation library refused to start\n", 2);
    }
    return sqlindent::run(options);
}
