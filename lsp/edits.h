// A response whose result is an array of TextEdits, each replacing the
// leading white space of one line.  A large document may need an edit for
// nearly every line, and then the response is about twice the document's
// size, so it is never held whole.  The edits are kept small (a line, the
// width replaced, an index into the distinct white space strings) until the
// formatting is done; then the response's length is worked out for its
// Content-Length header, and the JSON writer prints the edits one by one,
// inside the response it printed with an empty array, into a buffer that
// goes out whenever it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    std::vector<Edit> edits_;
    std::map<std::string, uint32_t, std::less<>> white_ids_;
    std::vector<const std::string *> whites_;
    uint32_t last_white_ = 0;
    std::unordered_map<LengthKey, std::size_t, LengthHash> lengths_;
    const std::pair<const LengthKey, std::size_t> *last_length_ = nullptr;
    std::size_t length_ = 0; // of the edits and the commas between them
};

} // namespace sqlindent_lsp
