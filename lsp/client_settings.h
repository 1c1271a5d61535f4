// The settings the server reads from its client: its own (the "sqlindent"
// section of initialization options and of the workspace configuration),
// and what a formatting request's FormattingOptions ask for.  Which of them
// wins is the server's business (Server::settings_for).
#pragma once

#include <reindent/settings.h>

#include "json.h"

namespace sqlindent_lsp {

// The server's own settings, as the client gives them (indent, tabWidth,
// useTabs, throughBlankLines, rules ("sql" or "host"), dialect): a count
// from 1 to max_indent_columns, a truth value or a name; a setting of any
// other value (also null) is left unset, and all of them when `settings`
// is no object.
reindent::GivenIndentation server_settings(const json::Value &settings);

// What a formatting request's FormattingOptions (its "options") ask for:
// tabSize is the indent width, and with tabs also the tab width;
// insertSpaces.  Options of the wrong type (not an object; a tabSize that
// is no non-negative integer, an insertSpaces that is no boolean) are
// refused with invalid_params; a tabSize of 0 or above max_indent_columns
// is left out.
reindent::GivenIndentation requested_settings(const json::Value &params);

} // namespace sqlindent_lsp
