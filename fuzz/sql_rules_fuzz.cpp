// Fuzz target: the sql rule set on its own (reindent/rules/sql).
//
// Input (missing bytes read as zero): uint8 mode, uint8 step - 1, uint8 tab
// width - 1, uint8 dialect (modulo 6), then the text.
//
// Mode even: the text's bytes, split into lines at LF.  Properties:
//  - place_line's column is never negative;
//  - a line is kept only when it is empty or white, or begins inside a
//    comment, string or quoted name from the lines above (the state says so);
//  - re-indenting the re-indented text changes nothing;
//  - line_kind is the same for the same line asked twice.
// Mode odd: each byte of the text picks one line of a small block language
// (BEGIN / END;, IF x THEN / ELSE / END IF;, LOOP / END LOOP;, WHILE x DO /
// END WHILE;, statements, comments, blank lines), only ever closing the
// innermost open block and nesting no deeper than the stored frames, and the columns the rules give every line are
// checked against an independent model: a stack of open blocks, a line at
// step times its depth.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sql_rules.h"

namespace {

using reindent::sql::Dialect;
using reindent::sql::Options;
using reindent::sql::Place;
using reindent::sql::State;

constexpr size_t max_text = 1 << 16;

std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool white_only(std::string_view line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// Re-indents with spaces; each line's width placed or as it stands.
std::string reindent_text(std::string_view text, const Options &options, bool check)
{
    std::string out;
    State state{};
    const std::vector<std::string_view> lines = split(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const bool inside = state.lex.mode != 0;
        const Place place = reindent::sql::place_line(state, line, options);
        size_t white = 0;
        int64_t own = 0;
        while (white < line.size() && (line[white] == ' ' || line[white] == '\t')) {
            own += line[white] == ' ' ? 1 : options.tab_width;
            ++white;
        }
        if (check) {
            FUZZ_CHECK(place.column >= 0);
            FUZZ_CHECK(place.keep == (inside || white_only(line)));
            FUZZ_CHECK(reindent::sql::line_kind(state, line, options) ==
                       reindent::sql::line_kind(state, line, options));
        }
        if (place.keep) {
            out.append(line);
            reindent::sql::next_state(state, line, own, options);
        } else {
            FUZZ_CHECK(place.column < (int64_t{1} << 40));
            out.append(static_cast<size_t>(place.column), ' ');
            out.append(line.substr(white));
            reindent::sql::next_state(state, line, place.column, options);
        }
        if (i + 1 < lines.size()) out.push_back('\n');
    }
    return out;
}

// The block language and its model.
enum Block : uint8_t { b_begin, b_if, b_loop, b_while };

void model_check(std::string_view picks, const Options &options)
{
    static const char *openers[] = {"BEGIN", "IF x > 0 THEN", "LOOP", "WHILE i < 3 DO"};
    static const char *closers[] = {"END;", "END IF;", "END LOOP;", "END WHILE;"};
    std::vector<Block> stack;
    std::vector<std::string> lines;
    std::vector<int64_t> expected;
    for (const char c : picks) {
        const auto pick = static_cast<uint8_t>(c);
        const int64_t depth = static_cast<int64_t>(stack.size());
        const uint8_t what = pick % 16;
        if (what < 4 && stack.size() + 1 < reindent::sql::max_frames) {
            lines.emplace_back(openers[what]);
            expected.push_back(depth * options.indent);
            stack.push_back(static_cast<Block>(what));
        } else if (what < 8 && !stack.empty()) {
            lines.emplace_back(closers[stack.back()]);
            stack.pop_back();
            expected.push_back((depth - 1) * options.indent);
        } else if (what == 8 && !stack.empty() && stack.back() == b_if) {
            lines.emplace_back("ELSE");
            expected.push_back((depth - 1) * options.indent);
        } else if (what == 9) {
            lines.emplace_back("-- note END IF;");
            expected.push_back(depth * options.indent);
        } else if (what == 10) {
            lines.emplace_back("");
            expected.push_back(-1);
        } else if (what == 11) {
            lines.emplace_back("SET s = 'END;';");
            expected.push_back(depth * options.indent);
        } else {
            lines.emplace_back("SET x = x + 1;");
            expected.push_back(depth * options.indent);
        }
    }
    State state{};
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line with some indentation of its own, which must not matter.
        const std::string line = std::string(i % 3, ' ') + lines[i];
        const Place place = reindent::sql::place_line(state, line, options);
        if (expected[i] < 0) {
            FUZZ_CHECK(place.keep);
        } else {
            if (place.keep || place.column != expected[i]) {
                std::fprintf(stderr, "line %zu '%s': column %lld, the model says %lld\n", i + 1,
                             lines[i].c_str(), static_cast<long long>(place.column),
                             static_cast<long long>(expected[i]));
            }
            FUZZ_CHECK(!place.keep && place.column == expected[i]);
        }
        reindent::sql::next_state(state, line, place.keep ? 0 : place.column, options);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto mode = input.take<uint8_t>();
    Options options;
    options.indent = 1 + input.take<uint8_t>() % 16;
    options.tab_width = 1 + input.take<uint8_t>() % 16;
    options.dialect = static_cast<Dialect>(input.take<uint8_t>() % 6);
    size_t taken = 0;
    const uint8_t *bytes = input.take_bytes(max_text, &taken);
    const std::string_view text(reinterpret_cast<const char *>(bytes), taken);
    if (mode % 2 == 0) {
        const std::string once = reindent_text(text, options, true);
        const std::string twice = reindent_text(once, options, true);
        FUZZ_CHECK(once == twice);
    } else {
        options.dialect = (mode & 2) ? Dialect::automatic : Dialect::mysql;
        model_check(text, options);
    }
    return 0;
}
