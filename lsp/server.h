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

#include <nlohmann/json.hpp>

#include "document.h"
#include "framing.h"
#include "walk.h"

namespace sqlindent_lsp {

// Settings the client gives the server itself (initialization options,
// workspace/configuration, workspace/didChangeConfiguration).  Each one, when
// set, wins over the request's FormattingOptions and over .editorconfig.
struct ServerSettings {
    std::optional<int32_t> indent;
    std::optional<int32_t> tab_width;
    std::optional<bool> use_tabs;
    std::optional<bool> through_blank_lines;
};

class Server {
public:
    // Takes each framed message the server sends.
    using Output = std::function<void(std::string_view bytes)>;

    static constexpr std::size_t default_max_message = 64u << 20;

    explicit Server(Output output, std::size_t max_message = default_max_message);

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
        std::string path;   // the file of a file: URI, else empty
        bool in_sync = true; // false once a change could not be applied
        // Settings worked out for the last request, with their inputs.
        std::optional<std::pair<std::string, sqlindent::Settings>> style;
    };

    void handle(std::string &&body);
    void dispatch(const nlohmann::json &message);
    // The result, or nothing when the answer was sent already.
    std::optional<nlohmann::json> request(const nlohmann::json &id, const std::string &method,
                                          const nlohmann::json &params);
    void notification(const std::string &method, const nlohmann::json &params);

    nlohmann::json initialize(const nlohmann::json &params);
    void did_open(const nlohmann::json &params);
    void did_change(const nlohmann::json &params);
    void format(const nlohmann::json &id, const nlohmann::json &params, bool range);
    void format_on_type(const nlohmann::json &id, const nlohmann::json &params);

    Open &open_document(const nlohmann::json &params);
    Point point(const Open &doc, const nlohmann::json &position, bool clamp_line) const;
    sqlindent::Settings settings_for(Open &doc, const nlohmann::json &params, bool refresh);
    void take_settings(const nlohmann::json &settings);
    void ask_configuration();

    void send(const nlohmann::json &message);
    // Sends `message`, whose first `reserved` bytes are free for the header.
    void send_framed(std::string &message, std::size_t reserved);
    void reply(const nlohmann::json &id, nlohmann::json result);
    void reply_error(const nlohmann::json &id, int code, const std::string &message);
    void log_message(int type, const std::string &message);

    Output output_;
    FrameReader reader_;
    std::map<std::string, Open> documents_;
    ServerSettings settings_;
    Encoding encoding_ = Encoding::utf16;
    bool initialized_ = false;
    bool shut_down_ = false;
    bool stopped_ = false;
    bool pull_configuration_ = false;
    uint64_t next_request_ = 1;
};

} // namespace sqlindent_lsp
