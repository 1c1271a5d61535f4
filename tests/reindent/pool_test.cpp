// The two ordered pools of the engine, run_ordered (a thread takes the jobs
// up) and run_claimed (the workers take them up), against the promises of
// reindent/pool.h: delivery in order of jobs done, no more than a window of
// jobs under way, a deliver that stops the pool, the first failure thrown
// on the calling thread, and every call on that thread below two threads.
// (Suite Concurrency: run under ThreadSanitizer too.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <reindent/pool.h>

namespace {

using reindent::OrderedJobs;

using Runner = bool (*)(unsigned, std::size_t, const OrderedJobs &);

struct Pool {
    const char *name;
    Runner run;
};
const Pool pools[] = {{"ordered", reindent::run_ordered}, {"claimed", reindent::run_claimed}};

// Jobs whose state lives in a ring of `window` slots, as the pool's callers
// keep it: take(k) writes slot k % window, work(k) computes from it, deliver
// checks it.  A job that outlived its window, or a result read before its
// job was done, shows as a wrong value in the slot.
struct RingJobs {
    RingJobs(std::size_t jobs_in_all, std::size_t ring_size)
        : count(jobs_in_all), window(ring_size), slots(ring_size)
    {
        jobs.take = [this](std::size_t k) {
            // take runs one call at a time, in order of k, each k once.
            if (in_take.exchange(true) || k != next_take) {
                take_out_of_turn = true;
            }
            next_take = k + 1;
            const bool got = take_job(k);
            in_take = false;
            return got;
        };
        jobs.work = [this](std::size_t k) {
            Slot &slot = slots[k % this->window];
            // Later jobs are quicker, so that they finish before earlier ones.
            std::size_t sum = 0;
            for (std::size_t i = 0; i < ((this->count - k) % 5) * 2000; ++i) {
                sum += i ^ k;
            }
            if (((this->count - k) % 5) == 4) {
                std::this_thread::yield();
            }
            slot.spin = sum;
            slot.result = slot.job * 3 + 1;
            slot.worked = true;
        };
        jobs.deliver = [this](std::size_t k) {
            const Slot &slot = slots[k % this->window];
            const std::lock_guard<std::mutex> guard(lock);
            delivered_jobs.push_back(slot.worked && slot.job == k && slot.result == 3 * k + 1
                                         ? k
                                         : static_cast<std::size_t>(-1));
            delivered = k + 1;
            return k + 1 != stop_after;
        };
    }

    // Sets up job k in its slot; false past the last job.
    bool take_job(std::size_t k)
    {
        if (k >= count) {
            return false;
        }
        const std::size_t delivered_now = delivered.load();
        if (k >= delivered_now + window) {
            beyond_window = true;
        }
        // Now and then a take that lasts, so that a second call at once
        // would overlap it.
        if (k % 7 == 3) {
            std::this_thread::yield();
        }
        slots[k % window] = Slot{k, 0, false};
        taken = k + 1;
        return true;
    }

    struct Slot {
        std::size_t job = 0;
        std::size_t result = 0;
        std::size_t spin = 0;
        bool worked = false;
    };

    std::vector<std::size_t> expected(std::size_t n) const
    {
        std::vector<std::size_t> all(n);
        for (std::size_t k = 0; k < n; ++k) {
            all[k] = k;
        }
        return all;
    }

    const std::size_t count;
    const std::size_t window;
    std::size_t stop_after = 0; // deliver answers false for this many jobs delivered (0: never)
    std::vector<Slot> slots;
    std::mutex lock;
    std::vector<std::size_t> delivered_jobs;
    std::atomic<std::size_t> delivered{0};
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> beyond_window{false};
    std::atomic<bool> in_take{false};
    std::atomic<bool> take_out_of_turn{false};
    std::atomic<std::size_t> next_take{0};
    OrderedJobs jobs;
};

TEST(Concurrency, PoolsDeliverEveryJobInOrderWithinTheirWindow)
{
    struct Case {
        unsigned threads;
        std::size_t window;
        std::size_t count;
    };
    const Case cases[] = {
        {2, 1, 50},
        {2, 2, 200},
        {4, 3, 300},
        {8, 16, 500},
        {8, 8, 1},
        {4, 4, 0},
        {3, 0, 40},
        // More workers than the window has slots, and many more jobs than
        // either: most workers wait for the window at any time.
        {12, 2, 2000},
        {16, 40, 5000},
    };
    for (const Pool &pool : pools) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << pool.name << " threads " << c.threads << " window "
                                            << c.window << " jobs " << c.count);
            // A window of 0 is taken as 1.
            RingJobs ring(c.count, std::max<std::size_t>(c.window, 1));
            EXPECT_TRUE(pool.run(c.threads, c.window, ring.jobs));
            EXPECT_EQ(ring.delivered_jobs, ring.expected(c.count));
            EXPECT_FALSE(ring.beyond_window);
            EXPECT_FALSE(ring.take_out_of_turn);
        }
    }
}

TEST(Concurrency, PoolsCallAtHeadInOrderBeforeEachDelivery)
{
    for (const Pool &pool : pools) {
        SCOPED_TRACE(pool.name);
        RingJobs ring(120, 6);
        std::vector<std::string> events;
        const auto deliver = ring.jobs.deliver;
        ring.jobs.at_head = [&](std::size_t k) {
            events.push_back("head " + std::to_string(k) + " taken " +
                             (ring.taken.load() > k ? "yes" : "no"));
        };
        ring.jobs.deliver = [&](std::size_t k) {
            events.push_back("deliver " + std::to_string(k));
            return deliver(k);
        };
        EXPECT_TRUE(pool.run(4, 6, ring.jobs));
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < 120; ++k) {
            expected.push_back("head " + std::to_string(k) + " taken yes");
            expected.push_back("deliver " + std::to_string(k));
        }
        EXPECT_EQ(events, expected);
    }
}

TEST(Concurrency, PoolsEndAtADeliverThatStops)
{
    struct Case {
        unsigned threads;
        std::size_t window;
        std::size_t stop_after;
    };
    const Case cases[] = {{2, 1, 1}, {4, 4, 10}, {8, 16, 37}, {1, 4, 5}};
    for (const Pool &pool : pools) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << pool.name << " threads " << c.threads << " window "
                                            << c.window << " stop after " << c.stop_after);
            RingJobs ring(1000, c.window);
            ring.stop_after = c.stop_after;
            EXPECT_FALSE(pool.run(c.threads, c.window, ring.jobs));
            EXPECT_EQ(ring.delivered_jobs, ring.expected(c.stop_after));
            // Nothing is taken up past the window of the last delivery that
            // went through.
            EXPECT_LE(ring.taken.load(), c.stop_after - 1 + c.window);
        }
    }
}

TEST(Concurrency, PoolsThrowTheFirstFailureOnTheCallingThread)
{
    enum class Where { take, work, deliver };
    struct Case {
        Where where;
        unsigned threads;
    };
    const Case cases[] = {{Where::take, 4}, {Where::work, 4}, {Where::deliver, 4},
                          {Where::take, 1}, {Where::work, 1}, {Where::deliver, 1},
                          {Where::work, 8}};
    constexpr std::size_t failing = 7;
    for (const Pool &pool : pools) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << pool.name << " threads " << c.threads << " fails in "
                                            << static_cast<int>(c.where));
            RingJobs ring(100, 4);
            const OrderedJobs inner = ring.jobs;
            const auto fail_at = [&](Where where, std::size_t k) {
                if (where == c.where && k == failing) {
                    throw std::runtime_error("job " + std::to_string(k));
                }
            };
            ring.jobs.take = [&](std::size_t k) {
                fail_at(Where::take, k);
                return inner.take(k);
            };
            ring.jobs.work = [&](std::size_t k) {
                fail_at(Where::work, k);
                inner.work(k);
            };
            ring.jobs.deliver = [&](std::size_t k) {
                fail_at(Where::deliver, k);
                return inner.deliver(k);
            };
            std::string thrown;
            try {
                (void)pool.run(c.threads, 4, ring.jobs);
            } catch (const std::runtime_error &error) {
                thrown = error.what();
            }
            EXPECT_EQ(thrown, "job 7");
            // The failing job and those after it are never delivered.
            ASSERT_LE(ring.delivered_jobs.size(), failing);
            for (std::size_t k = 0; k < ring.delivered_jobs.size(); ++k) {
                EXPECT_EQ(ring.delivered_jobs[k], k);
            }
        }
    }
}

TEST(Concurrency, PoolsBelowTwoThreadsMakeEveryCallOnTheCallingThread)
{
    for (const Pool &pool : pools) {
        for (const unsigned threads : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << pool.name << " threads " << threads);
            const std::thread::id caller = std::this_thread::get_id();
            std::vector<std::string> calls;
            bool elsewhere = false;
            const auto note = [&](const char *what, std::size_t k) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                calls.push_back(what + std::to_string(k));
            };
            OrderedJobs jobs;
            jobs.take = [&](std::size_t k) {
                note("take ", k);
                return k < 3;
            };
            jobs.at_head = [&](std::size_t k) { note("head ", k); };
            jobs.work = [&](std::size_t k) { note("work ", k); };
            jobs.deliver = [&](std::size_t k) {
                note("deliver ", k);
                return true;
            };
            EXPECT_TRUE(pool.run(threads, 2, jobs));
            EXPECT_FALSE(elsewhere);
            const std::vector<std::string> expected = {
                "take 0",    "head 0", "work 0", "deliver 0", "take 1",    "head 1", "work 1",
                "deliver 1", "take 2", "head 2", "work 2",    "deliver 2", "take 3"};
            EXPECT_EQ(calls, expected);
        }
    }
}

} // namespace
