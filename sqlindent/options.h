// The command line of sqlindent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <reindent/pieces.h>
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
    unsigned jobs = 0; // 0: one per core
    // The bytes a file is read in at a time: the size of its pieces.
    std::size_t block_size = reindent::default_block_size;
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

// The block size that `text` (the value of SQLINDENT_BLOCK_SIZE, or null)
// asks for: a number of bytes from 1 to 2^30, so that tests can cut small
// files into many pieces.  Anything else leaves the default.
std::size_t block_size_from(const char *text);

} // namespace sqlindent
