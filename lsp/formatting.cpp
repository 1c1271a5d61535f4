#include "formatting.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <reindent/rules.h>

namespace sqlindent_lsp {

const std::string_view typed_triggers =
    "\r !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

namespace {

// Re-indents lines first to last (0-based, inclusive).  The walk starts at
// the first line, for the rules' state before a line depends on every line
// above it; the lines above the range are only read.
reindent::Outcome format_lines(const Document &document, reindent::Settings settings,
                               uint64_t first, uint64_t last, const EditSink &edit)
{
    if (first > 0 || last + 1 < document.line_count()) {
        settings.lines = {{first + 1, last + 1}};
    }
    Document::Cursor cursor = document.cursor_at(0);
    const reindent::Reader reader = [&document, &cursor](char *buffer, std::size_t capacity) {
        return static_cast<std::ptrdiff_t>(document.read(cursor, buffer, capacity));
    };
    return reindent::reindent_lines(settings, reader, [&](const reindent::Line &line) {
        const uint64_t n = line.number - 1;
        if (line.changed) {
            edit(n, line.old_white, line.result.substr(0, line.new_white));
        }
        // The selected lines are done: the rest need not be read.
        return n < last ? reindent::SinkAnswer::next : reindent::SinkAnswer::stop;
    });
}

// The document as the engine reads it: line by line from where it read
// last, which is where it mostly reads next.
struct DocumentLines {
    const Document &document;
    Document::LinePlace place{UINT64_MAX, 0, 0};
};

// Gives the engine the document's lines.
int32_t document_line(void *host, int64_t index, const char **text, int64_t *length)
{
    auto &lines = *static_cast<DocumentLines *>(host);
    if (index < 0 || static_cast<uint64_t>(index) >= lines.document.line_count()) {
        return 1;
    }
    if (lines.place.line != static_cast<uint64_t>(index)) {
        lines.place = lines.document.line_place(static_cast<uint64_t>(index));
    }
    const std::string_view line = lines.document.line_at(lines.place);
    *text = line.data();
    *length = static_cast<int64_t>(line.size());
    return 0;
}

reindent::Outcome failed(reindent::Status status, uint64_t line)
{
    reindent::Outcome outcome;
    outcome.status = status;
    outcome.error = status == reindent::Status::out_of_memory ? ENOMEM : 0;
    outcome.line = line;
    return outcome;
}

} // namespace

reindent::Outcome format_document(const Document &document, const reindent::Settings &settings,
                                  const EditSink &edit)
{
    return format_lines(document, settings, 0, document.line_count() - 1, edit);
}

reindent::Outcome format_range(const Document &document, const reindent::Settings &settings,
                               Point from, Point to, const EditSink &edit)
{
    uint64_t last = to.line;
    // A range that ends at the start of a line stops at the line before.
    if (last > from.line && to.byte == 0) {
        --last;
    }
    return format_lines(document, settings, from.line, last, edit);
}

reindent::Outcome format_typed(const Document &document, const reindent::Settings &settings,
                               Point at, std::string_view typed, const EditSink &edit)
{
    const std::string_view line = document.line(at.line);
    const sqlindent_options options = reindent::options_from(settings);
    sqlindent_text *const text = document.rules_memory();
    if (text == nullptr) {
        return failed(reindent::Status::out_of_memory, at.line + 1);
    }
    DocumentLines lines{document};
    void *host = &lines;
    const auto index = static_cast<int64_t>(at.line);
    // On a line end (LF, or CR from clients that send the key's own
    // character) the new line takes its place; after any other character
    // the engine says, from the line as it stood before the character,
    // whether and where the line moves.
    sqlindent_step step;
    int32_t result = SQLINDENT_OK;
    if (typed != "\n" && typed != "\r") {
        if (typed.empty() || at.byte < typed.size() ||
            line.substr(at.byte - typed.size(), typed.size()) != typed) {
            return {};
        }
        std::string before(line.substr(0, at.byte - typed.size()));
        before.append(line.substr(at.byte));
        result = sqlindent_text_type(text, &options, &document_line, host, index, before.data(),
                                     static_cast<int64_t>(before.size()), line.data(),
                                     static_cast<int64_t>(line.size()), &step);
    } else {
        result = sqlindent_text_step(text, &options, &document_line, host, index, line.data(),
                                     static_cast<int64_t>(line.size()), &step);
    }
    reindent::Outcome outcome;
    outcome.lines = 1;
    switch (result) {
    case SQLINDENT_OK: break;
    case SQLINDENT_TOO_LONG: return failed(reindent::Status::line_too_long, at.line + 1);
    case SQLINDENT_NO_MEMORY: return failed(reindent::Status::out_of_memory, at.line + 1);
    default: return failed(reindent::Status::bad_settings, at.line + 1);
    }
    if (step.changed == 1) {
        outcome.changed = 1;
        std::string white(static_cast<std::size_t>(step.start), '\0');
        std::memcpy(white.data(), line.data(), white.size());
        white.append(static_cast<std::size_t>(step.tabs), '\t');
        white.append(static_cast<std::size_t>(step.spaces), ' ');
        edit(at.line, static_cast<std::size_t>(step.start + step.old_white), white);
    }
    return outcome;
}

} // namespace sqlindent_lsp
