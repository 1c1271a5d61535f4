#include "json.h"

#include <cstddef>
#include <cstdint>

#include "utf8.h"

namespace sqlindent_lsp::json {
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
    while (at < text.size() && utf8::sequence_length(text, at) != 0) {
        at += utf8::sequence_length(text, at);
    }
    if (at == text.size()) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return;
    }
    std::string repaired(text.substr(0, at));
    while (at < text.size()) {
        const std::size_t length = utf8::sequence_length(text, at);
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
