// The exported surface and the shared entry-point case tables, run through
// the loaded DLL and a real window.
#include <cstring>
#include <string>
#include <utility>

#include "host_tests.h"

namespace {

// The DLL's heap calls, seen through its imports of calloc and free.
struct HeapRecord {
    std::vector<std::pair<void *, size_t>> allocations;
    std::vector<void *> releases; // non-null addresses only
    bool fail = false;            // calloc answers null
    void *(__cdecl *real_calloc)(size_t, size_t) = nullptr;
    void(__cdecl *real_free)(void *) = nullptr;
};

HeapRecord *heap_record = nullptr;

void *__cdecl spy_calloc(size_t count, size_t size)
{
    void *block = heap_record->fail ? nullptr : heap_record->real_calloc(count, size);
    heap_record->allocations.emplace_back(block, count * size);
    return block;
}

void __cdecl spy_free(void *block)
{
    if (block != nullptr) {
        heap_record->releases.push_back(block);
    }
    heap_record->real_free(block);
}

// Watches the DLL's heap while it lives.
class HeapSpy {
public:
    explicit HeapSpy(HMODULE module)
        : calloc_(module, "msvcrt.dll", "calloc", reinterpret_cast<void *>(&spy_calloc)),
          free_(module, "msvcrt.dll", "free", reinterpret_cast<void *>(&spy_free))
    {
        record.real_calloc =
            reinterpret_cast<void *(__cdecl *)(size_t, size_t)>(calloc_.original());
        record.real_free = reinterpret_cast<void(__cdecl *)(void *)>(free_.original());
        heap_record = &record;
    }
    ~HeapSpy() { heap_record = nullptr; }
    bool active() const { return calloc_.active() && free_.active(); }

    HeapRecord record;

private:
    ImportPatch calloc_;
    ImportPatch free_;
};

// What the window answers to the length request of case c.
int64_t answered_length(const entry_cases::CurrCase &c)
{
    if (c.host_length != entry_cases::no_override) {
        return c.host_length;
    }
    return c.prev != nullptr ? static_cast<int64_t>(std::strlen(c.prev)) : 0;
}

std::string case_name(const char *group, const entry_cases::CurrCase &c)
{
    return std::string(group) + " " + c.what + ": prev " + quoted(c.prev) + " cur " + quoted(c.cur);
}

void init_tests(Results &results, const PluginModule &plugin)
{
    for (const auto &c : entry_cases::init_cases) {
        results.run("init " + std::to_string(c.init_code), [&](Check &check) {
            check.eq(plugin.init(c.init_code), c.expected, "pell_indent_init");
            check.eq(plugin.init(c.init_code), c.expected, "called again");
        });
    }
}

void check_tests(Results &results, const PluginModule &plugin)
{
    RecordingWindow window;
    window.lines = {"begin", "x"};
    window.take_log();
    for (const auto &c : entry_cases::check_cases) {
        results.run("check " + quoted(c.line), [&](Check &check) {
            const int32_t n = length_of(c.line);
            // The first four arguments are ignored, a null window included.
            check.eq(plugin.check(nullptr, 4, 8, 0, c.line, n), c.expected, "null window");
            check.eq(plugin.check(window.handle(), 4, 8, 1, c.line, n), c.expected, "window");
            check.eq(plugin.check(window.handle(), 0, -1, entry_cases::int32_min, c.line, n),
                     c.expected, "step 0, tab -1");
            check.eq(plugin.check(window.handle(), entry_cases::int32_min, entry_cases::int32_max,
                                  12345, c.line, n),
                     c.expected, "extreme step and tab");
            check.eq(window.take_log().size(), size_t{0}, "messages sent by the check");
        });
    }
}

// Every row of the shared table, with the DLL's heap watched: one buffer of
// exactly the answered length when it is not 0, handed to the window and
// released before the call returns.
void curr_tests(Results &results, const PluginModule &plugin)
{
    RecordingWindow window;
    for (const auto &c : entry_cases::curr_cases) {
        results.run(case_name("curr", c), [&](Check &check) {
            HeapSpy heap(plugin.module);
            if (!check.that(heap.active(), "the DLL imports calloc and free from msvcrt")) {
                return;
            }
            const CurrRun run = run_curr(plugin, window, c);
            check.eq(run.result, c.expected, "pell_indent_curr");
            expect_curr_log(check, c, run.log);

            const HeapRecord &record = heap.record;
            const bool asks = c.prev != nullptr && c.indent_step != 0;
            const int64_t answered = answered_length(c);
            const size_t expected_allocations = asks && answered > 0 ? 1 : 0;
            if (!check.eq(record.allocations.size(), expected_allocations, "allocations")) {
                return;
            }
            if (expected_allocations == 1) {
                const auto [block, size] = record.allocations[0];
                check.eq(size, static_cast<size_t>(answered), "allocated bytes");
                check.eq(record.releases.size(), size_t{1}, "releases");
                check.that(!record.releases.empty() && record.releases[0] == block,
                           "the allocated buffer is the one released");
                check.that(run.log.size() == 2 &&
                               run.log[1].request_buffer == reinterpret_cast<uintptr_t>(block),
                           "the allocated buffer is the one the window filled");
            } else {
                check.eq(record.releases.size(), size_t{0}, "releases");
            }
        });
    }
}

// A failed allocation: the previous line counts as empty and the window is
// not asked to copy into a null buffer.
void failed_allocation_tests(Results &results, const PluginModule &plugin)
{
    struct Case {
        const char *prev;
        const char *cur;
        int32_t expected;
    };
    constexpr Case cases[] = {
        {"        begin", "   x", 0},    // left where it is, as after an empty line
        {"        begin", "   end", -3}, // one step out, to column 0
        {"begin", "  x", 0},             // left where it is
    };
    RecordingWindow window;
    for (const auto &c : cases) {
        const std::string name =
            std::string("failed allocation: prev ") + quoted(c.prev) + " cur " + quoted(c.cur);
        results.run(name, [&](Check &check) {
            HeapSpy heap(plugin.module);
            heap.record.fail = true;
            window.lines = {c.prev, c.cur};
            window.take_log();
            check.eq(plugin.curr(window.handle(), 4, 8, 1, c.cur, length_of(c.cur)), c.expected,
                     "pell_indent_curr");
            const auto log = window.take_log();
            check.that(log.size() == 1 && log[0].message == HOST_MSG_LINE_LENGTH,
                       "only the length is asked for, got " + std::to_string(log.size()) +
                           " messages");
            check.eq(heap.record.allocations.size(), size_t{1}, "allocation attempts");
            check.eq(heap.record.releases.size(), size_t{0}, "releases");
        });
    }
}

} // namespace

int32_t length_of(const char *text)
{
    return static_cast<int32_t>(std::strlen(text));
}

CurrRun run_curr(const PluginModule &plugin, RecordingWindow &window,
                 const entry_cases::CurrCase &c)
{
    const int32_t line_index = entry_cases::lay_out_curr_case(window, c);
    window.take_log();
    CurrRun run;
    run.result = plugin.curr(window.handle(), c.indent_step, c.tab_width, line_index, c.cur,
                             length_of(c.cur));
    run.log = window.take_log();
    return run;
}

void expect_curr_log(Check &check, const entry_cases::CurrCase &c,
                     const std::vector<LoggedMessage> &log)
{
    if (c.prev == nullptr || c.indent_step == 0) {
        check.eq(log.size(), size_t{0}, "messages on the first line or with step 0");
        return;
    }
    const int64_t answered = answered_length(c);
    expect_line_request(check, log, 2, answered > 0 ? static_cast<int32_t>(answered) : 0);
}

void surface_tests(Results &results, PluginModule &plugin)
{
    results.run("the image is a 32-bit x86 DLL", [&](Check &check) {
        check.that(plugin.is_i386_dll(), "machine i386 with the DLL flag");
    });

    results.run("exports resolve by their decorated names only", [&](Check &check) {
        check.that(plugin.init != nullptr && plugin.curr != nullptr && plugin.check != nullptr,
                   "the three decorated names resolve");
        constexpr const char *absent[] = {"pell_indent_init",
                                          "pell_indent_curr",
                                          "pell_indent_check",
                                          "pell_indent_init@4",
                                          "pell_indent_curr@24",
                                          "pell_indent_check@24",
                                          "_pell_indent_init",
                                          "_pell_indent_curr",
                                          "_pell_indent_check",
                                          "LibMain",
                                          "LibMain@12",
                                          "_LibMain@12",
                                          "DllMain",
                                          "DllMain@12",
                                          "_DllMain@12",
                                          "DllMainCRTStartup",
                                          "_DllMainCRTStartup@12"};
        for (const char *name : absent) {
            check.that(GetProcAddress(plugin.module, name) == nullptr,
                       std::string("no export named ") + name);
        }
    });

    results.run("exactly three exports by ordinal", [&](Check &check) {
        const auto ordinal = [&](WORD n) {
            return reinterpret_cast<void *>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(n)));
        };
        const void *entries[] = {reinterpret_cast<void *>(plugin.init),
                                 reinterpret_cast<void *>(plugin.curr),
                                 reinterpret_cast<void *>(plugin.check)};
        for (WORD n = 1; n <= 3; ++n) {
            const void *address = ordinal(n);
            check.that(address == entries[0] || address == entries[1] || address == entries[2],
                       "ordinal " + std::to_string(n) + " is an entry point");
        }
        check.that(ordinal(1) != ordinal(2) && ordinal(2) != ordinal(3) && ordinal(1) != ordinal(3),
                   "the three ordinals differ");
        check.that(ordinal(0) == nullptr && ordinal(4) == nullptr, "no ordinal 0 or 4");
    });

    results.run("the loader's entry answers 1 for every reason", [&](Check &check) {
        const LoadEntry entry = plugin.entry_point();
        if (!check.that(entry != nullptr, "the image has an entry point")) {
            return;
        }
        // Process detach and attach, thread attach and detach, and others.
        constexpr DWORD reasons[] = {
            DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH, 4,
            0xFFFFFFFFu};
        for (DWORD reason : reasons) {
            check.eq(entry(reinterpret_cast<HINSTANCE>(plugin.module), reason, nullptr), TRUE,
                     "reason " + std::to_string(reason));
            check.eq(entry(reinterpret_cast<HINSTANCE>(plugin.module), reason,
                           reinterpret_cast<LPVOID>(1)),
                     TRUE, "reason " + std::to_string(reason) + ", static load");
        }
    });

    init_tests(results, plugin);
}

void entry_table_tests(Results &results, const PluginModule &plugin)
{
    check_tests(results, plugin);
    curr_tests(results, plugin);
    failed_allocation_tests(results, plugin);
}
