#include "json.h"

#include <cstddef>
#include <cstdint>

namespace sqlindent_lsp::json {
namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not
// one (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, or a sequence cut short).
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool parse_in_place(std::string &text, Document &document)
{
    // The string's terminating NUL ends the in-situ stream.
    rapidjson::InsituStringStream stream(text.data());
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseIterativeFlag;
    document.ParseStream<flags, rapidjson::UTF8<>>(stream);
    return !document.HasParseError() && stream.Tell() == text.size();
}

const Value *find(const Value &object, std::string_view key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const Value *found = nullptr;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (text(it->name) == key) {
            found = &it->value;
        }
    }
    return found;
}

void write_string(Writer &writer, std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && sequence_length(text, at) != 0) {
        at += sequence_length(text, at);
    }
    if (at == text.size()) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return;
    }
    std::string repaired(text.substr(0, at));
    while (at < text.size()) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0) {
            repaired += "\xEF\xBF\xBD";
            ++at;
        } else {
            repaired.append(text.substr(at, length));
            at += length;
        }
    }
    writer.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
}

std::string print(const Value &value)
{
    Buffer buffer;
    Writer writer(buffer);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

} // namespace sqlindent_lsp::json
