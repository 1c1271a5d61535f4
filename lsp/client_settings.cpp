#include "client_settings.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "rpc.h"

namespace sqlindent_lsp {

using json::Value;

namespace {

// A count: a whole number from 1 to max_indent_columns; anything else
// (also null) leaves the setting unset.
std::optional<int32_t> count_setting(const Value &object, const char *key)
{
    const Value *value = json::find(object, key);
    if (value == nullptr || !value->IsInt64()) {
        return std::nullopt;
    }
    const int64_t count = value->GetInt64();
    // Past max_indent_columns a few bytes would make lines of gigabytes: such
    // a setting is not used, as sqlindent refuses it.
    if (count < 1 || count > reindent::max_indent_columns) {
        return std::nullopt;
    }
    return static_cast<int32_t>(count);
}

// A truth value; anything else leaves the setting unset.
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

} // namespace

reindent::GivenIndentation server_settings(const Value &settings)
{
    reindent::GivenIndentation given;
    if (settings.IsObject()) {
        given.indent = count_setting(settings, "indent");
        given.tab_width = count_setting(settings, "tabWidth");
        given.use_tabs = truth_setting(settings, "useTabs");
        given.through_blank_lines = truth_setting(settings, "throughBlankLines");
        const std::optional<std::string_view> rules = name_setting(settings, "rules");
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
        if (spaces == false) {
            requested.tab_width = tab_size;
        }
    }
    return requested;
}

} // namespace sqlindent_lsp
