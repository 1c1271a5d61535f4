// The JSON-RPC 2.0 envelope of every message: the error codes and the
// error a request is answered with, readers of the members of a message's
// params, and the one writer of messages as JSON text (their framing is
// the transport's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json.h"

namespace sqlindent_lsp {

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

// The text of `message`, as write_envelope writes it.
std::string message_text(const Envelope &message);

} // namespace sqlindent_lsp
