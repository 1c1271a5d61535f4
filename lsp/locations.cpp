/*
 * Turns what a message says about a place into the server's own terms: file: URIs become paths in
 * POSIX or Windows form, and line and character pairs become byte points in a document. file_path
 * answers with an empty string for what it cannot read as a file: URI, while point either refuses
 * a line past the end through bad_params or clamps it. Nothing is kept between calls.
 */
#include "locations.h"

#include <algorithm>
#include <cstdint>

#include "rpc.h"

namespace sqlindent_lsp {

using json::Value;

std::string file_path(std::string_view uri, PathStyle style)
{
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) {
        return {};
    }
    uri.remove_prefix(scheme.size());
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    const std::string_view authority = uri.substr(0, slash);
    uri.remove_prefix(slash); // on POSIX an authority, such as localhost, is dropped
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A percent sign without two hex digits after it stays as it is: "/50%.sql" keeps its
        // sign. Decoding is tried before the test for '?' and '#', so "%23" puts a '#' into the
        // name while a bare one ends the path.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else if (uri[i] == '?' || uri[i] == '#') {
            break;
        } else {
            path += uri[i];
        }
    }
    if (style == PathStyle::posix) {
        return path;
    }
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!authority.empty() && authority != "localhost") {
        // The path still has its leading slash: "server" and "/share/x.sql" join to
        // "//server/share/x.sql", whose slashes are turned below.
        path = "//" + std::string(authority) + path;
    } else if (path.size() >= 3 && path[0] == '/' && is_letter(path[1]) && path[2] == ':' &&
               (path.size() == 3 || path[3] == '/')) {
        path.erase(0, 1); // "/c:/x.sql": the drive comes first
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

const char *encoding_name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8: return "utf-8";
    case Encoding::utf32: return "utf-32";
    case Encoding::utf16: break;
    }
    return "utf-16";
}

Point point(const Document &document, const Value &position, Encoding encoding, bool clamp_line)
{
    uint64_t line = unsigned_member(position, "line");
    const uint64_t character = unsigned_member(position, "character");
    if (line >= document.line_count()) {
        if (!clamp_line) {
            bad_params("line " + std::to_string(line) + " is past the end of the document (" +
                       std::to_string(document.line_count()) + " lines)");
        }
        // Relies on a document having at least one line, as the subtraction is unsigned.
        line = document.line_count() - 1;
        return {line, document.line(line).size()};
    }
    // A character past the line's end means its end.
    return {line, byte_offset(document.line(line), character, encoding)};
}

} // namespace sqlindent_lsp
