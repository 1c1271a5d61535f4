// Cost of one indentation request against the least any host-driven request
// must do: fetch the previous line through the two host messages into a
// fresh buffer.  Run both side by side and compare the ratio:
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/benchmarks/indent_benchmarks
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlindt1/plugin.h"
#include "sqlindt1/sqlindt1.h"

namespace {

// A plain host: answers from a table and keeps no log.
struct TableHost {
    HostWindow window;
    std::vector<std::string> lines;

    static intptr_t proc(HostWindow *w, uint32_t message, uintptr_t, intptr_t lparam)
    {
        auto *self = reinterpret_cast<TableHost *>(w);
        if (message == HOST_MSG_LINE_LENGTH) {
            return static_cast<intptr_t>(self->lines[static_cast<size_t>(lparam)].size());
        }
        if (message == HOST_MSG_GET_LINE) {
            const auto *request = reinterpret_cast<const LineRequest *>(lparam);
            if (request->buffer_size > 0) {
                std::memcpy(request->buffer, self->lines[static_cast<size_t>(request->line)].data(),
                            static_cast<size_t>(request->buffer_size));
            }
        }
        return 0;
    }
};

const std::vector<std::string> &procedure()
{
    static const std::vector<std::string> lines = {
        "create procedure settle(in p_id int)",
        "begin",
        "    declare v_total decimal(12, 2) default 0;",
        "    if p_id > 0 then",
        "        while v_total < 100 loop",
        "            set v_total = v_total + 1;",
        "        end loop;",
        "    elseif p_id < 0 then",
        "        case p_id",
        "            when -1 then",
        "                set v_total = 1;",
        "        end case;",
        "    else",
        "        for r as c cursor for select amount from orders do",
        "            set v_total = v_total + r.amount;",
        "        end for;",
        "    end if;",
        "end",
    };
    return lines;
}

void indent_request(benchmark::State &state)
{
    TableHost host{{&TableHost::proc}, procedure()};
    const auto count = static_cast<int32_t>(host.lines.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string &line = host.lines[static_cast<size_t>(i)];
            benchmark::DoNotOptimize(pell_indent_curr(&host.window, 4, 8, i, line.data(),
                                                      static_cast<int32_t>(line.size())));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void fetch_only_baseline(benchmark::State &state)
{
    TableHost host{{&TableHost::proc}, procedure()};
    const auto count = static_cast<int32_t>(host.lines.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < count; ++i) {
            const PreviousLine previous = fetch_previous_line(&host.window, i);
            benchmark::DoNotOptimize(previous.buffer);
            release_previous_line(previous);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void reindent_check(benchmark::State &state)
{
    const auto &lines = procedure();
    for (auto _ : state) {
        for (const std::string &line : lines) {
            benchmark::DoNotOptimize(
                pell_indent_check(nullptr, 4, 8, 1, line.data(), static_cast<int32_t>(line.size())));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

} // namespace

BENCHMARK(fetch_only_baseline);
BENCHMARK(indent_request);
BENCHMARK(reindent_check);
