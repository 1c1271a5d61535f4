// The command line of sqlindent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <reindent/settings.h>

namespace sqlindent {

enum class Mode {
    print,    // the re-indented text to standard output
    in_place, // rewrite each file
    check,    // list the files that would change
    diff,     // a unified diff of what would change
};

struct Options {
    Mode mode = Mode::print;
    // Unset: taken from .editorconfig, else the default.
    reindent::GivenIndentation given;
    std::vector<reindent::LineRange> lines;
    unsigned jobs = 0;              // 0: one per core
    std::vector<std::string> files; // "-" is standard input, at most once
    // Globs of what a folder's walk leaves out (folders.h).
    std::vector<std::string> excludes;
    // The path standard input stands for: its .editorconfig settings and its
    // name in messages and diff headers.
    std::optional<std::string> stdin_filename;
    bool help = false;
    bool version = false;
};

// Parses argv[1..argc).  On a usage error returns false and sets `error` to
// a one-line description.
bool parse_options(int argc, const char *const *argv, Options &options, std::string &error);

} // namespace sqlindent
