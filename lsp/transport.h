// sqlindent-lsp's transport: the bytes between the server and its client.
// It owns the read loop (a read of the channel, each message that read
// completes handed to the receiver, until the receiver stops, the input
// ends or the channel fails) and is the one writer of messages: it puts
// the Content-Length header before every body the server sends, a small one
// whole in one write, a large one (the edits of a whole document), whose
// length is known before it is printed, printed in place into its buffer
// and written in pieces as they fill.  How the bytes of a message are read
// is framing.h's.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "framing.h"

namespace sqlindent_lsp {

// Where the transport's bytes come from and go to: standard input and
// output, or a test's own.
struct Channel {
    // Reads up to `capacity` bytes into `buffer`: how many, 0 at the end of
    // the input, -1 when reading failed (the channel reports why).
    std::function<std::ptrdiff_t(char *buffer, std::size_t capacity)> read;
    // Writes all of `bytes`; false when writing failed (the channel reports
    // why).
    std::function<bool(std::string_view bytes)> write;
};

// Standard input and output, made ready for the protocol: a client that
// goes away is a failed write, not a signal.  A failure is reported on
// standard error with its reason.
Channel standard_channel();

// What the transport hands what it reads to: the server.
class Receiver {
public:
    // A message, whose body it takes (or leaves, to be skipped).
    virtual void message(Body &body) = 0;
    // Bytes that are no message: why (FrameReader::OnFault), then the bytes
    // themselves as they pass (FrameReader::OnDropped).
    virtual void fault(FrameReader::Fault kind, const std::string &detail) = 0;
    virtual void dropped(std::string_view bytes, bool last) = 0;
    // The input has ended; `unfinished`: inside a message.
    virtual void end_of_input(bool unfinished) = 0;
    // Whether it takes no more messages.
    virtual bool stopped() const = 0;

protected:
    ~Receiver() = default;
};

class Transport;

// The body of a message going out, printed in place into the transport's
// buffer, which is written whenever it holds a piece's worth.  Its members
// are inline: they run once for every edit of a whole document's answer.
class BodyWriter {
public:
    // Room for `size` more bytes, printed from the pointer given; printed()
    // then says where they end.
    char *room(std::size_t size)
    {
        if (used_ + size > buffer_.size()) {
            buffer_.resize(used_ + size);
        }
        return buffer_.data() + used_;
    }

    // The bytes printed into the last room() end at `end`.
    void printed(char *end)
    {
        used_ = static_cast<std::size_t>(end - buffer_.data());
        if (used_ >= piece_) {
            flush();
        }
    }

    void append(std::string_view bytes)
    {
        char *at = room(bytes.size());
        std::memcpy(at, bytes.data(), bytes.size());
        printed(at + bytes.size());
    }

private:
    friend class Transport;
    BodyWriter(Transport &transport, std::size_t piece);
    void flush();

    Transport &transport_;
    std::size_t piece_;
    std::string buffer_; // filled up to used_; grows only for a longer print
    std::size_t used_ = 0;
    std::size_t written_ = 0;
};

class Transport {
public:
    static constexpr std::size_t default_max_message = 64u << 20;
    static constexpr std::size_t default_output_piece = 256u << 10;

    // A message longer than `max_message` is refused; a large message goes
    // out in writes of about `output_piece` bytes.
    explicit Transport(Channel channel, std::size_t max_message = default_max_message,
                       std::size_t output_piece = default_output_piece);
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // The read loop: read() until it is over.  False when the channel
    // failed.
    bool run(Receiver &receiver);

    // One read of the channel, and every message it completes handed to
    // `receiver`; a message's body is read on until it is whole.  False
    // once the loop is over: the receiver stopped, the input ended (the
    // receiver is told), or the channel failed.
    bool read(Receiver &receiver);

    // Whether reading or writing the channel failed.
    bool failed() const { return read_failed_ || write_failed_; }

    // Sends a message whose body is `body`, in one write.
    void send(std::string_view body);

    // Sends a message whose body of `length` bytes `print` prints through
    // the writer it is given.
    void send(std::size_t length, const std::function<void(BodyWriter &body)> &print);

private:
    friend class BodyWriter;

    // Reads up to `capacity` bytes: how many, 0 at the end of the input or
    // once reading failed.
    std::size_t read_some(char *buffer, std::size_t capacity);
    void write(std::string_view bytes);
    // Whether the receiver takes no more: it stopped, or nothing can be
    // answered.
    bool done() const;

    Channel channel_;
    std::size_t output_piece_;
    FrameReader reader_;
    Receiver *receiver_ = nullptr; // during read()
    std::string input_;            // what one read takes
    bool read_failed_ = false;
    bool write_failed_ = false;
};

} // namespace sqlindent_lsp
