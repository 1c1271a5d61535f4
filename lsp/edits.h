// A response whose result is an array of TextEdits, each replacing the
// leading white space of one line.  A large document may need an edit for
// nearly every line, and then the response is about twice the document's
// size, so it is never held whole.  The edits are kept packed (the line as
// its distance from the last edit's, the width replaced and an index into
// the distinct white space strings, each in as few bytes as it needs: some
// three bytes an edit, in chunks that never move) until the formatting is
// done; then the response's length is worked out (as the edits are added)
// and handed to the transport, which writes the header, and the edits are
// printed one by one, inside the response the JSON writer printed with an
// empty array, into the transport's buffer, which goes out whenever it
// fills.  An edit is printed directly, not through the writer: each
// distinct white space string is escaped by the writer once, and the rest of
// an edit is fixed text and three numbers, so that its length is a sum of
// digit counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cstring>
#include <limits>

#include "json.h"
#include "rpc.h"
#include "transport.h"

namespace sqlindent_lsp {

class EditsResponse {
public:
    // The response to the request `id`.
    explicit EditsResponse(const json::Value &id);

    // Replaces the first `old_white` bytes of line `line` by `white`.  White
    // space is ASCII: bytes and code units agree in every encoding.  More
    // than 4 GiB of white space to replace is refused with request_failed.
    void add(uint64_t line, std::size_t old_white, std::string_view white);

    // Sends the response.
    void send(Transport &transport) const;

private:
    struct Edit {
        uint64_t line;
        uint32_t old_white;
        uint32_t white; // index in quoted_
    };

    // The edits, packed: each number in 7-bit groups, low ones first, the
    // high bit set on all groups but the last.
    class Packed {
    public:
        void push(const Edit &edit);
        std::size_t size() const { return count_; }
        // Calls `take` with each edit, in order.
        template <class Take> void each(Take &&take) const;

    private:
        static constexpr std::size_t chunk_size = 64 * 1024;
        static constexpr std::size_t longest_edit = 3 * 10; // three numbers of 64 bits
        void put(uint64_t number);

        std::vector<std::unique_ptr<unsigned char[]>> chunks_;
        std::vector<std::size_t> filled_; // bytes used of each chunk
        std::size_t count_ = 0;
        uint64_t last_line_ = 0;
    };

    // A TextEdit object as printed, the keys in the writer's order:
    //   {"newText":WHITE,"range":{"end":{"character":OLD,"line":LINE},
    //    "start":{"character":0,"line":LINE}}}
    // (on one line), WHITE the white space as the writer escapes it.
    static constexpr std::string_view new_text = "{\"newText\":";
    static constexpr std::string_view end_character = ",\"range\":{\"end\":{\"character\":";
    static constexpr std::string_view end_line = ",\"line\":";
    static constexpr std::string_view start_line = "},\"start\":{\"character\":0,\"line\":";
    static constexpr std::string_view close = "}}}";
    static constexpr std::size_t fixed_length =
        new_text.size() + end_character.size() + end_line.size() + start_line.size() + close.size();

    static unsigned digits(uint64_t number);
    // Prints `number` of `count` digits at `out`; returns the end.
    static char *print_number(char *out, uint64_t number, unsigned count);
    static char *print_text(char *out, std::string_view text);

    // Prints the TextEdit of `edit` at `out`, which has room for
    // printed_length(edit) bytes; returns the end.
    char *print(char *out, const Edit &edit) const;

    // How many bytes are printed for `edit`.
    std::size_t printed_length(const Edit &edit) const
    {
        return fixed_length + quoted_[edit.white].size() + digits(edit.old_white) +
               2 * std::size_t{digits(edit.line)};
    }

    std::string head_;
    std::string tail_;
    Packed edits_;
    std::map<std::string, uint32_t, std::less<>> white_ids_;
    std::vector<std::string> quoted_; // by index: the white space as a JSON string
    uint32_t last_white_ = 0;
    std::string_view last_text_; // the white space of last_white_
    std::size_t length_ = 0;     // of the edits and the commas between them
};

// The members are defined here, inline, so that they compile into the
// requests that format: out of line, the printing of a whole document's
// edits took a quarter longer.

inline EditsResponse::EditsResponse(const json::Value &id)
{
    json::Buffer out;
    json::Writer writer(out);
    write_envelope(writer, Envelope::response(id, [](json::Writer &w) {
                       w.StartArray();
                       w.EndArray();
                   }));
    const std::string_view envelope(out.GetString(), out.GetSize());
    const std::size_t array = envelope.rfind("[]");
    head_ = envelope.substr(0, array + 1);
    tail_ = envelope.substr(array + 1);
}

inline void EditsResponse::add(uint64_t line, std::size_t old_white, std::string_view white)
{
    if (old_white > std::numeric_limits<uint32_t>::max()) {
        throw RpcError{request_failed, "line " + std::to_string(line) +
                                           " starts with more than 4 GiB of white space"};
    }
    // Neighbouring lines often share their white space: the last one is
    // tried first.
    if (quoted_.empty() || last_text_ != white) {
        auto known = white_ids_.find(white);
        if (known == white_ids_.end()) {
            known =
                white_ids_.emplace(std::string(white), static_cast<uint32_t>(quoted_.size())).first;
            json::Buffer quoted;
            json::Writer writer(quoted);
            writer.String(white.data(), static_cast<rapidjson::SizeType>(white.size()));
            quoted_.emplace_back(quoted.GetString(), quoted.GetSize());
        }
        last_white_ = known->second;
        last_text_ = known->first;
    }
    const Edit edit{line, static_cast<uint32_t>(old_white), last_white_};
    edits_.push(edit);
    length_ += printed_length(edit) + (edits_.size() > 1 ? 1 : 0); // and a comma
}

inline void EditsResponse::Packed::put(uint64_t number)
{
    unsigned char *out = chunks_.back().get() + filled_.back();
    std::size_t n = 0;
    for (; number >= 0x80; number >>= 7) {
        out[n++] = static_cast<unsigned char>(number | 0x80);
    }
    out[n++] = static_cast<unsigned char>(number);
    filled_.back() += n;
}

inline void EditsResponse::Packed::push(const Edit &edit)
{
    if (chunks_.empty() || filled_.back() + longest_edit > chunk_size) {
        chunks_.push_back(std::make_unique<unsigned char[]>(chunk_size));
        filled_.push_back(0);
    }
    // Lines come in order, most often one after the other: the distance,
    // which wraps around for any other order, is small.
    put(edit.line - last_line_);
    put(edit.old_white);
    put(edit.white);
    last_line_ = edit.line;
    ++count_;
}

template <class Take> void EditsResponse::Packed::each(Take &&take) const
{
    uint64_t line = 0;
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const unsigned char *in = chunks_[c].get();
        const unsigned char *const end = in + filled_[c];
        const auto get = [&in]() {
            uint64_t number = 0;
            for (unsigned shift = 0;; shift += 7) {
                const unsigned char byte = *in++;
                number |= uint64_t{byte & 0x7Fu} << shift;
                if (byte < 0x80) {
                    return number;
                }
            }
        };
        while (in < end) {
            line += get();
            const auto old_white = static_cast<uint32_t>(get());
            const auto white = static_cast<uint32_t>(get());
            take(Edit{line, old_white, white});
        }
    }
}

inline void EditsResponse::send(Transport &transport) const
{
    transport.send(head_.size() + length_ + tail_.size(), [this](BodyWriter &out) {
        out.append(head_);
        bool first = true;
        edits_.each([&](const Edit &edit) {
            char *at = out.room(printed_length(edit) + 1);
            if (!first) {
                *at++ = ',';
            }
            first = false;
            out.printed(print(at, edit));
        });
        out.append(tail_);
    });
}

inline unsigned EditsResponse::digits(uint64_t number)
{
    unsigned count = 1;
    for (; number >= 10000; number /= 10000) {
        count += 4;
    }
    return count + (number >= 10) + (number >= 100) + (number >= 1000);
}

inline char *EditsResponse::print_number(char *out, uint64_t number, unsigned count)
{
    for (char *digit = out + count; digit != out; number /= 10) {
        *--digit = static_cast<char>('0' + number % 10);
    }
    return out + count;
}

inline char *EditsResponse::print_text(char *out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

inline char *EditsResponse::print(char *out, const Edit &edit) const
{
    const unsigned line_digits = digits(edit.line);
    out = print_text(out, new_text);
    out = print_text(out, quoted_[edit.white]);
    out = print_text(out, end_character);
    out = print_number(out, edit.old_white, digits(edit.old_white));
    out = print_text(out, end_line);
    out = print_number(out, edit.line, line_digits);
    out = print_text(out, start_line);
    out = print_number(out, edit.line, line_digits);
    return print_text(out, close);
}

} // namespace sqlindent_lsp
