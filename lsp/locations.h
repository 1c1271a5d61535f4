// Where a message points: file: URIs as the paths of files, and LSP
// positions ({line, character}) as points of the server's copy of a
// document, counted in the position encoding agreed at initialization.
#pragma once

#include <string>
#include <string_view>

#include "document.h"
#include "json.h"

namespace sqlindent_lsp {

// How a file: URI names a file: POSIX drops the authority (localhost, or a
// host name) and keeps the path; Windows maps a drive letter
// ("file:///c%3A/x.sql", VS Code's form, or "file:///C:/x.sql") to "c:\x.sql"
// and an authority other than localhost to a UNC path
// ("file://server/share/x.sql" is "\\server\share\x.sql").
enum class PathStyle { posix, windows };
#ifdef _WIN32
constexpr PathStyle native_path_style = PathStyle::windows;
#else
constexpr PathStyle native_path_style = PathStyle::posix;
#endif

// The file named by a file: URI ("file:///a%20b.sql" is "/a b.sql"); empty
// for any other URI.
std::string file_path(std::string_view uri, PathStyle style = native_path_style);

// The protocol's name for a position encoding.
const char *encoding_name(Encoding encoding);

// The point of the document at an LSP position ({line, character}, counted
// in `encoding`).  A character past the line's end means its end.  A line
// past the last is refused with invalid_params, or with `clamp_line` is
// the end of the document.
Point point(const Document &document, const json::Value &position, Encoding encoding,
            bool clamp_line);

} // namespace sqlindent_lsp
