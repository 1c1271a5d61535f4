// Measures the sql rules on real files: for each file, the share of its
// lines that flattening (every line's leading white space taken off) and
// re-indenting puts back at its author's column, and the lines re-indenting
// the file as it stands changes.  Files are grouped by the name of the
// folder they are in (mysql, db2, postgres, oracle, tsql: that dialect;
// else automatic).
//
//   sql_accuracy [--dialect auto] [--print | --stand | --time MB] [--step N] PATH...
//
// PATH: files or folders (walked for *.sql).  --print writes the flattened,
// re-indented text of each file instead, --stand the file re-indented as
// it stands.  --time MB walks the files' lines over and over, MB megabytes
// in all, through place_line and next_state, and reports the time per line.  --dialect auto guesses the
// dialect instead of taking it from the folder.  The step is the file's
// (NAME.step2.sql: 2; NAME.tabs.sql: tabs of 4), or --step N.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sql_driver.h"

namespace fs = std::filesystem;
using reindent::sql::Dialect;

namespace {

Dialect dialect_of(const std::string &name)
{
    if (name == "mysql") return Dialect::mysql;
    if (name == "db2") return Dialect::db2;
    if (name == "postgres") return Dialect::postgres;
    if (name == "oracle") return Dialect::oracle;
    if (name == "tsql") return Dialect::tsql;
    return Dialect::automatic;
}

struct Totals {
    int64_t lines = 0, right = 0, changed = 0, files = 0;
};

} // namespace

int main(int argc, char **argv)
{
    bool print = false, stand = false, automatic = false;
    int step = 0;
    double time_mb = 0;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--print") {
            print = true;
        } else if (arg == "--stand") {
            print = stand = true;
        } else if (arg == "--dialect" && i + 1 < argc) {
            automatic = std::string(argv[++i]) == "auto";
        } else if (arg == "--time" && i + 1 < argc) {
            time_mb = std::atof(argv[++i]);
        } else if (arg == "--step" && i + 1 < argc) {
            step = std::atoi(argv[++i]);
        } else if (fs::is_directory(arg)) {
            for (const auto &entry : fs::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file() && entry.path().extension() == ".sql") {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (time_mb > 0) {
        // The files' lines, as the walk would see them in a large file.
        std::string all;
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            all += buffer.str();
        }
        std::vector<std::string_view> lines;
        for (size_t start = 0; start < all.size();) {
            const size_t end = std::min(all.find('\n', start), all.size());
            lines.emplace_back(all.data() + start, end - start);
            start = end + 1;
        }
        const size_t bytes = all.size();
        if (lines.empty()) return 1;
        const auto rounds = static_cast<size_t>(time_mb * 1e6 / static_cast<double>(bytes)) + 1;
        reindent::sql::Options options;
        reindent::sql::State state{};
        int64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t r = 0; r < rounds; ++r) {
            for (const std::string_view line : lines) {
                const reindent::sql::Place place = reindent::sql::place_line(state, line, options);
                sum += place.column;
                reindent::sql::next_state(state, line, place.keep ? 0 : place.column, options);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double count = static_cast<double>(rounds * lines.size());
        std::printf(
            "%.0f lines, %.1f MB, %.3f s: %.1f ns per line, %.2f ns per byte (checksum %lld)\n",
            count, static_cast<double>(rounds * bytes) / 1e6, seconds, seconds * 1e9 / count,
            seconds * 1e9 / static_cast<double>(rounds * bytes), static_cast<long long>(sum));
        return 0;
    }
    std::map<std::string, Totals> totals;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        sqltest::Layout layout;
        const std::string group = file.parent_path().filename().string();
        layout.options.dialect = automatic ? Dialect::automatic : dialect_of(group);
        const std::string name = file.filename().string();
        if (name.find(".step2.") != std::string::npos) layout.options.indent = 2;
        if (name.find(".tabs.") != std::string::npos) {
            layout.options.indent = 4;
            layout.options.tab_width = 4;
            layout.use_tabs = true;
        }
        if (step > 0) layout.options.indent = step;
        const sqltest::Outcome flat = sqltest::reindent_text(text, layout, !stand);
        if (print) {
            std::fwrite(flat.text.data(), 1, flat.text.size(), stdout);
            continue;
        }
        const sqltest::Outcome stands = sqltest::reindent_text(text, layout, false);
        // Lines of the flattened result that match the original.
        Totals t;
        t.files = 1;
        t.lines = flat.lines;
        t.changed = stands.changed;
        std::istringstream a(text), b(flat.text);
        std::string la, lb;
        int64_t wrong = 0;
        while (std::getline(a, la) && std::getline(b, lb)) {
            if (la != lb) ++wrong;
        }
        t.right = t.lines - wrong;
        if (wrong > 0 || t.changed > 0) {
            std::printf("%-60s %5lld lines  %4lld misplaced  %4lld changed\n",
                        file.string().c_str(), static_cast<long long>(t.lines),
                        static_cast<long long>(wrong), static_cast<long long>(t.changed));
        }
        Totals &g = totals[group];
        g.lines += t.lines;
        g.right += t.right;
        g.changed += t.changed;
        g.files += 1;
    }
    if (print) return 0;
    Totals all;
    for (const auto &[group, t] : totals) {
        std::printf(
            "%-10s %3lld files %6lld lines  %6.2f %% at the author's column  %5lld changed (%.2f "
            "%%)\n",
            group.c_str(), static_cast<long long>(t.files), static_cast<long long>(t.lines),
            t.lines ? 100.0 * static_cast<double>(t.right) / static_cast<double>(t.lines) : 100.0,
            static_cast<long long>(t.changed),
            t.lines ? 100.0 * static_cast<double>(t.changed) / static_cast<double>(t.lines) : 0.0);
        all.lines += t.lines;
        all.right += t.right;
        all.changed += t.changed;
        all.files += t.files;
    }
    std::printf(
        "%-10s %3lld files %6lld lines  %6.2f %% at the author's column  %5lld changed (%.2f %%)\n",
        "all", static_cast<long long>(all.files), static_cast<long long>(all.lines),
        all.lines ? 100.0 * static_cast<double>(all.right) / static_cast<double>(all.lines) : 100.0,
        static_cast<long long>(all.changed),
        all.lines ? 100.0 * static_cast<double>(all.changed) / static_cast<double>(all.lines)
                  : 0.0);
    return 0;
}
