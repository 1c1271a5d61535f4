// Fuzz target: sqlindent-lsp's server in-process, in two modes chosen by the
// first byte's low bit.
//
// Stream (bit 0 clear): the remaining bytes, optionally after a valid
// initialize (bit 1), are the client's side of the transport, read in
// pieces of 1 to 256 bytes (second byte), with a small message limit.  The
// server's output, which the transport writes in small pieces, is a stream
// of framed JSON-RPC 2.0 objects, each finished before the transport reads
// more input, and the end of the input stops the server.  With bit 2 the
// client stops taking the output after a few writes (third byte): the
// write that fails is the last one tried, and the transport reads no more.
//
// Edits (bit 0 set): the server is initialized with UTF-8, UTF-16 or UTF-32
// positions (bits 1-2), a document is opened, and each further group of
// bytes is one didChange: a range change between positions that may lie past
// a line's end, inside a character or past the last line, or a change of the
// whole text, with text made of SQL words, white space, CR, LF and
// non-ASCII characters.  A simple model applies the same changes to a flat
// string by the protocol's rules, lines ending at LF, CRLF and a lone CR.
// After every change, while the model says every change applied, the
// server's copy equals the model; once a change does not apply, formatting
// the document is refused until the whole text is replaced.  At the end
// formatting is asked for, and its edits applied to the model give exactly
// what the engine's walk makes of the model's text, each lone CR taken as
// an LF.
//
// Blocks (bit 0 set, bits 1-2 both set): the document store alone, with
// blocks of 1 to 64 bytes (second byte) so that edits cut, join and merge
// many of them, takes the same edits as the model; after each its text,
// lines and reads from any line equal the model's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "json.h"
#include "server.h"
#include "transport.h"
#include <reindent/walk.h>

namespace {

namespace json = sqlindent_lsp::json;
using json::Value;
using sqlindent_lsp::Encoding;

// A string as a JSON string literal.
std::string quoted(std::string_view text)
{
    json::Buffer buffer;
    json::Writer writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

// A JSON-RPC message: `id` (JSON text, or empty for a notification),
// `method` and `params` (JSON text).
std::string framed(std::string_view id, std::string_view method, std::string_view params)
{
    std::string body = "{\"jsonrpc\":\"2.0\",";
    if (!id.empty()) {
        body.append("\"id\":").append(id).append(",");
    }
    body.append("\"method\":").append(quoted(method)).append(",\"params\":").append(params) += '}';
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The member `key` of an object, which must be there.
const Value &at(const Value &object, std::string_view key)
{
    const Value *member = json::find(object, key);
    FUZZ_CHECK(member != nullptr);
    return *member;
}

uint64_t number(const Value &value)
{
    FUZZ_CHECK(value.IsUint64());
    return value.GetUint64();
}

std::string_view string(const Value &value)
{
    FUZZ_CHECK(value.IsString());
    return json::text(value);
}

// Checks one framed message as the server writes it, and returns its body.
std::unique_ptr<json::Tree> parse_output(std::string_view bytes)
{
    constexpr std::string_view head = "Content-Length: ";
    FUZZ_CHECK(bytes.substr(0, head.size()) == head);
    const std::size_t end = bytes.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string length(bytes.substr(head.size(), end - head.size()));
    FUZZ_CHECK(std::stoull(length) == bytes.size() - end - 4);
    std::string body(bytes.substr(end + 4));
    auto message = std::make_unique<json::Tree>();
    message->Parse(body.data(), body.size());
    FUZZ_CHECK(!message->HasParseError() && message->IsObject());
    const Value *version = json::find(*message, "jsonrpc");
    FUZZ_CHECK(version != nullptr && version->IsString() && json::text(*version) == "2.0");
    return message;
}

// What the client receives: pieces of a stream of framed messages.  Each
// message is checked as it is completed; after each input the server has
// answered, nothing is left half sent.
class Received {
public:
    static constexpr std::size_t piece = 64; // the transport's output pieces

    void take(std::string_view bytes)
    {
        pending_ += bytes;
        for (;;) {
            const std::size_t end = pending_.find("\r\n\r\n");
            if (end == std::string::npos) {
                return;
            }
            constexpr std::string_view head = "Content-Length: ";
            FUZZ_CHECK(pending_.compare(0, head.size(), head) == 0);
            const std::size_t length = std::stoull(pending_.substr(head.size(), end - head.size()));
            if (pending_.size() < end + 4 + length) {
                return;
            }
            messages.push_back(
                parse_output(std::string_view(pending_).substr(0, end + 4 + length)));
            pending_.erase(0, end + 4 + length);
        }
    }

    void check_complete() const { FUZZ_CHECK(pending_.empty()); }

    std::vector<std::unique_ptr<json::Tree>> messages;

private:
    std::string pending_;
};

// The text model: a flat string, lines split as LSP splits them (at LF,
// CRLF and a lone CR), a line's content without its line end.
struct Model {
    std::string text;
    bool in_sync = true;

    // Whether byte i ends a line: an LF, or a CR not followed by an LF.
    bool line_end(std::size_t i) const
    {
        return text[i] == '\n' ||
               (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    }

    std::vector<std::size_t> starts() const
    {
        std::vector<std::size_t> at{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (line_end(i)) {
                at.push_back(i + 1);
            }
        }
        return at;
    }

    // Content length of line n, whose start is starts[n].
    std::size_t content(const std::vector<std::size_t> &starts, std::size_t n) const
    {
        std::size_t end = starts[n];
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        return end - starts[n];
    }

    // The text as the engine cuts the same lines: each lone CR an LF.
    Model as_read() const
    {
        Model read = *this;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && line_end(i)) {
                read.text[i] = '\n';
            }
        }
        return read;
    }

    // Byte offset in the text of (line, units), or nothing past the last line.
    std::optional<std::size_t> offset(uint64_t line, uint64_t units, Encoding encoding) const
    {
        const std::vector<std::size_t> at = starts();
        if (line >= at.size()) {
            return std::nullopt;
        }
        const std::size_t start = at[line];
        const std::size_t length = content(at, line);
        std::size_t i = 0;
        uint64_t counted = 0;
        while (i < length) {
            const auto lead = static_cast<unsigned char>(text[start + i]);
            const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const uint64_t step = encoding == Encoding::utf8    ? bytes
                                  : encoding == Encoding::utf32 ? 1
                                                                : (bytes == 4 ? 2 : 1);
            if (counted + step > units) {
                break;
            }
            counted += step;
            i += bytes;
        }
        return start + i;
    }
};

constexpr const char *pieces[] = {"begin", "end", "end if", "if a then",   "else",     "x;",
                                  " ",     "  ",  "\t",     "\n",          "\r\n",     "\r",
                                  "é",     "中",  "😀",      "when 1 then", "END LOOP", ";"};

std::string make_text(FuzzInput &input)
{
    std::string text;
    const unsigned count = input.take<uint8_t>() % 8;
    for (unsigned i = 0; i < count; ++i) {
        text += pieces[input.take<uint8_t>() % std::size(pieces)];
    }
    return text;
}

// The client's side of a transport: what it sends, read by the server in
// pieces of at most `piece` bytes, and what it receives.
struct Client {
    explicit Client(std::size_t max_message, std::size_t piece = SIZE_MAX)
        : transport(
              sqlindent_lsp::Channel{
                  [this, piece](char *buffer, std::size_t capacity) {
                      const std::size_t n = std::min({capacity, piece, to_send.size() - read});
                      std::memcpy(buffer, to_send.data() + read, n);
                      read += n;
                      return static_cast<std::ptrdiff_t>(n);
                  },
                  [this](std::string_view bytes) {
                      FUZZ_CHECK(writes_failed == 0);
                      if (writes_taken == 0) {
                          ++writes_failed;
                          return false;
                      }
                      --writes_taken;
                      received.take(bytes);
                      return true;
                  }},
              max_message, Received::piece),
          server(transport)
    {
    }

    // Sends `bytes`, which the server reads as far as it goes on reading.
    void send(std::string_view bytes)
    {
        to_send = bytes;
        read = 0;
        while (read < to_send.size() && transport.read(server)) {
            received.check_complete();
        }
    }

    std::string to_send;
    std::size_t read = 0;
    std::size_t writes_taken = SIZE_MAX; // before the client goes away
    int writes_failed = 0;
    Received received;
    sqlindent_lsp::Transport transport;
    sqlindent_lsp::Server server;
};

void fuzz_stream(FuzzInput &input, bool initialize, bool client_goes_away)
{
    const std::size_t piece = input.take<uint8_t>() + 1u;
    Client client(4096, piece);
    if (client_goes_away) {
        client.writes_taken = input.take<uint8_t>() % 8;
    }
    std::size_t taken = 0;
    const uint8_t *bytes = input.take_bytes(input.remaining(), &taken);
    if (initialize) {
        client.send(framed("1", "initialize", R"({"capabilities":{}})"));
    }
    client.to_send.assign(reinterpret_cast<const char *>(bytes), taken);
    client.read = 0;
    bool more = true;
    while (more) {
        more = client.transport.read(client.server);
        if (client.writes_failed == 0) {
            client.received.check_complete();
        }
    }
    if (client.writes_failed > 0) {
        // Nothing more is read after the message whose answer failed.
        FUZZ_CHECK(client.transport.failed() && !client.transport.read(client.server));
    } else {
        FUZZ_CHECK(client.server.stopped() && !client.transport.failed());
    }
}

void fuzz_edits(FuzzInput &input, unsigned encoding_choice)
{
    const Encoding encoding = encoding_choice == 0   ? Encoding::utf8
                              : encoding_choice == 1 ? Encoding::utf16
                                                     : Encoding::utf32;
    const char *names[] = {"utf-8", "utf-16", "utf-32"};
    Client client(sqlindent_lsp::Transport::default_max_message);
    std::vector<std::unique_ptr<json::Tree>> &answers = client.received.messages;
    client.send(framed("1", "initialize",
                       std::string(R"({"capabilities":{"general":{"positionEncodings":[")") +
                           names[encoding_choice] + "\"]}}}"));
    FUZZ_CHECK(answers.size() == 1 && string(at(at(at(*answers[0], "result"), "capabilities"),
                                                "positionEncoding")) == names[encoding_choice]);

    const std::string uri = "untitled:fuzz";
    Model model{make_text(input)};
    client.send(framed("", "textDocument/didOpen",
                       R"({"textDocument":{"uri":)" + quoted(uri) +
                           R"(,"languageId":"sql","version":1,"text":)" + quoted(model.text) +
                           "}}"));
    int version = 1;
    while (input.remaining() > 0) {
        const uint8_t kind = input.take<uint8_t>();
        std::string change;
        if (kind % 5 == 0) {
            model = Model{make_text(input)};
            change = R"({"text":)" + quoted(model.text) + "}";
        } else {
            const uint64_t lines = model.starts().size();
            const uint64_t from_line = input.take<uint8_t>() % (lines + 1);
            const uint64_t from_char = input.take<uint8_t>() % 24;
            const uint64_t to_line = from_line + input.take<uint8_t>() % 3;
            const uint64_t to_char = input.take<uint8_t>() % 24;
            const std::string text = make_text(input);
            change = R"({"range":{"start":{"line":)" + std::to_string(from_line) +
                     R"(,"character":)" + std::to_string(from_char) + R"(},"end":{"line":)" +
                     std::to_string(to_line) + R"(,"character":)" + std::to_string(to_char) +
                     R"(}},"text":)" + quoted(text) + "}";
            const auto from = model.offset(from_line, from_char, encoding);
            const auto to = model.offset(to_line, to_char, encoding);
            if (!from || !to || *to < *from) {
                model.in_sync = false;
            } else if (model.in_sync) {
                model.text.replace(*from, *to - *from, text);
            }
        }
        client.send(framed("", "textDocument/didChange",
                           R"({"textDocument":{"uri":)" + quoted(uri) + R"(,"version":)" +
                               std::to_string(++version) + R"(},"contentChanges":[)" + change +
                               "]}"));
        if (model.in_sync) {
            FUZZ_CHECK(client.server.document(uri)->text() == model.text);
        }
    }

    answers.clear();
    client.send(framed("2", "textDocument/formatting",
                       R"({"textDocument":{"uri":)" + quoted(uri) +
                           R"(},"options":{"tabSize":4,"insertSpaces":true}})"));
    FUZZ_CHECK(answers.size() == 1);
    if (!model.in_sync) {
        FUZZ_CHECK(json::find(*answers[0], "error") != nullptr);
        return;
    }
    // A lone CR (one without an LF after it) means another line end to
    // some editors than to others: whole-document formatting is refused
    // past it, so the document's is refused.
    bool lone_cr = false;
    for (std::size_t i = 0; i < model.text.size(); ++i) {
        if (model.text[i] == '\r' && (i + 1 == model.text.size() || model.text[i + 1] != '\n')) {
            lone_cr = true;
            break;
        }
    }
    if (lone_cr) {
        FUZZ_CHECK(json::find(*answers[0], "error") != nullptr);
        return;
    }
    const Value &edits = at(*answers[0], "result");
    FUZZ_CHECK(edits.IsArray());
    // The edits touch distinct lines; applied from the last line up they
    // keep the others' positions.  Lone CRs are taken as the LFs that the
    // engine cuts the same lines at.
    Model formatted = model.as_read();
    for (auto it = edits.End(); it != edits.Begin();) {
        const Value &edit = *--it;
        const Value &range = at(edit, "range");
        const Value &start = at(range, "start");
        const Value &end = at(range, "end");
        const auto from =
            formatted.offset(number(at(start, "line")), number(at(start, "character")), encoding);
        const auto to =
            formatted.offset(number(at(end, "line")), number(at(end, "character")), encoding);
        FUZZ_CHECK(from && to && *from <= *to);
        formatted.text.replace(*from, *to - *from, string(at(edit, "newText")));
    }
    std::string expected;
    reindent::reindent_buffer(reindent::Settings{}, model.as_read().text, expected);
    FUZZ_CHECK(formatted.text == expected);
}

void fuzz_blocks(FuzzInput &input)
{
    const std::size_t block = input.take<uint8_t>() % 64 + 1;
    Model model{make_text(input)};
    sqlindent_lsp::Document doc(model.text, block);
    while (input.remaining() > 0) {
        const std::vector<std::size_t> at = model.starts();
        const uint64_t from_line = input.take<uint8_t>() % (at.size() + 1);
        const uint64_t to_line = from_line + input.take<uint8_t>() % 4;
        const std::size_t from_byte = input.take<uint8_t>() % 24;
        const std::size_t to_byte = input.take<uint8_t>() % 24;
        const std::string text = make_text(input);
        const bool valid = to_line < at.size() && from_byte <= model.content(at, from_line) &&
                           to_byte <= model.content(at, to_line) &&
                           (to_line > from_line || to_byte >= from_byte);
        FUZZ_CHECK(doc.replace({from_line, from_byte}, {to_line, to_byte}, text) == valid);
        if (valid) {
            const std::size_t from = at[from_line] + from_byte;
            model.text.replace(from, at[to_line] + to_byte - from, text);
        }
        FUZZ_CHECK(doc.text() == model.text);
        const std::vector<std::size_t> now = model.starts();
        FUZZ_CHECK(doc.line_count() == now.size());
        const uint64_t n = input.take<uint8_t>() % now.size();
        FUZZ_CHECK(doc.line(n) ==
                   std::string_view(model.text).substr(now[n], model.content(now, n)));
        sqlindent_lsp::Document::Cursor cursor = doc.cursor_at(n);
        std::string rest(model.text.size() - now[n] + 1, '\0');
        rest.resize(doc.read(cursor, rest.data(), rest.size()));
        FUZZ_CHECK(rest == std::string_view(model.as_read().text).substr(now[n]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t mode = input.take<uint8_t>();
    if ((mode & 1) == 0) {
        fuzz_stream(input, (mode & 2) != 0, (mode & 4) != 0);
    } else if (((mode >> 1) & 3) == 3) {
        fuzz_blocks(input);
    } else {
        fuzz_edits(input, (mode >> 1) & 3);
    }
    return 0;
}
