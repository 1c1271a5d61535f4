#include "json.h"

#include <cstddef>
#include <cstdint>

#include "utf8.h"

namespace sqlindent_lsp::json {
namespace {

// The value of the four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Rewrites each escape of a lone surrogate in `text` as the escape of
// U+FFFD, of the same length.  Escapes stand only inside strings, where
// every backslash begins one.
void replace_lone_surrogates(std::string &text)
{
    const std::string_view all(text);
    for (std::size_t at = all.find('\\'); at != std::string_view::npos && at + 1 < all.size();
         at = all.find('\\', at)) {
        if (all[at + 1] != 'u') {
            at += 2; // any other escape, a backslash among them
            continue;
        }
        const long unit = hex4(all, at + 2);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && all.substr(at + 6, 2) == "\\u") {
            const long next = hex4(all, at + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                at += 12; // a pair
                continue;
            }
        }
        if (high || low) {
            text.replace(at + 2, 4, "FFFD");
        }
        at += 6;
    }
}

} // namespace

bool parse_in_place(std::string &text, Tree &tree)
{
    replace_lone_surrogates(text);
    // A NUL ends the in-situ stream.  The encoding's check reads the
    // continuation bytes of a sequence before it looks at them, so a
    // sequence cut short at the end would be read on past the one NUL a
    // string ends with: the text gets four, which it keeps while the tree,
    // whose strings lie in it, is in use (the buffer does not move when it
    // is cut back).
    const std::size_t size = text.size();
    text.append(4, '\0');
    rapidjson::InsituStringStream stream(text.data());
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseIterativeFlag;
    tree.ParseStream<flags, rapidjson::UTF8<>>(stream);
    const bool parsed = !tree.HasParseError() && stream.Tell() == size;
    text.resize(size);
    return parsed;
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
