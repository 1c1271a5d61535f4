#include "framing.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

namespace sqlindent_lsp {
namespace {

// A header block longer than this is not one.
constexpr std::size_t max_headers = 8192;
constexpr std::string_view length_header = "Content-Length:";

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The next line of a header block that is not empty, trimmed, taken off
// the front of `block`; false when there is none.
bool next_header_line(std::string_view &block, std::string_view &line)
{
    while (!block.empty()) {
        const std::size_t newline = block.find('\n');
        line = trim(block.substr(0, newline == std::string_view::npos ? block.size() : newline));
        block.remove_prefix(newline == std::string_view::npos ? block.size() : newline + 1);
        if (!line.empty()) {
            return true;
        }
    }
    return false;
}

// The body length named by a header block, or an explanation in `error`.
bool parse_headers(std::string_view block, std::size_t &length, std::string &error)
{
    bool found = false;
    for (std::string_view line; next_header_line(block, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "a header line without a colon";
            return false;
        }
        if (!same_name(trim(line.substr(0, colon)), "content-length")) {
            continue; // Content-Type and any other header: nothing to do
        }
        const std::string_view value = trim(line.substr(colon + 1));
        std::size_t parsed = 0;
        const auto [end, status] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || status != std::errc() || end != value.data() + value.size()) {
            error =
                "Content-Length is not a byte count: '" + std::string(value.substr(0, 40)) + "'";
            return false;
        }
        if (found && parsed != length) {
            error = "two different Content-Length headers";
            return false;
        }
        found = true;
        length = parsed;
    }
    if (!found) {
        error = "a message without a Content-Length header";
    }
    return found;
}

// Whether every line of a header block is a header ("Name: value", the
// name a token): then the block is the headers of one message, and what
// follows it is that message's body.  A block with anything else in it may
// be the rest of a body cut short, with the next message's headers inside.
bool only_headers(std::string_view block)
{
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    for (std::string_view line; next_header_line(block, line);) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(
                line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
                    return c > 32 && c < 127 && separators.find(c) == std::string_view::npos;
                })) {
            return false;
        }
    }
    return true;
}

// Where the header block in `text` ends: the offset of its blank line's end,
// or npos.  Lines end in CRLF or LF.
std::size_t headers_end(std::string_view text, std::size_t from)
{
    for (std::size_t i = text.find('\n', from); i != std::string_view::npos;
         i = text.find('\n', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::string_view::npos;
}

} // namespace

Body::Body(std::string &&in_hand, std::size_t still_to_come, const Pull &pull)
    : in_hand_(std::move(in_hand)), still_to_come_(still_to_come), pull_(pull)
{
}

std::string Body::take()
{
    // The whole body's memory is had first, so that a body too large for
    // it is refused with none of its bytes taken.
    if (still_to_come_ > 0) {
        in_hand_.reserve(in_hand_.size() + still_to_come_);
    }
    std::string whole = std::move(in_hand_);
    in_hand_ = std::string();
    // Made its full size once, so that reading it in many small pieces
    // costs what reading it in one does.
    std::size_t have = whole.size();
    whole.resize(have + still_to_come_);
    while (still_to_come_ > 0) {
        const std::size_t n = pull_(whole.data() + have, still_to_come_);
        if (n == 0) {
            cut_short_ = true;
            break;
        }
        have += n;
        still_to_come_ -= n;
    }
    whole.resize(have);
    still_to_come_ = 0;
    return whole;
}

void Body::skip(const TakeBytes &each)
{
    if (each && !in_hand_.empty()) {
        each(in_hand_);
    }
    std::string().swap(in_hand_);
    constexpr std::size_t piece = 64 * 1024;
    std::string pulled(std::min(piece, still_to_come_), '\0');
    while (still_to_come_ > 0) {
        const std::size_t n = pull_(pulled.data(), std::min(pulled.size(), still_to_come_));
        if (n == 0) {
            cut_short_ = true;
            break;
        }
        still_to_come_ -= n;
        if (each) {
            each(std::string_view(pulled.data(), n));
        }
    }
    still_to_come_ = 0;
}

FrameReader::FrameReader(std::size_t max_message, Pull pull, OnMessage on_message, OnFault on_fault,
                         OnDropped on_dropped)
    : max_message_(max_message),
      pull_(std::move(pull)),
      on_message_(std::move(on_message)),
      on_fault_(std::move(on_fault)),
      on_dropped_(std::move(on_dropped))
{
}

void FrameReader::drop(std::string_view bytes, bool last)
{
    if (on_dropped_ && (!bytes.empty() || last)) {
        on_dropped_(bytes, last);
    }
}

void FrameReader::deliver(std::string &&in_hand, std::size_t still_to_come)
{
    const std::size_t length = in_hand.size() + still_to_come;
    Body body(std::move(in_hand), still_to_come, pull_);
    try {
        on_message_(body);
    } catch (const std::bad_alloc &) {
        // What is left of it goes where the bytes of any refused body go.
        fault(Fault::no_memory, "a message of " + std::to_string(length) +
                                    " bytes, more than the memory the server can get for it");
        body.skip([this](std::string_view bytes) { drop(bytes, false); });
        drop({}, true);
    }
    if (!stopped_) {
        body.skip();
    }
    cut_short_ = body.cut_short();
}

void FrameReader::fault(Fault kind, const std::string &detail)
{
    on_fault_(kind, detail);
}

void FrameReader::feed(std::string_view bytes)
{
    std::string carry; // bytes read ahead that belong to the next state
    while (!bytes.empty() && !stopped_) {
        switch (state_) {
        case State::skip: skip_body(bytes); break;
        case State::headers: read_headers(bytes, carry); break;
        case State::resync: resync(bytes, carry); break;
        }
    }
}

void FrameReader::skip_body(std::string_view &bytes)
{
    const std::size_t n = std::min(skip_, bytes.size());
    skip_ -= n;
    drop(bytes.substr(0, n), skip_ == 0);
    bytes.remove_prefix(n);
    if (skip_ == 0) {
        state_ = State::headers;
    }
}

void FrameReader::read_headers(std::string_view &bytes, std::string &carry)
{
    // Line ends between messages are no header.
    while (pending_.empty() && !bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
        bytes.remove_prefix(1);
    }
    if (bytes.empty()) {
        return;
    }
    const std::size_t seen = pending_.size();
    pending_.append(bytes);
    bytes = {};
    const std::size_t end = headers_end(pending_, seen > 2 ? seen - 2 : 0);
    if (end == std::string::npos) {
        if (pending_.size() > max_headers) {
            resync_after("a header block longer than " + std::to_string(max_headers) + " bytes", 1,
                         bytes, carry);
        }
        return;
    }
    std::string error;
    const std::string_view block = std::string_view(pending_).substr(0, end);
    if (!parse_headers(block, length_, error)) {
        // A block of headers alone (two different lengths, say) is one
        // message's, whose body comes after it; in anything else the next
        // header may stand, after the rest of a body cut short.
        resync_after(error, only_headers(block) ? end : 1, bytes, carry);
        return;
    }
    carry_on_from(end, bytes, carry);
    start_body(bytes, carry);
}

void FrameReader::resync_after(const std::string &detail, std::size_t from, std::string_view &bytes,
                               std::string &carry)
{
    fault(Fault::bad_header, detail);
    state_ = State::resync;
    drop(std::string_view(pending_).substr(0, from), false);
    carry_on_from(from, bytes, carry);
}

void FrameReader::carry_on_from(std::size_t at, std::string_view &bytes, std::string &carry)
{
    carry = pending_.substr(at);
    pending_.clear();
    bytes = carry;
}

void FrameReader::start_body(std::string_view &bytes, std::string &carry)
{
    if (length_ > max_message_) {
        fault(Fault::too_large, "a message of " + std::to_string(length_) +
                                    " bytes, more than the limit of " + size_text(max_message_));
        state_ = State::skip;
        skip_ = length_;
    } else if (length_ > std::string().max_size()) {
        fault(Fault::no_memory, "a message of " + std::to_string(length_) +
                                    " bytes, more than the memory the server can get for it");
        state_ = State::skip;
        skip_ = length_;
    } else {
        // The body starts in what was read with the headers; the rest is
        // pulled when it is taken.
        const std::size_t in_hand = std::min(length_, carry.size());
        std::string rest = carry.substr(in_hand);
        carry.resize(in_hand);
        deliver(std::move(carry), length_ - in_hand);
        carry = std::move(rest);
        bytes = carry;
    }
}

void FrameReader::resync(std::string_view &bytes, std::string &carry)
{
    // Skips to the next Content-Length header; keeps a tail that may be the
    // start of one.
    pending_.append(bytes);
    bytes = {};
    const std::size_t at = pending_.find(length_header);
    if (at == std::string::npos) {
        const std::size_t keep = std::min(pending_.size(), length_header.size() - 1);
        drop(std::string_view(pending_).substr(0, pending_.size() - keep), false);
        pending_.erase(0, pending_.size() - keep);
        return;
    }
    drop(std::string_view(pending_).substr(0, at), true);
    carry_on_from(at, bytes, carry);
    state_ = State::headers;
}

bool FrameReader::unfinished() const
{
    if (cut_short_) {
        return true;
    }
    switch (state_) {
    case State::headers: return !pending_.empty();
    case State::skip: return true;
    case State::resync: break;
    }
    return false;
}

std::string size_text(std::size_t bytes)
{
    for (const auto &[unit, name] :
         {std::pair{std::size_t{1} << 30, " GiB"}, std::pair{std::size_t{1} << 20, " MiB"},
          std::pair{std::size_t{1} << 10, " KiB"}}) {
        if (bytes >= unit && bytes % unit == 0) {
            return std::to_string(bytes / unit) + name;
        }
    }
    return std::to_string(bytes) + " bytes";
}

} // namespace sqlindent_lsp
