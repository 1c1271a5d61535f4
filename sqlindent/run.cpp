#include "run.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "batches.h"
#include "files.h"
#include "modes.h"
#include "output.h"
#include "report.h"
#include <reindent/platform.h>

namespace sqlindent {
namespace {

namespace platform = reindent::platform;

// The files one after the other, streaming straight to standard output, each
// in pieces on up to `workers` threads.
int run_one_after_another(const Options &options, FileOutput &standard_output, bool &stdout_failed,
                          unsigned workers)
{
    int status = 0;
    for (const std::string &file : options.files) {
        FileReport report = process_file(file, options, standard_output, workers);
        status = std::max(status, report.status);
        if (report.output_error != 0 || !emit_messages(report, standard_output)) {
            report_stdout_failure(report.output_error != 0 ? report.output_error : errno);
            stdout_failed = true;
            return 2;
        }
    }
    return status;
}

// The files of the command line, but in place each file (device and inode)
// only where it is first named: under other names (a link, another spelling
// of its path) it is already re-indented, and rewriting it again at once
// would find it changed under the rewrite.
std::vector<std::string> distinct_files(const Options &options)
{
    if (options.mode != Mode::in_place) {
        return options.files;
    }
    std::vector<std::string> files;
    std::set<platform::FileId> seen;
    for (const std::string &file : options.files) {
        platform::FileInfo info;
        std::error_code error;
        // One that cannot be looked at fails on its own, as it would alone.
        if (file == "-" || !platform::path_info(file, info, error) || seen.insert(info.id).second) {
            files.push_back(file);
        }
    }
    return files;
}

} // namespace

int run(const Options &given)
{
    Options options = given;
    options.files = distinct_files(given);
    // In place, no temporary file outlives an interruption.
    std::optional<InterruptCleanup> cleanup;
    if (options.mode == Mode::in_place) {
        cleanup.emplace();
    }
    platform::File standard_output_file = platform::standard_output();
    FileOutput standard_output(standard_output_file);

    // More workers than processors or than files would only wait on one
    // another.
    const unsigned cores = platform::usable_cores();
    const unsigned jobs =
        platform::workers_that_fit(options.jobs == 0 ? cores : std::min(options.jobs, cores));

    bool stdout_failed = false;
    int status = 0;
    if (options.files.size() == 1) {
        // One file: its pieces on every worker.
        status = run_one_after_another(options, standard_output, stdout_failed, jobs);
    } else if (jobs <= 1) {
        status = run_one_after_another(options, standard_output, stdout_failed, 1);
    } else {
        status = run_in_batches(
            options, static_cast<unsigned>(std::min<std::size_t>(jobs, options.files.size())),
            standard_output, stdout_failed);
    }
    if (!stdout_failed && !standard_output.flush()) {
        report_stdout_failure(errno);
        status = 2;
    }
    return status;
}

} // namespace sqlindent
