#include "document.h"

#include <reindent/rules.h>

#include <algorithm>
#include <cstring>

#include "utf8.h"

namespace sqlindent_lsp {
namespace {

// Where the line end at or after `from` in `text` ends (past its LF, its
// CRLF or its lone CR), or npos.  A CR at the very end of `text` is taken
// as a lone CR.
std::size_t after_line_end(std::string_view text, std::size_t from)
{
    const std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) {
        return end;
    }
    return text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
}

uint64_t count_line_ends(std::string_view text)
{
    uint64_t count = 0;
    for (std::size_t at = after_line_end(text, 0); at != std::string_view::npos;
         at = after_line_end(text, at)) {
        ++count;
    }
    return count;
}

// Where the first lone CR of `text` is, or npos.  A CR at the very end of
// `text` is taken as a lone CR.
std::size_t lone_cr(std::string_view text)
{
    for (std::size_t at = text.find('\r'); at != std::string_view::npos;
         at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            return at;
        }
    }
    return std::string_view::npos;
}

// Bytes and UTF-16 code units of the character at a byte of a line.
struct Character {
    std::size_t bytes;
    uint64_t utf16_units;
};

Character character_at(std::string_view text, std::size_t i)
{
    // A byte that starts no valid sequence is one character of one unit.
    const std::size_t length = std::max<std::size_t>(1, utf8::sequence_length(text, i));
    return {length, length == 4 ? 2u : 1u};
}

uint64_t units_of(const Character &c, Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8: return c.bytes;
    case Encoding::utf16: return c.utf16_units;
    case Encoding::utf32: break;
    }
    return 1;
}

} // namespace

Document::Document(std::string_view text, std::size_t block_size)
    : block_size_(std::max<std::size_t>(block_size, 1))
{
    assign(text);
}

void Document::FreeMemory::operator()(sqlindent_text *memory) const
{
    sqlindent_text_free(memory);
}

sqlindent_text *Document::rules_memory() const
{
    if (!memory_) {
        memory_.reset(sqlindent_text_new());
    }
    return memory_.get();
}

void Document::assign(std::string_view text)
{
    if (memory_) {
        sqlindent_text_changed(memory_.get(), 0);
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
    rebuild(0, 0, text);
}

std::size_t Document::block_of(uint64_t line) const
{
    const auto after =
        std::upper_bound(blocks_.begin(), blocks_.end(), line,
                         [](uint64_t n, const Block &block) { return n < block.first_line; });
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

std::size_t Document::line_start(std::size_t b, uint64_t n) const
{
    const std::string_view text = blocks_[b].text;
    std::size_t offset = 0;
    for (uint64_t k = blocks_[b].first_line; k < n; ++k) {
        offset = after_line_end(text, offset);
    }
    return offset;
}

std::string_view Document::line(uint64_t n) const
{
    const std::size_t b = block_of(n);
    const std::string_view rest = std::string_view(blocks_[b].text).substr(line_start(b, n));
    return rest.substr(0, rest.find_first_of("\r\n"));
}

Document::LinePlace Document::line_place(uint64_t n) const
{
    const std::size_t b = block_of(n);
    return {n, b, line_start(b, n)};
}

std::string_view Document::line_at(LinePlace &place) const
{
    const std::string_view rest = std::string_view(blocks_[place.block].text).substr(place.offset);
    const std::string_view found = rest.substr(0, rest.find_first_of("\r\n"));
    place.offset = after_line_end(blocks_[place.block].text, place.offset);
    ++place.line;
    if (place.offset >= blocks_[place.block].text.size() && place.block + 1 < blocks_.size()) {
        ++place.block;
        place.offset = 0;
    }
    return found;
}

bool Document::replace(Point from, Point to, std::string_view text)
{
    if (from.line >= lines_ || to.line >= lines_ || to.line < from.line ||
        (to.line == from.line && to.byte < from.byte) || from.byte > line(from.line).size() ||
        to.byte > line(to.line).size()) {
        return false;
    }
    if (memory_) {
        sqlindent_text_changed(memory_.get(), static_cast<int64_t>(from.line));
    }
    std::size_t first = block_of(from.line);
    std::size_t last = block_of(to.line) + 1;
    std::size_t start = line_start(first, from.line) + from.byte;
    std::size_t end = line_start(last - 1, to.line) + to.byte;
    std::string joined;
    for (std::size_t b = first; b < last; ++b) {
        if (b + 1 == last) {
            end += joined.size();
        }
        joined += blocks_[b].text;
    }
    joined.replace(start, end - start, text);
    // Pieces below a quarter of a block join a neighbour, so that blocks
    // stay few; a CR and an LF that now meet across a block's edge are one
    // line end, which no block boundary may cut.
    const std::size_t small_block = block_size_ / 4;
    const auto cut_crlf_after = [&] {
        return last < blocks_.size() && !joined.empty() && joined.back() == '\r' &&
               blocks_[last].text.starts_with('\n');
    };
    if ((joined.size() < small_block && last < blocks_.size()) || cut_crlf_after()) {
        joined += blocks_[last].text;
        ++last;
    } else if (joined.size() < small_block && first > 0) {
        --first;
        joined.insert(0, blocks_[first].text);
    }
    if (first > 0 && joined.starts_with('\n') && blocks_[first - 1].text.ends_with('\r')) {
        --first;
        joined.insert(0, blocks_[first].text);
    }
    rebuild(first, last, joined);
    return true;
}

void Document::rebuild(std::size_t first, std::size_t last, std::string_view text)
{
    std::vector<Block> pieces;
    std::size_t start = 0;
    while (text.size() - start > 2 * block_size_) {
        const std::size_t cut = after_line_end(text, start + block_size_);
        if (cut == std::string_view::npos) {
            break;
        }
        const std::string_view piece = text.substr(start, cut - start);
        pieces.push_back({std::string(piece), 0, count_line_ends(piece),
                          lone_cr(piece) != std::string_view::npos});
        start = cut;
    }
    if (start < text.size() || (pieces.empty() && (first == 0 && last == blocks_.size()))) {
        const std::string_view piece = text.substr(start);
        pieces.push_back({std::string(piece), 0, count_line_ends(piece),
                          lone_cr(piece) != std::string_view::npos});
    }
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(last));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                   std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    if (blocks_.empty()) {
        blocks_.push_back({std::string(), 0, 0, false});
    }
    uint64_t line = first > 0 ? blocks_[first - 1].first_line + blocks_[first - 1].newlines : 0;
    for (std::size_t b = first; b < blocks_.size(); ++b) {
        blocks_[b].first_line = line;
        line += blocks_[b].newlines;
    }
    lines_ = line + 1;
}

std::string Document::text() const
{
    std::string all;
    for (const Block &block : blocks_) {
        all += block.text;
    }
    return all;
}

uint64_t Document::first_lone_cr_line() const
{
    for (const Block &block : blocks_) {
        if (block.lone_cr) {
            const std::string_view text = block.text;
            return block.first_line + count_line_ends(text.substr(0, lone_cr(text)));
        }
    }
    return no_line;
}

Document::Cursor Document::cursor_at(uint64_t n) const
{
    const std::size_t b = block_of(n);
    return {b, line_start(b, n)};
}

std::size_t Document::read(Cursor &cursor, char *buffer, std::size_t capacity) const
{
    std::size_t done = 0;
    while (done < capacity && cursor.block < blocks_.size()) {
        const std::string &text = blocks_[cursor.block].text;
        const std::size_t n = std::min(capacity - done, text.size() - cursor.offset);
        std::memcpy(buffer + done, text.data() + cursor.offset, n);
        // A CR at a block's end is lone: no block boundary cuts a CRLF.
        for (const char *cr = text.data() + cursor.offset, *end = cr + n;
             (cr = static_cast<const char *>(
                  std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)))) != nullptr;
             ++cr) {
            const auto at = static_cast<std::size_t>(cr - text.data());
            if (at + 1 == text.size() || text[at + 1] != '\n') {
                buffer[done + (at - cursor.offset)] = '\n';
            }
        }
        done += n;
        cursor.offset += n;
        if (cursor.offset == text.size()) {
            ++cursor.block;
            cursor.offset = 0;
        }
    }
    return done;
}

std::size_t Document::footprint() const
{
    std::size_t bytes = blocks_.capacity() * sizeof(Block);
    for (const Block &block : blocks_) {
        bytes += block.text.capacity();
    }
    return bytes;
}

std::size_t byte_offset(std::string_view line, uint64_t units, Encoding encoding)
{
    std::size_t i = 0;
    uint64_t counted = 0;
    while (i < line.size()) {
        const Character c = character_at(line, i);
        counted += units_of(c, encoding);
        if (counted > units) {
            break;
        }
        i += c.bytes;
    }
    return i;
}

uint64_t unit_offset(std::string_view line, std::size_t bytes, Encoding encoding)
{
    std::size_t i = 0;
    uint64_t units = 0;
    while (i < bytes && i < line.size()) {
        const Character c = character_at(line, i);
        units += units_of(c, encoding);
        i += c.bytes;
    }
    return units;
}

} // namespace sqlindent_lsp
