#include <reindent/pool.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace reindent {
namespace {

// Every job on the calling thread, one after the other.
bool run_on_calling_thread(const OrderedJobs &jobs)
{
    for (std::size_t k = 0; jobs.take(k); ++k) {
        if (jobs.at_head) {
            jobs.at_head(k);
        }
        jobs.work(k);
        if (!jobs.deliver(k)) {
            return false;
        }
    }
    return true;
}

// What the two pools share: the lock over their counts, the ring of jobs
// done, the halt that stops every thread, and the loop on the pool's thread
// that delivers the jobs in order.  Jobs are taken up by one thread or by
// the workers themselves; either way, under the lock, `taken` counts them
// and `ended` says take() found no more.
class PoolState {
public:
    PoolState(std::size_t size, const OrderedJobs &given)
        : window(size), jobs(given), done_(size, 0)
    {
    }

    const std::size_t window;
    const OrderedJobs &jobs;
    std::mutex lock;
    std::condition_variable room;  // those that take jobs up wait for the window to move on
    std::condition_variable ready; // a worker waits for a job taken up
    std::size_t taken = 0;         // jobs taken up so far
    std::size_t delivered = 0;     // jobs delivered so far
    bool ended = false;            // take() said there are no more
    bool stop = false;

    // Whether job k may be taken up: the job a window before it is delivered.
    // Under the lock.
    bool has_room(std::size_t k) const { return k < delivered + window; }

    // Stops every thread at its next wait, keeping `error` if it is the
    // first.
    void halt(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (!failure_) {
                failure_ = std::move(error);
            }
            stop = true;
        }
        room.notify_all();
        ready.notify_all();
        head_.notify_all();
    }

    // Job k was taken up (`got`), or take() found no more.
    void taken_up(std::size_t k, bool got)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (got) {
                taken = k + 1;
            } else {
                ended = true;
            }
        }
        head_.notify_one();
    }

    // On a worker: job k is done.
    void done(std::size_t k)
    {
        bool at_head = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            done_[k % window] = 1;
            at_head = k == delivered;
        }
        // Only the job at the head is waited for, by the pool's thread.
        if (at_head) {
            head_.notify_one();
        }
    }

    // On the pool's thread: delivers the jobs in order as they are done,
    // then halts every thread, runs `before_join` and joins `threads`.
    // Throws the first failure of any job; else false if deliver stopped
    // the pool.
    template <class BeforeJoin>
    bool deliver_then_join(std::vector<std::thread> &threads, BeforeJoin &&before_join)
    {
        bool completed = true;
        try {
            completed = deliver();
        } catch (...) {
            halt(std::current_exception());
        }
        halt(nullptr);
        before_join();
        for (std::thread &thread : threads) {
            thread.join();
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return completed;
    }

private:
    bool deliver()
    {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(lock);
                head_.wait(guard, [&] { return taken > k || ended || stop; });
                if (taken <= k || stop) {
                    return true;
                }
            }
            if (jobs.at_head) {
                jobs.at_head(k);
            }
            {
                std::unique_lock<std::mutex> guard(lock);
                head_.wait(guard, [&] { return done_[k % window] != 0 || stop; });
                if (stop) {
                    return true;
                }
            }
            if (!jobs.deliver(k)) {
                return false;
            }
            {
                const std::lock_guard<std::mutex> guard(lock);
                done_[k % window] = 0;
                delivered = k + 1;
            }
            // One slot more: the next job may be taken up.
            room.notify_one();
        }
    }

    std::condition_variable head_; // the pool's thread waits for the job at the head
    std::vector<char> done_;       // by k % window
    std::exception_ptr failure_;   // the first exception of a job, thrown on here
};

// The pool of run_ordered.  One thread takes the jobs up, in order and as
// far ahead as the window allows, so that taking up (reading, for pieces of
// a file) never waits for a worker to wake; the workers do them; the thread
// that runs the pool delivers them.  Workers start as jobs wait for one, up
// to `threads`.
class OrderedPool {
public:
    OrderedPool(unsigned threads, std::size_t window, const OrderedJobs &jobs)
        : threads_(threads), state_(window, jobs)
    {
    }

    // Runs the jobs; false if deliver stopped the pool.
    bool run()
    {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            return run_on_calling_thread(state_.jobs);
        }
        std::thread taking;
        try {
            taking = std::thread([this] { take(); });
        } catch (const std::system_error &) {
            state_.halt(nullptr);
            workers_.front().join();
            return run_on_calling_thread(state_.jobs);
        }
        // The taker joined first: it alone starts workers.
        return state_.deliver_then_join(workers_, [&taking] { taking.join(); });
    }

private:
    // A worker: does the jobs taken up, one after the other, until there
    // are no more.
    void work()
    {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> guard(state_.lock);
                ++idle_;
                state_.ready.wait(
                    guard, [&] { return state_.stop || started_ < state_.taken || state_.ended; });
                --idle_;
                if (state_.stop || started_ >= state_.taken) {
                    return;
                }
                k = started_++;
            }
            try {
                state_.jobs.work(k);
            } catch (...) {
                state_.halt(std::current_exception());
            }
            state_.done(k);
        }
    }

    // The taker: takes the jobs up in order while the window has room, and
    // starts a worker more when more jobs wait than workers do.
    void take()
    {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state_.lock);
                state_.room.wait(guard, [&] { return state_.stop || state_.has_room(k); });
                if (state_.stop) {
                    break;
                }
            }
            bool got = false;
            try {
                got = state_.jobs.take(k);
            } catch (...) {
                state_.halt(std::current_exception());
            }
            state_.taken_up(k, got);
            if (!got) {
                break;
            }
            start_worker_if_needed();
            state_.ready.notify_one();
        }
        state_.taken_up(0, false);
        state_.ready.notify_all();
    }

    // Small inputs start few workers: one more only when more jobs wait
    // than workers do.
    void start_worker_if_needed()
    {
        bool start = false;
        {
            const std::lock_guard<std::mutex> guard(state_.lock);
            start = state_.taken - started_ > idle_ && workers_.size() < threads_;
        }
        if (start) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // Those there are do the work.
            }
        }
    }

    const unsigned threads_;
    PoolState state_;
    std::size_t started_ = 0;          // jobs a worker has begun
    std::size_t idle_ = 0;             // workers waiting for a job
    std::vector<std::thread> workers_; // started by the taker, as jobs wait for one
};

// The pool of run_claimed: workers that take their jobs up themselves.
class ClaimingPool {
public:
    ClaimingPool(std::size_t window, const OrderedJobs &jobs) : state_(window, jobs) {}

    // Runs the jobs on up to `threads` workers; false if deliver stopped
    // the pool.
    bool run(unsigned threads)
    {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break; // those there are do the work
            }
        }
        if (workers.empty()) {
            return run_on_calling_thread(state_.jobs);
        }
        return state_.deliver_then_join(workers, [] {});
    }

private:
    void work()
    {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> guard(state_.lock);
                state_.room.wait(guard, [&] {
                    return state_.stop || state_.ended || state_.has_room(state_.taken);
                });
                if (state_.stop || state_.ended) {
                    return;
                }
                k = state_.taken;
                bool got = false;
                try {
                    got = state_.jobs.take(k);
                } catch (...) {
                    guard.unlock();
                    state_.halt(std::current_exception());
                    return;
                }
                if (!got) {
                    state_.ended = true;
                    guard.unlock();
                    // The other workers stop, and the pool's thread learns
                    // there are no more jobs.
                    state_.room.notify_all();
                    state_.taken_up(k, false);
                    return;
                }
                // Job k is waited for only once it is done (done() wakes the
                // pool's thread then), so taking it up wakes nobody.
                state_.taken = k + 1;
            }
            try {
                state_.jobs.work(k);
            } catch (...) {
                state_.halt(std::current_exception());
                return;
            }
            state_.done(k);
        }
    }

    PoolState state_;
};

} // namespace

bool run_claimed(unsigned threads, std::size_t window, const OrderedJobs &jobs)
{
    window = std::max<std::size_t>(window, 1);
    if (threads < 2) {
        return run_on_calling_thread(jobs);
    }
    return ClaimingPool(window, jobs).run(threads);
}

bool run_ordered(unsigned threads, std::size_t window, const OrderedJobs &jobs)
{
    window = std::max<std::size_t>(window, 1);
    if (threads < 2) {
        return run_on_calling_thread(jobs);
    }
    return OrderedPool(threads, window, jobs).run();
}

} // namespace reindent
