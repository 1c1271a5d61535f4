// A response whose result is an array of TextEdits, each replacing the
// leading white space of one line.  A large document may need an edit for
// nearly every line, and then the response is about twice the document's
// size, so it is never held whole.  The edits are kept packed (the line as
// its distance from the last edit's, the width replaced and an index into
// the distinct white space strings, each in as few bytes as it needs: some
// three bytes an edit, in chunks that never move) until the formatting is
// done; then the response's length is worked out for its Content-Length
// header, and the JSON writer prints the edits one by one, inside the
// response it printed with an empty array, into a buffer that goes out
// whenever it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cstdio>
#include <cstring>
#include <limits>

#include "json.h"
#include "protocol.h"

namespace sqlindent_lsp {

class EditsResponse {
public:
    // The response to the request `id`.
    explicit EditsResponse(const json::Value &id);

    // Replaces the first `old_white` bytes of line `line` by `white`.  White
    // space is ASCII: bytes and code units agree in every encoding.  More
    // than 4 GiB of white space to replace is refused with request_failed.
    void add(uint64_t line, std::size_t old_white, std::string_view white);

    // Sends the response through `output` in pieces of about `piece` bytes.
    void send(const Output &output, std::size_t piece);

private:
    struct Edit {
        uint64_t line;
        uint32_t old_white;
        uint32_t white; // index in whites_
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

    static void put(json::Buffer &out, std::string_view bytes);

    // Writes the TextEdit object of `edit`.
    void write(json::Writer &writer, const Edit &edit) const;

    // How many bytes are printed for `edit`.
    std::size_t printed_length(const Edit &edit);

    struct LengthKey {
        uint32_t white;
        uint32_t old_white;
        unsigned digits;
        bool operator==(const LengthKey &) const = default;
    };
    struct LengthHash {
        std::size_t operator()(const LengthKey &key) const
        {
            return std::hash<uint64_t>()((uint64_t{key.white} << 32 | key.old_white) * 31 +
                                         key.digits);
        }
    };

    std::string head_;
    std::string tail_;
    Packed edits_;
    std::map<std::string, uint32_t, std::less<>> white_ids_;
    std::vector<const std::string *> whites_;
    uint32_t last_white_ = 0;
    std::unordered_map<LengthKey, std::size_t, LengthHash> lengths_;
    const std::pair<const LengthKey, std::size_t> *last_length_ = nullptr;
    std::size_t length_ = 0; // of the edits and the commas between them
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
    if (whites_.empty() || *whites_[last_white_] != white) {
        auto known = white_ids_.find(white);
        if (known == white_ids_.end()) {
            known =
                white_ids_.emplace(std::string(white), static_cast<uint32_t>(whites_.size())).first;
            whites_.push_back(&known->first);
        }
        last_white_ = known->second;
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

inline void EditsResponse::send(const Output &output, std::size_t piece)
{
    const std::size_t length = head_.size() + length_ + tail_.size();
    json::Buffer out(nullptr, piece + 256);
    put(out, "Content-Length: " + std::to_string(length) + "\r\n\r\n");
    const std::size_t header = out.GetSize();
    put(out, head_);
    std::size_t sent = 0;
    json::Writer writer(out);
    bool first = true;
    edits_.each([&](const Edit &edit) {
        if (!first) {
            out.Put(',');
        }
        first = false;
        writer.Reset(out);
        write(writer, edit);
        if (out.GetSize() >= piece) {
            output(std::string_view(out.GetString(), out.GetSize()));
            sent += out.GetSize();
            out.Clear();
        }
    });
    put(out, tail_);
    output(std::string_view(out.GetString(), out.GetSize()));
    sent += out.GetSize();
    if (sent != header + length) {
        // The client would take the stream for broken from here on.
        std::fprintf(stderr, "sqlindent-lsp: a response of %zu bytes went out as %zu\n",
                     header + length, sent);
    }
}

inline void EditsResponse::put(json::Buffer &out, std::string_view bytes)
{
    std::memcpy(out.Push(bytes.size()), bytes.data(), bytes.size());
}

inline void EditsResponse::write(json::Writer &writer, const Edit &edit) const
{
    const std::string &white = *whites_[edit.white];
    const auto position = [&writer, &edit](uint32_t character) {
        writer.StartObject();
        writer.Key("character");
        writer.Uint(character);
        writer.Key("line");
        writer.Uint64(edit.line);
        writer.EndObject();
    };
    writer.StartObject();
    writer.Key("newText");
    writer.String(white.data(), static_cast<rapidjson::SizeType>(white.size()));
    writer.Key("range");
    writer.StartObject();
    writer.Key("end");
    position(edit.old_white);
    writer.Key("start");
    position(0);
    writer.EndObject();
    writer.EndObject();
}

// A number's length is its count of digits, so one edit stands for all edits
// with the same white space, the same width replaced and a line number of as
// many digits: only the first of them is printed here, and its length kept.
inline std::size_t EditsResponse::printed_length(const Edit &edit)
{
    unsigned digits = 1;
    for (uint64_t rest = edit.line; rest >= 10; rest /= 10) {
        ++digits;
    }
    const LengthKey key{edit.white, edit.old_white, digits};
    if (last_length_ && last_length_->first == key) {
        return last_length_->second;
    }
    auto known = lengths_.find(key);
    if (known == lengths_.end()) {
        json::Buffer printed;
        json::Writer writer(printed);
        write(writer, edit);
        known = lengths_.emplace(key, printed.GetSize()).first;
    }
    last_length_ = &*known;
    return known->second;
}

} // namespace sqlindent_lsp
