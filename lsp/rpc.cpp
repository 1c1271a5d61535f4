/*
 * Checks the params of incoming messages and prints outgoing ones as JSON text. An RpcError thrown
 * by a reader that reaches Server::dispatch becomes an error reply for a request and a log line
 * for a notification. Going out, a factory fills an Envelope and message_text prints it through
 * write_envelope. An Envelope borrows its id and method, so it must be printed while both still
 * exist.
 */
#include "rpc.h"

#include <utility>

namespace sqlindent_lsp {

using json::Value;

void bad_params(const std::string &message)
{
    throw RpcError{invalid_params, message};
}

// Calls can be nested: in string_member(member(params, "textDocument"), "uri") a missing
// textDocument throws before uri is looked up.
const Value &member(const Value &object, const char *key)
{
    if (!object.IsObject()) {
        bad_params(std::string("expected an object holding '") + key + "'");
    }
    const Value *value = json::find(object, key);
    if (value == nullptr) {
        bad_params(std::string("'") + key + "' is missing");
    }
    return *value;
}

std::string_view string_member(const Value &object, const char *key)
{
    const Value &value = member(object, key);
    if (!value.IsString()) {
        bad_params(std::string("'") + key + "' must be a string");
    }
    return json::text(value);
}

uint64_t unsigned_member(const Value &object, const char *key)
{
    const Value &value = member(object, key);
    if (!value.IsUint64()) {
        bad_params(std::string("'") + key + "' must be a non-negative integer");
    }
    return value.GetUint64();
}

void write_envelope(json::Writer &writer, const Envelope &message)
{
    // An empty function leaves out the key too. A null result therefore needs a function that
    // writes null, as the reply to shutdown has.
    const auto write = [&writer](const char *key, const WriteValue &value) {
        if (value) {
            writer.Key(key);
            value(writer);
        }
    };
    writer.StartObject();
    // These calls alone make the sorted order.
    write("error", message.error);
    if (message.id != nullptr) {
        writer.Key("id");
        message.id->Accept(writer);
    }
    writer.Key("jsonrpc");
    writer.String("2.0");
    if (!message.method.empty()) {
        writer.Key("method");
        writer.String(message.method.data(),
                      static_cast<rapidjson::SizeType>(message.method.size()));
    }
    write("params", message.params);
    write("result", message.result);
    writer.EndObject();
}

Envelope Envelope::request(const Value &id, std::string_view method, WriteValue params)
{
    Envelope message;
    message.id = &id;
    message.method = method;
    message.params = std::move(params);
    return message;
}

Envelope Envelope::notification(std::string_view method, WriteValue params)
{
    Envelope message;
    message.method = method;
    message.params = std::move(params);
    return message;
}

Envelope Envelope::response(const Value &id, WriteValue result)
{
    Envelope message;
    message.id = &id;
    message.result = std::move(result);
    return message;
}

Envelope Envelope::error_response(const Value &id, int code, const std::string &text)
{
    Envelope message;
    message.id = &id;
    // Copies code and text, since it runs later, when the message is printed.
    message.error = [code, text](json::Writer &writer) {
        writer.StartObject();
        writer.Key("code");
        writer.Int(code);
        writer.Key("message");
        // Invalid UTF-8 (a file name, say) is replaced, not sent.
        json::write_string(writer, text);
        writer.EndObject();
    };
    return message;
}

std::string message_text(const Envelope &message)
{
    json::Buffer out;
    json::Writer writer(out);
    write_envelope(writer, message);
    // Copies the text out before the buffer is destroyed on return.
    return {out.GetString(), out.GetSize()};
}

} // namespace sqlindent_lsp
