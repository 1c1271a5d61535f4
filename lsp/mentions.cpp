#include "mentions.h"

#include <array>
#include <cstring>

namespace sqlindent_lsp {
namespace {

// The methods whose loss leaves the server's copy of a document other than
// the client's.
constexpr std::array<std::string_view, 3> changing_methods = {"didOpen", "didChange", "didClose"};
constexpr std::size_t longest_method = 9;

// No URI the server keeps is longer than a message it takes, but a value
// this long is no document's name: it is read as none.
constexpr std::size_t longest_uri = 64 * 1024;

constexpr std::string_view key = "\"uri";

bool white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void Mentions::words(std::string_view bytes)
{
    constexpr std::size_t keep = longest_method - 1;
    if (!changes_documents_) {
        // A word that runs across two pieces is found where the last bytes
        // of one meet the first of the next.
        const std::string seam = word_tail_ + std::string(bytes.substr(0, keep));
        for (const std::string_view word : changing_methods) {
            changes_documents_ = changes_documents_ || seam.find(word) != std::string::npos ||
                                 bytes.find(word) != std::string_view::npos;
        }
    }
    word_tail_ = bytes.size() >= keep ? std::string(bytes.substr(bytes.size() - keep))
                                      : word_tail_ + std::string(bytes);
    if (word_tail_.size() > keep) {
        word_tail_.erase(0, word_tail_.size() - keep);
    }
}

void Mentions::feed(std::string_view bytes)
{
    words(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (step_) {
        case Step::key:
            if (matched_ == 0) {
                const void *quote = std::memchr(bytes.data() + i, '"', bytes.size() - i);
                if (quote == nullptr) {
                    return;
                }
                i = static_cast<std::size_t>(static_cast<const char *>(quote) - bytes.data()) + 1;
                matched_ = 1;
                continue;
            }
            if (matched_ < key.size()) {
                matched_ = c == key[matched_] ? matched_ + 1 : c == '"' ? 1 : 0;
            } else {
                // The key's closing quote, or the NUL that parsing put there.
                matched_ = c == '"' ? 1 : 0;
                if (c == '"' || c == '\0') {
                    step_ = Step::colon;
                    matched_ = 0;
                }
            }
            ++i;
            break;
        case Step::colon:
        case Step::value:
            if (white(c)) {
                ++i;
            } else if (step_ == Step::colon && c == ':') {
                step_ = Step::value;
                ++i;
            } else if (step_ == Step::value && c == '"') {
                step_ = Step::text;
                value_.clear();
                ++i;
            } else {
                step_ = Step::key; // not a member "uri" with a string: read on
            }
            break;
        case Step::text: {
            const char *end =
                static_cast<const char *>(std::memchr(bytes.data() + i, '"', bytes.size() - i));
            std::size_t stop =
                end != nullptr ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
            const std::string_view run = bytes.substr(i, stop - i);
            const std::size_t special = run.find_first_of(std::string_view("\\\0", 2));
            if (special != std::string_view::npos) {
                stop = i + special;
            }
            value_.append(bytes.substr(i, stop - i));
            if (value_.size() > longest_uri) {
                uri_unreadable_ = true;
                step_ = Step::key;
                i = stop;
                break;
            }
            if (stop == bytes.size()) {
                return;
            }
            if (bytes[stop] == '\\') {
                uri_unreadable_ = true; // an escape: the name is not its bytes
            } else {
                uris_.insert(value_);
            }
            value_.clear();
            step_ = Step::key;
            i = stop + 1;
            break;
        }
        }
    }
}

} // namespace sqlindent_lsp
