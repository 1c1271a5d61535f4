// The language server in-process, on a transport whose channel is a string
// each way: messages go in as bytes, and what it sends is taken apart into
// messages as a client takes it.  The dispatch of requests, notifications and responses, and the
// answers of formatting when the library cannot get memory for the line
// above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "server.h"
#include "transport.h"

namespace {

namespace json = sqlindent_lsp::json;
using json::Value;

// A client of a server that runs in this process.
class Client {
public:
    Client()
        : transport_(sqlindent_lsp::Channel{[this](char *buffer, std::size_t capacity) {
                                                const std::size_t n =
                                                    std::min(capacity, to_send_.size() - read_);
                                                std::memcpy(buffer, to_send_.data() + read_, n);
                                                read_ += n;
                                                return static_cast<std::ptrdiff_t>(n);
                                            },
                                            [this](std::string_view bytes) {
                                                sent_ += bytes;
                                                return true;
                                            }},
                     1 << 20,
                     // Small pieces, so that a large answer comes in several.
                     64),
          server_(transport_)
    {
    }

    // Sends one message (its JSON text) and gives the messages the server
    // sent in answer.
    std::vector<std::unique_ptr<json::Tree>> send(std::string_view body)
    {
        to_send_ = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        to_send_ += body;
        read_ = 0;
        while (read_ < to_send_.size() && transport_.read(server_)) {
        }
        return take();
    }

    // Sends a request and gives the answer to it, which must be the one
    // message sent.
    std::unique_ptr<json::Tree> request(int id, std::string_view method, std::string_view params)
    {
        auto answers = send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                            std::string(method) + R"(","params":)" + std::string(params) + "}");
        EXPECT_EQ(answers.size(), 1u) << method;
        if (answers.empty()) {
            return std::make_unique<json::Tree>();
        }
        const Value *answered = json::find(*answers.front(), "id");
        EXPECT_TRUE(answered != nullptr && answered->IsInt() && answered->GetInt() == id);
        return std::move(answers.front());
    }

    void notify(std::string_view method, std::string_view params)
    {
        EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":)" +
                       std::string(params) + "}")
                      .size(),
                  0u)
            << method;
    }

    void initialize(std::string_view params = R"({"capabilities":{}})")
    {
        const auto answer = request(1, "initialize", params);
        ASSERT_NE(json::find(*answer, "result"), nullptr);
        notify("initialized", "{}");
    }

    void open(std::string_view uri, std::string_view text)
    {
        json::Buffer quoted;
        json::Writer writer(quoted);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        notify("textDocument/didOpen", R"({"textDocument":{"uri":")" + std::string(uri) +
                                           R"(","languageId":"sql","version":1,"text":)" +
                                           quoted.GetString() + "}}");
    }

    sqlindent_lsp::Server &server() { return server_; }

private:
    // Takes apart what the server has sent so far.
    std::vector<std::unique_ptr<json::Tree>> take()
    {
        std::vector<std::unique_ptr<json::Tree>> messages;
        std::string_view rest = sent_;
        while (!rest.empty()) {
            constexpr std::string_view head = "Content-Length: ";
            const std::size_t end = rest.find("\r\n\r\n");
            EXPECT_EQ(rest.substr(0, head.size()), head);
            EXPECT_NE(end, std::string_view::npos);
            if (end == std::string_view::npos) {
                break;
            }
            const std::size_t length = std::stoul(std::string(rest.substr(head.size(), end)));
            EXPECT_LE(end + 4 + length, rest.size());
            std::string body(rest.substr(end + 4, length));
            auto message = std::make_unique<json::Tree>();
            message->Parse(body.data(), body.size());
            EXPECT_FALSE(message->HasParseError()) << body;
            messages.push_back(std::move(message));
            rest.remove_prefix(std::min(rest.size(), end + 4 + length));
        }
        sent_.clear();
        return messages;
    }

    std::string to_send_; // what the client sends, read by the server up to read_
    std::size_t read_ = 0;
    std::string sent_;
    sqlindent_lsp::Transport transport_;
    sqlindent_lsp::Server server_;
};

// The error code of an answer, or 0 for a result.
int error_code(const Value &answer)
{
    const Value *error = json::find(answer, "error");
    if (error == nullptr) {
        EXPECT_NE(json::find(answer, "result"), nullptr);
        return 0;
    }
    return json::find(*error, "code")->GetInt();
}

// The edits of a formatting answer as "line:replaced:new white space".
std::vector<std::string> edits(const Value &answer)
{
    std::vector<std::string> found;
    const Value *result = json::find(answer, "result");
    EXPECT_TRUE(result != nullptr && result->IsArray()) << json::print(answer);
    if (result == nullptr || !result->IsArray()) {
        return found;
    }
    for (const Value &edit : result->GetArray()) {
        const Value &range = *json::find(edit, "range");
        const Value &end = *json::find(range, "end");
        found.push_back(std::to_string(json::find(end, "line")->GetUint64()) + ":" +
                        std::to_string(json::find(end, "character")->GetUint()) + ":" +
                        std::string(json::text(*json::find(edit, "newText"))));
    }
    return found;
}

constexpr std::string_view uri = "untitled:doc";

TEST(Server, DispatchesRequestsNotificationsAndResponses)
{
    Client client;
    // Before initialize requests are refused and notifications dropped.
    EXPECT_EQ(error_code(*client.request(2, "textDocument/formatting",
                                         R"({"textDocument":{"uri":"untitled:doc"}})")),
              sqlindent_lsp::server_not_initialized);
    client.open(uri, "begin\nx;\nend\n");
    // The client can take its settings from workspace/configuration: once
    // initialized, the server asks for them.
    const auto initialized =
        client.request(1, "initialize", R"({"capabilities":{"workspace":{"configuration":true}}})");
    const Value &capabilities = *json::find(*json::find(*initialized, "result"), "capabilities");
    EXPECT_EQ(json::text(*json::find(capabilities, "positionEncoding")), "utf-16");
    auto asked = client.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::text(*json::find(*asked[0], "method")), "workspace/configuration");
    const std::string id = json::print(*json::find(*asked[0], "id"));

    struct Case {
        std::string message;
        std::optional<int> code; // of the error answered, 0 for a result; none: no answer
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})",
         sqlindent_lsp::invalid_request},
        {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":{}})",
         sqlindent_lsp::method_not_found},
        {R"({"jsonrpc":"2.0","id":3,"method":"shutdown","params":7})",
         sqlindent_lsp::invalid_request},
        {R"({"jsonrpc":"1.0","id":3,"method":"shutdown"})", sqlindent_lsp::invalid_request},
        {R"({"jsonrpc":"2.0","id":3})", sqlindent_lsp::invalid_request},
        {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/formatting","params":{}})",
         sqlindent_lsp::invalid_params},
        // The document opened before initialize is unknown.
        {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/formatting",
             "params":{"textDocument":{"uri":"untitled:doc"}}})",
         sqlindent_lsp::request_failed},
        // A notification with wrong parameters, and an unknown one, get no answer.
        {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{}}})", {}},
        {R"({"jsonrpc":"2.0","method":"$/setTrace","params":{"value":"off"}})", {}},
        // The client's answer to the server's request: its settings.
        {R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[{"indent":2}]})", {}},
        {"[1,2]", sqlindent_lsp::invalid_request},
        {"{", sqlindent_lsp::parse_error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const auto answers = client.send(c.message);
        if (!c.code) {
            EXPECT_EQ(answers.size(), 0u);
        } else {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(error_code(*answers[0]), *c.code);
        }
    }
    // The settings the client answered with are used.
    client.open(uri, "begin\nx;\nend\n");
    EXPECT_EQ(edits(*client.request(4, "textDocument/formatting",
                                    R"({"textDocument":{"uri":"untitled:doc"},
                                        "options":{"tabSize":8,"insertSpaces":true}})")),
              std::vector<std::string>{"1:0:  "});

    EXPECT_EQ(error_code(*client.request(5, "shutdown", "null")), 0);
    EXPECT_EQ(error_code(*client.request(6, "shutdown", "null")), sqlindent_lsp::invalid_request);
    EXPECT_FALSE(client.server().stopped());
    EXPECT_EQ(client.send(R"({"jsonrpc":"2.0","method":"exit"})").size(), 0u);
    EXPECT_TRUE(client.server().stopped());
    EXPECT_EQ(client.server().status(), 0);
    EXPECT_EQ(client.send(R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})").size(), 0u);
}

// Formatting answers with one edit per line that moves; once applied, range
// formatting of any line and on-type formatting of its last character move
// nothing more.
TEST(Server, FormattedLinesStayWhereFormattingPutsThem)
{
    Client client;
    // The host rules, which ask the library about the line above.
    client.initialize(R"({"capabilities":{},"initializationOptions":{"rules":"host"}})");
    client.open(uri, "begin\n  if a then\nx;\n\n      end if;\nend");
    const std::string doc = R"({"textDocument":{"uri":"untitled:doc"})";
    EXPECT_EQ(edits(*client.request(2, "textDocument/formatting", doc + "}")),
              (std::vector<std::string>{"1:2:    ", "2:0:        ", "4:6:"}));
    const std::vector<std::string> lines = {"begin", "    if a then", "        x;",
                                            "",      "end if;",       "end"};
    std::string formatted;
    for (const std::string &line : lines) {
        formatted += (formatted.empty() ? "" : "\n") + line;
    }
    client.open(uri, formatted);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string line = std::to_string(n);
        const std::string end = std::to_string(lines[n].size());
        EXPECT_EQ(edits(*client.request(3, "textDocument/rangeFormatting",
                                        doc + R"(,"range":{"start":{"line":)" + line +
                                            R"(,"character":0},"end":{"line":)" + line +
                                            R"(,"character":)" + end + "}}}")),
                  std::vector<std::string>{});
        if (!lines[n].empty()) {
            EXPECT_EQ(
                edits(*client.request(4, "textDocument/onTypeFormatting",
                                      doc + R"(,"position":{"line":)" + line + R"(,"character":)" +
                                          end + R"(},"ch":")" + lines[n].back() + "\"}")),
                std::vector<std::string>{});
        }
    }
    // Enter on the empty line gives it the indentation of the line above.
    EXPECT_EQ(edits(*client.request(5, "textDocument/onTypeFormatting",
                                    doc + R"(,"position":{"line":3,"character":0},"ch":"\n"})")),
              std::vector<std::string>{"3:0:        "});
}

#ifdef SQLINDT1_FAILING_CALLOC
std::string error_message(const Value &answer)
{
    const Value *error = json::find(answer, "error");
    return error == nullptr ? "" : std::string(json::text(*json::find(*error, "message")));
}

// The library takes the line above into a buffer from calloc, of the line's
// length; when that fails it would take the line as empty and move the line
// below as after an empty line.  Every kind of formatting then fails the
// request instead, with the same answer.
TEST(Server, FailedAllocationOfTheLineAboveFailsEveryFormatting)
{
    Client client;
    // The host rules, which ask the library about the line above.
    client.initialize(R"({"capabilities":{},"initializationOptions":{"rules":"host"}})");
    // 18 bytes above line 1.
    const std::string above = "begin -- abcdefghi";
    ASSERT_EQ(above.size(), 18u);
    client.open(uri, above + "\nend\n");
    const std::string doc = R"({"textDocument":{"uri":"untitled:doc"})";
    const std::string requests[][2] = {
        {"textDocument/formatting", doc + "}"},
        {"textDocument/rangeFormatting",
         doc + R"(,"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":3}}})"},
        // Enter, sent as LF or as CR.
        {"textDocument/onTypeFormatting",
         doc + R"(,"position":{"line":1,"character":0},"ch":"\n"})"},
        {"textDocument/onTypeFormatting",
         doc + R"(,"position":{"line":1,"character":0},"ch":"\r"})"},
        // The last letter of "end": the line closes a block.
        {"textDocument/onTypeFormatting",
         doc + R"(,"position":{"line":1,"character":3},"ch":"d"})"},
    };
    for (const auto &[method, params] : requests) {
        SCOPED_TRACE(params);
        ::setenv("SQLINDENT_FAIL_CALLOC", "18", 1);
        const auto answer = client.request(2, method, params);
        ::unsetenv("SQLINDENT_FAIL_CALLOC");
        EXPECT_EQ(error_code(*answer), sqlindent_lsp::request_failed);
        EXPECT_EQ(error_message(*answer), "Cannot allocate memory");
        // With the memory there, the line is formatted.
        EXPECT_EQ(error_code(*client.request(3, method, params)), 0);
    }
}
#endif

} // namespace
