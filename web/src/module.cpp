// The WebAssembly module's side of the JavaScript API (web/packages/sqlindent-web):
// the rules' C interface (reindent/rules.h) with 32-bit arguments, which
// JavaScript passes as plain numbers, and the line request through which a
// document held by JavaScript gives its lines to the rules' text memory.
// Every rule is the engine's; nothing here decides where a line goes.
#include <reindent/rules.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Exported under their own names; nothing else of the library or the rules is.
#define WEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

// The one function the module imports: line `index` (0-based) of the
// JavaScript document `document`.  JavaScript asks web_line_space for room,
// writes the line's UTF-8 bytes there and answers their number, or -1 when
// there is no such line.
extern "C" __attribute__((import_module("sqlindent"), import_name("line"))) int32_t
host_line(int32_t document, int32_t index);

// Debian's libc++abi for wasm32-wasi has no exceptions, and WebAssembly
// here runs without them: the rules' containers throw only when memory runs
// out, and a throw ends the call with a trap.  The JavaScript side reports
// a trap as the module having run out of memory and takes no more calls.
extern "C" void *__cxa_allocate_exception(size_t)
{
    __builtin_trap();
}

extern "C" [[noreturn]] void __cxa_throw(void *, void *, void (*)(void *))
{
    __builtin_trap();
}

namespace {

// A document of the JavaScript side: its id there, the rules' memory of
// its states, and the room its line requests are answered in.
struct Document {
    int32_t id;
    sqlindent_text *text;
    char *line;
    int32_t capacity;
};

int32_t get_line(void *host, int64_t index, const char **text, int64_t *length)
{
    auto *document = static_cast<Document *>(host);
    if (index < 0 || index > INT32_MAX) {
        return 1;
    }
    const int32_t size = host_line(document->id, static_cast<int32_t>(index));
    if (size < 0 || size > document->capacity) {
        return 1;
    }
    *text = document->line;
    *length = size;
    return 0;
}

// The whole-text re-indent's output, gathered in one growing block.
struct Output {
    char *data;
    int64_t size;
    int64_t capacity;
};

int32_t write_output(void *context, const char *data, int64_t size)
{
    auto *output = static_cast<Output *>(context);
    if (size > output->capacity - output->size) {
        int64_t capacity = output->capacity > 0 ? output->capacity : 4096;
        while (capacity - output->size < size) {
            if (capacity > INT32_MAX / 2) {
                return 1;
            }
            capacity *= 2;
        }
        auto *grown =
            static_cast<char *>(std::realloc(output->data, static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            return 1;
        }
        output->data = grown;
        output->capacity = capacity;
    }
    std::memcpy(output->data + output->size, data, static_cast<size_t>(size));
    output->size += size;
    return 0;
}

} // namespace

// Room for `size` bytes, for JavaScript to allocate its inputs in.
WEB_EXPORT(web_alloc) void *web_alloc(int32_t size)
{
    return std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

WEB_EXPORT(web_free) void web_free(void *block)
{
    std::free(block);
}

WEB_EXPORT(web_options_default) void web_options_default(sqlindent_options *options)
{
    sqlindent_options_default(options);
}

// Null when the options are valid, else the engine's text naming the field.
WEB_EXPORT(web_options_check) const char *web_options_check(const sqlindent_options *options)
{
    const char *reason = nullptr;
    if (sqlindent_options_check(options, &reason) == SQLINDENT_OK) {
        return nullptr;
    }
    return reason != nullptr ? reason : "invalid options";
}

WEB_EXPORT(web_document_new) Document *web_document_new(int32_t id)
{
    auto *document = static_cast<Document *>(std::calloc(1, sizeof(Document)));
    if (document == nullptr) {
        return nullptr;
    }
    document->id = id;
    document->capacity = 256;
    document->line = static_cast<char *>(std::malloc(static_cast<size_t>(document->capacity)));
    document->text = sqlindent_text_new();
    if (document->text == nullptr || document->line == nullptr) {
        sqlindent_text_free(document->text);
        std::free(document->line);
        std::free(document);
        return nullptr;
    }
    return document;
}

WEB_EXPORT(web_document_free) void web_document_free(Document *document)
{
    if (document != nullptr) {
        sqlindent_text_free(document->text);
        std::free(document->line);
        std::free(document);
    }
}

WEB_EXPORT(web_document_changed) void web_document_changed(Document *document, int32_t first)
{
    sqlindent_text_changed(document->text, first);
}

// Room for a line of `size` bytes, kept until the next request.
WEB_EXPORT(web_line_space) char *web_line_space(Document *document, int32_t size)
{
    if (size < 0) {
        return nullptr;
    }
    if (size > document->capacity) {
        int32_t capacity = document->capacity > 0 ? document->capacity : 256;
        while (capacity < size) {
            capacity = capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2;
        }
        auto *grown =
            static_cast<char *>(std::realloc(document->line, static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            return nullptr;
        }
        document->line = grown;
        document->capacity = capacity;
    }
    return document->line;
}

// A step as six 32-bit words (a line is at most INT32_MAX bytes): start,
// old_white, tabs, spaces, width, changed.
static void put_step(const sqlindent_step &step, int32_t *result)
{
    const int64_t words[6] = {step.start,  step.old_white, step.tabs,
                              step.spaces, step.width,     step.changed};
    for (int k = 0; k < 6; ++k) {
        result[k] = words[k] > INT32_MAX ? INT32_MAX : static_cast<int32_t>(words[k]);
    }
}

// The step of line `index` as six 32-bit words (a line is at most INT32_MAX
// bytes): start, old_white, tabs, spaces, width, changed.
WEB_EXPORT(web_document_step)
int32_t web_document_step(Document *document, const sqlindent_options *options, int32_t index,
                          const char *line, int32_t length, int32_t *result)
{
    sqlindent_step step{};
    const int32_t status = sqlindent_text_step(document->text, options, get_line, document, index,
                                               line, length, &step);
    put_step(step, result);
    return status;
}

// A character typed into line `index`: the typing decision and, when the
// line moves, its step, as web_document_step gives it (changed 0: it stays).
WEB_EXPORT(web_document_type)
int32_t web_document_type(Document *document, const sqlindent_options *options, int32_t index,
                          const char *before, int32_t before_length, const char *line,
                          int32_t length, int32_t *result)
{
    sqlindent_step step{};
    const int32_t status = sqlindent_text_type(document->text, options, get_line, document, index,
                                               before, before_length, line, length, &step);
    put_step(step, result);
    return status;
}

WEB_EXPORT(web_document_typed)
int32_t web_document_typed(Document *document, const sqlindent_options *options, int32_t index,
                           const char *before, int32_t before_length, const char *line,
                           int32_t length)
{
    return sqlindent_text_typed(document->text, options, get_line, document, index, before,
                                before_length, line, length);
}

// The whole-text re-indent.  `result` gets the output's address and size
// (the caller frees the address with web_free) and the number of lines
// changed, as three 32-bit words.
WEB_EXPORT(web_reindent)
int32_t web_reindent(const sqlindent_options *options, const char *input, int32_t length,
                     int32_t *result)
{
    Output output{nullptr, 0, 0};
    int64_t changed = 0;
    const int32_t status =
        sqlindent_reindent_text(options, input, length, write_output, &output, &changed);
    if (status != SQLINDENT_OK) {
        std::free(output.data);
        return status;
    }
    result[0] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(output.data));
    result[1] = static_cast<int32_t>(output.size);
    result[2] = changed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(changed);
    return SQLINDENT_OK;
}
