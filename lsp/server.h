// sqlindent-lsp's server: the Language Server Protocol over a byte stream.
// It keeps its own copy of every open document, answers the sqlindt1
// library's two host requests from it, and formats with sqlindent's walk, so
// that a formatted document is byte for byte what sqlindent prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document.h"
#include "framing.h"
#include "json.h"
#include <reindent/settings.h>

namespace sqlindent_lsp {

class Server {
public:
    // Takes the next bytes the server sends: framed messages, a large one
    // (the edits of a whole document) in pieces of about `output_piece`
    // bytes, any other whole.
    using Output = std::function<void(std::string_view bytes)>;

    static constexpr std::size_t default_max_message = 64u << 20;
    static constexpr std::size_t default_output_piece = 256u << 10;

    // With `pull`, the server reads the rest of a message itself, straight
    // into the buffer it parses, so that a large one is not gathered in a
    // second buffer first; `feed` still takes what comes before.
    explicit Server(Output output, std::size_t max_message = default_max_message,
                    std::size_t output_piece = default_output_piece, Pull pull = {});

    // Takes the next bytes from the client and answers what they complete.
    void feed(std::string_view bytes);

    // The client's stream has ended.
    void end_of_input();

    // Whether the server has stopped (exit, or the end of the input), and
    // with which status: 0 after shutdown, else 1.
    bool stopped() const { return stopped_; }
    int status() const { return shut_down_ ? 0 : 1; }

    // The server's copy of an open document, or null.
    const Document *document(const std::string &uri) const;

private:
    struct Open {
        Document text;
        std::string path;    // the file of a file: URI, else empty
        bool in_sync = true; // false once a change could not be applied
        // Settings worked out for the last request, with their inputs.
        struct Resolved {
            reindent::GivenIndentation given;
            reindent::GivenIndentation requested;
            reindent::Settings settings;
        };
        std::optional<Resolved> style;
    };

    void handle(Body &body);
    void dispatch(const json::Value &message);
    // Answers a request, with a result or an error.
    void request(const json::Value &id, const std::string &method, const json::Value &params);
    void notification(const std::string &method, const json::Value &params);

    void initialize(const json::Value &id, const json::Value &params);
    void did_open(const json::Value &params);
    void did_change(const json::Value &params);
    void format(const json::Value &id, const json::Value &params, bool range);
    void format_on_type(const json::Value &id, const json::Value &params);

    Open &open_document(const json::Value &params);
    Point point(const Open &doc, const json::Value &position, bool clamp_line) const;
    reindent::Settings settings_for(Open &doc, const json::Value &params, bool refresh);
    void take_settings(const json::Value &settings);
    void ask_configuration();

    // Sends the message that `write` writes.
    void send(const std::function<void(json::Writer &)> &write);
    // Sends a response whose result `write_result` writes.
    void reply(const json::Value &id, const std::function<void(json::Writer &)> &write_result);
    void reply_error(const json::Value &id, int code, const std::string &message);
    void log_message(int type, const std::string &message);

    Output output_;
    std::size_t output_piece_;
    FrameReader reader_;
    std::map<std::string, Open, std::less<>> documents_;
    // Settings the client gives the server itself (initialization options,
    // workspace/configuration, workspace/didChangeConfiguration).  Each one,
    // when set, wins over .editorconfig and the request's FormattingOptions.
    reindent::GivenIndentation settings_;
    Encoding encoding_ = Encoding::utf16;
    bool initialized_ = false;
    bool shut_down_ = false;
    bool stopped_ = false;
    bool pull_configuration_ = false;
    uint64_t next_request_ = 1;
};

} // namespace sqlindent_lsp
