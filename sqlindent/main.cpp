// sqlindent: re-indents SQL procedure files with the sqlindt1 library, the
// way the editor it plugs into would.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "folders.h"
#include "options.h"
#include "output.h"
#include "run.h"
#include "sqlindt1/plugin.h"
#include "usage.h"
#include <reindent/platform.h>

namespace {

namespace platform = reindent::platform;

int say(platform::File stream, const std::string &text, int status)
{
    std::error_code error;
    if (!platform::write_all(stream, text.data(), text.size(), error)) {
        return 2;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // No file opened later takes the place of a closed standard stream, and
    // a file-size limit (ulimit -f) fails a write with EFBIG, which is
    // reported and cleaned up like any other write error.
    platform::prepare_standard_streams();
    platform::use_binary_standard_streams();
    // The arguments in UTF-8, whatever the system's code page.  One that has
    // no exact UTF-8 form (Windows: an unpaired surrogate) would name another
    // file: nothing is read or written.
    std::vector<std::size_t> inexact;
    std::vector<std::string> arguments = platform::command_line(argc, argv, inexact);
    for (const std::size_t k : inexact) {
        if (k > 0) {
            return say(platform::standard_error(),
                       "sqlindent: " + arguments[k] +
                           ": the argument holds an unpaired surrogate, which names no file\n",
                       2);
        }
    }
    std::vector<char *> pointers;
    for (std::string &argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    sqlindent::Options options;
    std::string error;
    if (!sqlindent::parse_options(static_cast<int>(arguments.size()), pointers.data(), options,
                                  error)) {
        return say(platform::standard_error(),
                   "sqlindent: " + error + "\nTry 'sqlindent --help' for more information.\n", 2);
    }
    options.block_size = sqlindent::block_size_from(std::getenv("SQLINDENT_BLOCK_SIZE"));
    if (options.help) {
        return say(platform::standard_output(), sqlindent::usage_text, 0);
    }
    if (options.version) {
        return say(platform::standard_output(),
                   std::string("sqlindent ") + sqlindent::version_text + "\n", 0);
    }
    // Each folder named becomes the files found under it.
    std::string messages;
    std::string usage_error;
    const int found = sqlindent::expand_folders(options, messages, usage_error);
    if (!usage_error.empty()) {
        return say(platform::standard_error(),
                   "sqlindent: " + usage_error + "\nTry 'sqlindent --help' for more information.\n",
                   2);
    }
    (void)say(platform::standard_error(), messages, 0);
    if (options.files.empty()) {
        return found;
    }
    // The library's initialisation call, as every host makes it.
    if (pell_indent_init(2) != 1) {
        return say(platform::standard_error(),
                   "sqlindent: the indentation library refused to start\n", 2);
    }
    return std::max(found, sqlindent::run(options));
}
