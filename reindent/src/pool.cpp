#include <reindent/pool.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <condition_variable>
#endif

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

// A moment's pause in a loop that waits for another processor.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// What threads that wait for a condition sleep on, each condition its own,
// so that a change wakes only those that wait for it, and none at all (no
// system call) when none is asleep.  The condition is read from atomics
// that the notifying thread writes (sequentially consistent) before
// notify().
class alignas(64) Signal {
public:
    // Returns once ready() holds; first looks up to `spins` times, pausing
    // in between, before it sleeps.
    template <class Ready> void wait(Ready &&ready, int spins = 0)
    {
        for (; spins > 0; --spins) {
            if (ready()) {
                return;
            }
            relax();
        }
        while (!ready()) {
            const std::uint32_t seen = wakes_.load();
            // Counted as asleep before the last look: a notifier that changed
            // the condition after that look sees the count and wakes it.
            sleepers_.fetch_add(1);
            if (!ready()) {
                sleep_unless_woken(seen);
            }
            sleepers_.fetch_sub(1);
        }
    }

    // After a change of the condition: wakes the threads asleep on it.
    void notify() { wake(false); }

    // After a change that only one of the threads waiting can use (they all
    // wait for the same thing): wakes one of those asleep.
    void notify_one() { wake(true); }

private:
    void wake(bool one)
    {
        if (sleepers_.load() == 0) {
            return;
        }
        wakes_.fetch_add(1);
        wake_up(one);
    }

#if defined(__linux__)
    // Sleeps unless a wake came after `seen` was read.
    void sleep_unless_woken(std::uint32_t seen)
    {
        (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&wakes_), FUTEX_WAIT_PRIVATE,
                      seen, nullptr, nullptr, 0);
    }
    void wake_up(bool one)
    {
        (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&wakes_), FUTEX_WAKE_PRIVATE,
                      one ? 1 : INT_MAX, nullptr, nullptr, 0);
    }
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
#else
    void sleep_unless_woken(std::uint32_t seen)
    {
        std::unique_lock<std::mutex> guard(lock_);
        woken_.wait(guard, [&] { return wakes_.load() != seen; });
    }
    void wake_up(bool one)
    {
        // Taking the lock waits for a thread between its look and its sleep.
        {
            const std::lock_guard<std::mutex> guard(lock_);
        }
        if (one) {
            woken_.notify_one();
        } else {
            woken_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable woken_;
#endif

    std::atomic<std::uint32_t> wakes_{0};    // counts wakes
    std::atomic<std::uint32_t> sleepers_{0}; // threads asleep, or about to be
};

// What the two pools share: the counts of jobs taken up and delivered, the
// ring of jobs done, the halt that stops every thread, and the loop on the
// pool's thread that delivers the jobs in order.  Jobs are taken up by one
// thread or by the workers themselves; either way, `taken` counts them and
// `ended` says take() found no more.  No lock: each thread waits on the
// signal of what it waits for, and each change notifies only that signal.
class PoolState {
public:
    PoolState(std::size_t size, const OrderedJobs &given)
        : window(size),
          jobs(given),
          turns(std::make_unique<Signal[]>(size)),
          done_(std::make_unique<std::atomic<std::size_t>[]>(size))
    {
        for (std::size_t i = 0; i < size; ++i) {
            done_[i].store(0, std::memory_order_relaxed);
        }
    }

    const std::size_t window;
    const OrderedJobs &jobs;
    // By k % window: a worker that waits its turn to take job k up waits
    // here (run_claimed).
    const std::unique_ptr<Signal[]> turns;
    Signal ready; // workers wait for a job taken up (run_ordered)
    Signal room;  // those that take up the next job wait for the window to move on
    std::atomic<std::size_t> taken{0};     // jobs taken up so far
    std::atomic<std::size_t> delivered{0}; // jobs delivered so far
    std::atomic<bool> ended{false};        // take() said there are no more
    std::atomic<bool> stop{false};

    // Whether job k may be taken up: the job a window before it is delivered.
    bool has_room(std::size_t k) const { return k < delivered.load() + window; }

    // Waits until job k may be taken up or the pool stops; false if it stops.
    bool wait_for_room(std::size_t k)
    {
        room.wait([&] { return stop.load() || has_room(k); });
        return !stop.load();
    }

    // Stops every thread at its next wait, keeping `error` if it is the
    // first.
    void halt(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> guard(failure_lock_);
            if (!failure_) {
                failure_ = std::move(error);
            }
        }
        stop.store(true);
        wake_everyone();
    }

    // Job k was taken up.
    void taken_up(std::size_t k)
    {
        taken.store(k + 1);
        // The pool's thread waits for a job taken up only at the head.
        if (delivered.load() == k) {
            head_.notify();
        }
    }

    // take() found no job after the last one taken up.
    void end()
    {
        ended.store(true);
        wake_everyone();
    }

    // On a worker: job k is done.
    void done(std::size_t k)
    {
        done_[k % window].store(k + 1);
        // Only the job at the head is waited for, by the pool's thread.
        if (delivered.load() == k) {
            head_.notify();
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
    void wake_everyone()
    {
        head_.notify();
        room.notify();
        ready.notify();
        for (std::size_t i = 0; i < window; ++i) {
            turns[i].notify();
        }
    }

    bool deliver()
    {
        for (std::size_t k = 0;; ++k) {
            head_.wait([&] { return taken.load() > k || ended.load() || stop.load(); });
            if (stop.load() || taken.load() <= k) {
                return true;
            }
            if (jobs.at_head) {
                jobs.at_head(k);
            }
            std::atomic<std::size_t> &done = done_[k % window];
            head_.wait([&] { return done.load() == k + 1 || stop.load(); });
            if (stop.load()) {
                return true;
            }
            if (!jobs.deliver(k)) {
                return false;
            }
            delivered.store(k + 1);
            // One slot more: one job more may be taken up.
            room.notify_one();
        }
    }

    Signal head_; // the pool's thread waits for the job at the head
    // By k % window: k + 1 once job k is done.
    const std::unique_ptr<std::atomic<std::size_t>[]> done_;
    std::mutex failure_lock_;
    std::exception_ptr failure_; // the first exception of a job, thrown on here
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
    // A worker: does the jobs taken up, the next not yet begun each time,
    // until there are no more.
    void work()
    {
        for (;;) {
            std::size_t k = started_.load();
            if (k < state_.taken.load()) {
                if (started_.compare_exchange_weak(k, k + 1)) {
                    do_job(k);
                }
                continue;
            }
            if (state_.stop.load() || state_.ended.load()) {
                // No job is taken up after take() found no more.
                if (state_.stop.load() || started_.load() >= state_.taken.load()) {
                    return;
                }
                continue;
            }
            idle_.fetch_add(1);
            state_.ready.wait([&] {
                return started_.load() < state_.taken.load() || state_.ended.load() ||
                       state_.stop.load();
            });
            idle_.fetch_sub(1);
        }
    }

    void do_job(std::size_t k)
    {
        try {
            state_.jobs.work(k);
        } catch (...) {
            state_.halt(std::current_exception());
        }
        state_.done(k);
    }

    // The taker: takes the jobs up in order while the window has room, and
    // starts a worker more when more jobs wait than workers do.
    void take()
    {
        for (std::size_t k = 0; state_.wait_for_room(k); ++k) {
            bool got = false;
            try {
                got = state_.jobs.take(k);
            } catch (...) {
                state_.halt(std::current_exception());
                break;
            }
            if (!got) {
                break;
            }
            state_.taken_up(k);
            // One job more: one of the workers waiting can begin it.
            state_.ready.notify_one();
            start_worker_if_needed(k + 1);
        }
        state_.end();
    }

    // Small inputs start few workers: one more only when more jobs wait
    // than workers do, with `taken` jobs taken up.
    void start_worker_if_needed(std::size_t taken)
    {
        const std::size_t started = started_.load();
        if (taken <= started || taken - started <= idle_.load() || workers_.size() >= threads_) {
            return;
        }
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Those there are do the work.
        }
    }

    const unsigned threads_;
    PoolState state_;
    std::atomic<std::size_t> started_{0}; // jobs a worker has begun
    std::atomic<std::size_t> idle_{0};    // workers waiting for a job
    std::vector<std::thread> workers_;    // started by the taker, as jobs wait for one
};

// The pool of run_claimed: workers that take their jobs up themselves.  A
// worker claims the next job once the window has room for it, waits for the
// worker before it to have taken its own job up (at once, as a rule: that
// worker is running), takes its job up and does it.  A worker never waits
// for another to be woken in turn, only for the window to move on.
class ClaimingPool {
public:
    // The worker before is running and takes its job up at once: its turn
    // is waited for by spinning a while before sleeping.
    static constexpr int turn_spins = 4000;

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
    bool over() const { return state_.stop.load() || state_.ended.load(); }

    // Claims the next job once the window has room for it; false when the
    // jobs are over.
    bool claim(std::size_t &k)
    {
        for (;;) {
            k = claimed_.load();
            if (over()) {
                return false;
            }
            if (!state_.has_room(k)) {
                state_.room.wait([&] { return over() || state_.has_room(claimed_.load()); });
            } else if (claimed_.compare_exchange_weak(k, k + 1)) {
                return true;
            }
        }
    }

    void work()
    {
        std::size_t k = 0;
        while (claim(k)) {
            state_.turns[k % state_.window].wait([&] { return state_.taken.load() == k || over(); },
                                                 turn_spins);
            if (over()) {
                return;
            }
            bool got = false;
            try {
                got = state_.jobs.take(k);
            } catch (...) {
                state_.halt(std::current_exception());
                return;
            }
            if (!got) {
                // The other workers stop, and the pool's thread learns
                // there are no more jobs.
                state_.end();
                return;
            }
            state_.taken_up(k);
            state_.turns[(k + 1) % state_.window].notify();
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
    std::atomic<std::size_t> claimed_{0}; // jobs claimed by a worker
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
