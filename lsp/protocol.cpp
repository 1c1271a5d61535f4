/*
 * Reads checked values out of parsed JSON and prints messages back as framed JSON text. The
 * required-member readers build on member, and a failed check ends in bad_params, which throws an
 * RpcError with invalid_params. The setting readers give an empty optional instead, so a value
 * they cannot use stays unset. Going out, an Envelope factory fills the members of one kind of
 * message, then framed_message has write_envelope print it and passes the text to frame. Nothing
 * is kept between calls.
 */
#include "protocol.h"

#include <algorithm>
#include <utility>

#include "framing.h"

namespace sqlindent_lsp {

using json::Value;

// Does not return, so the readers below go on after a failed check without a return of their own,
// for instance to dereference a pointer just found to be non-null.
void bad_params(const std::string &message)
{
    throw RpcError{invalid_params, message};
}

const Value &member(const Value &object, const char *key)
{
    if (!object.IsObject()) {
        bad_params(std::string("expected an object holding '") + key + "'");
    }
    const Value *value = json::find(object, key);
    if (value == nullptr) {
        bad_params(std::string("'") + key + "' is missing");
    }
    return *value;
}

// The view owns no bytes: it must not be used after the JSON value it was read from is gone.
std::string_view string_member(const Value &object, const char *key)
{
    const Value &value = member(object, key);
    if (!value.IsString()) {
        bad_params(std::string("'") + key + "' must be a string");
    }
    return json::text(value);
}

uint64_t unsigned_member(const Value &object, const char *key)
{
    const Value &value = member(object, key);
    // RapidJSON stores -1 as a signed number and 4.0 as a double, so both are refused here, while
    // 0 passes.
    if (!value.IsUint64()) {
        bad_params(std::string("'") + key + "' must be a non-negative integer");
    }
    return value.GetUint64();
}

std::optional<int32_t> count_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsInt64()) {
        return std::nullopt;
    }
    // The range is checked on 64 bits, before the cast: 4294967300 cut to 32 bits first would come
    // out as 4 and look like a usable setting.
    const int64_t count = value->GetInt64();
    // Past max_indent_columns a few bytes would make lines of gigabytes: such
    // a setting is not used, as sqlindent refuses it.
    if (count < 1 || count > reindent::max_indent_columns) {
        return std::nullopt;
    }
    return static_cast<int32_t>(count);
}

std::optional<bool> truth_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsBool()) {
        return std::nullopt;
    }
    return value->GetBool();
}

// A name setting: "sql" or "host" for the rules, a dialect's name for the
// dialect; any other value is not used.
std::optional<std::string_view> name_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsString()) {
        return std::nullopt;
    }
    return std::string_view(value->GetString(), value->GetStringLength());
}

// Starts with nothing given and fills in only what can be used, so a bad value for one setting
// leaves the others in force. With {"indent": 0, "useTabs": true} the indent stays unset and
// use_tabs is true.
reindent::GivenIndentation server_settings(const Value &settings)
{
    reindent::GivenIndentation given;
    if (settings.IsObject()) {
        given.indent = count_setting(settings, "indent");
        given.tab_width = count_setting(settings, "tabWidth");
        given.use_tabs = truth_setting(settings, "useTabs");
        given.through_blank_lines = truth_setting(settings, "throughBlankLines");
        const std::optional<std::string_view> rules = name_setting(settings, "rules");
        // An empty optional equals neither name, so a missing or non-string setting leaves the
        // rules unset, as an unknown name does.
        if (rules == "sql") {
            given.rules = reindent::RuleSet::sql;
        } else if (rules == "host") {
            given.rules = reindent::RuleSet::host;
        }
        if (const std::optional<std::string_view> dialect = name_setting(settings, "dialect")) {
            given.dialect = reindent::dialect_named(*dialect);
        }
    }
    return given;
}

// Types are checked first and throw; the values are then read by the lenient setting readers. With
// tabSize 4 and insertSpaces false this gives indent 4, use_tabs true and tab_width 4; with
// insertSpaces true, indent 4, use_tabs false and no tab width.
reindent::GivenIndentation requested_settings(const Value &params)
{
    reindent::GivenIndentation requested;
    const Value *formatting = json::find(params, "options");
    // Of the wrong type, the options are refused as any other parameter is:
    // left out, they would give other indentation than the editor asked for
    // without a word.  Of the right type but unusable (a tab size of 0, or
    // of more than max_indent_columns), they are left out.
    if (formatting != nullptr && !formatting->IsNull() && !formatting->IsObject()) {
        bad_params("'options' must be an object (FormattingOptions)");
    }
    if (formatting != nullptr && formatting->IsObject()) {
        const Value *size = json::find(*formatting, "tabSize");
        if (size != nullptr && !size->IsUint64()) {
            bad_params("'tabSize' must be a non-negative integer");
        }
        const Value *insert_spaces = json::find(*formatting, "insertSpaces");
        if (insert_spaces != nullptr && !insert_spaces->IsBool()) {
            bad_params("'insertSpaces' must be true or false");
        }
        const std::optional<int32_t> tab_size = count_setting(*formatting, "tabSize");
        const std::optional<bool> spaces = truth_setting(*formatting, "insertSpaces");
        requested.indent = tab_size;
        if (spaces) {
            requested.use_tabs = !*spaces;
        }
        // Compares the optional itself: when insertSpaces is absent it is empty, which is not
        // equal to false, so the tab width stays unset. Testing !spaces would mean absent, not
        // false.
        if (spaces == false) {
            requested.tab_width = tab_size;
        }
    }
    return requested;
}

void write_envelope(json::Writer &writer, const Envelope &message)
{
    // A WriteValue holding no function tests false, and then its key is skipped as well; a key
    // without a value would be broken JSON.
    const auto write = [&writer](const char *key, const WriteValue &value) {
        if (value) {
            writer.Key(key);
            value(writer);
        }
    };
    writer.StartObject();
    // Nothing sorts the members: the sorted order is the order of these calls (error, id, jsonrpc,
    // method, params, result), so a new member has to be put in its place among them.
    write("error", message.error);
    if (message.id != nullptr) {
        writer.Key("id");
        message.id->Accept(writer);
    }
    writer.Key("jsonrpc");
    writer.String("2.0");
    if (!message.method.empty()) {
        writer.Key("method");
        writer.String(message.method.data(),
                      static_cast<rapidjson::SizeType>(message.method.size()));
    }
    write("params", message.params);
    write("result", message.result);
    writer.EndObject();
}

// Keeps a pointer to id and a view of method, not copies: both must live until the envelope has
// been written.
Envelope Envelope::request(const Value &id, std::string_view method, WriteValue params)
{
    Envelope message;
    message.id = &id;
    message.method = method;
    message.params = std::move(params);
    return message;
}

Envelope Envelope::notification(std::string_view method, WriteValue params)
{
    Envelope message;
    message.method = method;
    message.params = std::move(params);
    return message;
}

Envelope Envelope::response(const Value &id, WriteValue result)
{
    Envelope message;
    message.id = &id;
    message.result = std::move(result);
    return message;
}

Envelope Envelope::error_response(const Value &id, int code, const std::string &text)
{
    Envelope message;
    message.id = &id;
    // Runs only when the envelope is written, so code and text are captured by copy; the caller's
    // string may be gone by then.
    message.error = [code, text](json::Writer &writer) {
        writer.StartObject();
        writer.Key("code");
        writer.Int(code);
        writer.Key("message");
        // Invalid UTF-8 (a file name, say) is replaced, not sent.
        json::write_string(writer, text);
        writer.EndObject();
    };
    return message;
}

std::string framed_message(const Envelope &message)
{
    json::Buffer out;
    json::Writer writer(out);
    write_envelope(writer, message);
    return frame(std::string_view(out.GetString(), out.GetSize()));
}

std::string file_path(std::string_view uri, PathStyle style)
{
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) {
        return {};
    }
    uri.remove_prefix(scheme.size());
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    const std::string_view authority = uri.substr(0, slash);
    uri.remove_prefix(slash); // on POSIX an authority, such as localhost, is dropped
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // Decodes an escape only when two hex digits follow: "%3A" is 3 * 16 + 10 = 58, a colon.
        // Any other percent sign is kept as it stands. A bare '?' or '#' ends the path, but "%3F"
        // is decoded here and becomes part of the name.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else if (uri[i] == '?' || uri[i] == '#') {
            break;
        } else {
            path += uri[i];
        }
    }
    if (style == PathStyle::posix) {
        return path;
    }
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Works on the decoded path, so "/c%3A/x.sql" is already "/c:/x.sql" when the drive is looked
    // for. The slash after the colon is required unless the path ends there: "/c:" loses its first
    // slash, "/c:x" does not.
    if (!authority.empty() && authority != "localhost") {
        path = "//" + std::string(authority) + path;
    } else if (path.size() >= 3 && path[0] == '/' && is_letter(path[1]) && path[2] == ':' &&
               (path.size() == 3 || path[3] == '/')) {
        path.erase(0, 1); // "/c:/x.sql": the drive comes first
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

const char *encoding_name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8: return "utf-8";
    case Encoding::utf32: return "utf-32";
    // Leaves the switch for the return below, which also ends the function for a value outside the
    // enumerators.
    case Encoding::utf16: break;
    }
    return "utf-16";
}

Point point(const Document &document, const Value &position, Encoding encoding, bool clamp_line)
{
    uint64_t line = unsigned_member(position, "line");
    // Read before the line is checked, so a position without a valid character is refused even
    // when its line would be clamped.
    const uint64_t character = unsigned_member(position, "character");
    if (line >= document.line_count()) {
        if (!clamp_line) {
            bad_params("line " + std::to_string(line) + " is past the end of the document (" +
                       std::to_string(document.line_count()) + " lines)");
        }
        line = document.line_count() - 1;
        return {line, document.line(line).size()};
    }
    // A character past the line's end means its end.
    return {line, byte_offset(document.line(line), character, encoding)};
}

} // namespace sqlindent_lsp
