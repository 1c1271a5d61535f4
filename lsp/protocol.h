// The protocol's pieces that every part of the server shares: its error
// codes and the error a request is answered with, readers of the fields of
// a message, the one writer of JSON-RPC messages, file: URIs as paths, and
// positions as points of a document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <reindent/settings.h>

#include "document.h"
#include "json.h"

namespace sqlindent_lsp {

// Takes the next bytes the server sends.
using Output = std::function<void(std::string_view bytes)>;

// The JSON-RPC and LSP error codes.
enum ErrorCode : int {
    parse_error = -32700,
    invalid_request = -32600,
    method_not_found = -32601,
    invalid_params = -32602,
    server_not_initialized = -32002,
    request_failed = -32803,
};

// A request that is answered with an error.
struct RpcError {
    int code;
    std::string message;
};

// Throws the error of a request whose parameters are wrong.
[[noreturn]] void bad_params(const std::string &message);

// The member `key` of `object`, of the type named; a request whose object
// lacks it, or holds another type, is answered with invalid_params.
const json::Value &member(const json::Value &object, const char *key);
std::string_view string_member(const json::Value &object, const char *key);
uint64_t unsigned_member(const json::Value &object, const char *key);

// An optional setting: a whole number from 1 to max_indent_columns or a
// truth value; anything else (also null) leaves it unset.
std::optional<int32_t> count_setting(const json::Value &object, const char *key);
std::optional<bool> truth_setting(const json::Value &object, const char *key);

// The server's own settings, as the client gives them (indent, tabWidth,
// useTabs, throughBlankLines, rules ("sql" or "host"), dialect); none
// when `settings` is no object.
reindent::GivenIndentation server_settings(const json::Value &settings);

// What a formatting request's FormattingOptions (its "options") ask for:
// tabSize is the step, and with tabs also the tab width; insertSpaces.
// Options of the wrong type (not an object; a tabSize that is no
// non-negative integer, an insertSpaces that is no boolean) are refused
// with invalid_params; a tabSize of 0 or above max_indent_columns is left
// out.
reindent::GivenIndentation requested_settings(const json::Value &params);

// Writes one member of a message: its value, after its key.
using WriteValue = std::function<void(json::Writer &writer)>;

// A JSON-RPC 2.0 message: a request (id and method), a notification (method
// alone) or a response (id and a result or an error).  Members left empty
// are not written.
struct Envelope {
    static Envelope request(const json::Value &id, std::string_view method, WriteValue params);
    static Envelope notification(std::string_view method, WriteValue params);
    static Envelope response(const json::Value &id, WriteValue result);
    static Envelope error_response(const json::Value &id, int code, const std::string &message);

    const json::Value *id = nullptr;
    std::string_view method;
    WriteValue params;
    WriteValue result;
    WriteValue error;
};

// Writes `message` as a JSON object with its members in sorted order, as
// they always have been.
void write_envelope(json::Writer &writer, const Envelope &message);

// A message's body, framed for writing.
std::string framed_message(const Envelope &message);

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
