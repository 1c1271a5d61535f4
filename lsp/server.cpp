#include "server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>
#include <cerrno>

#include "editorconfig.h"
#include "sqlindt1/leading_white.h"
#include "sqlindt1/plugin.h"

#ifndef SQLINDENT_LSP_VERSION
#define SQLINDENT_LSP_VERSION "0"
#endif

namespace sqlindent_lsp {
namespace {

using nlohmann::json;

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

[[noreturn]] void bad_params(const std::string &message) { throw RpcError{invalid_params, message}; }

const json &member(const json &object, const char *key)
{
    if (!object.is_object()) {
        bad_params(std::string("expected an object holding '") + key + "'");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        bad_params(std::string("'") + key + "' is missing");
    }
    return *it;
}

const std::string &string_member(const json &object, const char *key)
{
    const json &value = member(object, key);
    if (!value.is_string()) {
        bad_params(std::string("'") + key + "' must be a string");
    }
    return value.get_ref<const std::string &>();
}

uint64_t unsigned_member(const json &object, const char *key)
{
    const json &value = member(object, key);
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        return static_cast<uint64_t>(value.get<int64_t>());
    }
    bad_params(std::string("'") + key + "' must be a non-negative integer");
}

// An optional setting: a whole number from 1 to 2^31 - 1 or a truth value;
// anything else (also null) leaves it unset.
std::optional<int32_t> count_setting(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    // Past max_indent_columns a few bytes would make lines of gigabytes: such
    // a setting is not used, as sqlindent refuses it.
    if (value < 1 || value > sqlindent::max_indent_columns) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<bool> truth_setting(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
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
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 &&
            hex(uri[i + 2]) >= 0) {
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
    case Encoding::utf8:
        return "utf-8";
    case Encoding::utf32:
        return "utf-32";
    case Encoding::utf16:
        break;
    }
    return "utf-16";
}

// The letters that end a line on which the library's re-indent check can
// fire: "end", "else", "end if", "end case", "end loop", "end for" and
// "when ... then", in either case.
constexpr std::string_view closing_letters = "defnprDEFNPR";

// A host window over a document: it answers the library's requests for the
// line above line `line`, or with through_blank_lines for the nearest
// non-empty line above it.
struct DocumentHost {
    HostWindow window; // first member: the library sees its address
    const Document *document;
    intptr_t asked;  // the index the library will ask for
    uint64_t line;   // the document line it stands for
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
    const int64_t tabs = settings.use_tabs ? width / settings.tab_width : 0;
    std::string white(static_cast<std::size_t>(tabs), '\t');
    white.append(static_cast<std::size_t>(width - tabs * settings.tab_width), ' ');
    return white;
}

// A response whose result is an array of TextEdits, each replacing the
// leading white space of one line.  A large document may need an edit for
// nearly every line, so the edits are not built as one tree: each is printed
// by the JSON library from one reused edit object, straight after the one
// before, inside the response that the library printed with an empty array.
class EditsResponse {
public:
    // Room left at the front for the message header.
    static constexpr std::size_t reserved = 40;

    EditsResponse(const json &id, std::size_t expected_edits)
        : serializer_(nlohmann::detail::output_adapter<char>(text_), ' ',
                      json::error_handler_t::strict),
          edit_{{"range",
                 {{"start", {{"line", 0}, {"character", 0}}},
                  {"end", {{"line", 0}, {"character", 0}}}}},
                {"newText", ""}},
          start_line_(edit_["range"]["start"]["line"]),
          end_line_(edit_["range"]["end"]["line"]),
          end_character_(edit_["range"]["end"]["character"]),
          new_text_(edit_["newText"].get_ref<std::string &>())
    {
        const std::string envelope = json{{"jsonrpc", "2.0"}, {"id", id}, {"result", json::array()}}.dump();
        const std::size_t array = envelope.rfind("[]");
        tail_ = envelope.substr(array + 1);
        // Pages of a large reserve that are never written cost no memory.
        text_.reserve(reserved + envelope.size() + expected_edits * 112);
        text_.assign(reserved, ' ');
        text_.append(envelope, 0, array + 1);
    }

    // Replaces the first `old_white` bytes of line `line` by `white`.  White
    // space is ASCII: bytes and code units agree in every encoding.
    void add(uint64_t line, std::size_t old_white, std::string_view white)
    {
        if (count_++ > 0) {
            text_ += ',';
        }
        start_line_ = line;
        end_line_ = line;
        end_character_ = old_white;
        new_text_.assign(white);
        serializer_.dump(edit_, false, false, 0);
    }

    // The whole message, with `reserved` bytes free at its front.
    std::string &finish()
    {
        text_ += tail_;
        return text_;
    }

private:
    std::string text_;
    nlohmann::detail::serializer<json> serializer_;
    json edit_;
    json &start_line_;
    json &end_line_;
    json &end_character_;
    std::string &new_text_;
    std::string tail_;
    std::size_t count_ = 0;
};

// Builds the JSON value of a message as the parser reads it, moving each
// string out of the parser instead of copying it, so that a document's text
// is held once while its message is read.
class MessageBuilder : public nlohmann::json_sax<json> {
public:
    explicit MessageBuilder(json &root) : root_(root) {}

    bool null() override { return put(nullptr) != nullptr; }
    bool boolean(bool value) override { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t &) override
    {
        return put(value) != nullptr;
    }
    bool string(string_t &value) override { return put(std::move(value)) != nullptr; }
    bool binary(binary_t &value) override { return put(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override
    {
        open_.push_back(put(json::object()));
        return true;
    }
    bool key(string_t &name) override
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override
    {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        open_.push_back(put(json::array()));
        return true;
    }
    bool end_array() override
    {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    // Places a value in the innermost open object or array.  An element's
    // address stays valid while it is open: its parent grows only after it
    // is closed.
    json *put(json &&value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json &parent = *open_.back();
        if (parent.is_object()) {
            json &slot = parent[key_];
            slot = std::move(value);
            return &slot;
        }
        parent.push_back(std::move(value));
        return &parent.back();
    }

    json &root_;
    std::vector<json *> open_;
    std::string key_;
};

void log(const std::string &message)
{
    std::fprintf(stderr, "sqlindent-lsp: %s\n", message.c_str());
}

} // namespace

Server::Server(Output output, std::size_t max_message)
    : output_(std::move(output)),
      reader_(
          max_message, [this](std::string &&body) { handle(std::move(body)); },
          [this](FrameReader::Fault fault, const std::string &detail) {
              if (stopped_) {
                  return;
              }
              reply_error(nullptr,
                          fault == FrameReader::Fault::too_large ? invalid_request : parse_error,
                          detail);
          })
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
}

const Document *Server::document(const std::string &uri) const
{
    const auto it = documents_.find(uri);
    return it == documents_.end() ? nullptr : &it->second.text;
}

void Server::send(const json &message)
{
    // Invalid UTF-8 cannot come from the client's JSON, but is replaced
    // rather than thrown on should it reach a message.
    output_(frame(message.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void Server::send_framed(std::string &message, std::size_t reserved)
{
    const std::string header =
        "Content-Length: " + std::to_string(message.size() - reserved) + "\r\n\r\n";
    const std::size_t at = reserved - header.size();
    message.replace(at, header.size(), header);
    output_(std::string_view(message).substr(at));
}

void Server::reply(const json &id, json result)
{
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::reply_error(const json &id, int code, const std::string &message)
{
    log("error " + std::to_string(code) + " for request " + id.dump() + ": " + message);
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::log_message(int type, const std::string &message)
{
    log(message);
    if (initialized_) {
        send(json{{"jsonrpc", "2.0"},
                  {"method", "window/logMessage"},
                  {"params", {{"type", type}, {"message", "sqlindent-lsp: " + message}}}});
    }
}

void Server::handle(std::string &&body)
{
    if (stopped_) {
        return;
    }
    json message;
    MessageBuilder builder(message);
    const bool parsed = json::sax_parse(body, &builder);
    // The body goes before the server makes its own copy of a document.
    std::string().swap(body);
    if (!parsed) {
        reply_error(nullptr, parse_error, "the message is not valid JSON");
        return;
    }
    dispatch(message);
}

void Server::dispatch(const json &message)
{
    const auto id_it = message.is_object() ? message.find("id") : json::const_iterator();
    const bool has_id = message.is_object() && id_it != message.end();
    const json id = has_id && (id_it->is_string() || id_it->is_number_integer()) ? *id_it : json();
    const auto method_it = message.is_object() ? message.find("method") : json::const_iterator();
    const bool has_method = message.is_object() && method_it != message.end();

    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0" ||
        (has_id && id.is_null()) || (has_method && !method_it->is_string())) {
        reply_error(id, invalid_request, "not a JSON-RPC 2.0 request or notification");
        return;
    }
    if (!has_method) {
        // A response to one of the server's own requests.
        if (has_id && message.contains("result")) {
            const json &result = message["result"];
            if (result.is_array() && !result.empty() && result[0].is_object()) {
                take_settings(result[0]);
            }
        } else if (!has_id || !message.contains("error")) {
            reply_error(id, invalid_request, "neither a request nor a response");
        }
        return;
    }
    const std::string &method = method_it->get_ref<const std::string &>();
    // Absent and null params are both no params.
    static const json no_params = json::object();
    const auto params_it = message.find("params");
    const json &params =
        params_it != message.end() && !params_it->is_null() ? *params_it : no_params;
    if (!params.is_object() && !params.is_array()) {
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
        } catch (const json::exception &error) {
            log("notification " + method + " ignored: " + error.what());
        }
        return;
    }
    try {
        std::optional<json> result = request(id, method, params);
        if (result) {
            reply(id, std::move(*result));
        }
    } catch (const RpcError &error) {
        reply_error(id, error.code, error.message);
    } catch (const json::exception &error) {
        reply_error(id, invalid_params, error.what());
    } catch (const std::bad_alloc &) {
        reply_error(id, request_failed, "out of memory");
    }
}

std::optional<json> Server::request(const json &id, const std::string &method,
                                    const json &params)
{
    if (method == "initialize") {
        if (initialized_) {
            throw RpcError{invalid_request, "initialize was already called"};
        }
        return initialize(params);
    }
    if (!initialized_) {
        throw RpcError{server_not_initialized, "the server is not initialized"};
    }
    if (shut_down_) {
        throw RpcError{invalid_request, "the server is shut down"};
    }
    if (method == "shutdown") {
        shut_down_ = true;
        return nullptr;
    }
    if (method == "textDocument/formatting" || method == "textDocument/rangeFormatting") {
        format(id, params, method == "textDocument/rangeFormatting");
        return std::nullopt;
    }
    if (method == "textDocument/onTypeFormatting") {
        format_on_type(id, params);
        return std::nullopt;
    }
    throw RpcError{method_not_found, "no method " + method};
}

void Server::notification(const std::string &method, const json &params)
{
    if (method == "exit") {
        stopped_ = true;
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
        documents_.erase(string_member(member(params, "textDocument"), "uri"));
    } else if (method == "textDocument/didSave") {
        const auto it = documents_.find(string_member(member(params, "textDocument"), "uri"));
        if (it != documents_.end()) {
            it->second.style.reset(); // .editorconfig is read again
        }
    } else if (method == "workspace/didChangeConfiguration") {
        const auto settings = params.find("settings");
        if (settings != params.end() && settings->is_object() && settings->contains("sqlindent")) {
            take_settings((*settings)["sqlindent"]);
        } else if (pull_configuration_) {
            ask_configuration();
        }
    }
    // Any other notification, $/cancelRequest and $/setTrace among them,
    // needs nothing from this server.
}

json Server::initialize(const json &params)
{
    if (!params.is_object()) {
        bad_params("initialize takes an object");
    }
    const json capabilities = params.value("capabilities", json::object());
    const json general = capabilities.is_object() ? capabilities.value("general", json::object())
                                                  : json::object();
    const json offered = general.is_object() ? general.value("positionEncodings", json::array())
                                             : json::array();
    // UTF-8 is the text's own, so it is taken when offered; UTF-16 is what
    // every client understands.
    encoding_ = Encoding::utf16;
    for (Encoding preferred : {Encoding::utf32, Encoding::utf8}) {
        if (offered.is_array() &&
            std::find(offered.begin(), offered.end(), encoding_name(preferred)) != offered.end()) {
            encoding_ = preferred;
        }
    }
    const json workspace = capabilities.is_object()
                               ? capabilities.value("workspace", json::object())
                               : json::object();
    pull_configuration_ = workspace.is_object() && workspace.value("configuration", false) == true;
    const auto options = params.find("initializationOptions");
    if (options != params.end() && options->is_object()) {
        take_settings(options->contains("sqlindent") ? (*options)["sqlindent"] : *options);
    }
    initialized_ = true;

    json triggers = json::array();
    for (char c : closing_letters) {
        triggers.push_back(std::string(1, c));
    }
    return json{
        {"capabilities",
         {{"positionEncoding", encoding_name(encoding_)},
          {"textDocumentSync",
           {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
          {"documentFormattingProvider", true},
          {"documentRangeFormattingProvider", true},
          {"documentOnTypeFormattingProvider",
           {{"firstTriggerCharacter", "\n"}, {"moreTriggerCharacter", triggers}}}}},
        {"serverInfo", {{"name", "sqlindent-lsp"}, {"version", SQLINDENT_LSP_VERSION}}}};
}

void Server::take_settings(const json &settings)
{
    if (!settings.is_object()) {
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
    send(json{{"jsonrpc", "2.0"},
              {"id", "sqlindent-lsp-" + std::to_string(next_request_++)},
              {"method", "workspace/configuration"},
              {"params", {{"items", json::array({{{"section", "sqlindent"}}})}}}});
}

void Server::did_open(const json &params)
{
    const json &item = member(params, "textDocument");
    const std::string &uri = string_member(item, "uri");
    const std::string &text = string_member(item, "text");
    Open &doc = documents_[uri];
    doc.text.assign(text);
    doc.path = file_path(uri);
    doc.in_sync = true;
    doc.style.reset();
}

void Server::did_change(const json &params)
{
    const std::string &uri = string_member(member(params, "textDocument"), "uri");
    const json &changes = member(params, "contentChanges");
    if (!changes.is_array()) {
        bad_params("'contentChanges' must be an array");
    }
    const auto it = documents_.find(uri);
    if (it == documents_.end()) {
        log_message(2, "a change to " + uri + ", which is not open, is ignored");
        return;
    }
    Open &doc = it->second;
    for (const json &change : changes) {
        bool applied = false;
        try {
            const std::string &text = string_member(change, "text");
            if (!change.contains("range")) {
                doc.text.assign(text);
                doc.in_sync = true;
                continue;
            }
            if (!doc.in_sync) {
                continue;
            }
            const json &range = member(change, "range");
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

Server::Open &Server::open_document(const json &params)
{
    const std::string &uri = string_member(member(params, "textDocument"), "uri");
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

Point Server::point(const Open &doc, const json &position, bool clamp_line) const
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

sqlindent::Settings Server::settings_for(Open &doc, const json &params, bool refresh)
{
    // The server's own settings win; then the editor's FormattingOptions
    // (tabSize the step, and with tabs also the tab width; insertSpaces);
    // then, as sqlindent takes them, .editorconfig; then the defaults.
    sqlindent::GivenIndentation given{settings_.indent, settings_.tab_width, settings_.use_tabs};
    const bool through_blank_lines = settings_.through_blank_lines.value_or(false);
    const auto formatting = params.find("options");
    if (formatting != params.end() && formatting->is_object()) {
        const std::optional<int32_t> tab_size = count_setting(*formatting, "tabSize");
        const std::optional<bool> spaces = truth_setting(*formatting, "insertSpaces");
        if (!given.indent) {
            given.indent = tab_size;
        }
        if (!given.use_tabs && spaces) {
            given.use_tabs = !*spaces;
        }
        if (!given.tab_width && spaces == false) {
            given.tab_width = tab_size;
        }
    }
    std::string key;
    for (const auto &value : {given.indent, given.tab_width}) {
        key += value ? std::to_string(*value) + ',' : "-,";
    }
    key += given.use_tabs ? (*given.use_tabs ? "t" : "s") : "-";
    key += through_blank_lines ? "b" : "-";
    if (refresh || !doc.style || doc.style->first != key) {
        sqlindent::Indentation found;
        std::string error;
        if (!sqlindent::resolve_indentation(doc.path, given, {}, found, error)) {
            log_message(2, error + "; its settings are not used");
            sqlindent::resolve_indentation("", given, {}, found, error);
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

void Server::format(const json &id, const json &params, bool range)
{
    Open &doc = open_document(params);
    sqlindent::Settings settings = settings_for(doc, params, true);
    uint64_t first = 0;
    uint64_t last = doc.text.line_count() - 1;
    if (range) {
        const json &span = member(params, "range");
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
    EditsResponse edits(id, last - first + 1);
    const sqlindent::Outcome outcome =
        sqlindent::reindent_lines(settings, reader, [&](const sqlindent::Line &line) {
            if (line.changed) {
                const std::size_t rest =
                    line.original.size() -
                    sqlindt1::leading_white(settings.tab_width, line.original.data(),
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
    send_framed(edits.finish(), EditsResponse::reserved);
}

void Server::format_on_type(const json &id, const json &params)
{
    EditsResponse edits(id, 1);
    Open &doc = open_document(params);
    const std::string &typed = string_member(params, "ch");
    const Point at = point(doc, member(params, "position"), false);
    sqlindent::Settings settings = settings_for(doc, params, false);
    const std::string_view line = doc.text.line(at.line);
    if (line.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        send_framed(edits.finish(), EditsResponse::reserved);
        return;
    }
    const auto length = static_cast<int32_t>(line.size());
    // On a line end the new line takes its place; on a letter the line is
    // re-indented only once it closes a block, as the editor does.
    if (typed != "\n") {
        if (typed.size() != 1 || closing_letters.find(typed[0]) == std::string_view::npos ||
            pell_indent_check(nullptr, settings.indent, settings.tab_width, 0, line.data(),
                              length) != 1) {
            send_framed(edits.finish(), EditsResponse::reserved);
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
    const int32_t change =
        pell_indent_curr(&host.window, settings.indent, settings.tab_width, index, line.data(),
                         length);
    const sqlindt1::LeadingWhite white =
        sqlindt1::leading_white(settings.tab_width, line.data(), line.size());
    const std::string rebuilt = white_space(std::max<int64_t>(0, white.width + change), settings);
    if (change != 0 && line.substr(0, white.first) != rebuilt) {
        edits.add(at.line, white.first, rebuilt);
    }
    send_framed(edits.finish(), EditsResponse::reserved);
}

} // namespace sqlindent_lsp
