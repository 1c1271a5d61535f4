#include "report.h"

#include <cerrno>
#include <system_error>

#include <reindent/platform.h>

namespace sqlindent {
namespace {

namespace platform = reindent::platform;

// Writes `text` to standard error, as far as it goes.
void to_standard_error(const std::string &text)
{
    platform::File error_stream = platform::standard_error();
    std::error_code ignored;
    (void)platform::write_all(error_stream, text.data(), text.size(), ignored);
}

} // namespace

std::string display_name(const std::string &path, const Options &options)
{
    return path == "-" ? options.stdin_filename.value_or("<stdin>") : path;
}

std::string reason(int error)
{
    return std::generic_category().message(error);
}

void fail(FileReport &report, const std::string &name, const std::string &why)
{
    report.status = 2;
    report.messages += "sqlindent: " + name + ": " + why + "\n";
}

bool emit_messages(const FileReport &report, FileOutput &standard_output)
{
    if (report.messages.empty()) {
        return true;
    }
    const bool flushed = standard_output.flush();
    const int saved = errno;
    to_standard_error(report.messages);
    errno = saved;
    return flushed;
}

void report_stdout_failure(int error)
{
    to_standard_error("sqlindent: <stdout>: " + reason(error) + "\n");
}

} // namespace sqlindent
