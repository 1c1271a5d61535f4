// Concurrent requests: several threads, each with a window of its own, run
// the shared case tables at once and must get the answers and messages of a
// serial run.
#include <string>

#include "host_tests.h"

namespace {

// At most 64 (MAXIMUM_WAIT_OBJECTS), since a single WaitForMultipleObjects call waits for all the
// threads.
constexpr int thread_count = 8;
constexpr int rounds = 200;

// What one run saw; answers stay in call order, so two runs compare element by element.
struct Outcome {
    std::vector<int32_t> answers;
    size_t messages = 0;
    bool own_thread = true; // every message reached the window on its thread
    bool window_created = true;
};

// Creates its window on the calling thread, so that thread owns it and the thread id taken here is
// the one each log entry must carry.
Outcome run_tables(const PluginModule &plugin)
{
    Outcome outcome;
    RecordingWindow window;
    outcome.window_created = window.handle() != nullptr;
    const DWORD thread = GetCurrentThreadId();
    for (int round = 0; round < rounds; ++round) {
        for (const auto &c : entry_cases::curr_cases) {
            const CurrRun run = run_curr(plugin, window, c);
            outcome.answers.push_back(run.result);
            outcome.messages += run.log.size();
            for (const auto &entry : run.log) {
                // Once false it stays false, so one stray message in any round shows at the end.
                outcome.own_thread = outcome.own_thread && entry.thread == thread;
            }
        }
        for (const auto &c : entry_cases::check_cases) {
            // The round number is an argument too, so it varies from 0 to 199, in the same order
            // in each run.
            outcome.answers.push_back(
                plugin.check(window.handle(), 4, 8, round, c.line, length_of(c.line)));
        }
    }
    // Adds what is still in the log after the last round.
    outcome.messages += window.take_log().size();
    return outcome;
}

// Only its own thread writes outcome, and the test reads it after the wait, so no lock is needed.
struct Worker {
    const PluginModule *plugin;
    HANDLE start;
    Outcome outcome;
};

DWORD WINAPI work(LPVOID parameter)
{
    auto *worker = static_cast<Worker *>(parameter);
    WaitForSingleObject(worker->start, INFINITE);
    worker->outcome = run_tables(*worker->plugin);
    return 0;
}

} // namespace

void thread_tests(Results &results, const PluginModule &plugin)
{
    results.run("threads with windows of their own agree with a serial run", [&](Check &check) {
        const Outcome serial = run_tables(plugin);
        // Manual reset, initially unset: one SetEvent releases every waiting thread, where an
        // auto-reset event would release just one.
        HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Sized once and never grown, because each thread keeps a pointer to its element.
        std::vector<Worker> workers(thread_count, Worker{&plugin, start, {}});
        std::vector<HANDLE> threads;
        for (auto &worker : workers) {
            HANDLE thread = CreateThread(nullptr, 0, &work, &worker, 0, nullptr);
            if (check.that(thread != nullptr, "thread created")) {
                threads.push_back(thread);
            }
        }
        SetEvent(start); // all at once
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        CloseHandle(start);
        for (size_t t = 0; t < threads.size(); ++t) {
            const Outcome &outcome = workers[t].outcome;
            const std::string name = "thread " + std::to_string(t);
            check.that(outcome.window_created, name + " created its window");
            check.that(outcome.answers == serial.answers, name + " answers as the serial run");
            check.eq(outcome.messages, serial.messages, name + " messages");
            check.that(outcome.own_thread, name + " window handled its messages on its thread");
        }
    });
}
