#include "server.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "client_settings.h"
#include "edits.h"
#include "formatting.h"
#include "locations.h"

#ifndef SQLINDENT_LSP_VERSION
#define SQLINDENT_LSP_VERSION "0"
#endif

namespace sqlindent_lsp {
namespace {

using json::Value;

// The id of a message that has none, or none that can be answered.
const Value null_id;

// Written to stderr and not through output_, to keep log lines apart from the framed messages.
void log(const std::string &message)
{
    std::fprintf(stderr, "sqlindent-lsp: %s\n", message.c_str());
}

// The position encoding to use of those the client offers in its
// capabilities: UTF-8, the text's own, when offered; else UTF-32 when
// offered; else UTF-16, which every client understands.
Encoding chosen_encoding(const Value *capabilities)
{
    // Each level may be missing; a null pointer is carried down to the lambda, which then answers
    // false, leaving UTF-16.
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
    Encoding encoding = Encoding::utf16;
    // A later match overwrites an earlier one, so the most wanted encoding stands last: a client
    // offering both first sets utf32 and then utf8.
    for (Encoding preferred : {Encoding::utf32, Encoding::utf8}) {
        if (offers(encoding_name(preferred))) {
            encoding = preferred;
        }
    }
    return encoding;
}

// The result of initialize: what the server does, and who it is.
void write_capabilities(json::Writer &w, Encoding encoding)
{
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
    // Beyond ASCII, a letter or a no-break space typed after a closing word
    // makes it a word that closes nothing (END + Ü, END + U+00A0): the
    // characters of the alphabets most SQL is written in, from U+00A0 to
    // U+04FF (Latin, Greek, Cyrillic), as UTF-8.
    for (uint32_t code = typed_triggers_beyond_ascii.first;
         code <= typed_triggers_beyond_ascii.second; ++code) {
        const char utf8[2] = {static_cast<char>(0xC0 | (code >> 6)),
                              static_cast<char>(0x80 | (code & 0x3F))};
        w.String(utf8, 2);
    }
    w.EndArray();
    w.EndObject();
    w.Key("documentRangeFormattingProvider");
    w.Bool(true);
    w.Key("positionEncoding");
    w.String(encoding_name(encoding));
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
}

// Refuses a formatting request that reaches past the line ending with the
// document's first lone CR.  A lone CR is a line end to this server, as
// LSP counts lines, and none to many clients, so that every line number
// after it names another line to each side, and an edit there would
// replace text.  Up to that line's start both agree.
void refuse_past_lone_cr(const Document &text, uint64_t last_line)
{
    const uint64_t line = text.first_lone_cr_line();
    if (line != Document::no_line && last_line > line) {
        throw RpcError{request_failed,
                       "line " + std::to_string(line + 1) +
                           " holds a lone carriage return (a CR without an LF), which editors "
                           "count as a line end or not; the lines after it are not formatted "
                           "until it is replaced by a line end"};
    }
}

} // namespace

Server::Server(Transport &transport) : transport_(transport)
{
}

void Server::dropped(std::string_view bytes, bool last)
{
    dropped_mentions_.feed(bytes);
    if (last) {
        lost(dropped_mentions_, dropped_why_);
        dropped_mentions_.clear();
    }
}

void Server::fault(FrameReader::Fault kind, const std::string &detail)
{
    if (stopped_) {
        return;
    }
    const bool refused = kind != FrameReader::Fault::bad_header;
    reply_error(null_id, refused ? invalid_request : parse_error, detail);
    dropped_why_ = detail;
    if (kind == FrameReader::Fault::too_large) {
        dropped_why_ += "; start the server with --max-message-size to raise the limit";
    }
    if (refused) {
        // A document refused for its size is one the user is waiting on.
        show_message(1, "a message from the editor was refused: " + dropped_why_);
    }
}

void Server::lost(const Mentions &message, const std::string &why)
{
    if (!message.changes_documents()) {
        return; // a request, a response or no message at all: no text changed
    }
    // One unreadable URI is enough to mark every open document, even beside readable ones, because
    // the unreadable one may be the document that changed. Marking too many costs formatting for a
    // while; marking too few would leave a stale text in use.
    if (message.uris().empty() || message.uri_unreadable()) {
        // Which document it was is not known: any may have changed.
        for (auto &[uri, doc] : documents_) {
            mark_out_of_step(doc, uri, "a change that could not be taken (" + why + ")");
        }
        return;
    }
    for (const std::string &uri : message.uris()) {
        lost_document(uri, why);
    }
}

void Server::lost_document(std::string_view uri, const std::string &why)
{
    // An open document has missed a change. One that is not open may have lost its didOpen, so the
    // reason is put aside for open_document to add to its error.
    const auto it = documents_.find(uri);
    if (it != documents_.end()) {
        mark_out_of_step(it->second, it->first, "a change that could not be taken (" + why + ")");
        return;
    }
    // Kept only for the message of a request on it: a few.
    if (refused_.size() >= 256) {
        // Dropping the whole table loses only explanations: a request on such a document is then
        // told just that it is not open.
        refused_.clear();
    }
    refused_[std::string(uri)] = why;
}

void Server::mark_out_of_step(OpenDocument &doc, const std::string &uri, const std::string &after)
{
    // The reason doubles as the flag, so `after` must not be empty. The first reason is kept and
    // reported once; later losses stay silent until the mark is cleared.
    if (doc.out_of_step.empty()) {
        doc.out_of_step = after;
        log_message(1, uri + " is out of step with the editor after " + after +
                           "; it is not formatted until it is opened again or replaced whole");
    }
}

void Server::end_of_input(bool unfinished)
{
    if (unfinished) {
        log("the input ended inside a message");
    }
    if (!shut_down_) {
        log("the input ended without shutdown and exit");
    }
    stopped_ = true;
}

// The pointer is to the server's own copy, null when the document is not open, and must not be
// used after the document is closed.
const Document *Server::document(const std::string &uri) const
{
    const auto it = documents_.find(uri);
    return it == documents_.end() ? nullptr : &it->second.text;
}

void Server::send(const Envelope &message)
{
    transport_.send(message_text(message));
}

void Server::reply(const Value &id, const WriteValue &result)
{
    send(Envelope::response(id, result));
}

void Server::reply_error(const Value &id, int code, const std::string &message)
{
    log("error " + std::to_string(code) + " for request " + json::print(id) + ": " + message);
    send(Envelope::error_response(id, code, message));
}

void Server::log_message(int type, const std::string &message)
{
    log(message);
    tell_window("window/logMessage", type, message);
}

void Server::show_message(int type, const std::string &message)
{
    log(message);
    tell_window("window/showMessage", type, message);
}

void Server::tell_window(std::string_view method, int type, const std::string &message)
{
    // Until initialize has succeeded the editor is sent no window messages; the callers' log line
    // is then the only trace.
    if (initialized_) {
        // Capturing by reference is fine here, because send runs the callback before it returns.
        send(Envelope::notification(method, [&](json::Writer &w) {
            w.StartObject();
            w.Key("message");
            json::write_string(w, "sqlindent-lsp: " + message);
            w.Key("type");
            w.Int(type);
            w.EndObject();
        }));
    }
}

void Server::message(Body &body)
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
    json::Tree message;
    if (!json::parse_in_place(text, message)) {
        const std::string why = "the message is not valid JSON in UTF-8";
        reply_error(null_id, parse_error, why);
        // What is left of the text, parsed in place up to the fault, still
        // tells which documents the message may have changed.
        Mentions mentions;
        mentions.feed(text);
        lost(mentions, why);
        return;
    }
    try {
        dispatch(message);
    } catch (const std::bad_alloc &) {
        // A notification that ran out of memory half done: the documents it
        // names may be anything now.  The text, parsed whole in place, still
        // tells which.
        const std::string why = "the server ran out of memory for it";
        reply_error(null_id, request_failed, why);
        Mentions mentions;
        mentions.feed(text);
        lost(mentions, why);
    }
}

void Server::dispatch(const Value &message)
{
    const Value *id_value = json::find(message, "id");
    const bool has_id = id_value != nullptr;
    // An id that is neither a string nor an integer is replaced by null_id while has_id stays
    // true. The pair marks a bad id: {"id": true} is refused below and answered with a null id,
    // whereas a message without an id may be a notification.
    const Value &id =
        has_id && (id_value->IsString() || json::is_integer(*id_value)) ? *id_value : null_id;
    const Value *method_value = json::find(message, "method");
    const Value *version = json::find(message, "jsonrpc");

    // The version is tested for null and for its type before its text is read, so the order of
    // these conditions matters. A JSON array, and so a JSON-RPC batch, is refused as one message.
    if (!message.IsObject() || version == nullptr || !version->IsString() ||
        json::text(*version) != "2.0" || (has_id && id.IsNull()) ||
        (method_value != nullptr && !method_value->IsString())) {
        reply_error(id, invalid_request, "not a JSON-RPC 2.0 request or notification");
        return;
    }
    // Without a method, an id makes the message an answer to something the server asked; without
    // either it is nothing known.
    if (method_value == nullptr) {
        if (!has_id) {
            reply_error(id, invalid_request, "neither a request nor a response");
        } else {
            response(id, message);
        }
        return;
    }
    const std::string method(json::text(*method_value));
    // Absent and null params are both no params.
    static const Value no_params(rapidjson::kObjectType);
    const Value *given = json::find(message, "params");
    const Value &params = given != nullptr && !given->IsNull() ? *given : no_params;
    if (!params.IsObject() && !params.IsArray()) {
        // Notifications are never answered, even when they are wrong, so only a request gets the
        // error.
        if (has_id) {
            reply_error(id, invalid_request, "params must be an object or an array");
        }
        return;
    }
    if (!has_id) {
        try {
            // A failure here is only logged and the editor is not told that its notification
            // failed. A handler that misses a change must therefore mark the document before it
            // throws.
            notification(method, params);
        } catch (const RpcError &error) {
            log("notification " + method + " ignored: " + error.message);
        }
        return;
    }
    try {
        // Each handler has to send its answer as its last step, because an exception after that
        // would answer the same id twice. Running out of memory fails this one request and leaves
        // the session going.
        request(id, method, params);
    } catch (const RpcError &error) {
        reply_error(id, error.code, error.message);
    } catch (const std::bad_alloc &) {
        reply_error(id, request_failed, "out of memory");
    }
}

void Server::response(const Value &id, const Value &message)
{
    // The only request the server makes is workspace/configuration, for
    // the one section it asks for.
    const Value *result = json::find(message, "result");
    if (result != nullptr) {
        // [null] is the answer of a client on which nothing is set.
        if (result->IsArray() && !result->Empty()) {
            take_server_settings((*result)[0]);
        }
    } else if (json::find(message, "error") == nullptr) {
        reply_error(id, invalid_request, "neither a request nor a response");
    }
}

void Server::request(const Value &id, const std::string &method, const Value &params)
{
    if (method == "initialize") {
        // Tested before the other stages, so a second initialize gets this error even after
        // shutdown.
        if (initialized_) {
            throw RpcError{invalid_request, "initialize was already called"};
        }
        initialize(id, params);
        return;
    }
    if (!initialized_) {
        throw RpcError{server_not_initialized, "the server is not initialized"};
    }
    // After shutdown every further request is refused, a second shutdown included; only the exit
    // notification still has an effect.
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
        did_close(params);
    } else if (method == "textDocument/didSave") {
        did_save(params);
    } else if (method == "workspace/didChangeConfiguration") {
        did_change_configuration(params);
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
    encoding_ = chosen_encoding(capabilities);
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
        take_server_settings(ours != nullptr ? *ours : *options);
    }
    initialized_ = true;
    reply(id, [this](json::Writer &w) { write_capabilities(w, encoding_); });
}

void Server::take_server_settings(const Value &settings)
{
    // Null is nothing set: the defaults again, as an empty object is.
    if (!settings.IsObject() && !settings.IsNull()) {
        log_message(2, "settings that are not an object (" + json::print(settings).substr(0, 80) +
                           ") are ignored");
        return;
    }
    server_settings_ = server_settings(settings);
    for (auto &[uri, doc] : documents_) {
        doc.resolved.reset();
    }
}

void Server::ask_configuration()
{
    // The counter gives each request of the session an id of its own.
    const std::string name = "sqlindent-lsp-" + std::to_string(next_request_++);
    // StringRef makes the value borrow the characters of `name` without copying, so `name` has to
    // live until send returns.
    const Value id(
        rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    send(Envelope::request(id, "workspace/configuration", [](json::Writer &w) {
        w.StartObject();
        w.Key("items");
        w.StartArray();
        w.StartObject();
        w.Key("section");
        w.String("sqlindent");
        w.EndObject();
        w.EndArray();
        w.EndObject();
    }));
}

void Server::did_change_configuration(const Value &params)
{
    const Value *settings = json::find(params, "settings");
    const Value *ours = settings != nullptr ? json::find(*settings, "sqlindent") : nullptr;
    if (ours != nullptr) {
        take_server_settings(*ours);
    } else if (pull_configuration_) {
        ask_configuration();
    }
}

void Server::did_open(const Value &params)
{
    const Value &item = member(params, "textDocument");
    const std::string_view uri = string_member(item, "uri");
    const Value *text = json::find(item, "text");
    if (text == nullptr || !text->IsString()) {
        // Opened in the editor, but with no text the server can keep.
        lost_document(uri, "an opening without a string 'text'");
        bad_params("'text' must be a string");
    }
    // The document is now properly open, so an earlier loss no longer explains anything about it.
    if (const auto refused = refused_.find(uri); refused != refused_.end()) {
        refused_.erase(refused);
    }
    // Opening a URI that is already open reuses its entry, so each field is set or reset below,
    // the out-of-step mark included.
    OpenDocument &doc = documents_.try_emplace(std::string(uri)).first->second;
    doc.text.assign(json::text(*text));
    // Empty for a URI that is not a file: one; such a document is kept and formatted all the same.
    doc.path = file_path(uri);
    doc.out_of_step.clear();
    doc.resolved.reset();
}

void Server::did_change(const Value &params)
{
    const Value *item = json::find(params, "textDocument");
    const Value *uri_value = item != nullptr ? json::find(*item, "uri") : nullptr;
    if (uri_value == nullptr || !uri_value->IsString()) {
        // A change to some document, which may be any of them.
        for (auto &[uri, doc] : documents_) {
            mark_out_of_step(doc, uri, "a change that named no document");
        }
        bad_params("'textDocument' must hold a string 'uri'");
    }
    const std::string uri(json::text(*uri_value));
    const auto it = documents_.find(uri);
    if (it == documents_.end()) {
        log_message(2, "a change to " + uri + ", which is not open, is ignored");
        return;
    }
    OpenDocument &doc = it->second;
    const Value *changes = json::find(params, "contentChanges");
    if (changes == nullptr || !changes->IsArray()) {
        // The mark comes before the throw, since dispatch merely logs the error and the change is
        // lost either way.
        mark_out_of_step(doc, uri, "a change without an array of contentChanges");
        bad_params("'contentChanges' must be an array");
    }
    // The changes apply in order, each to the text the one before it left, so they can be neither
    // reordered nor gathered up. A failed one does not end the loop, because a later whole text
    // can still put things right.
    for (auto change = changes->Begin(); change != changes->End(); ++change) {
        bool applied = false;
        try {
            const std::string_view text = string_member(*change, "text");
            // Without a range the text replaces everything, which also heals a document that was
            // out of step. A bad range followed by a whole text ends in step; the other way round
            // it ends out of step.
            if (json::find(*change, "range") == nullptr) {
                doc.text.assign(text);
                doc.out_of_step.clear();
                continue;
            }
            // The range was counted on a text the server does not have, so applying it could only
            // add to the damage.
            if (!doc.out_of_step.empty()) {
                continue;
            }
            const Value &range = member(*change, "range");
            const Point from = point(doc, member(range, "start"), false);
            // Unlike the end of a range to format, this end is not clamped: a line past the last
            // shows that the two texts differ.
            const Point to = point(doc, member(range, "end"), false);
            // Stays false when anything above throws, a missing 'text' or a bad position say, so
            // both kinds of failure meet in the check after the try.
            applied = doc.text.replace(from, to, text);
        } catch (const RpcError &) {
        }
        if (!applied && doc.out_of_step.empty()) {
            doc.out_of_step = "a change that did not apply";
            log_message(1, "a change to " + uri +
                               " does not apply to the text; it is not formatted until it is "
                               "opened again or replaced whole");
        }
    }
}

void Server::did_close(const Value &params)
{
    const auto it = named_document(params);
    // Closing a document that is not open is ignored. Erasing the entry drops its text, its cached
    // settings and any out-of-step mark together.
    if (it != documents_.end()) {
        documents_.erase(it);
    }
}

void Server::did_save(const Value &params)
{
    const auto it = named_document(params);
    if (it != documents_.end()) {
        it->second.resolved.reset(); // .editorconfig is read again
    }
}

Server::Documents::iterator Server::named_document(const Value &params)
{
    // Throws invalid_params when the URI is missing or no string, and returns end() when it names
    // no open document; callers must tell these two apart.
    return documents_.find(string_member(member(params, "textDocument"), "uri"));
}

// Both kinds of formatting pass through here first, so neither ever works on a text known to
// differ from the editor's. The reference is into documents_ and lasts until the document is
// closed.
Server::OpenDocument &Server::open_document(const Value &params)
{
    const auto it = named_document(params);
    if (it == documents_.end()) {
        const std::string_view uri = string_member(member(params, "textDocument"), "uri");
        const auto refused = refused_.find(uri);
        throw RpcError{request_failed,
                       std::string(uri) + " is not open" +
                           (refused != refused_.end()
                                ? ": a message that may have opened it could not be taken (" +
                                      refused->second + ")"
                                : std::string())};
    }
    if (!it->second.out_of_step.empty()) {
        throw RpcError{request_failed, it->first + " is out of step with the editor after " +
                                           it->second.out_of_step +
                                           "; reopen it or replace its whole text"};
    }
    return it->second;
}

Point Server::point(const OpenDocument &doc, const Value &position, bool clamp_line) const
{
    // Qualified because the member of the same name hides the free function.
    return sqlindent_lsp::point(doc.text, position, encoding_, clamp_line);
}

reindent::Settings Server::settings_for(OpenDocument &doc, const Value &params, bool refresh)
{
    // The server's own settings win: the user set them for this tool.  Then
    // the file's .editorconfig, the project's choice.  Then the editor's
    // FormattingOptions, which editors often guess or take from settings of
    // their own for every file.  Then the defaults.  Each setting is taken
    // from the first of these that gives it.
    const reindent::GivenIndentation requested = requested_settings(params);
    if (refresh || !doc.resolved || doc.resolved->server != server_settings_ ||
        doc.resolved->requested != requested) {
        reindent::Settings settings;
        std::string error;
        if (!reindent::resolve_indentation(doc.path, server_settings_, requested, settings,
                                           error)) {
            // Refused as sqlindent refuses it: formatting with other settings
            // than the project's would give other indentation without a word.
            doc.resolved.reset();
            throw RpcError{request_failed, error};
        }
        doc.resolved.emplace(ResolvedSettings{server_settings_, requested, settings});
    }
    return doc.resolved->settings;
}

void Server::format(const Value &id, const Value &params, bool range)
{
    OpenDocument &doc = open_document(params);
    const reindent::Settings settings = settings_for(doc, params, true);
    EditsResponse edits(id);
    const EditSink edit = [&edits](uint64_t line, std::size_t old_white, std::string_view white) {
        edits.add(line, old_white, white);
    };
    reindent::Outcome outcome;
    if (range) {
        const Value &span = member(params, "range");
        const Point from = point(doc, member(span, "start"), false);
        const Point to = point(doc, member(span, "end"), true);
        if (to.line < from.line || (to.line == from.line && to.byte < from.byte)) {
            bad_params("the range ends before it starts");
        }
        // A range that ends at the start of a line stops at the line before.
        refuse_past_lone_cr(doc.text, to.line > from.line && to.byte == 0 ? to.line - 1 : to.line);
        outcome = format_range(doc.text, settings, from, to, edit);
    } else {
        refuse_past_lone_cr(doc.text, doc.text.line_count() - 1);
        outcome = format_document(doc.text, settings, edit);
    }
    if (outcome.status != reindent::Status::ok) {
        throw RpcError{request_failed, reindent::describe(outcome, settings)};
    }
    edits.send(transport_);
}

void Server::format_on_type(const Value &id, const Value &params)
{
    OpenDocument &doc = open_document(params);
    const std::string_view typed = string_member(params, "ch");
    const Point at = point(doc, member(params, "position"), false);
    refuse_past_lone_cr(doc.text, at.line);
    const reindent::Settings settings = settings_for(doc, params, false);
    EditsResponse edits(id);
    const reindent::Outcome outcome =
        format_typed(doc.text, settings, at, typed,
                     [&edits](uint64_t line, std::size_t old_white, std::string_view white) {
                         edits.add(line, old_white, white);
                     });
    // As range formatting of the line would answer.
    if (outcome.status != reindent::Status::ok) {
        throw RpcError{request_failed, reindent::describe(outcome, settings)};
    }
    edits.send(transport_);
}

} // namespace sqlindent_lsp
