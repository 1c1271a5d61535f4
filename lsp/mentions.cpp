/*
 * Scans the raw bytes of a JSON message, without building a tree, for the URIs it names and for
 * whether its method changes documents. feed runs a state machine from a key's opening quote
 * through its name, colon and string value, and end_value files the result. The state lives in
 * members, so a piece may end at any byte, even inside an escape. Beside it, words looks for the
 * bare method names, which decide only as long as no method value has been read.
 */
#include "mentions.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sqlindent_lsp {
namespace {

// The methods whose loss leaves the server's copy of a document other than
// the client's.
constexpr std::array<std::string_view, 3> changing_methods = {
    "textDocument/didOpen", "textDocument/didChange", "textDocument/didClose"};
constexpr std::array<std::string_view, 3> changing_words = {"didOpen", "didChange", "didClose"};
// The length of "didChange"; the tail kept between pieces must be able to hold it whole.
constexpr std::size_t longest_word = 9;

// No URI the server keeps is longer than a message it takes, but a value
// this long is no document's name: it is read as none.
constexpr std::size_t longest_uri = 64 * 1024;
// No method the server knows is longer.
constexpr std::size_t longest_method = 64;
// The length of "method", the longer of the two keys looked for.
constexpr std::size_t longest_key = 6;

bool white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the byte would carry a word on; digits and the underscore do, so "didOpen2" does not
// count as didOpen.
bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// The answer for the bytes fed so far. Without a method value to go by, a word at the very end
// counts as found, since nothing yet shows that it goes on as another name.
bool Mentions::changes_documents() const
{
    return method_read_ ? method_changes_ : word_found_ || word_pending_;
}

// Counts only words that begin before `starts_before`, so a scan of the seam leaves those lying
// wholly in the new piece to the scan of that piece.
void Mentions::scan_words(std::string_view text, std::size_t starts_before)
{
    for (const std::string_view word : changing_words) {
        for (std::size_t at = text.find(word); at != std::string_view::npos && at < starts_before;
             at = text.find(word, at + 1)) {
            const std::size_t after = at + word.size();
            if (after == text.size()) {
                word_pending_ = true; // "didChange" may go on as "didChangeConfiguration"
            } else if (!letter(text[after])) {
                word_found_ = true;
            }
        }
    }
}

void Mentions::words(std::string_view bytes)
{
    if (method_read_ || word_found_) {
        return; // decided
    }
    // A word that runs across two pieces is found where the last bytes of
    // one meet the first of the next; one at the end waits for what follows.
    word_pending_ = false;
    // Long enough for a word that begins on the tail's last byte, together with the byte after it
    // that decides whether it has ended. A word that filled the tail, left pending by the last
    // piece, is judged again here.
    const std::string seam = word_tail_ + std::string(bytes.substr(0, longest_word + 1));
    scan_words(seam, word_tail_.size());
    scan_words(bytes, bytes.size());
    word_tail_ = bytes.size() >= longest_word
                     ? std::string(bytes.substr(bytes.size() - longest_word))
                     : seam.substr(seam.size() - std::min(seam.size(), longest_word));
}

// Appends one UTF-16 code unit to the value as UTF-8. A high surrogate is held back until the next
// unit shows whether it is half of a pair.
void Mentions::append_unit(uint32_t unit)
{
    if (high_surrogate_ != 0) {
        const uint32_t high = high_surrogate_;
        // Cleared before the nested call below, which would otherwise take the same surrogate up
        // again.
        high_surrogate_ = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            unit = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
        } else {
            append_unit(0xFFFD); // a lone surrogate, as the parser reads it
        }
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        unit = 0xFFFD;
    }
    const auto put = [this](uint32_t byte) { value_.push_back(static_cast<char>(byte)); };
    if (unit < 0x80) {
        put(unit);
    } else if (unit < 0x800) {
        put(0xC0 | (unit >> 6));
        put(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
        put(0xE0 | (unit >> 12));
        put(0x80 | ((unit >> 6) & 0x3F));
        put(0x80 | (unit & 0x3F));
    } else {
        put(0xF0 | (unit >> 18));
        put(0x80 | ((unit >> 12) & 0x3F));
        put(0x80 | ((unit >> 6) & 0x3F));
        put(0x80 | (unit & 0x3F));
    }
}

// Takes one byte of a string value, gathering an escape in escape_ until it is complete. False
// means the escape is malformed, upon which feed marks the value as bad.
bool Mentions::text_char(char c)
{
    if (escape_.empty()) {
        if (c == '\\') {
            escape_.push_back(c);
            return true;
        }
        if (high_surrogate_ != 0) {
            append_unit(0xFFFD);
            high_surrogate_ = 0;
        }
        value_.push_back(c);
        return true;
    }
    escape_.push_back(c);
    if (escape_.size() == 2) {
        constexpr std::string_view simple = "\"\\/bfnrt";
        // Matched to `simple` by index: 'n' is at 5 in one, the line feed at 5 in the other.
        constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
        const std::size_t which = simple.find(c);
        if (c == 'u') {
            return true;
        }
        escape_.clear();
        if (which == std::string_view::npos) {
            return false;
        }
        text_char(meant[which]);
        return true;
    }
    if (hex(c) < 0) {
        return false;
    }
    // The backslash, the 'u' and four digits.
    if (escape_.size() == 6) {
        uint32_t unit = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            unit = unit * 16 + static_cast<uint32_t>(hex(escape_[i]));
        }
        escape_.clear();
        append_unit(unit);
    }
    return true;
}

void Mentions::end_value()
{
    if (high_surrogate_ != 0) {
        append_unit(0xFFFD);
        high_surrogate_ = 0;
    }
    const bool readable = !value_bad_ && escape_.empty();
    if (key_ == Key::uri) {
        // A URI that is unreadable or goes past the limits is not stored but leaves a mark, so
        // that the set is known to be incomplete.
        if (!readable || uris_.size() >= most_uris || uri_bytes_ + value_.size() > most_uri_bytes) {
            uri_unreadable_ = true;
        } else if (uris_.insert(value_).second) {
            uri_bytes_ += value_.size();
        }
    } else if (!method_read_) {
        // The first method read is the message's; one that cannot be read
        // may be any.
        method_read_ = true;
        method_changes_ = !readable;
        for (const std::string_view method : changing_methods) {
            method_changes_ = method_changes_ || value_ == method;
        }
    }
    value_.clear();
    escape_.clear();
    value_bad_ = false;
    state_ = State::key;
}

void Mentions::feed(std::string_view bytes)
{
    words(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (state_) {
        case State::key: {
            const void *quote = std::memchr(bytes.data() + i, '"', bytes.size() - i);
            if (quote == nullptr) {
                return;
            }
            i = static_cast<std::size_t>(static_cast<const char *>(quote) - bytes.data()) + 1;
            state_ = State::name;
            name_.clear();
            break;
        }
        case State::name:
            // The key's closing quote, or the NUL that parsing put there.
            if (c == '"' || c == '\0') {
                key_ = name_ == "uri" ? Key::uri : name_ == "method" ? Key::method : Key::none;
                // A quote met here may close one string or open the next, as the scan does not
                // track which. After an unknown name it is therefore tried as an opening one: in
                // {"a":"b","uri":"x"} the names tried are a, a colon, b, a comma, then uri. A NUL
                // can only close, so the next quote is searched for instead.
                state_ = key_ == Key::none ? (c == '"' ? State::name : State::key) : State::colon;
                name_.clear();
            } else if (name_.size() < longest_key && c != '\\') {
                // Giving up at a backslash keeps quoted JSON inside a document's text from
                // matching: in \"uri\" the name runs into the second backslash before its quote.
                name_.push_back(c);
            } else {
                state_ = State::key;
            }
            ++i;
            break;
        case State::colon:
        case State::value:
            if (white(c)) {
                ++i;
            } else if (state_ == State::colon && c == ':') {
                state_ = State::value;
                ++i;
            } else if (state_ == State::value && c == '"') {
                state_ = State::text;
                value_.clear();
                escape_.clear();
                value_bad_ = false;
                ++i;
            } else {
                // The byte is not consumed, as it may itself be the quote that opens the next key.
                state_ = State::key; // not a member of ours with a string: read on
            }
            break;
        case State::text: {
            const std::size_t longest = key_ == Key::uri ? longest_uri : longest_method;
            // A run of plain bytes at once.
            std::size_t stop = i;
            if (escape_.empty()) {
                while (stop < bytes.size() && bytes[stop] != '"' && bytes[stop] != '\\' &&
                       bytes[stop] != '\0') {
                    ++stop;
                }
                if (stop > i && high_surrogate_ != 0) {
                    append_unit(0xFFFD);
                    high_surrogate_ = 0;
                }
                if (!value_bad_) {
                    value_.append(bytes.substr(i, stop - i));
                }
                i = stop;
            }
            // Checked before the closing quote is handled, so an overlong value reaches end_value
            // marked as bad. Its bytes are freed for reuse, and the rest of the string is still
            // read to find its end.
            if (value_.size() > longest) {
                value_bad_ = true;
                value_.clear();
            }
            if (i == bytes.size()) {
                return;
            }
            const char d = bytes[i];
            ++i;
            // A quote inside an unfinished escape belongs to the escape and does not end the
            // value, even when the backslash came with the piece before.
            if (escape_.empty() && (d == '"' || d == '\0')) {
                end_value();
            } else if (!text_char(d)) {
                value_bad_ = true;
                escape_.clear();
            }
            break;
        }
        }
    }
}

} // namespace sqlindent_lsp
