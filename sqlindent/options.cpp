#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include <reindent/settings.h>

namespace sqlindent {
namespace {

template <typename Number>
bool parse_number(std::string_view text, Number low, Number high, Number &value)
{
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return false;
    }
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return status == std::errc() && end == text.data() + text.size() && value >= low &&
           value <= high;
}

bool parse_range(std::string_view text, reindent::LineRange &range)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    return parse_number<uint64_t>(text.substr(0, colon), 1, most, range.first) &&
           parse_number<uint64_t>(text.substr(colon + 1), 1, most, range.last) &&
           range.first <= range.last;
}

bool set_mode(Options &options, Mode mode, std::string_view name, std::string &error)
{
    if (options.mode != Mode::print && options.mode != mode) {
        error = "--in-place, --check and --diff exclude each other (" + std::string(name) + ")";
        return false;
    }
    options.mode = mode;
    return true;
}

} // namespace

bool parse_options(int argc, const char *const *argv, Options &options, std::string &error)
{
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (only_files || arg == "-" || arg.empty() || arg.front() != '-') {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }

        // The option's name and, for those that take one, its value: from
        // "--name=value", "-jN", or the next argument.
        std::string_view name = arg;
        std::optional<std::string_view> attached;
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string_view::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        const auto value = [&](std::string_view &out) {
            if (attached) {
                out = *attached;
                return true;
            }
            if (i + 1 >= argc) {
                error = "option '" + std::string(name) + "' needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        const auto no_value = [&]() {
            if (attached) {
                error = "option '" + std::string(name) + "' takes no value";
                return false;
            }
            return true;
        };
        const auto bad_value = [&](std::string_view text, const std::string &expected) {
            error = "invalid value '" + std::string(text) + "' for " + std::string(name) +
                    " (expected " + expected + ")";
            return false;
        };

        std::string_view text;
        if (name == "-h" || name == "--help") {
            if (!no_value()) return false;
            options.help = true;
        } else if (name == "-V" || name == "--version") {
            if (!no_value()) return false;
            options.version = true;
        } else if (name == "-i" || name == "--in-place") {
            if (!no_value() || !set_mode(options, Mode::in_place, name, error)) return false;
        } else if (name == "--check") {
            if (!no_value() || !set_mode(options, Mode::check, name, error)) return false;
        } else if (name == "--diff") {
            if (!no_value() || !set_mode(options, Mode::diff, name, error)) return false;
        } else if (name == "--use-tabs") {
            if (!no_value()) return false;
            options.given.use_tabs = true;
        } else if (name == "--use-spaces") {
            if (!no_value()) return false;
            options.given.use_tabs = false;
        } else if (name == "--through-blank-lines") {
            if (!no_value()) return false;
            options.given.through_blank_lines = true;
        } else if (name == "--indent" || name == "--tab-width") {
            // Wider steps would turn a few bytes into lines of gigabytes.
            int32_t n = 0;
            if (!value(text)) return false;
            if (!parse_number<int32_t>(text, 1, reindent::max_indent_columns, n)) {
                return bad_value(text, "a whole number from 1 to " +
                                           std::to_string(reindent::max_indent_columns));
            }
            (name == "--indent" ? options.given.indent : options.given.tab_width) = n;
        } else if (name == "--stdin-filename") {
            if (!value(text)) return false;
            if (text.empty()) return bad_value(text, "a path");
            options.stdin_filename = std::string(text);
        } else if (name == "--lines") {
            reindent::LineRange range{};
            if (!value(text)) return false;
            if (!parse_range(text, range)) return bad_value(text, "A:B with 1 <= A <= B");
            options.lines.push_back(range);
        } else if (name == "-j" || name == "--jobs") {
            unsigned n = 0;
            if (!value(text)) return false;
            if (!parse_number<unsigned>(text, 1, 1024, n))
                return bad_value(text, "a whole number from 1 to 1024");
            options.jobs = n;
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    if (options.files.empty()) {
        options.files.emplace_back("-");
    }
    // Standard input is one stream: a second "-" would have nothing left to
    // read, or race the first for its bytes.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        error = "standard input ('-') can be named only once";
        return false;
    }
    if (options.mode == Mode::in_place) {
        for (const std::string &file : options.files) {
            if (file == "-") {
                error = "--in-place needs files: standard input cannot be rewritten";
                return false;
            }
        }
    }
    return true;
}

} // namespace sqlindent
