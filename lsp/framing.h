// The base protocol's framing: messages of "Content-Length: N" headers, an
// empty line, then N bytes of JSON.  The reader takes bytes as they come, in
// pieces of any size, and hands on each whole message body; what cannot be
// read as a message is reported and skipped up to the next header, so one
// broken message does not take the others with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sqlindent_lsp {

class FrameReader {
public:
    enum class Fault {
        bad_header,   // a header block without a usable Content-Length
        too_large,    // a message longer than the limit; its body is skipped
    };

    // The body is the handler's to keep or free.
    using OnMessage = std::function<void(std::string &&body)>;
    using OnFault = std::function<void(Fault fault, const std::string &detail)>;

    FrameReader(std::size_t max_message, OnMessage on_message, OnFault on_fault);

    // Takes the next bytes of the stream.
    void feed(std::string_view bytes);

    // At the end of the stream: whether a message was left unfinished.
    bool unfinished() const;

private:
    enum class State { headers, body, skip, resync };

    void read_headers();
    void fault(Fault kind, const std::string &detail);

    std::size_t max_message_;
    OnMessage on_message_;
    OnFault on_fault_;
    State state_ = State::headers;
    std::string pending_;     // bytes of the headers or body being read
    std::size_t length_ = 0;  // body length of the message being read
    std::size_t skip_ = 0;    // bytes still to skip
};

// A message framed for writing.
std::string frame(std::string_view body);

} // namespace sqlindent_lsp
