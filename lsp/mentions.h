// What a message the server could not take (not JSON, not UTF-8, too large,
// or lost in broken framing) may have been about, read from its bytes as
// they pass: whether it names a notification that changes the documents
// (didOpen, didChange, didClose), and the values of its "uri" members.  The
// bytes need not be JSON, and may have been parsed in place up to a fault,
// which ends each string read with a NUL instead of its closing quote.
#pragma once

#include <cstddef>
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

    // Whether the message names didOpen, didChange or didClose.
    bool changes_documents() const { return changes_documents_; }

    // The values of its "uri" members; and whether one could not be read (an
    // escape in it, or longer than any URI the server keeps).
    const std::set<std::string, std::less<>> &uris() const { return uris_; }
    bool uri_unreadable() const { return uri_unreadable_; }

private:
    enum class Step {
        key,   // looking for the key "uri"; `matched_` bytes of it seen
        colon, // after the key
        value, // after the colon, before the value's quote
        text,  // inside the value
    };

    void words(std::string_view bytes);

    Step step_ = Step::key;
    std::size_t matched_ = 0;
    std::string value_;
    std::string word_tail_; // the last bytes read, which a word may go on from
    std::set<std::string, std::less<>> uris_;
    bool uri_unreadable_ = false;
    bool changes_documents_ = false;
};

} // namespace sqlindent_lsp
