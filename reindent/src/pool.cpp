#include <reindent/pool.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace reindent {
namespace {

bool run_in_turn(const OrderedJobs &jobs)
{
    for (std::size_t k = 0; jobs.take(k); ++k) {
        if (jobs.reach) {
            jobs.reach(k);
        }
        jobs.work(k);
        if (!jobs.hand_on(k)) {
            return false;
        }
    }
    return true;
}

// The CPU quota of the cgroup at `folder` and of every cgroup above it, in
// whole processors (rounded up); 0 when none is set.
unsigned cgroup_quota(std::string folder)
{
    unsigned quota = 0;
    for (;;) {
        std::ifstream file(folder + "/cpu.max");
        std::string max;
        unsigned long long period = 0;
        if (file >> max >> period && max != "max" && period > 0) {
            try {
                const unsigned long long limit = std::stoull(max);
                const auto cores = static_cast<unsigned>(
                    std::max<unsigned long long>(1, (limit + period - 1) / period));
                quota = quota == 0 ? cores : std::min(quota, cores);
            } catch (const std::exception &) {
                // Not a number: no quota to respect.
            }
        }
        const std::size_t slash = folder.rfind('/');
        if (folder.size() <= sizeof("/sys/fs/cgroup") - 1 || slash == std::string::npos) {
            return quota;
        }
        folder.resize(slash);
    }
}

} // namespace

bool run_ordered(unsigned threads, std::size_t window, const OrderedJobs &jobs)
{
    window = std::max<std::size_t>(window, 1);
    if (threads < 2) {
        return run_in_turn(jobs);
    }

    // One thread takes the jobs up, in order and as far ahead as the window
    // allows, so that taking up (reading, for pieces of a file) never waits
    // for a worker to wake; the workers do them; this thread hands them on.
    // Workers start as jobs wait for one, up to `threads`.
    std::mutex state;
    std::condition_variable room;      // the taker waits for the window to move on
    std::condition_variable ready;     // a worker waits for a job taken up
    std::condition_variable progress;  // this thread waits for the next job
    std::vector<char> done(window, 0); // by k % window
    std::size_t taken = 0;             // jobs taken up so far
    std::size_t started = 0;           // jobs a worker has begun
    std::size_t handed = 0;            // jobs handed on so far
    std::size_t idle = 0;              // workers waiting for a job
    std::vector<std::thread> workers;  // started by the taker, as jobs wait for one
    bool ended = false;                // take() said there are no more
    bool stop = false;
    std::exception_ptr failure; // the first exception of a job, thrown on here
    // Stops every thread at its next wait, keeping `error` if it is the first.
    const auto halt = [&](std::exception_ptr error) {
        {
            const std::lock_guard<std::mutex> guard(state);
            if (!failure) {
                failure = std::move(error);
            }
            stop = true;
        }
        room.notify_all();
        ready.notify_all();
        progress.notify_one();
    };

    const auto worker = [&]() {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> guard(state);
                ++idle;
                ready.wait(guard, [&] { return stop || started < taken || ended; });
                --idle;
                if (stop || started >= taken) {
                    return;
                }
                k = started++;
            }
            try {
                jobs.work(k);
            } catch (...) {
                halt(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> guard(state);
                done[k % window] = 1;
            }
            progress.notify_one();
        }
    };

    const auto taker = [&]() {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state);
                room.wait(guard, [&] { return stop || k < handed + window; });
                if (stop) {
                    break;
                }
            }
            bool got = false;
            try {
                got = jobs.take(k);
            } catch (...) {
                halt(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> guard(state);
                if (got) {
                    taken = k + 1;
                } else {
                    ended = true;
                }
            }
            progress.notify_one();
            if (!got) {
                break;
            }
            // A worker more only when more jobs wait than workers do: small
            // inputs start few.
            bool start = false;
            {
                const std::lock_guard<std::mutex> guard(state);
                start = taken - started > idle && workers.size() < threads;
            }
            if (start) {
                try {
                    workers.emplace_back(worker);
                } catch (const std::system_error &) {
                    // Those there are do the work.
                }
            }
            ready.notify_one();
        }
        {
            const std::lock_guard<std::mutex> guard(state);
            ended = true;
        }
        ready.notify_all();
        progress.notify_one();
    };
    try {
        workers.emplace_back(worker);
    } catch (const std::system_error &) {
        return run_in_turn(jobs);
    }
    std::thread taking;
    try {
        taking = std::thread(taker);
    } catch (const std::system_error &) {
        halt(nullptr);
        workers.front().join();
        return run_in_turn(jobs);
    }

    bool completed = true;
    try {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state);
                progress.wait(guard, [&] { return taken > k || ended || stop; });
                if (taken <= k || stop) {
                    break;
                }
            }
            if (jobs.reach) {
                jobs.reach(k);
            }
            {
                std::unique_lock<std::mutex> guard(state);
                progress.wait(guard, [&] { return done[k % window] != 0; });
                if (stop) {
                    break;
                }
            }
            if (!jobs.hand_on(k)) {
                completed = false;
                break;
            }
            {
                const std::lock_guard<std::mutex> guard(state);
                done[k % window] = 0;
                handed = k + 1;
            }
            room.notify_one();
        }
    } catch (...) {
        halt(std::current_exception());
    }
    halt(nullptr);
    // The taker first: it alone starts workers.
    taking.join();
    for (std::thread &thread : workers) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return completed;
}

unsigned usable_cores()
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    }
    // A cgroup v2 line reads "0::/path of the cgroup".
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) {
            const std::string path = line.substr(3);
            const unsigned quota =
                cgroup_quota("/sys/fs/cgroup" + (path == "/" ? std::string() : path));
            if (quota > 0) {
                cores = std::min(cores, quota);
            }
            break;
        }
    }
    return cores;
}

} // namespace reindent
