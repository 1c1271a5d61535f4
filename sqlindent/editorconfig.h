// The indentation settings of a file: the command line's, and where it gives
// none, those of the .editorconfig files that apply to the file's path.
#pragma once

#include <mutex>
#include <string>

#include "options.h"
#include "walk.h"

namespace sqlindent {

// Fills `settings` for the file at `path` ("-": standard input, which has no
// path and so only the command line's settings).  `lock` serialises the
// EditorConfig library.  On a broken .editorconfig returns false and sets
// `error`.
bool settings_for(const std::string &path, const Options &options, std::mutex &lock,
                  Settings &settings, std::string &error);

} // namespace sqlindent
