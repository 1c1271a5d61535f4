/*
 * Carries bytes from a Channel into a FrameReader and puts a length header before each body going
 * out. Input goes from read() to reader_.feed(), whose callbacks reach the receiver through
 * receiver_, which is set only while read() runs. The loop and the frame reader share read_some(),
 * so a failure in either is seen by both. A failed direction stays failed: its flag is never
 * cleared and the channel is not called that way again.
 */
#include "transport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include <reindent/platform.h>

namespace sqlindent_lsp {
namespace {

namespace platform = reindent::platform;

// The header block of a message whose body is `length` bytes long.
std::string header(std::size_t length)
{
    return "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

} // namespace

Channel standard_channel()
{
    platform::prepare_pipe_streams();
    struct Streams {
        platform::File input = platform::standard_input();
        platform::File output = platform::standard_output();
    };
    // Both functions hold the same Streams, which lives until the last copy of either is gone.
    const auto streams = std::make_shared<Streams>();
    return Channel{
        [streams](char *buffer, std::size_t capacity) {
            std::error_code error;
            const std::ptrdiff_t n = platform::read(streams->input, buffer, capacity, error);
            if (n < 0) {
                std::fprintf(stderr, "sqlindent-lsp: cannot read from the client: %s\n",
                             platform::error_text(error).c_str());
            }
            return n;
        },
        [streams](std::string_view bytes) {
            std::error_code error;
            if (!platform::write_all(streams->output, bytes.data(), bytes.size(), error)) {
                std::fprintf(stderr, "sqlindent-lsp: cannot write to the client: %s\n",
                             platform::error_text(error).c_str());
                return false;
            }
            return true;
        }};
}

// The 256 spare bytes let a print run past the piece without growing the buffer: with a piece of
// 1000, used_ is at most 999 before room(), so 257 more bytes still fit in 1256.
BodyWriter::BodyWriter(Transport &transport, std::size_t piece)
    : transport_(transport), piece_(piece), buffer_(piece + 256, '\0')
{
}

void BodyWriter::flush()
{
    transport_.write(std::string_view(buffer_.data(), used_));
    written_ += used_;
    used_ = 0;
}

// The callbacks capture `this`, so the object must stay where it was built. A piece of 0 is raised
// to 1, or printed() would flush even when nothing was printed.
Transport::Transport(Channel channel, std::size_t max_message, std::size_t output_piece)
    : channel_(std::move(channel)),
      output_piece_(std::max<std::size_t>(output_piece, 1)),
      reader_(
          max_message,
          [this](char *buffer, std::size_t capacity) { return read_some(buffer, capacity); },
          [this](Body &body) {
              receiver_->message(body);
              // One read can complete several messages, so this is asked after each one.
              if (done()) {
                  reader_.stop(); // the rest of the input is not read
              }
          },
          [this](FrameReader::Fault kind, const std::string &detail) {
              receiver_->fault(kind, detail);
          },
          [this](std::string_view bytes, bool last) { receiver_->dropped(bytes, last); })
{
}

bool Transport::run(Receiver &receiver)
{
    while (read(receiver)) {
    }
    return !failed();
}

bool Transport::read(Receiver &receiver)
{
    // Set before done(), which asks the receiver through it.
    receiver_ = &receiver;
    if (done() || read_failed_) {
        receiver_ = nullptr;
        return false;
    }
    if (input_.empty()) {
        input_.resize(64 * 1024);
    }
    const std::size_t n = read_some(input_.data(), input_.size());
    // read_some() gives 0 for a failure too; only a real end is told to the receiver.
    if (n == 0 && !read_failed_) {
        receiver.end_of_input(reader_.unfinished());
        reader_.stop();
    } else {
        reader_.feed(std::string_view(input_.data(), n));
    }
    // feed() may itself read through read_some(), so reading can have failed even though n > 0.
    const bool more = n > 0 && !done() && !read_failed_;
    receiver_ = nullptr;
    return more;
}

bool Transport::done() const
{
    return write_failed_ || (receiver_ != nullptr && receiver_->stopped());
}

std::size_t Transport::read_some(char *buffer, std::size_t capacity)
{
    if (read_failed_) {
        return 0;
    }
    const std::ptrdiff_t n = channel_.read(buffer, capacity);
    if (n < 0) {
        read_failed_ = true;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void Transport::write(std::string_view bytes)
{
    if (!write_failed_ && !channel_.write(bytes)) {
        write_failed_ = true;
    }
}

void Transport::send(std::string_view body)
{
    std::string message = header(body.size());
    message += body;
    write(message);
}

void Transport::send(std::size_t length, const std::function<void(BodyWriter &body)> &print)
{
    BodyWriter out(*this, output_piece_);
    const std::string head = header(length);
    out.append(head);
    print(out);
    // written_ grows only in flush(), so this must come before the check.
    out.flush();
    // The header counts too: a body of 5 bytes has a header of 21, so 26 are expected.
    if (out.written_ != head.size() + length) {
        // The client would take the stream for broken from here on.
        std::fprintf(stderr, "sqlindent-lsp: a message of %zu bytes went out as %zu\n",
                     head.size() + length, out.written_);
    }
}

} // namespace sqlindent_lsp
