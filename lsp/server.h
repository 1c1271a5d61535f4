// sqlindent-lsp's server: the Language Server Protocol's messages, as the
// transport (transport.h) hands them over and sends the answers.  It keeps
// its own copy of every open document and the settings the client gives
// it, and answers formatting requests through the engine, so that a
// formatted document is byte for byte what sqlindent prints.  This part is
// the server's lifecycle, the dispatch of messages, the documents kept in
// step with the client, and the configuration; the formatting itself is in
// formatting.h, the edits it sends in edits.h, the JSON-RPC envelope in
// rpc.h, URIs and positions in locations.h, the settings it reads in
// client_settings.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <reindent/settings.h>

#include "document.h"
#include "framing.h"
#include "json.h"
#include "mentions.h"
#include "rpc.h"
#include "transport.h"

namespace sqlindent_lsp {

class Server final : public Receiver {
public:
    // Sends its messages through `transport`.
    explicit Server(Transport &transport);

    // What the transport hands on (Receiver).
    void message(Body &body) override;
    void fault(FrameReader::Fault kind, const std::string &detail) override;
    void dropped(std::string_view bytes, bool last) override;
    void end_of_input(bool unfinished) override;
    // Whether the server has stopped (exit, or the end of the input), and
    // with which status: 0 after shutdown, else 1.
    bool stopped() const override { return stopped_; }
    int status() const { return shut_down_ ? 0 : 1; }

    // The server's copy of an open document, or null.
    const Document *document(const std::string &uri) const;

private:
    // The settings worked out for a document's last request, with what they
    // were worked out from.
    struct ResolvedSettings {
        reindent::GivenIndentation server;    // the server's own settings
        reindent::GivenIndentation requested; // the request's FormattingOptions
        reindent::Settings settings;
    };

    struct OpenDocument {
        Document text;
        std::string path; // the file of a file: URI, else empty
        // Empty while the copy is the client's text; else what put it out of
        // step (a change that did not apply or could not be taken).
        std::string out_of_step;
        std::optional<ResolvedSettings> resolved;
    };

    // A message the server could not take, for `why`: the documents it may
    // have changed are marked out of step, and those it may have opened are
    // remembered as refused.
    void lost(const Mentions &message, const std::string &why);
    void lost_document(std::string_view uri, const std::string &why);
    // Marks `doc` out of step `after` what put it so ("a change that ...").
    void mark_out_of_step(OpenDocument &doc, const std::string &uri, const std::string &after);
    void dispatch(const json::Value &message);
    // Answers a request, with a result or an error.
    void request(const json::Value &id, const std::string &method, const json::Value &params);
    void notification(const std::string &method, const json::Value &params);
    // A response to one of the server's own requests.
    void response(const json::Value &id, const json::Value &message);

    void initialize(const json::Value &id, const json::Value &params);
    void did_open(const json::Value &params);
    void did_change(const json::Value &params);
    void did_close(const json::Value &params);
    void did_save(const json::Value &params);
    void did_change_configuration(const json::Value &params);
    void format(const json::Value &id, const json::Value &params, bool range);
    void format_on_type(const json::Value &id, const json::Value &params);

    using Documents = std::map<std::string, OpenDocument, std::less<>>;
    // The document the params' textDocument names: its entry, or end().
    Documents::iterator named_document(const json::Value &params);
    // The document a request is on, which must be open and in step.
    OpenDocument &open_document(const json::Value &params);
    // The point of `doc` at an LSP position, in the encoding agreed.
    Point point(const OpenDocument &doc, const json::Value &position, bool clamp_line) const;
    // The settings of a request on `doc`; with `refresh` worked out again
    // (and .editorconfig read again) even when nothing they come from has
    // changed.
    reindent::Settings settings_for(OpenDocument &doc, const json::Value &params, bool refresh);
    void take_server_settings(const json::Value &settings);
    void ask_configuration();

    void send(const Envelope &message);
    void reply(const json::Value &id, const WriteValue &result);
    void reply_error(const json::Value &id, int code, const std::string &message);
    void log_message(int type, const std::string &message);
    void show_message(int type, const std::string &message);
    // A window/logMessage or window/showMessage notification, once the
    // client may be sent them.
    void tell_window(std::string_view method, int type, const std::string &message);

    Transport &transport_;
    Documents documents_;
    // Documents whose opening could not be taken, with why: a request on
    // one says so rather than that it was never opened.
    std::map<std::string, std::string, std::less<>> refused_;
    // What the bytes being dropped after a framing fault mention, and why
    // they are dropped.
    Mentions dropped_mentions_;
    std::string dropped_why_;
    // Settings the client gives the server itself (initialization options,
    // workspace/configuration, workspace/didChangeConfiguration).  Each one,
    // when set, wins over .editorconfig and the request's FormattingOptions.
    reindent::GivenIndentation server_settings_;
    Encoding encoding_ = Encoding::utf16;
    bool initialized_ = false;
    bool shut_down_ = false;
    bool stopped_ = false;
    bool pull_configuration_ = false;
    uint64_t next_request_ = 1;
};

} // namespace sqlindent_lsp
