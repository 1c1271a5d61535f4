#include "formatting.h"

#include <limits>
#include <string>

#include "sqlindt1/plugin.h"

namespace sqlindent_lsp {

const std::string_view typed_triggers =
    "\r !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

namespace {

// The line the library is to be answered with for line `n` (n > 0): the
// line above as it stands, or under through_blank_lines the nearest
// non-empty line above it (the first line when there is none).
uint64_t answering_line(const Document &document, uint64_t n, bool through_blank_lines)
{
    uint64_t above = n - 1;
    while (through_blank_lines && above > 0 && document.line(above).empty()) {
        --above;
    }
    return above;
}

// Re-indents lines first to last (0-based, inclusive).
reindent::Outcome format_lines(const Document &document, reindent::Settings settings,
                               uint64_t first, uint64_t last, const EditSink &edit)
{
    // The walk starts at the line the library will judge the first selected
    // line by; the lines above it cannot change the result.
    const uint64_t start =
        first > 0 ? answering_line(document, first, settings.through_blank_lines) : 0;
    if (first > 0 || last + 1 < document.line_count()) {
        settings.lines = {{first - start + 1, last - start + 1}};
    }
    Document::Cursor cursor = document.cursor_at(start);
    const reindent::Reader reader = [&document, &cursor](char *buffer, std::size_t capacity) {
        return static_cast<std::ptrdiff_t>(document.read(cursor, buffer, capacity));
    };
    reindent::Outcome outcome =
        reindent::reindent_lines(settings, reader, [&](const reindent::Line &line) {
            const uint64_t n = start + line.number - 1;
            if (line.changed) {
                edit(n, line.old_white, line.result.substr(0, line.new_white));
            }
            // The selected lines are done: the rest need not be read.
            return n < last ? reindent::SinkAnswer::next : reindent::SinkAnswer::stop;
        });
    if (outcome.line > 0) {
        outcome.line += start; // the document's line number
    }
    return outcome;
}

// Whether the library's check says `line` closes a block, so that it is due
// to be re-indented.
bool closes_block(std::string_view line, const reindent::Settings &settings)
{
    return line.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) &&
           pell_indent_check(nullptr, settings.indent, settings.tab_width, 0, line.data(),
                             static_cast<int32_t>(line.size())) == 1;
}

// Whether `line`, in which `typed` was just typed before byte `at`, closes a
// block now or did before.
bool closes_now_or_before(std::string_view line, std::size_t at, std::string_view typed,
                          const reindent::Settings &settings)
{
    if (closes_block(line, settings)) {
        return true;
    }
    if (typed.empty() || at < typed.size() ||
        line.substr(at - typed.size(), typed.size()) != typed) {
        return false;
    }
    std::string before(line.substr(0, at - typed.size()));
    before.append(line.substr(at));
    return closes_block(before, settings);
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
    // On a line end (LF, or CR from clients that send the key's own
    // character) the new line takes its place.
    if (typed != "\n" && typed != "\r" && !closes_now_or_before(line, at.byte, typed, settings)) {
        return {};
    }
    const std::string_view above =
        at.line > 0 ? document.line(answering_line(document, at.line, settings.through_blank_lines))
                    : std::string_view();
    reindent::LineStep step;
    const reindent::Outcome outcome = reindent::step_line(settings, line, at.line + 1, above, step);
    if (outcome.status == reindent::Status::ok && step.changed) {
        edit(at.line, step.old_white, step.white.text());
    }
    return outcome;
}

} // namespace sqlindent_lsp
