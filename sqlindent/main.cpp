// sqlindent: re-indents SQL procedure files with the sqlindt1 library, the
// way the editor it plugs into would.
#include <csignal>
#include <string>
#include <unistd.h>

#include "options.h"
#include "output.h"
#include "run.h"
#include "sqlindt1/plugin.h"
#include "usage.h"

namespace {

int say(int fd, const std::string &text, int status)
{
    if (!sqlindent::write_all(fd, text.data(), text.size())) {
        return 2;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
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
