// sqlindent-lsp: a language server that re-indents SQL procedure code with
// the sqlindt1 library, over standard input and output.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include <reindent/platform.h>

#include "server.h"
#include "usage.h"

namespace {

namespace platform = reindent::platform;

// A size given as a count of bytes, or of KiB, MiB or GiB with K, M or G
// after it ("80M"); at least one byte.  False for anything else.
bool parse_size(std::string_view text, std::size_t &size)
{
    std::size_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k': unit = std::size_t{1} << 10; break;
        case 'M':
        case 'm': unit = std::size_t{1} << 20; break;
        case 'G':
        case 'g': unit = std::size_t{1} << 30; break;
        default: break;
        }
    }
    if (unit > 1) {
        text.remove_suffix(1);
    }
    std::size_t count = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || status != std::errc() || end != text.data() + text.size() || count == 0 ||
        count > std::numeric_limits<std::size_t>::max() / unit) {
        return false;
    }
    size = count * unit;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The bytes of the protocol, and of --help, pass untouched (no CR put
    // before LF on Windows).
    platform::use_binary_standard_streams();
    std::size_t max_message = sqlindent_lsp::Transport::default_max_message;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view size_option = "--max-message-size";
        if (arg == size_option || arg.starts_with(std::string(size_option) + "=")) {
            const bool joined = arg.size() > size_option.size();
            if (!joined && i + 1 == argc) {
                std::fprintf(stderr, "sqlindent-lsp: %s needs a size (see --help)\n", argv[i]);
                return 2;
            }
            const std::string_view value =
                joined ? arg.substr(size_option.size() + 1) : std::string_view(argv[++i]);
            if (!parse_size(value, max_message)) {
                std::fprintf(stderr,
                             "sqlindent-lsp: invalid size '%.*s' for --max-message-size (expected "
                             "a count of bytes from 1, or with K, M or G after it)\n",
                             static_cast<int>(value.size()), value.data());
                return 2;
            }
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(sqlindent_lsp::usage_text, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("sqlindent-lsp %s\n", sqlindent_lsp::version_text);
            return 0;
        }
        if (arg == "--stdio") {
            continue; // what many clients pass; standard input and output are the only channel
        }
        std::fprintf(stderr, "sqlindent-lsp: unknown argument '%s' (see --help)\n", argv[i]);
        return 2;
    }
    sqlindent_lsp::Transport transport(sqlindent_lsp::standard_channel(), max_message);
    sqlindent_lsp::Server server(transport);
    return transport.run(server) ? server.status() : 1;
}
