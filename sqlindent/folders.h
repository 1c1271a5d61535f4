// Folders on the command line: each one walked for the SQL files under it,
// as git would list them (hidden names and what .gitignore files ignore
// left out, and what --exclude names).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace sqlindent {

// Whether `text` matches the glob `pattern` in the gitignore pattern
// language: "*" any run of characters but "/", "?" one character but "/",
// "[...]" one of a class ("[!...]" or "[^...]" none of it, ranges, POSIX
// classes such as "[:digit:]"), "\x" the character x, and "**" as a whole
// name (leading "**/", trailing "/**", "/**/" between) any run of folders.
// `fold_case`: ASCII letters in either case match each other.
bool glob_match(std::string_view pattern, std::string_view text, bool fold_case);

// Puts, in place of each folder among `options.files`, the files under it
// that are walked for, in the order of their names.  A folder that cannot
// be read, or a .gitignore file in it, is named in `messages` and makes
// the answer 2; the other files are still found.  A usage error (--lines
// with a folder) is told in `usage_error`, with the answer 2 and the list
// as it was.  Otherwise 0.
int expand_folders(Options &options, std::string &messages, std::string &usage_error);

} // namespace sqlindent
