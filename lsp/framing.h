// The base protocol's framing as it is read: messages of "Content-Length: N"
// headers, an empty line, then N bytes of JSON.  The reader takes bytes as
// they come, in pieces of any size, and hands on each message's body as
// soon as its headers are read; the body's bytes are then pulled from the
// stream all at once into the one buffer the handler parses (Body::take),
// so that the bytes of a large message (a whole document) pass through no
// second buffer on the way.  What cannot be read as a message is reported
// and skipped up to the next header, so one broken message does not take
// the others with it.  Writing messages is the transport's (transport.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sqlindent_lsp {

// Reads up to `capacity` more bytes of the stream into `buffer`: how many,
// 0 at its end.
using Pull = std::function<std::size_t(char *buffer, std::size_t capacity)>;

// Takes bytes as they pass, a piece at a time.
using TakeBytes = std::function<void(std::string_view bytes)>;

// A message body: the bytes of it read with its headers, and the rest,
// still in the stream.
class Body {
public:
    Body(std::string &&in_hand, std::size_t still_to_come, const Pull &pull);

    // Whether the stream ended before the whole body was read.
    bool cut_short() const { return cut_short_; }

    // The whole body as one string, pulling what is still to come straight
    // into it; nothing is left to read.  Shorter than the body when the
    // stream ended first (see cut_short).  When the memory for the whole
    // body cannot be had, throws std::bad_alloc with nothing read.
    std::string take();

    // Reads past what is left of the body, handing its bytes to `each`
    // (when given) piece by piece, and frees them.
    void skip(const TakeBytes &each = {});

private:
    std::string in_hand_;
    std::size_t still_to_come_;
    const Pull &pull_;
    bool cut_short_ = false;
};

class FrameReader {
public:
    enum class Fault {
        bad_header, // a header block without a usable Content-Length
        too_large,  // a message longer than the limit; its body is skipped
        no_memory,  // a message too large for the memory to be had; skipped
    };

    // The handler takes the body or leaves it; what it leaves is skipped.
    // A handler that runs out of memory (std::bad_alloc) has the message
    // refused as one too large for the memory is, and the reader goes on.
    using OnMessage = std::function<void(Body &body)>;
    using OnFault = std::function<void(Fault fault, const std::string &detail)>;
    // Takes the bytes dropped after a fault (a header block that is none,
    // what lies before the next header, a body too large), in pieces as
    // they pass; `last` marks the piece that ends the run.
    using OnDropped = std::function<void(std::string_view bytes, bool last)>;

    // The bodies of messages are pulled from the stream with `pull`.
    FrameReader(std::size_t max_message, Pull pull, OnMessage on_message, OnFault on_fault,
                OnDropped on_dropped);

    // Takes the next bytes of the stream.
    void feed(std::string_view bytes);

    // At the end of the stream: whether a message was left unfinished.
    bool unfinished() const;

    // Takes nothing more: what is fed is dropped, and the rest of the body
    // being handled is not pulled.
    void stop() { stopped_ = true; }

private:
    enum class State { headers, skip, resync };

    void fault(Fault kind, const std::string &detail);
    void deliver(std::string &&in_hand, std::size_t still_to_come);

    // Each state's reading of the next bytes, which it takes off the front
    // of `bytes`; what it reads ahead for the next state goes to `carry`,
    // and `bytes` then views it.
    void skip_body(std::string_view &bytes);
    void read_headers(std::string_view &bytes, std::string &carry);
    void resync(std::string_view &bytes, std::string &carry);
    // After a header block is read: the body it announces.
    void start_body(std::string_view &bytes, std::string &carry);
    // A header block that is none: reported, and the next header looked for
    // from byte `from` of it on.
    void resync_after(const std::string &detail, std::size_t from, std::string_view &bytes,
                      std::string &carry);
    void drop(std::string_view bytes, bool last);
    // Reads on from byte `at` of what is pending, which moves to `carry`.
    void carry_on_from(std::size_t at, std::string_view &bytes, std::string &carry);

    std::size_t max_message_;
    Pull pull_;
    OnMessage on_message_;
    OnFault on_fault_;
    OnDropped on_dropped_;
    bool cut_short_ = false; // the stream ended inside a pulled body
    bool stopped_ = false;
    State state_ = State::headers;
    std::string pending_;    // bytes of the headers being read, or looked through
    std::size_t length_ = 0; // body length of the message being read
    std::size_t skip_ = 0;   // bytes still to skip
};

// A size as people read it: "64 MiB", "1500 bytes".
std::string size_text(std::size_t bytes);

} // namespace sqlindent_lsp
