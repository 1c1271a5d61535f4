// What the engine's rules give natively, through their C interface, for the
// web tests: the expected text of a whole-text re-indent, and of a text
// typed key by key as the web editors type it.
//
//   web_oracle reindent RULES INDENT TAB_WIDTH USE_TABS THROUGH_BLANK_LINES < text
//     sqlindent_reindent_text of standard input.
//   web_oracle typed RULES INDENT TAB_WIDTH USE_TABS THROUGH_BLANK_LINES < lines
//     Each line of standard input (without its leading white space) typed
//     into an empty text: Enter before every line but the first empties the
//     line left if it is all white space and gives the new line its place
//     (sqlindent_text_step); then each character is typed, and when
//     sqlindent_text_type says so the line moves to the step it gives.  After each
//     line the whole text so far is written, ended by a NUL byte.
#include <reindent/rules.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Lines {
    std::vector<std::string> lines;
};

int32_t get_line(void *host, int64_t index, const char **text, int64_t *length)
{
    auto &lines = static_cast<Lines *>(host)->lines;
    if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) {
        return 1;
    }
    const std::string &line = lines[static_cast<std::size_t>(index)];
    *text = line.data();
    *length = static_cast<int64_t>(line.size());
    return 0;
}

int32_t write_out(void *, const char *data, int64_t size)
{
    return std::fwrite(data, 1, static_cast<std::size_t>(size), stdout) ==
                   static_cast<std::size_t>(size)
               ? 0
               : 1;
}

[[noreturn]] void fail(const char *what, int32_t status)
{
    std::fprintf(stderr, "web_oracle: %s failed (%d)\n", what, static_cast<int>(status));
    std::exit(1);
}

void place(sqlindent_text *text, const sqlindent_options &options, Lines &lines, std::size_t index)
{
    std::string &line = lines.lines[index];
    sqlindent_step step{};
    const int32_t status =
        sqlindent_text_step(text, &options, get_line, &lines, static_cast<int64_t>(index),
                            line.data(), static_cast<int64_t>(line.size()), &step);
    if (status != SQLINDENT_OK) {
        fail("sqlindent_text_step", status);
    }
    if (step.changed == 1) {
        const auto start = static_cast<std::size_t>(step.start);
        line = line.substr(0, start) + std::string(static_cast<std::size_t>(step.tabs), '\t') +
               std::string(static_cast<std::size_t>(step.spaces), ' ') +
               line.substr(start + static_cast<std::size_t>(step.old_white));
        sqlindent_text_changed(text, static_cast<int64_t>(index));
    }
}

int typed(const sqlindent_options &options)
{
    Lines lines;
    sqlindent_text *text = sqlindent_text_new();
    if (text == nullptr) {
        fail("sqlindent_text_new", SQLINDENT_NO_MEMORY);
    }
    std::string typed_line;
    while (std::getline(std::cin, typed_line)) {
        const std::size_t index = lines.lines.size();
        lines.lines.emplace_back();
        sqlindent_text_changed(text, static_cast<int64_t>(index));
        if (index > 0) {
            std::string &left = lines.lines[index - 1];
            if (left.find_first_not_of(" \t") == std::string::npos && !left.empty()) {
                left.clear();
                sqlindent_text_changed(text, static_cast<int64_t>(index - 1));
            }
            place(text, options, lines, index);
        }
        for (const char c : typed_line) {
            std::string &line = lines.lines[index];
            const std::string before = line;
            line.push_back(c);
            sqlindent_text_changed(text, static_cast<int64_t>(index));
            sqlindent_step step{};
            const int32_t status =
                sqlindent_text_type(text, &options, get_line, &lines, static_cast<int64_t>(index),
                                    before.data(), static_cast<int64_t>(before.size()), line.data(),
                                    static_cast<int64_t>(line.size()), &step);
            if (status != SQLINDENT_OK) {
                fail("sqlindent_text_type", status);
            }
            if (step.changed == 1) {
                line = line.substr(0, static_cast<std::size_t>(step.start)) +
                       std::string(static_cast<std::size_t>(step.tabs), '\t') +
                       std::string(static_cast<std::size_t>(step.spaces), ' ') +
                       line.substr(static_cast<std::size_t>(step.start + step.old_white));
                sqlindent_text_changed(text, static_cast<int64_t>(index));
            }
        }
        for (std::size_t k = 0; k < lines.lines.size(); ++k) {
            std::fputs(lines.lines[k].c_str(), stdout);
            if (k + 1 < lines.lines.size()) {
                std::fputc('\n', stdout);
            }
        }
        std::fputc('\0', stdout);
    }
    sqlindent_text_free(text);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: web_oracle reindent|typed sql|host INDENT TAB_WIDTH USE_TABS "
                             "THROUGH_BLANK_LINES\n");
        return 2;
    }
    sqlindent_options options;
    sqlindent_options_default(&options);
    options.rules = std::strcmp(argv[2], "host") == 0 ? SQLINDENT_RULES_HOST : SQLINDENT_RULES_SQL;
    options.indent = std::atoi(argv[3]);
    options.tab_width = std::atoi(argv[4]);
    options.use_tabs = std::atoi(argv[5]);
    options.through_blank_lines = std::atoi(argv[6]);
    const char *reason = nullptr;
    if (sqlindent_options_check(&options, &reason) != SQLINDENT_OK) {
        std::fprintf(stderr, "web_oracle: %s\n", reason != nullptr ? reason : "bad options");
        return 2;
    }
    if (std::strcmp(argv[1], "typed") == 0) {
        return typed(options);
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    const int32_t status = sqlindent_reindent_text(
        &options, input.data(), static_cast<int64_t>(input.size()), write_out, nullptr, nullptr);
    if (status != SQLINDENT_OK) {
        fail("sqlindent_reindent_text", status);
    }
    return 0;
}
