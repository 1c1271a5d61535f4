#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <unordered_map>
#include <vector>

#include "editorconfig.h"
#include "sqlindt1/leading_white.h"
#include "sqlindt1/plugin.h"

#ifndef SQLINDENT_LSP_VERSION
#define SQLINDENT_LSP_VERSION "0"
#endif

namespace sqlindent_lsp {
namespace {

using json::Value;

// The id of a message that has none, or none that can be answered.
const Value null_id;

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

[[noreturn]] void bad_params(const std::string &message)
{
    throw RpcError{invalid_params, message};
}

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

// An optional setting: a whole number from 1 to 2^31 - 1 or a truth value;
// anything else (also null) leaves it unset.
std::optional<int32_t> count_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsInt64()) {
        return std::nullopt;
    }
    const int64_t count = value->GetInt64();
    // Past max_indent_columns a few bytes would make lines of gigabytes: such
    // a setting is not used, as sqlindent refuses it.
    if (count < 1 || count > sqlindent::max_indent_columns) {
        return std::nullopt;
    }
    return static_cast<int32_t>(count);
}

std::optional<bool> truth_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsBool()) {
        return std::nullopt;
    }
    return value->GetBool();
}

// Writes the members of a JSON-RPC message around what `write_rest` writes
// (members whose names sort after "jsonrpc"): the message's keys come in
// sorted order, as they always have.
void write_message(json::Writer &writer, const Value *id,
                   const std::function<void(json::Writer &)> &write_rest)
{
    writer.StartObject();
    if (id != nullptr) {
        writer.Key("id");
        id->Accept(writer);
    }
    writer.Key("jsonrpc");
    writer.String("2.0");
    write_rest(writer);
    writer.EndObject();
}

// The file named by a file: URI ("file:///a%20b.sql" is "/a b.sql"); empty
// for any other URI.
std::string file_path(std::string_view uri)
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
    uri.remove_prefix(slash); // an authority, such as localhost, is dropped
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else if (uri[i] == '?' || uri[i] == '#') {
            break;
        } else {
            path += uri[i];
        }
    }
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

// The characters on which a line may be re-indented as it is typed: every
// printable ASCII character, for each of them can complete a closing word
// ("end", "else", "end if", "when ... then", ...) or break one ("end" into
// "end_date"); and a CR, which some clients send for Enter.
constexpr std::string_view typed_triggers =
    "\r !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

// Whether the library's check says `line` closes a block, so that it is due
// to be re-indented.
bool closes_block(std::string_view line, const sqlindent::Settings &settings)
{
    return line.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) &&
           pell_indent_check(nullptr, settings.indent, settings.tab_width, 0, line.data(),
                             static_cast<int32_t>(line.size())) == 1;
}

// A host window over a document: it answers the library's requests for the
// line above line `line`, or with through_blank_lines for the nearest
// non-empty line above it.
struct DocumentHost {
    HostWindow window; // first member: the library sees its address
    const Document *document;
    intptr_t asked; // the index the library will ask for
    uint64_t line;  // the document line it stands for
    bool through_blank_lines;

    std::string_view previous() const
    {
        for (uint64_t n = line;; --n) {
            const std::string_view text = document->line(n);
            if (!through_blank_lines || !text.empty() || n == 0) {
                return text;
            }
        }
    }
};

intptr_t document_host_proc(HostWindow *window, uint32_t message, uintptr_t, intptr_t lparam)
{
    const auto *host = reinterpret_cast<const DocumentHost *>(window);
    if (lparam != host->asked && message == HOST_MSG_LINE_LENGTH) {
        return 0;
    }
    if (message == HOST_MSG_LINE_LENGTH) {
        return static_cast<intptr_t>(host->previous().size());
    }
    if (message == HOST_MSG_GET_LINE) {
        const auto *request = reinterpret_cast<const LineRequest *>(lparam);
        if (request->line == host->asked && request->buffer != nullptr &&
            request->buffer_size > 0) {
            const std::string_view text = host->previous();
            std::memcpy(request->buffer, text.data(),
                        std::min(text.size(), static_cast<std::size_t>(request->buffer_size)));
        }
    }
    return 0;
}

// Leading white space of `width` columns, as sqlindent rebuilds it.
std::string white_space(int64_t width, const sqlindent::Settings &settings)
{
    const sqlindent::WhiteRun run = sqlindent::white_run(width, settings);
    std::string white(static_cast<std::size_t>(run.tabs), '\t');
    white.append(static_cast<std::size_t>(run.spaces), ' ');
    return white;
}

// A response whose result is an array of TextEdits, each replacing the
// leading white space of one line.  A large document may need an edit for
// nearly every line, and then the response is about twice the document's
// size, so it is never held whole.  The edits are kept small (a line, the
// width replaced, an index into the distinct white space strings) until the
// walk is done; then the response's length is worked out for its
// Content-Length header, and the JSON writer prints the edits one by one,
// inside the response it printed with an empty array, into a buffer that
// goes out whenever it fills.
class EditsResponse {
public:
    explicit EditsResponse(const Value &id)
    {
        json::Buffer out;
        json::Writer writer(out);
        write_message(writer, &id, [](json::Writer &w) {
            w.Key("result");
            w.StartArray();
            w.EndArray();
        });
        const std::string_view envelope(out.GetString(), out.GetSize());
        const std::size_t array = envelope.rfind("[]");
        head_ = envelope.substr(0, array + 1);
        tail_ = envelope.substr(array + 1);
    }

    // Replaces the first `old_white` bytes of line `line` by `white`.  White
    // space is ASCII: bytes and code units agree in every encoding.
    void add(uint64_t line, std::size_t old_white, std::string_view white)
    {
        if (old_white > std::numeric_limits<uint32_t>::max()) {
            throw RpcError{request_failed, "line " + std::to_string(line) +
                                               " starts with more than 4 GiB of white space"};
        }
        // Neighbouring lines often share their white space: the last one
        // is tried first.
        if (whites_.empty() || *whites_[last_white_] != white) {
            auto known = white_ids_.find(white);
            if (known == white_ids_.end()) {
                known =
                    white_ids_.emplace(std::string(white), static_cast<uint32_t>(whites_.size()))
                        .first;
                whites_.push_back(&known->first);
            }
            last_white_ = known->second;
        }
        edits_.push_back({line, static_cast<uint32_t>(old_white), last_white_});
        length_ += printed_length(edits_.back()) + (edits_.size() > 1 ? 1 : 0); // and a comma
    }

    // Sends the response through `output` in pieces of about `piece` bytes.
    void send(const Server::Output &output, std::size_t piece)
    {
        const std::size_t length = head_.size() + length_ + tail_.size();
        json::Buffer out(nullptr, piece + 256);
        put(out, "Content-Length: " + std::to_string(length) + "\r\n\r\n");
        const std::size_t header = out.GetSize();
        put(out, head_);
        std::size_t sent = 0;
        json::Writer writer(out);
        for (std::size_t i = 0; i < edits_.size(); ++i) {
            if (i > 0) {
                out.Put(',');
            }
            writer.Reset(out);
            write(writer, edits_[i]);
            if (out.GetSize() >= piece) {
                output(std::string_view(out.GetString(), out.GetSize()));
                sent += out.GetSize();
                out.Clear();
            }
        }
        put(out, tail_);
        output(std::string_view(out.GetString(), out.GetSize()));
        sent += out.GetSize();
        if (sent != header + length) {
            // The client would take the stream for broken from here on.
            std::fprintf(stderr, "sqlindent-lsp: a response of %zu bytes went out as %zu\n",
                         header + length, sent);
        }
    }

private:
    struct Edit {
        uint64_t line;
        uint32_t old_white;
        uint32_t white; // index in whites_
    };

    static void put(json::Buffer &out, std::string_view bytes)
    {
        std::memcpy(out.Push(bytes.size()), bytes.data(), bytes.size());
    }

    // Writes the TextEdit object of `edit`.
    void write(json::Writer &writer, const Edit &edit) const
    {
        const std::string &white = *whites_[edit.white];
        const auto position = [&writer, &edit](uint32_t character) {
            writer.StartObject();
            writer.Key("character");
            writer.Uint(character);
            writer.Key("line");
            writer.Uint64(edit.line);
            writer.EndObject();
        };
        writer.StartObject();
        writer.Key("newText");
        writer.String(white.data(), static_cast<rapidjson::SizeType>(white.size()));
        writer.Key("range");
        writer.StartObject();
        writer.Key("end");
        position(edit.old_white);
        writer.Key("start");
        position(0);
        writer.EndObject();
        writer.EndObject();
    }

    // How many bytes are printed for `edit`.  A number's length is its count
    // of digits, so one edit stands for all edits with the same white space,
    // the same width replaced and a line number of as many digits: only the
    // first of them is printed here, and its length kept.
    std::size_t printed_length(const Edit &edit)
    {
        unsigned digits = 1;
        for (uint64_t rest = edit.line; rest >= 10; rest /= 10) {
            ++digits;
        }
        const LengthKey key{edit.white, edit.old_white, digits};
        if (last_length_ && last_length_->first == key) {
            return last_length_->second;
        }
        auto known = lengths_.find(key);
        if (known == lengths_.end()) {
            json::Buffer printed;
            json::Writer writer(printed);
            write(writer, edit);
            known = lengths_.emplace(key, printed.GetSize()).first;
        }
        last_length_ = &*known;
        return known->second;
    }

    struct LengthKey {
        uint32_t white;
        uint32_t old_white;
        unsigned digits;
        bool operator==(const LengthKey &) const = default;
    };
    struct LengthHash {
        std::size_t operator()(const LengthKey &key) const
        {
            return std::hash<uint64_t>()((uint64_t{key.white} << 32 | key.old_white) * 31 +
                                         key.digits);
        }
    };

    std::string head_;
    std::string tail_;
    std::vector<Edit> edits_;
    std::map<std::string, uint32_t, std::less<>> white_ids_;
    std::vector<const std::string *> whites_;
    uint32_t last_white_ = 0;
    std::unordered_map<LengthKey, std::size_t, LengthHash> lengths_;
    const std::pair<const LengthKey, std::size_t> *last_length_ = nullptr;
    std::size_t length_ = 0; // of the edits and the commas between them
};

void log(const std::string &message)
{
    std::fprintf(stderr, "sqlindent-lsp: %s\n", message.c_str());
}

} // namespace

Server::Server(Output output, std::size_t max_message, std::size_t output_piece, Pull pull)
    : output_(std::move(output)),
      output_piece_(std::max<std::size_t>(output_piece, 1)),
      reader_(
          max_message, [this](Body &body) { handle(body); },
          [this](FrameReader::Fault fault, const std::string &detail) {
              if (stopped_) {
                  return;
              }
              reply_error(null_id,
                          fault == FrameReader::Fault::too_large ? invalid_request : parse_error,
                          detail);
          },
          std::move(pull))
{
}

void Server::feed(std::string_view bytes)
{
    if (!stopped_) {
        reader_.feed(bytes);
    }
}

void Server::end_of_input()
{
    if (reader_.unfinished()) {
        log("the input ended inside a message");
    }
    if (!shut_down_) {
        log("the input ended without shutdown and exit");
    }
    stopped_ = true;
    reader_.stop();
}

const Document *Server::document(const std::string &uri) const
{
    const auto it = documents_.find(uri);
    return it == documents_.end() ? nullptr : &it->second.text;
}

void Server::send(const std::function<void(json::Writer &)> &write)
{
    json::Buffer out;
    json::Writer writer(out);
    write(writer);
    output_(frame(std::string_view(out.GetString(), out.GetSize())));
}

void Server::reply(const Value &id, const std::function<void(json::Writer &)> &write_result)
{
    send([&](json::Writer &writer) {
        write_message(writer, &id, [&](json::Writer &w) {
            w.Key("result");
            write_result(w);
        });
    });
}

void Server::reply_error(const Value &id, int code, const std::string &message)
{
    log("error " + std::to_string(code) + " for request " + json::print(id) + ": " + message);
    send([&](json::Writer &writer) {
        writer.StartObject();
        writer.Key("error");
        writer.StartObject();
        writer.Key("code");
        writer.Int(code);
        writer.Key("message");
        // Invalid UTF-8 (a file name, say) is replaced, not sent.
        json::write_string(writer, message);
        writer.EndObject();
        writer.Key("id");
        id.Accept(writer);
        writer.Key("jsonrpc");
        writer.String("2.0");
        writer.EndObject();
    });
}

void Server::log_message(int type, const std::string &message)
{
    log(message);
    if (initialized_) {
        send([&](json::Writer &writer) {
            write_message(writer, nullptr, [&](json::Writer &w) {
                w.Key("method");
                w.String("window/logMessage");
                w.Key("params");
                w.StartObject();
                w.Key("message");
                json::write_string(w, "sqlindent-lsp: " + message);
                w.Key("type");
                w.Int(type);
                w.EndObject();
            });
        });
    }
}

void Server::handle(Body &body)
{
    if (stopped_) {
        return;
    }
    // The body is parsed in place: a document's text is held in it once,
    // until the server has made its own copy.
    std::string text = body.take();
    if (body.cut_short()) {
        return; // the end of the input is reported as such
    }
    json::Document message;
    if (!json::parse_in_place(text, message)) {
        reply_error(null_id, parse_error, "the message is not valid JSON");
        return;
    }
    dispatch(message);
}

void Server::dispatch(const Value &message)
{
    const Value *id_value = json::find(message, "id");
    const bool has_id = id_value != nullptr;
    const Value &id =
        has_id && (id_value->IsString() || json::is_integer(*id_value)) ? *id_value : null_id;
    const Value *method_value = json::find(message, "method");
    const Value *version = json::find(message, "jsonrpc");

    if (!message.IsObject() || version == nullptr || !version->IsString() ||
        json::text(*version) != "2.0" || (has_id && id.IsNull()) ||
        (method_value != nullptr && !method_value->IsString())) {
        reply_error(id, invalid_request, "not a JSON-RPC 2.0 request or notification");
        return;
    }
    if (method_value == nullptr) {
        // A response to one of the server's own requests.
        const Value *result = json::find(message, "result");
        if (has_id && result != nullptr) {
            if (result->IsArray() && !result->Empty() && (*result)[0].IsObject()) {
                take_settings((*result)[0]);
            }
        } else if (!has_id || json::find(message, "error") == nullptr) {
            reply_error(id, invalid_request, "neither a request nor a response");
        }
        return;
    }
    const std::string method(json::text(*method_value));
    // Absent and null params are both no params.
    static const Value no_params(rapidjson::kObjectType);
    const Value *given = json::find(message, "params");
    const Value &params = given != nullptr && !given->IsNull() ? *given : no_params;
    if (!params.IsObject() && !params.IsArray()) {
        if (has_id) {
            reply_error(id, invalid_request, "params must be an object or an array");
        }
        return;
    }
    if (!has_id) {
        try {
            notification(method, params);
        } catch (const RpcError &error) {
            log("notification " + method + " ignored: " + error.message);
        }
        return;
    }
    try {
        request(id, method, params);
    } catch (const RpcError &error) {
        reply_error(id, error.code, error.message);
    } catch (const std::bad_alloc &) {
        reply_error(id, request_failed, "out of memory");
    }
}

void Server::request(const Value &id, const std::string &method, const Value &params)
{
    if (method == "initialize") {
        if (initialized_) {
            throw RpcError{invalid_request, "initialize was already called"};
        }
        initialize(id, params);
        return;
    }
    if (!initialized_) {
        throw RpcError{server_not_initialized, "the server is not initialized"};
    }
    if (shut_down_) {
        throw RpcError{invalid_request, "the server is shut down"};
    }
    if (method == "shutdown") {
        shut_down_ = true;
        reply(id, [](json::Writer &writer) { writer.Null(); });
        return;
    }
    if (method == "textDocument/formatting" || method == "textDocument/rangeFormatting") {
        format(id, params, method == "textDocument/rangeFormatting");
        return;
    }
    if (method == "textDocument/onTypeFormatting") {
        format_on_type(id, params);
        return;
    }
    throw RpcError{method_not_found, "no method " + method};
}

void Server::notification(const std::string &method, const Value &params)
{
    if (method == "exit") {
        stopped_ = true;
        reader_.stop();
        return;
    }
    if (!initialized_ || shut_down_) {
        return;
    }
    if (method == "initialized") {
        if (pull_configuration_) {
            ask_configuration();
        }
    } else if (method == "textDocument/didOpen") {
        did_open(params);
    } else if (method == "textDocument/didChange") {
        did_change(params);
    } else if (method == "textDocument/didClose") {
        const auto it = documents_.find(string_member(member(params, "textDocument"), "uri"));
        if (it != documents_.end()) {
            documents_.erase(it);
        }
    } else if (method == "textDocument/didSave") {
        const auto it = documents_.find(string_member(member(params, "textDocument"), "uri"));
        if (it != documents_.end()) {
            it->second.style.reset(); // .editorconfig is read again
        }
    } else if (method == "workspace/didChangeConfiguration") {
        const Value *settings = json::find(params, "settings");
        const Value *ours = settings != nullptr ? json::find(*settings, "sqlindent") : nullptr;
        if (ours != nullptr) {
            take_settings(*ours);
        } else if (pull_configuration_) {
            ask_configuration();
        }
    }
    // Any other notification, $/cancelRequest and $/setTrace among them,
    // needs nothing from this server.
}

void Server::initialize(const Value &id, const Value &params)
{
    if (!params.IsObject()) {
        bad_params("initialize takes an object");
    }
    const Value *capabilities = json::find(params, "capabilities");
    const Value *general = capabilities != nullptr ? json::find(*capabilities, "general") : nullptr;
    const Value *offered = general != nullptr ? json::find(*general, "positionEncodings") : nullptr;
    const auto offers = [offered](std::string_view name) {
        if (offered == nullptr || !offered->IsArray()) {
            return false;
        }
        for (auto it = offered->Begin(); it != offered->End(); ++it) {
            if (it->IsString() && json::text(*it) == name) {
                return true;
            }
        }
        return false;
    };
    // UTF-8 is the text's own, so it is taken when offered; UTF-16 is what
    // every client understands.
    encoding_ = Encoding::utf16;
    for (Encoding preferred : {Encoding::utf32, Encoding::utf8}) {
        if (offers(encoding_name(preferred))) {
            encoding_ = preferred;
        }
    }
    const Value *workspace =
        capabilities != nullptr ? json::find(*capabilities, "workspace") : nullptr;
    const Value *configuration =
        workspace != nullptr ? json::find(*workspace, "configuration") : nullptr;
    if (configuration != nullptr && !configuration->IsBool()) {
        bad_params("'configuration' must be a boolean");
    }
    pull_configuration_ = configuration != nullptr && configuration->GetBool();
    const Value *options = json::find(params, "initializationOptions");
    if (options != nullptr && options->IsObject()) {
        const Value *ours = json::find(*options, "sqlindent");
        take_settings(ours != nullptr ? *ours : *options);
    }
    initialized_ = true;

    reply(id, [this](json::Writer &w) {
        w.StartObject();
        w.Key("capabilities");
        w.StartObject();
        w.Key("documentFormattingProvider");
        w.Bool(true);
        w.Key("documentOnTypeFormattingProvider");
        w.StartObject();
        w.Key("firstTriggerCharacter");
        w.String("\n");
        w.Key("moreTriggerCharacter");
        w.StartArray();
        for (const char c : typed_triggers) {
            w.String(&c, 1);
        }
        w.EndArray();
        w.EndObject();
        w.Key("documentRangeFormattingProvider");
        w.Bool(true);
        w.Key("positionEncoding");
        w.String(encoding_name(encoding_));
        w.Key("textDocumentSync");
        w.StartObject();
        w.Key("change");
        w.Int(2);
        w.Key("openClose");
        w.Bool(true);
        w.Key("save");
        w.StartObject();
        w.Key("includeText");
        w.Bool(false);
        w.EndObject();
        w.EndObject();
        w.EndObject();
        w.Key("serverInfo");
        w.StartObject();
        w.Key("name");
        w.String("sqlindent-lsp");
        w.Key("version");
        w.String(SQLINDENT_LSP_VERSION);
        w.EndObject();
        w.EndObject();
    });
}

void Server::take_settings(const Value &settings)
{
    if (!settings.IsObject()) {
        return;
    }
    settings_.indent = count_setting(settings, "indent");
    settings_.tab_width = count_setting(settings, "tabWidth");
    settings_.use_tabs = truth_setting(settings, "useTabs");
    settings_.through_blank_lines = truth_setting(settings, "throughBlankLines");
    for (auto &[uri, doc] : documents_) {
        doc.style.reset();
    }
}

void Server::ask_configuration()
{
    const std::string id = "sqlindent-lsp-" + std::to_string(next_request_++);
    send([&](json::Writer &writer) {
        writer.StartObject();
        writer.Key("id");
        writer.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
        writer.Key("jsonrpc");
        writer.String("2.0");
        writer.Key("method");
        writer.String("workspace/configuration");
        writer.Key("params");
        writer.StartObject();
        writer.Key("items");
        writer.StartArray();
        writer.StartObject();
        writer.Key("section");
        writer.String("sqlindent");
        writer.EndObject();
        writer.EndArray();
        writer.EndObject();
        writer.EndObject();
    });
}

void Server::did_open(const Value &params)
{
    const Value &item = member(params, "textDocument");
    const std::string_view uri = string_member(item, "uri");
    const std::string_view text = string_member(item, "text");
    Open &doc = documents_.try_emplace(std::string(uri)).first->second;
    doc.text.assign(text);
    doc.path = file_path(uri);
    doc.in_sync = true;
    doc.style.reset();
}

void Server::did_change(const Value &params)
{
    const std::string uri(string_member(member(params, "textDocument"), "uri"));
    const Value &changes = member(params, "contentChanges");
    if (!changes.IsArray()) {
        bad_params("'contentChanges' must be an array");
    }
    const auto it = documents_.find(uri);
    if (it == documents_.end()) {
        log_message(2, "a change to " + uri + ", which is not open, is ignored");
        return;
    }
    Open &doc = it->second;
    for (auto change = changes.Begin(); change != changes.End(); ++change) {
        bool applied = false;
        try {
            const std::string_view text = string_member(*change, "text");
            if (json::find(*change, "range") == nullptr) {
                doc.text.assign(text);
                doc.in_sync = true;
                continue;
            }
            if (!doc.in_sync) {
                continue;
            }
            const Value &range = member(*change, "range");
            const Point from = point(doc, member(range, "start"), false);
            const Point to = point(doc, member(range, "end"), false);
            applied = doc.text.replace(from, to, text);
        } catch (const RpcError &) {
        }
        if (!applied && doc.in_sync) {
            doc.in_sync = false;
            log_message(1, "a change to " + uri +
                               " does not apply to the text; it is not formatted until it is "
                               "opened again or replaced whole");
        }
    }
}

Server::Open &Server::open_document(const Value &params)
{
    const std::string uri(string_member(member(params, "textDocument"), "uri"));
    const auto it = documents_.find(uri);
    if (it == documents_.end()) {
        throw RpcError{request_failed, uri + " is not open"};
    }
    if (!it->second.in_sync) {
        throw RpcError{request_failed, uri + " is out of step with the editor after a change "
                                             "that did not apply; reopen it"};
    }
    return it->second;
}

Point Server::point(const Open &doc, const Value &position, bool clamp_line) const
{
    uint64_t line = unsigned_member(position, "line");
    const uint64_t character = unsigned_member(position, "character");
    if (line >= doc.text.line_count()) {
        if (!clamp_line) {
            bad_params("line " + std::to_string(line) + " is past the end of the document (" +
                       std::to_string(doc.text.line_count()) + " lines)");
        }
        line = doc.text.line_count() - 1;
        return {line, doc.text.line(line).size()};
    }
    // A character past the line's end means its end.
    return {line, byte_offset(doc.text.line(line), character, encoding_)};
}

sqlindent::Settings Server::settings_for(Open &doc, const Value &params, bool refresh)
{
    // The server's own settings win: the user set them for this tool.  Then
    // the file's .editorconfig, the project's choice, read as sqlindent reads
    // it.  Then the editor's FormattingOptions (tabSize the step, and with
    // tabs also the tab width; insertSpaces), which editors often guess or
    // take from settings of their own for every file.  Then the defaults.
    // Each setting is taken from the first of these that gives it.
    const sqlindent::GivenIndentation given{settings_.indent, settings_.tab_width,
                                            settings_.use_tabs};
    const bool through_blank_lines = settings_.through_blank_lines.value_or(false);
    sqlindent::Indentation requested;
    const Value *formatting = json::find(params, "options");
    if (formatting != nullptr && formatting->IsObject()) {
        const std::optional<int32_t> tab_size = count_setting(*formatting, "tabSize");
        const std::optional<bool> spaces = truth_setting(*formatting, "insertSpaces");
        requested.indent = tab_size.value_or(requested.indent);
        requested.use_tabs = spaces ? !*spaces : requested.use_tabs;
        if (spaces == false) {
            requested.tab_width = tab_size.value_or(requested.tab_width);
        }
    }
    std::string key;
    for (const auto &value : {given.indent, given.tab_width}) {
        key += value ? std::to_string(*value) + ',' : "-,";
    }
    key += given.use_tabs ? (*given.use_tabs ? "t" : "s") : "-";
    key += through_blank_lines ? "b" : "-";
    key += std::to_string(requested.indent) + ',' + std::to_string(requested.tab_width) +
           (requested.use_tabs ? "t" : "s");
    if (refresh || !doc.style || doc.style->first != key) {
        sqlindent::Indentation found;
        std::string error;
        if (!sqlindent::resolve_indentation(doc.path, given, requested, found, error)) {
            log_message(2, error + "; its settings are not used");
            sqlindent::resolve_indentation("", given, requested, found, error);
        }
        sqlindent::Settings settings;
        settings.indent = found.indent;
        settings.tab_width = found.tab_width;
        settings.use_tabs = found.use_tabs;
        settings.through_blank_lines = through_blank_lines;
        doc.style.emplace(key, settings);
    }
    return doc.style->second;
}

void Server::format(const Value &id, const Value &params, bool range)
{
    Open &doc = open_document(params);
    sqlindent::Settings settings = settings_for(doc, params, true);
    uint64_t first = 0;
    uint64_t last = doc.text.line_count() - 1;
    if (range) {
        const Value &span = member(params, "range");
        const Point from = point(doc, member(span, "start"), false);
        const Point to = point(doc, member(span, "end"), true);
        if (to.line < from.line || (to.line == from.line && to.byte < from.byte)) {
            bad_params("the range ends before it starts");
        }
        first = from.line;
        last = to.line;
        // A range that ends at the start of a line stops at the line before.
        if (last > first && to.byte == 0) {
            --last;
        }
    }
    // The walk starts at the line the library will judge the first selected
    // line by; the lines above it cannot change the result.
    uint64_t start = first;
    if (start > 0) {
        --start;
        while (settings.through_blank_lines && start > 0 && doc.text.line(start).empty()) {
            --start;
        }
    }
    if (range || start > 0) {
        settings.lines = {{first - start + 1, last - start + 1}};
    }

    Document::Cursor cursor = doc.text.cursor_at(start);
    const sqlindent::Reader reader = [&doc, &cursor](char *buffer, std::size_t capacity) {
        return static_cast<std::ptrdiff_t>(doc.text.read(cursor, buffer, capacity));
    };
    EditsResponse edits(id);
    const sqlindent::Outcome outcome =
        sqlindent::reindent_lines(settings, reader, [&](const sqlindent::Line &line) {
            if (line.changed) {
                const std::size_t rest =
                    line.original.size() - sqlindt1::leading_white(settings.tab_width,
                                                                   line.original.data(),
                                                                   line.original.size())
                                               .first;
                edits.add(start + line.number - 1, line.original.size() - rest,
                          line.result.substr(0, line.result.size() - rest));
            }
            // The selected lines are done: the rest need not be read.
            errno = 0;
            return start + line.number - 1 < last;
        });
    if (outcome.status != sqlindent::Status::ok &&
        !(outcome.status == sqlindent::Status::write_failed && outcome.error == 0)) {
        throw RpcError{request_failed, sqlindent::describe(outcome, settings)};
    }
    edits.send(output_, output_piece_);
}

void Server::format_on_type(const Value &id, const Value &params)
{
    EditsResponse edits(id);
    Open &doc = open_document(params);
    const std::string_view typed = string_member(params, "ch");
    const Point at = point(doc, member(params, "position"), false);
    sqlindent::Settings settings = settings_for(doc, params, false);
    const std::string_view line = doc.text.line(at.line);
    if (line.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        edits.send(output_, output_piece_);
        return;
    }
    const auto length = static_cast<int32_t>(line.size());
    // On a line end (LF, or CR from clients that send the key's own
    // character) the new line takes its place.  On any other character the
    // line is re-indented when it closes a block now, or closed one before
    // the character was typed: typing "END" moves the line out, and going on
    // to "END_DATE" moves it back.
    if (typed != "\n" && typed != "\r") {
        const bool typed_before_cursor = !typed.empty() && at.byte >= typed.size() &&
                                         line.substr(at.byte - typed.size(), typed.size()) == typed;
        std::string before;
        if (typed_before_cursor) {
            before.assign(line.substr(0, at.byte - typed.size()));
            before.append(line.substr(at.byte));
        }
        if (!closes_block(line, settings) &&
            !(typed_before_cursor && closes_block(before, settings))) {
            edits.send(output_, output_piece_);
            return;
        }
    }
    const auto index = static_cast<int32_t>(
        std::min<uint64_t>(at.line, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
    DocumentHost host{{&document_host_proc},
                      &doc.text,
                      static_cast<intptr_t>(index) - 1,
                      at.line > 0 ? at.line - 1 : 0,
                      settings.through_blank_lines};
    const int32_t change = pell_indent_curr(&host.window, settings.indent, settings.tab_width,
                                            index, line.data(), length);
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(settings.tab_width, line.data(), line.size());
    const std::string rebuilt = white_space(std::max<int64_t>(0, white.width + change), settings);
    if (change != 0 && line.substr(0, white.first) != rebuilt) {
        edits.add(at.line, white.first, rebuilt);
    }
    edits.send(output_, output_piece_);
}

} // namespace sqlindent_lsp
