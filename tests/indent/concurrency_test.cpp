// Concurrent requests from several threads, each against a host window of its
// own, give the same answers as the same requests made one after another.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "cases/entry_cases.h"
#include "sqlindt1/plugin.h"
#include "support/curr_case.h"
#include "support/recording_host.h"

namespace {

// Gathers the answers into one flat vector, two entries per case in each round and in a fixed
// order, so runs with equal round counts can be compared element by element. The test finishes a
// serial run before any thread starts and uses it as the expected value. Each thread then repeats
// the same work and stores its vector in a slot of its own.
std::vector<int32_t> run_all_cases(int rounds)
{
    std::vector<int32_t> answers;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &c : entry_cases::curr_cases) {
            RecordingHost host;
            answers.push_back(run_curr_case(host, c));
            const auto n = static_cast<int32_t>(std::strlen(c.cur));
            answers.push_back(
                pell_indent_check(host.handle(), c.indent_step, c.tab_width, 3, c.cur, n));
        }
    }
    return answers;
}

TEST(Concurrency, ThreadsWithTheirOwnHostsAgreeWithSerialRuns)
{
    constexpr int rounds = 200;
    const std::vector<int32_t> serial = run_all_cases(rounds);
    constexpr int thread_count = 8;
    // Sized before the threads start, so the outer vector never reallocates under them; each
    // thread writes a different element, which needs no lock.
    std::vector<std::vector<int32_t>> results(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back(
            [&results, t] { results[static_cast<size_t>(t)] = run_all_cases(rounds); });
    }
    // Results may be read only after every writer has been joined.
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(results[static_cast<size_t>(t)], serial) << "thread " << t;
    }
}

} // namespace
