// The server's JSON: RapidJSON, with the few helpers its messages need.
#pragma once

#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace sqlindent_lsp::json {

using Value = rapidjson::Value;
// A parsed JSON text: the tree of its values, which owns them.  (Not the
// server's copy of a text document, which is sqlindent_lsp::Document.)
using Tree = rapidjson::Document;
using Buffer = rapidjson::StringBuffer;
using Writer = rapidjson::Writer<Buffer>;

// Parses the whole of `text` into `tree`, in place: the strings of the tree
// point into `text`, which must outlive it.  Nesting of any depth is parsed
// without recursion; text that is not exactly one JSON value in valid UTF-8
// (trailing bytes, a NUL byte among them, included) is refused.
// An escape of a lone UTF-16 surrogate ("\ud800" not followed by the escape
// of a low surrogate), which JSON's grammar allows and JavaScript's
// JSON.stringify writes for a string that holds one, is read as U+FFFD: one
// UTF-16 code unit, as it was for the client.
bool parse_in_place(std::string &text, Tree &tree);

// The member `key` of an object, the last one of that name; null when
// `object` is no object or has no such member.
const Value *find(const Value &object, std::string_view key);

// A string value's bytes, NUL bytes included.
inline std::string_view text(const Value &string)
{
    return {string.GetString(), string.GetStringLength()};
}

// Whether `value` is an integer, of either sign.
inline bool is_integer(const Value &value)
{
    return value.IsInt64() || value.IsUint64();
}

// Writes a string; bytes that are not UTF-8 are each replaced by U+FFFD,
// so that the message stays valid JSON.
void write_string(Writer &writer, std::string_view text);

// A value as JSON text.
std::string print(const Value &value);

} // namespace sqlindent_lsp::json
