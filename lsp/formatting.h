// The server's formatting: a whole document, a range of its lines, and the
// line being typed, on the server's copy of a document and the settings in
// force, through the engine's walk and line step.  What the edits are sent
// as is the protocol's business, not this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <reindent/walk.h>

#include "document.h"

namespace sqlindent_lsp {

// Takes one edit: the first `old_white` bytes of line `line` (0-based) are
// to be replaced by `white`.  Edits come in the order of their lines.
using EditSink = std::function<void(uint64_t line, std::size_t old_white, std::string_view white)>;

// The characters that on-type formatting is offered for beside LF: every
// printable ASCII character, for each of them can complete a closing word
// ("end", "else", "end if", "when ... then", ...) or break one ("end" into
// "end_date"), or change what a line is for the sql rules; and CR, which
// some clients send for Enter.
extern const std::string_view typed_triggers;
// And the code points from first to second (all of two bytes in UTF-8).
inline constexpr std::pair<uint32_t, uint32_t> typed_triggers_beyond_ascii{0xA0, 0x4FF};

// Re-indents the whole document, byte for byte as the walk re-indents its
// text.  The outcome is the walk's, its line numbers the document's
// (1-based).
reindent::Outcome format_document(const Document &document, const reindent::Settings &settings,
                                  const EditSink &edit);

// Re-indents the lines from `from` to `to` (from's line up to to's line; a
// range that ends at the start of a line after from's stops at the line
// before), as the walk re-indents a selection of lines.  `from` is not after
// `to`.
reindent::Outcome format_range(const Document &document, const reindent::Settings &settings,
                               Point from, Point to, const EditSink &edit);

// The formatting of the character `typed` just before `at`: on a line end
// (LF or CR) the line at `at` gets its indentation; after any other
// character the line is re-indented when the library says it closes a block
// now, or closed one before that character was typed, so that typing "END"
// moves a line out and going on to "END_DATE" moves it back.  The line goes
// where range formatting of it puts it.  The outcome is that of the line
// step (out_of_memory, line_too_long), as range formatting would give it.
reindent::Outcome format_typed(const Document &document, const reindent::Settings &settings,
                               Point at, std::string_view typed, const EditSink &edit);

} // namespace sqlindent_lsp
