// What a message the server could not take (not JSON, not UTF-8, too large,
// or lost in broken framing) may have been about, read from its bytes as
// they pass: its method, and the values of its "uri" members, each string
// read with JSON's escapes ("textDocument\/didChange" is the method
// textDocument/didChange).  The bytes need not be JSON, and may have been
// parsed in place up to a fault, which ends each string read with a NUL
// instead of its closing quote.  What it keeps stays bounded however many
// strings the message holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace sqlindent_lsp {

class Mentions {
public:
    // Reads the next bytes of the message.
    void feed(std::string_view bytes);

    // Forgets everything read, for the next message.
    void clear() { *this = Mentions(); }

    // Whether the message may change the server's copy of a document: its
    // method is didOpen, didChange or didClose; or, when no method could be
    // read, one of those names stands in its bytes.
    bool changes_documents() const;

    // The values of its "uri" members; and whether one could not be read (a
    // bad escape in it, longer than any URI the server keeps, or more of
    // them than the server keeps): then the message may be about any
    // document.
    const std::set<std::string, std::less<>> &uris() const { return uris_; }
    bool uri_unreadable() const { return uri_unreadable_; }

    // At most this many URIs, of this many bytes in all, are kept of one
    // message.
    static constexpr std::size_t most_uris = 1024;
    static constexpr std::size_t most_uri_bytes = 1u << 20;

private:
    enum class State {
        key,   // looking for the opening quote of a key
        name,  // inside a string that may be a key of ours
        colon, // after a key of ours
        value, // after the colon, before the value's quote
        text,  // inside the value
    };
    enum class Key { none, uri, method };

    void words(std::string_view bytes);
    void scan_words(std::string_view text, std::size_t starts_before);
    // Takes the next character of a value, an escape's or the text's own;
    // false once the value cannot be read.
    bool text_char(char c);
    void append_unit(uint32_t unit);
    void end_value();

    State state_ = State::key;
    Key key_ = Key::none;
    std::string name_;   // the key read so far
    std::string value_;  // the value read so far, escapes decoded
    std::string escape_; // an escape being read, from its backslash
    uint32_t high_surrogate_ = 0;
    bool value_bad_ = false;
    std::string word_tail_; // the last bytes read, which a word may go on from
    std::set<std::string, std::less<>> uris_;
    std::size_t uri_bytes_ = 0;
    bool uri_unreadable_ = false;
    bool method_read_ = false;
    bool method_changes_ = false;
    bool word_found_ = false;   // a changing method's name, whole, in the bytes
    bool word_pending_ = false; // one at the end of the bytes, which may go on
};

} // namespace sqlindent_lsp
