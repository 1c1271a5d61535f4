// The text of --help (from usage.txt) and the version.
#pragma once

namespace sqlindent {

extern const char *const usage_text;
extern const char *const version_text;

} // namespace sqlindent
