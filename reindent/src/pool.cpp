#include <reindent/pool.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace reindent {
namespace {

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

// On the pool's thread: delivers with `deliver`, then stops every thread
// with `halt` (given the failure of deliver, if any, then nothing), runs
// `before_join` and joins `threads`.  Throws the first failure of any job,
// which `failure` holds by then; else whether deliver went through.
template <class Deliver, class Halt, class BeforeJoin>
bool deliver_then_join(Deliver &&deliver, Halt &&halt, BeforeJoin &&before_join,
                       std::vector<std::thread> &threads, const std::exception_ptr &failure)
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
    if (failure) {
        std::rethrow_exception(failure);
    }
    return completed;
}

} // namespace

namespace {

// The pool at work on more than one thread.  One thread takes the jobs up,
// in order and as far ahead as the window allows, so that taking up
// (reading, for pieces of a file) never waits for a worker to wake; the
// workers do them; the thread that runs the pool delivers them.  Workers
// start as jobs wait for one, up to `threads`.
class OrderedPool {
public:
    OrderedPool(unsigned threads, std::size_t window, const OrderedJobs &jobs)
        : threads_(threads), window_(window), jobs_(jobs), done_(window, 0)
    {
    }

    // Runs the jobs; false if deliver stopped the pool.
    bool run()
    {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            return run_on_calling_thread(jobs_);
        }
        std::thread taking;
        try {
            taking = std::thread([this] { take(); });
        } catch (const std::system_error &) {
            halt(nullptr);
            workers_.front().join();
            return run_on_calling_thread(jobs_);
        }
        // The taker joined first: it alone starts workers.
        return deliver_then_join([this] { return deliver(); },
                                 [this](std::exception_ptr error) { halt(std::move(error)); },
                                 [&taking] { taking.join(); }, workers_, failure_);
    }

private:
    // Stops every thread at its next wait, keeping `error` if it is the
    // first.
    void halt(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> guard(state_);
            if (!failure_) {
                failure_ = std::move(error);
            }
            stop_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
        progress_.notify_one();
    }

    // A worker: does the jobs taken up, one after the other, until there
    // are no more.
    void work()
    {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> guard(state_);
                ++idle_;
                ready_.wait(guard, [&] { return stop_ || started_ < taken_ || ended_; });
                --idle_;
                if (stop_ || started_ >= taken_) {
                    return;
                }
                k = started_++;
            }
            try {
                jobs_.work(k);
            } catch (...) {
                halt(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> guard(state_);
                done_[k % window_] = 1;
            }
            progress_.notify_one();
        }
    }

    // The taker: takes the jobs up in order while the window has room, and
    // starts a worker more when more jobs wait than workers do.
    void take()
    {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state_);
                room_.wait(guard, [&] { return stop_ || k < delivered_ + window_; });
                if (stop_) {
                    break;
                }
            }
            bool got = false;
            try {
                got = jobs_.take(k);
            } catch (...) {
                halt(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> guard(state_);
                if (got) {
                    taken_ = k + 1;
                } else {
                    ended_ = true;
                }
            }
            progress_.notify_one();
            if (!got) {
                break;
            }
            start_worker_if_needed();
            ready_.notify_one();
        }
        {
            const std::lock_guard<std::mutex> guard(state_);
            ended_ = true;
        }
        ready_.notify_all();
        progress_.notify_one();
    }

    // Small inputs start few workers: one more only when more jobs wait
    // than workers do.
    void start_worker_if_needed()
    {
        bool start = false;
        {
            const std::lock_guard<std::mutex> guard(state_);
            start = taken_ - started_ > idle_ && workers_.size() < threads_;
        }
        if (start) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // Those there are do the work.
            }
        }
    }

    // On the pool's thread: delivers the jobs in order as they are done.
    // False if deliver stopped the pool.
    bool deliver()
    {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state_);
                progress_.wait(guard, [&] { return taken_ > k || ended_ || stop_; });
                if (taken_ <= k || stop_) {
                    return true;
                }
            }
            if (jobs_.at_head) {
                jobs_.at_head(k);
            }
            {
                std::unique_lock<std::mutex> guard(state_);
                progress_.wait(guard, [&] { return done_[k % window_] != 0; });
                if (stop_) {
                    return true;
                }
            }
            if (!jobs_.deliver(k)) {
                return false;
            }
            {
                const std::lock_guard<std::mutex> guard(state_);
                done_[k % window_] = 0;
                delivered_ = k + 1;
            }
            room_.notify_one();
        }
    }

    const unsigned threads_;
    const std::size_t window_;
    const OrderedJobs &jobs_;
    std::mutex state_;
    std::condition_variable room_;     // the taker waits for the window to move on
    std::condition_variable ready_;    // a worker waits for a job taken up
    std::condition_variable progress_; // the pool's thread waits for the next job
    std::vector<char> done_;           // by k % window
    std::size_t taken_ = 0;            // jobs taken up so far
    std::size_t started_ = 0;          // jobs a worker has begun
    std::size_t delivered_ = 0;        // jobs delivered so far
    std::size_t idle_ = 0;             // workers waiting for a job
    std::vector<std::thread> workers_; // started by the taker, as jobs wait for one
    bool ended_ = false;               // take() said there are no more
    bool stop_ = false;
    std::exception_ptr failure_; // the first exception of a job, thrown on here
};

// The pool of run_claimed: workers that take their jobs up themselves.
class ClaimingPool {
public:
    ClaimingPool(std::size_t window, const OrderedJobs &jobs)
        : window_(window), jobs_(jobs), done_(window, 0)
    {
    }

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
            return run_on_calling_thread(jobs_);
        }
        return deliver_then_join([this] { return deliver(); },
                                 [this](std::exception_ptr error) { halt(std::move(error)); },
                                 [] {}, workers, failure_);
    }

private:
    // Stops every worker at its next wait, keeping `error` if it is the
    // first.
    void halt(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> guard(state_);
            if (!failure_) {
                failure_ = std::move(error);
            }
            stop_ = true;
        }
        room_.notify_all();
        done_signal_.notify_all();
    }

    void work()
    {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> guard(state_);
                // The slot of the next job is free once the job a window
                // before it is delivered.
                room_.wait(guard, [&] { return stop_ || ended_ || next_ < delivered_ + window_; });
                if (stop_ || ended_) {
                    return;
                }
                k = next_;
                bool taken = false;
                try {
                    taken = jobs_.take(k);
                } catch (...) {
                    guard.unlock();
                    halt(std::current_exception());
                    return;
                }
                if (!taken) {
                    ended_ = true;
                    guard.unlock();
                    room_.notify_all();
                    done_signal_.notify_all();
                    return;
                }
                ++next_;
            }
            try {
                jobs_.work(k);
            } catch (...) {
                halt(std::current_exception());
                return;
            }
            bool waited_for = false;
            {
                const std::lock_guard<std::mutex> guard(state_);
                done_[k % window_] = 1;
                waited_for = k == delivered_;
            }
            // Only the job at the head is waited for, by the pool's thread.
            if (waited_for) {
                done_signal_.notify_one();
            }
        }
    }

    bool deliver()
    {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> guard(state_);
                done_signal_.wait(guard, [&] {
                    return stop_ || done_[k % window_] != 0 || (ended_ && next_ <= k);
                });
                if (stop_ || done_[k % window_] == 0) {
                    return true;
                }
            }
            if (!jobs_.deliver(k)) {
                return false;
            }
            {
                const std::lock_guard<std::mutex> guard(state_);
                done_[k % window_] = 0;
                delivered_ = k + 1;
            }
            // One slot more: one worker may take the next job up.
            room_.notify_one();
        }
    }

    const std::size_t window_;
    const OrderedJobs &jobs_;
    std::mutex state_;
    std::condition_variable room_;        // a worker waits for a free slot
    std::condition_variable done_signal_; // the pool's thread waits for the job at the head
    std::vector<char> done_;              // by k % window
    std::size_t next_ = 0;                // the next job to take up
    std::size_t delivered_ = 0;           // jobs delivered so far
    bool ended_ = false;                  // take() said there are no more
    bool stop_ = false;
    std::exception_ptr failure_;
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
