// Cost of one call of each entry point of the shared library, line by line,
// beside the least a request must do.
//
// For every case (a previous line and a current line) three benchmarks run:
//   baseline/CASE  the two host messages to the same window, and a buffer of
//                  the previous line's length allocated with calloc, filled by
//                  the host and freed: written out here, not the library's own
//                  fetch code, so it is the floor any implementation pays;
//   curr/CASE      pell_indent_curr on the current line (line index 1, so the
//                  library asks the window for line 0, the previous line);
//   check/CASE     pell_indent_check on the current line.
// scripts/bench.sh runs this with JSON output and prints ns per call and
// curr's ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlindt1/plugin.h"

namespace {

struct Case {
    std::string name;
    std::string previous;
    std::string current;
};

// A host holding one previous line: it answers for whatever line is asked.
struct OneLineHost {
    HostWindow window; // first member: the library gets its address
    const std::string *previous;

    static intptr_t proc(HostWindow *w, uint32_t message, uintptr_t, intptr_t lparam)
    {
        const auto *self = reinterpret_cast<const OneLineHost *>(w);
        if (message == HOST_MSG_LINE_LENGTH) {
            return static_cast<intptr_t>(self->previous->size());
        }
        if (message == HOST_MSG_GET_LINE) {
            const auto *request = reinterpret_cast<const LineRequest *>(lparam);
            if (request->buffer_size > 0) {
                std::memcpy(request->buffer, self->previous->data(),
                            static_cast<std::size_t>(request->buffer_size));
            }
        }
        return 0;
    }
};

// A statement of about `size` bytes on one line, indented by four spaces.
std::string long_line(std::size_t size)
{
    std::string line = "    select ";
    for (int i = 0; line.size() + 40 < size; ++i) {
        line += "o.amount_" + std::to_string(i) + ", ";
    }
    line += "o.id into v_total from orders o where o.id = p_id;";
    line.resize(size, ' ');
    line.back() = ';';
    return line;
}

std::vector<Case> cases()
{
    const std::string statement = "    set v_total = v_total + 1;";
    std::vector<Case> list = {{"statement", statement, "    call log_event(p_id, v_total);"}};
    // Each block opener as the previous line: the line after it goes one step
    // deeper.
    const char *const openers[][2] = {
        {"open_begin", "begin"},
        {"open_if", "    if v_total > 0 then"},
        {"open_elseif", "    elseif v_total < 0 then"},
        {"open_else", "    else"},
        {"open_when", "        when 1 then"},
        {"open_while", "    while v_count < p_days loop"},
        {"open_for", "    for r as c cursor for select id from orders do"},
    };
    for (const auto &opener : openers) {
        list.push_back({opener[0], opener[1], "set v_count = v_count + 1;"});
    }
    // Each block closer as the current line, after a statement: one step out.
    const char *const closers[][2] = {
        {"close_end", "end"},
        {"close_end_if", "end if;"},
        {"close_end_loop", "end loop;"},
        {"close_end_case", "end case;"},
        {"close_end_for", "end for;"},
        {"close_else", "else"},
        {"close_when", "when 2 then"},
    };
    for (const auto &closer : closers) {
        list.push_back({closer[0], "    " + statement, std::string("    ") + closer[1]});
    }
    list.push_back({"long_200", long_line(200), long_line(200)});
    list.push_back({"long_2000", long_line(2000), long_line(2000)});
    return list;
}

void baseline(benchmark::State &state, const Case &c)
{
    OneLineHost host{{&OneLineHost::proc}, &c.previous};
    HostWindow *window = &host.window;
    const int32_t line = 0;
    for (auto _ : state) {
        // The compiler may not see which procedure the window has.
        benchmark::DoNotOptimize(window);
        const auto length =
            static_cast<int32_t>(window->proc(window, HOST_MSG_LINE_LENGTH, 0, line));
        char *buffer = length > 0
                           ? static_cast<char *>(std::calloc(static_cast<std::size_t>(length), 1))
                           : nullptr;
        LineRequest request;
        request.line = line;
        request.reserved = 0;
        request.buffer = buffer;
        request.buffer_size = length;
        window->proc(window, HOST_MSG_GET_LINE, 0, reinterpret_cast<intptr_t>(&request));
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        std::free(buffer);
    }
}

void curr(benchmark::State &state, const Case &c)
{
    OneLineHost host{{&OneLineHost::proc}, &c.previous};
    HostWindow *window = &host.window;
    const char *text = c.current.data();
    const auto length = static_cast<int32_t>(c.current.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(window);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(pell_indent_curr(window, 4, 8, 1, text, length));
    }
}

void check(benchmark::State &state, const Case &c)
{
    const char *text = c.current.data();
    const auto length = static_cast<int32_t>(c.current.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(pell_indent_check(nullptr, 4, 8, 1, text, length));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<Case> all = cases();
    for (const Case &c : all) {
        benchmark::RegisterBenchmark(("baseline/" + c.name).c_str(), baseline, c);
        benchmark::RegisterBenchmark(("curr/" + c.name).c_str(), curr, c);
        benchmark::RegisterBenchmark(("check/" + c.name).c_str(), check, c);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
