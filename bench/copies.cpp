// copies: runs commands at once and times each from its own start to its own
// exit, for bench/measure.py.
//
//   copies [--staggered] [--threads] -- COMMAND [ARG]... [--then COMMAND [ARG]...]...
//
// Every COMMAND runs with standard input and output on /dev/null.  By
// default each copy is forked and held before it executes its program until
// all of them are forked; then all are released at once, and each copy's
// time runs from that release to its exit.  With --staggered each copy is
// forked and executed in turn, as a shell starts a list of jobs, and its time
// runs from just before its own fork to its exit: the makespan then includes
// the start-up of the later copies, each copy's own time does not.
//
// With --threads the threads of every copy are sampled from
// /proc/PID/task/*/schedstat every 100 us while it runs, for the CPU time
// each of them used (the sampling itself takes a processor).  The sampling
// runs on a thread of its own: the copies' ends are taken from a blocking
// wait in every mode, never rounded up to a polling interval.
//
// Prints one JSON object a line: one per copy, in the order given, with its
// wall seconds, user and system CPU seconds, peak resident set (KiB) and exit
// status (a negative number is the signal that ended it), and with --threads
// the CPU seconds of each of its threads, in the order they were seen; then
// {"makespan": SECONDS}, from the first start to the last exit.  The exit
// status is 0 when every copy ran, whatever their statuses; 2 on a usage
// error or when a copy cannot be started.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct Copy {
    std::vector<char *> argv;
    pid_t pid = -1;
    double start = 0;
    double end = 0;
    rusage usage{};
    int status = 0;
    std::atomic<bool> done{false};                // reaped: the sampler leaves it alone
    std::vector<std::pair<long, double>> threads; // thread id, CPU seconds seen
};

[[noreturn]] void usage_error()
{
    std::fputs("usage: copies [--staggered] [--threads] -- COMMAND [ARG]... "
               "[--then COMMAND [ARG]...]...\n",
               stderr);
    std::exit(2);
}

// In the child: standard input and output on /dev/null, held on `hold`
// (when it is open) until the parent closes its end, then the program.
[[noreturn]] void become(Copy &copy, int hold, int hold_writer)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    if (hold >= 0) {
        ::close(hold_writer);
        char byte;
        while (::read(hold, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    ::execvp(copy.argv[0], copy.argv.data());
    std::fprintf(stderr, "copies: %s: %s\n", copy.argv[0], std::strerror(errno));
    _exit(127);
}

// The CPU time of each thread of the copy so far, from schedstat's first
// field (nanoseconds on a CPU).
void sample_threads(Copy &copy)
{
    const std::string folder = "/proc/" + std::to_string(copy.pid) + "/task";
    DIR *tasks = ::opendir(folder.c_str());
    if (tasks == nullptr) {
        return;
    }
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        const std::string path = folder + "/" + entry->d_name + "/schedstat";
        FILE *file = std::fopen(path.c_str(), "re");
        if (file == nullptr) {
            continue; // the thread has just ended
        }
        unsigned long long ns = 0;
        const bool read = std::fscanf(file, "%llu", &ns) == 1;
        std::fclose(file);
        if (!read) {
            continue;
        }
        const double cpu = static_cast<double>(ns) * 1e-9;
        bool known = false;
        for (auto &[id, seen] : copy.threads) {
            if (id == tid) {
                seen = cpu > seen ? cpu : seen;
                known = true;
            }
        }
        if (!known) {
            copy.threads.emplace_back(tid, cpu);
        }
    }
    ::closedir(tasks);
}

// Reaps one copy that has ended; with `block`, waits for one.  Returns false
// when none has ended (or none is left).
bool reap(std::deque<Copy> &copies, bool block)
{
    int status = 0;
    rusage usage{};
    const pid_t pid = ::wait4(-1, &status, block ? 0 : WNOHANG, &usage);
    const double end = now();
    if (pid <= 0) {
        return false;
    }
    for (Copy &copy : copies) {
        if (copy.pid == pid) {
            copy.end = end;
            copy.usage = usage;
            copy.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            copy.done.store(true, std::memory_order_release);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    bool staggered = false;
    bool threads = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--staggered") {
            staggered = true;
        } else if (option == "--threads") {
            threads = true;
        } else if (option == "--") {
            ++i;
            break;
        } else {
            usage_error();
        }
    }
    std::deque<Copy> copies(1); // in place: a Copy does not move
    for (; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--then") {
            copies.emplace_back();
        } else {
            copies.back().argv.push_back(argv[i]);
        }
    }
    for (Copy &copy : copies) {
        if (copy.argv.empty()) {
            usage_error();
        }
        copy.argv.push_back(nullptr);
    }
    std::fflush(nullptr);

    int hold[2] = {-1, -1};
    if (!staggered && ::pipe2(hold, O_CLOEXEC) != 0) {
        std::perror("copies: pipe");
        return 2;
    }
    std::size_t running = 0;
    for (Copy &copy : copies) {
        copy.start = now();
        copy.pid = ::fork();
        if (copy.pid < 0) {
            std::perror("copies: fork");
            return 2;
        }
        if (copy.pid == 0) {
            become(copy, hold[0], hold[1]);
        }
        ++running;
        // A copy that ended while the others were started is reaped at once,
        // so that its end is not taken late.
        while (staggered && reap(copies, false)) --running;
    }
    if (!staggered) {
        const double release = now();
        for (Copy &copy : copies) copy.start = release;
        ::close(hold[0]);
        ::close(hold[1]);
    }
    std::atomic<bool> all_done{false};
    std::thread sampler;
    if (threads) {
        sampler = std::thread([&copies, &all_done] {
            while (!all_done.load(std::memory_order_acquire)) {
                for (Copy &copy : copies) {
                    // A copy reaped while it is sampled has its threads
                    // read at most once more; its pid is not reused so soon.
                    if (!copy.done.load(std::memory_order_acquire)) sample_threads(copy);
                }
                const timespec pause{0, 100 * 1000};
                ::nanosleep(&pause, nullptr);
            }
        });
    }
    while (running > 0) {
        if (reap(copies, true)) --running;
    }
    all_done.store(true, std::memory_order_release);
    if (sampler.joinable()) sampler.join();

    double first = copies.front().start;
    double last = copies.front().end;
    for (const Copy &copy : copies) {
        first = copy.start < first ? copy.start : first;
        last = copy.end > last ? copy.end : last;
        std::printf("{\"seconds\": %.9f, \"user\": %.6f, \"sys\": %.6f, \"maxrss_kib\": %ld, "
                    "\"status\": %d",
                    copy.end - copy.start, seconds(copy.usage.ru_utime),
                    seconds(copy.usage.ru_stime), copy.usage.ru_maxrss, copy.status);
        if (threads) {
            std::printf(", \"threads\": [");
            const char *comma = "";
            for (const auto &[id, cpu] : copy.threads) {
                std::printf("%s%.6f", comma, cpu);
                comma = ", ";
            }
            std::printf("]");
        }
        std::printf("}\n");
    }
    std::printf("{\"makespan\": %.9f}\n", last - first);
    return 0;
}
