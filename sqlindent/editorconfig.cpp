#include "editorconfig.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <editorconfig/editorconfig.h>

namespace sqlindent {
namespace {

// The properties sqlindent uses, as EditorConfig gives them for one file.
struct EditorProperties {
    std::optional<int32_t> indent_size;
    bool indent_size_is_tab = false;
    std::optional<int32_t> tab_width;
    std::optional<bool> use_tabs;
};

// A positive whole number, or nothing (editors ignore values they cannot use).
std::optional<int32_t> positive(std::string_view text)
{
    int32_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

// The EditorConfig library keeps state between the calls of one parse, so
// one parse runs at a time.
std::mutex parse_lock;

bool read_properties(const std::string &path, EditorProperties &found, std::string &error)
{
    // EditorConfig matches its globs against the full path of the file.
    std::error_code ignored;
    const std::string full = std::filesystem::absolute(path, ignored).lexically_normal().string();

    const std::lock_guard<std::mutex> guard(parse_lock);
    editorconfig_handle handle = editorconfig_handle_init();
    if (handle == nullptr) {
        error = "out of memory";
        return false;
    }
    const int status = editorconfig_parse(full.c_str(), handle);
    if (status != 0) {
        const char *file = editorconfig_handle_get_err_file(handle);
        if (status > 0) {
            error = std::string(file != nullptr ? file : ".editorconfig") +
                    ": parse error on line " + std::to_string(status);
        } else {
            error = std::string("EditorConfig: ") + editorconfig_get_error_msg(status);
        }
        editorconfig_handle_destroy(handle);
        return false;
    }
    const int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr;
        const char *value = nullptr;
        editorconfig_handle_get_name_value(handle, i, &name, &value);
        if (name == nullptr || value == nullptr) {
            continue;
        }
        const std::string_view key = name;
        const std::string_view text = value;
        if (key == "indent_style") {
            if (text == "tab") {
                found.use_tabs = true;
            } else if (text == "space") {
                found.use_tabs = false;
            }
        } else if (key == "indent_size") {
            found.indent_size_is_tab = text == "tab";
            found.indent_size = positive(text);
        } else if (key == "tab_width") {
            found.tab_width = positive(text);
        }
    }
    editorconfig_handle_destroy(handle);
    return true;
}

} // namespace

bool resolve_indentation(const std::string &path, const GivenIndentation &given,
                         const Indentation &defaults, Indentation &result, std::string &error)
{
    EditorProperties found;
    const bool complete = given.indent && given.tab_width && given.use_tabs;
    if (!path.empty() && !complete && !read_properties(path, found, error)) {
        return false;
    }

    // The given settings win; then .editorconfig; then the defaults.
    result.tab_width = given.tab_width.value_or(found.tab_width.value_or(defaults.tab_width));
    if (given.indent) {
        result.indent = *given.indent;
    } else if (found.indent_size) {
        result.indent = *found.indent_size;
    } else if (found.indent_size_is_tab) {
        result.indent = result.tab_width;
    } else {
        result.indent = defaults.indent;
    }
    result.use_tabs = given.use_tabs.value_or(found.use_tabs.value_or(defaults.use_tabs));
    return true;
}

} // namespace sqlindent
