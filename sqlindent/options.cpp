#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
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

// Reads the command line into Options, one argument after the other.
class OptionParser {
public:
    OptionParser(int argc, const char *const *argv, Options &options, std::string &error)
        : argc_(argc), argv_(argv), options_(options), error_(error)
    {
    }

    bool parse()
    {
        bool only_files = false;
        for (i_ = 1; i_ < argc_; ++i_) {
            const std::string_view arg = argv_[i_];
            if (only_files || arg == "-" || arg.empty() || arg.front() != '-') {
                options_.files.emplace_back(arg);
            } else if (arg == "--") {
                only_files = true;
            } else if (!option(arg)) {
                return false;
            }
        }
        return check_files();
    }

private:
    // Takes the option `arg` and, for one that takes one, its value: from
    // "--name=value", "-jN", or the next argument.
    bool option(std::string_view arg)
    {
        name_ = arg;
        attached_.reset();
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string_view::npos) {
                name_ = arg.substr(0, equals);
                attached_ = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            name_ = arg.substr(0, 2);
            attached_ = arg.substr(2);
        }
        Read read = flag();
        if (read == Read::other) {
            read = valued();
        }
        if (read == Read::other) {
            error_ = "unknown option '" + std::string(arg) + "'";
        }
        return read == Read::taken;
    }

    // What came of an option: taken, refused (error_ tells why), or not one
    // of the kind asked.
    enum class Read { taken, refused, other };
    static Read taken_if(bool done) { return done ? Read::taken : Read::refused; }

    // An option without a value.
    Read flag()
    {
        if (name_ == "-h" || name_ == "--help") {
            options_.help = true;
        } else if (name_ == "-V" || name_ == "--version") {
            options_.version = true;
        } else if (name_ == "-i" || name_ == "--in-place") {
            return taken_if(no_value() && set_mode(Mode::in_place));
        } else if (name_ == "--check") {
            return taken_if(no_value() && set_mode(Mode::check));
        } else if (name_ == "--diff") {
            return taken_if(no_value() && set_mode(Mode::diff));
        } else if (name_ == "--use-tabs") {
            options_.given.use_tabs = true;
        } else if (name_ == "--use-spaces") {
            options_.given.use_tabs = false;
        } else if (name_ == "--through-blank-lines") {
            options_.given.through_blank_lines = true;
        } else {
            return Read::other;
        }
        return taken_if(no_value());
    }

    // An option with a value.
    Read valued()
    {
        const bool known = name_ == "--indent" || name_ == "--tab-width" ||
                           name_ == "--stdin-filename" || name_ == "--lines" || name_ == "-j" ||
                           name_ == "--jobs" || name_ == "--rules" || name_ == "--dialect" ||
                           name_ == "--exclude";
        std::string_view text;
        if (!known) {
            return Read::other;
        }
        if (!value(text)) {
            return Read::refused;
        }
        if (name_ == "--indent" || name_ == "--tab-width") {
            // Wider indents would turn a few bytes into lines of gigabytes.
            int32_t n = 0;
            if (!parse_number<int32_t>(text, 1, reindent::max_indent_columns, n)) {
                return bad_value(text, "a whole number from 1 to " +
                                           std::to_string(reindent::max_indent_columns));
            }
            (name_ == "--indent" ? options_.given.indent : options_.given.tab_width) = n;
        } else if (name_ == "--rules") {
            if (text == "sql") {
                options_.given.rules = reindent::RuleSet::sql;
            } else if (text == "host") {
                options_.given.rules = reindent::RuleSet::host;
            } else {
                return bad_value(text, "sql or host");
            }
        } else if (name_ == "--dialect") {
            const std::optional<int32_t> dialect = reindent::dialect_named(text);
            if (!dialect) {
                return bad_value(text, "auto, mysql, db2, postgres, oracle or tsql");
            }
            options_.given.dialect = *dialect;
        } else if (name_ == "--exclude") {
            if (text.empty()) {
                return bad_value(text, "a glob");
            }
            options_.excludes.emplace_back(text);
        } else if (name_ == "--stdin-filename") {
            if (text.empty()) {
                return bad_value(text, "a path");
            }
            options_.stdin_filename = std::string(text);
        } else if (name_ == "--lines") {
            reindent::LineRange range{};
            if (!parse_range(text, range)) {
                return bad_value(text, "A:B with 1 <= A <= B");
            }
            options_.lines.push_back(range);
        } else {
            unsigned n = 0;
            if (!parse_number<unsigned>(text, 1, 1024, n)) {
                return bad_value(text, "a whole number from 1 to 1024");
            }
            options_.jobs = n;
        }
        return Read::taken;
    }

    bool value(std::string_view &out)
    {
        if (attached_) {
            out = *attached_;
            return true;
        }
        if (i_ + 1 >= argc_) {
            error_ = "option '" + std::string(name_) + "' needs a value";
            return false;
        }
        out = argv_[++i_];
        return true;
    }

    bool no_value()
    {
        if (attached_) {
            error_ = "option '" + std::string(name_) + "' takes no value";
            return false;
        }
        return true;
    }

    Read bad_value(std::string_view text, const std::string &expected)
    {
        error_ = "invalid value '" + std::string(text) + "' for " + std::string(name_) +
                 " (expected " + expected + ")";
        return Read::refused;
    }

    bool set_mode(Mode mode)
    {
        if (options_.mode != Mode::print && options_.mode != mode) {
            error_ =
                "--in-place, --check and --diff exclude each other (" + std::string(name_) + ")";
            return false;
        }
        options_.mode = mode;
        return true;
    }

    // Standard input unless files are named; named at most once, and never
    // to be rewritten.
    bool check_files()
    {
        if (options_.files.empty()) {
            options_.files.emplace_back("-");
        }
        // Standard input is one stream: a second "-" would have nothing left
        // to read, or race the first for its bytes.
        if (std::count(options_.files.begin(), options_.files.end(), "-") > 1) {
            error_ = "standard input ('-') can be named only once";
            return false;
        }
        if (options_.mode == Mode::in_place &&
            std::count(options_.files.begin(), options_.files.end(), "-") > 0) {
            error_ = "--in-place needs files: standard input cannot be rewritten";
            return false;
        }
        return true;
    }

    int argc_;
    const char *const *argv_;
    int i_ = 1;
    Options &options_;
    std::string &error_;
    std::string_view name_;                    // of the option being read
    std::optional<std::string_view> attached_; // its value, given with it
};

} // namespace

bool parse_options(int argc, const char *const *argv, Options &options, std::string &error)
{
    return OptionParser(argc, argv, options, error).parse();
}

std::size_t block_size_from(const char *text)
{
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (*end == '\0' && value >= 1 && value <= (1ull << 30)) {
            return static_cast<std::size_t>(value);
        }
    }
    return reindent::default_block_size;
}

} // namespace sqlindent
