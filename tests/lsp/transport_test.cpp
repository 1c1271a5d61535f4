// The transport in-process, with the server as its receiver, over a channel
// that gives the reads of a table (each read at most what one entry holds,
// a failed read where an entry is none) and takes writes until it is told
// to fail.  What the server sends must be exactly its framed messages, and
// the transport must stop reading where it says it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "server.h"
#include "transport.h"

namespace {

namespace json = sqlindent_lsp::json;

// A request the server answers before it is initialized, with an error
// that carries the request's id.
std::string request(int id)
{
    const std::string body =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"shutdown"})";
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string exit_message =
    "Content-Length: 33\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}";

// The ids of the messages in `sent`, which must be framed messages and
// nothing else: a Content-Length header of the body's exact length, an
// empty line, the body.
std::vector<int> answered_ids(std::string_view sent)
{
    std::vector<int> ids;
    constexpr std::string_view head = "Content-Length: ";
    while (!sent.empty()) {
        const std::size_t end = sent.find("\r\n\r\n");
        EXPECT_EQ(sent.substr(0, head.size()), head);
        EXPECT_NE(end, std::string_view::npos);
        if (sent.substr(0, head.size()) != head || end == std::string_view::npos) {
            ADD_FAILURE() << "not a framed message: " << sent;
            break;
        }
        const std::size_t length = std::stoul(std::string(sent.substr(head.size(), end)));
        EXPECT_LE(end + 4 + length, sent.size());
        std::string body(sent.substr(end + 4, length));
        json::Tree message;
        message.Parse(body.data(), body.size());
        EXPECT_FALSE(message.HasParseError()) << body;
        const json::Value *id = message.HasParseError() ? nullptr : json::find(message, "id");
        ids.push_back(id != nullptr && id->IsInt() ? id->GetInt() : -1);
        sent.remove_prefix(std::min(sent.size(), end + 4 + length));
    }
    return ids;
}

struct Case {
    const char *what;
    // What each read gives (at most, as a pipe does); none: the read fails.
    std::vector<std::optional<std::string>> reads;
    std::size_t writes_taken; // before writing fails
    // Expected: the ids answered, in order; the reads made; whether the
    // channel held (run's answer); whether the server stopped.
    std::vector<int> answered;
    std::size_t reads_made;
    bool held;
    bool stopped;
};

constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

std::vector<Case> cases()
{
    const std::string one = request(1);
    const std::string two = request(2);
    const std::size_t body_at = one.find("\r\n\r\n") + 4;
    std::vector<std::optional<std::string>> bytewise;
    for (const char c : one + two) {
        bytewise.emplace_back(std::string(1, c));
    }
    const std::size_t bytes = bytewise.size();
    // clang-format off
    return {
        {"two messages in one read", {one + two}, all,
         {1, 2}, 2, true, true},
        {"a header split across reads",
         {one.substr(0, 9), one.substr(9, 9), one.substr(18, body_at - 19), one.substr(body_at - 1)},
         all,
         {1}, 5, true, true},
        // The body is pulled straight on from the headers.
        {"a body split across reads",
         {one.substr(0, body_at + 5), one.substr(body_at + 5, 7), one.substr(body_at + 12) + two},
         all,
         {1, 2}, 5, true, true},
        {"every byte its own read", bytewise, all,
         {1, 2}, bytes + 1, true, true},
        {"the input ends inside a body", {one + two.substr(0, two.size() - 1)}, all,
         {1}, 3, true, true},
        {"the input ends inside a header", {one + two.substr(0, 10)}, all,
         {1}, 2, true, true},
        // Neither told the end of the input nor read on.
        {"a read that fails inside a body", {one.substr(0, body_at + 3), std::nullopt, two}, all,
         {}, 2, false, false},
        {"a read that fails between messages", {one, std::nullopt, two}, all,
         {1}, 2, false, false},
        // The second message is read with the first, but not handled: its
        // answer could not be written either.
        {"a write that fails", {one + two, two}, 0,
         {}, 1, false, false},
        {"a write that fails after one", {one, two, request(3)}, 1,
         {1}, 2, false, false},
        // Nor is the rest of a body that came with it pulled.
        {"a write that fails before a body's end",
         {one + two.substr(0, body_at + 3), two.substr(body_at + 3)}, 0,
         {}, 1, false, false},
        // Nothing after exit is read, in the same read or after it.
        {"exit", {one + exit_message + two, two}, all,
         {1}, 1, true, true},
        {"exit before a body's end",
         {exit_message + two.substr(0, body_at + 3), two.substr(body_at + 3)}, all,
         {}, 1, true, true},
    };
    // clang-format on
}

TEST(Transport, ReadsAndWritesFramedMessages)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        std::size_t next = 0;   // of c.reads
        std::size_t offset = 0; // in c.reads[next]
        std::size_t reads_made = 0;
        std::size_t writes_taken = c.writes_taken;
        bool wrote_after_failure = false;
        bool write_failed = false;
        std::string sent;
        sqlindent_lsp::Transport transport(
            sqlindent_lsp::Channel{[&](char *buffer, std::size_t capacity) -> std::ptrdiff_t {
                                       ++reads_made;
                                       if (next == c.reads.size()) {
                                           return 0;
                                       }
                                       if (!c.reads[next]) {
                                           ++next;
                                           return -1;
                                       }
                                       const std::string &read = *c.reads[next];
                                       const std::size_t n =
                                           std::min(capacity, read.size() - offset);
                                       std::memcpy(buffer, read.data() + offset, n);
                                       offset += n;
                                       if (offset == read.size()) {
                                           ++next;
                                           offset = 0;
                                       }
                                       return static_cast<std::ptrdiff_t>(n);
                                   },
                                   [&](std::string_view bytes) {
                                       wrote_after_failure = wrote_after_failure || write_failed;
                                       if (writes_taken == 0) {
                                           write_failed = true;
                                           return false;
                                       }
                                       --writes_taken;
                                       sent += bytes;
                                       return true;
                                   }},
            1 << 20, 16);
        sqlindent_lsp::Server server(transport);
        EXPECT_EQ(transport.run(server), c.held);
        EXPECT_EQ(answered_ids(sent), c.answered);
        EXPECT_EQ(reads_made, c.reads_made);
        EXPECT_EQ(server.stopped(), c.stopped);
        EXPECT_EQ(transport.failed(), !c.held);
        EXPECT_FALSE(wrote_after_failure);
        // Over is over.
        EXPECT_FALSE(transport.read(server));
        EXPECT_EQ(reads_made, c.reads_made);
    }
}

} // namespace
