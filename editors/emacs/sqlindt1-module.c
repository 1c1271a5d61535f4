/*
 * sqlindt1-module: an Emacs dynamic module over the engine's rules
 * (libsqlindent-rules, which uses libsqlindt1).
 *
 * It gives Lisp the engine's two questions about a line of a buffer, and
 * the memory that keeps them cheap:
 *
 *   (sqlindt1-module-memory)
 *       a new memory of the engine's states for one buffer's lines;
 *   (sqlindt1-module-changed MEMORY FIRST)
 *       lines from FIRST (zero-based) on changed: states below are forgotten;
 *   (sqlindt1-module-width MEMORY OPTIONS INDEX TEXT GET-LINE)
 *       the width the leading white space of line INDEX, whose text is TEXT,
 *       gets from the rules; the engine reads the lines above by calling
 *       GET-LINE with a line's index;
 *   (sqlindt1-module-type MEMORY OPTIONS INDEX BEFORE TEXT GET-LINE)
 *       the width the line moves to at once when the character that turned
 *       it from BEFORE into TEXT moves it, else nil;
 *   (sqlindt1-module-file-options PATH OPTIONS)
 *       OPTIONS with what the file's .editorconfig files give;
 *   (sqlindt1-module-init)
 *       the library's answer to the initialisation call with 2 (1 from the
 *       real library and engine; 0 when the engine refuses its own
 *       defaults).
 *
 * Text reaches the engine as Emacs hands strings to modules: UTF-8.  (Emacs
 * refuses to hand over a string holding raw bytes; the Lisp side gives
 * those as other characters from U+0080 up.)  The rules look at ASCII
 * letters, digits, punctuation, spaces and tabs, and take every byte from
 * 0x80 up as part of a word, so they judge the line as they would the
 * file's bytes.
 *
 * GET-LINE runs inside the engine's request, on the thread and within the
 * environment of the module call, so it may call back into Emacs.  An error
 * there (a signal) is left pending: the line cannot be given, the engine
 * answers so and the module call returns, which raises it in Lisp.
 */
#include <emacs-module.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <reindent/rules.h>
#include <sqlindt1/plugin.h>

/* The module's only exports (everything else is hidden): Emacs loads only
 * modules that declare plugin_is_GPL_compatible (the project's licence, MIT,
 * is compatible with the GPL), and enters at emacs_module_init. */
#define MODULE_EXPORT __attribute__((visibility("default")))
MODULE_EXPORT int plugin_is_GPL_compatible;

static bool failed(emacs_env *env)
{
    return env->non_local_exit_check(env) != emacs_funcall_exit_return;
}

/* Signals (error "sqlindt1: MESSAGE"). */
static void signal_error(emacs_env *env, const char *message)
{
    if (failed(env)) return;
    emacs_value text = env->make_string(env, message, (ptrdiff_t)strlen(message));
    emacs_value data = env->funcall(env, env->intern(env, "list"), 1, &text);
    if (failed(env)) return;
    env->non_local_exit_signal(env, env->intern(env, "error"), data);
}

/* The bytes of a Lisp string in a new allocation (NULL after a signal);
 * *length is their count without the terminator.  Lines longer than the
 * library's signed 32-bit lengths are refused. */
static char *string_bytes(emacs_env *env, emacs_value string, int32_t *length)
{
    ptrdiff_t size = 0;
    if (!env->copy_string_contents(env, string, NULL, &size)) return NULL;
    if (size < 1 || size - 1 > INT32_MAX) {
        signal_error(env, "sqlindt1: a line longer than 2 GiB");
        return NULL;
    }
    char *bytes = malloc((size_t)size);
    if (bytes == NULL) {
        signal_error(env, "sqlindt1: out of memory");
        return NULL;
    }
    if (!env->copy_string_contents(env, string, bytes, &size)) {
        free(bytes);
        return NULL;
    }
    *length = (int32_t)(size - 1);
    return bytes;
}

/* One request of the engine: where it asks the buffer for lines. */
typedef struct BufferLines {
    emacs_env *env;
    emacs_value get_line; /* a function of one argument, the line's index */
    char *bytes;          /* the line given last, freed at the next */
} BufferLines;

/* The engine asks for line INDEX: the Lisp function gives its text, or nil
 * when there is no such line.  A signal stays pending; the line cannot be
 * given then, and the module call returns, which raises it in Lisp. */
static int32_t get_line(void *host, int64_t index, const char **text, int64_t *length)
{
    BufferLines *lines = host;
    emacs_env *env = lines->env;
    free(lines->bytes);
    lines->bytes = NULL;
    if (failed(env)) return 1;
    emacs_value argument = env->make_integer(env, (intmax_t)index);
    emacs_value line = env->funcall(env, lines->get_line, 1, &argument);
    if (failed(env) || !env->is_not_nil(env, line)) return 1;
    int32_t size = 0;
    lines->bytes = string_bytes(env, line, &size);
    if (lines->bytes == NULL) return 1;
    *text = lines->bytes;
    *length = size;
    return 0;
}

/* An integer argument in [minimum, maximum]; false after a signal. */
static bool int_argument(emacs_env *env, emacs_value value, intmax_t minimum, intmax_t maximum,
                         const char *what, intmax_t *out)
{
    intmax_t number = env->extract_integer(env, value);
    if (failed(env)) return false;
    if (number < minimum || number > maximum) {
        emacs_value data[2] = {env->make_string(env, what, (ptrdiff_t)strlen(what)), value};
        emacs_value list = env->funcall(env, env->intern(env, "list"), 2, data);
        if (!failed(env))
            env->non_local_exit_signal(env, env->intern(env, "args-out-of-range"), list);
        return false;
    }
    *out = number;
    return true;
}

/* The options from a vector [RULES STEP TAB-WIDTH USE-TABS THROUGH-BLANK-LINES]:
 * RULES 0 (sql) or 1 (host), the widths integers, the switches t or nil. */
static bool options_argument(emacs_env *env, emacs_value vector, sqlindent_options *options)
{
    sqlindent_options_default(options);
    if (env->vec_size(env, vector) != 5 || failed(env)) {
        signal_error(env, "sqlindt1: the options are [RULES STEP TAB-WIDTH USE-TABS THROUGH]");
        return false;
    }
    intmax_t rules, step, tab_width;
    if (!int_argument(env, env->vec_get(env, vector, 0), 0, 1, "rules", &rules) ||
        !int_argument(env, env->vec_get(env, vector, 1), 1, 1000, "step", &step) ||
        !int_argument(env, env->vec_get(env, vector, 2), 1, 1000, "tab-width", &tab_width)) {
        return false;
    }
    options->rules = (int32_t)rules;
    options->indent = (int32_t)step;
    options->tab_width = (int32_t)tab_width;
    options->use_tabs = env->is_not_nil(env, env->vec_get(env, vector, 3)) ? 1 : 0;
    options->through_blank_lines = env->is_not_nil(env, env->vec_get(env, vector, 4)) ? 1 : 0;
    return !failed(env);
}

static void free_text(void *text)
{
    sqlindent_text_free(text);
}

static sqlindent_text *text_argument(emacs_env *env, emacs_value value)
{
    sqlindent_text *text = env->get_user_ptr(env, value);
    if (failed(env)) return NULL;
    if (env->get_user_finalizer(env, value) != free_text) {
        signal_error(env, "sqlindt1: not a memory made by sqlindt1-module-memory");
        return NULL;
    }
    return text;
}

static emacs_value memory_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)args;
    (void)data;
    sqlindent_text *text = sqlindent_text_new();
    if (text == NULL) {
        signal_error(env, "sqlindt1: out of memory");
        return NULL;
    }
    return env->make_user_ptr(env, free_text, text);
}

static emacs_value changed_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)data;
    sqlindent_text *text = text_argument(env, args[0]);
    intmax_t first;
    if (text == NULL || !int_argument(env, args[1], 0, INT64_MAX, "first", &first)) return NULL;
    sqlindent_text_changed(text, (int64_t)first);
    return env->intern(env, "nil");
}

/* What the engine's answer means for Lisp: an error but for SQLINDENT_OK. */
static bool answered(emacs_env *env, int32_t result)
{
    if (failed(env)) return false;
    switch (result) {
    case SQLINDENT_OK: return true;
    case SQLINDENT_TOO_LONG: signal_error(env, "sqlindt1: a line longer than 2 GiB"); break;
    case SQLINDENT_NO_MEMORY: signal_error(env, "sqlindt1: out of memory"); break;
    case SQLINDENT_NO_LINE:
        signal_error(env, "sqlindt1: a line of the buffer could not be read");
        break;
    default: signal_error(env, "sqlindt1: the engine refused the options"); break;
    }
    return false;
}

/* The arguments every question about a line begins with: MEMORY OPTIONS
 * INDEX.  The memory, or NULL after a signal. */
static sqlindent_text *line_arguments(emacs_env *env, emacs_value *args, sqlindent_options *options,
                                      intmax_t *index)
{
    sqlindent_text *text = text_argument(env, args[0]);
    if (text == NULL || !options_argument(env, args[1], options) ||
        !int_argument(env, args[2], 0, INT64_MAX, "index", index)) {
        return NULL;
    }
    return text;
}

static emacs_value width_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)data;
    sqlindent_options options;
    intmax_t index;
    sqlindent_text *text = line_arguments(env, args, &options, &index);
    if (text == NULL) return NULL;
    int32_t length = 0;
    char *line = string_bytes(env, args[3], &length);
    if (line == NULL) return NULL;
    BufferLines lines = {env, args[4], NULL};
    sqlindent_step step;
    const int32_t result =
        sqlindent_text_step(text, &options, get_line, &lines, (int64_t)index, line, length, &step);
    free(line);
    free(lines.bytes);
    if (!answered(env, result)) return NULL;
    return env->make_integer(env, (intmax_t)step.width);
}

/* The width line INDEX moves to when the character that turned BEFORE into
 * TEXT moves it at once, else nil. */
static emacs_value type_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)data;
    sqlindent_options options;
    intmax_t index;
    sqlindent_text *text = line_arguments(env, args, &options, &index);
    if (text == NULL) return NULL;
    int32_t before_length = 0, length = 0;
    char *before = string_bytes(env, args[3], &before_length);
    if (before == NULL) return NULL;
    char *line = string_bytes(env, args[4], &length);
    if (line == NULL) {
        free(before);
        return NULL;
    }
    BufferLines lines = {env, args[5], NULL};
    sqlindent_step step;
    const int32_t result = sqlindent_text_type(text, &options, get_line, &lines, (int64_t)index,
                                               before, before_length, line, length, &step);
    free(before);
    free(line);
    free(lines.bytes);
    if (!answered(env, result)) return NULL;
    return step.changed == 1 ? env->make_integer(env, (intmax_t)step.width)
                             : env->intern(env, "nil");
}

/* The options vector [RULES STEP TAB-WIDTH USE-TABS THROUGH] of OPTIONS
 * with what the .editorconfig files of the file PATH give; an error (the
 * reason) when an .editorconfig that applies cannot be used. */
static emacs_value file_options_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                         void *data)
{
    (void)nargs;
    (void)data;
    sqlindent_options options;
    if (!options_argument(env, args[1], &options)) return NULL;
    int32_t length = 0;
    char *path = string_bytes(env, args[0], &length);
    if (path == NULL) return NULL;
    char reason[512];
    const int32_t result = sqlindent_options_for_path(path, &options, reason, sizeof reason);
    free(path);
    if (result == SQLINDENT_BAD_FILE) {
        char message[540];
        snprintf(message, sizeof message, "sqlindt1: %s", reason);
        signal_error(env, message);
        return NULL;
    }
    if (!answered(env, result)) return NULL;
    emacs_value items[5] = {
        env->make_integer(env, options.rules), env->make_integer(env, options.indent),
        env->make_integer(env, options.tab_width), env->intern(env, options.use_tabs ? "t" : "nil"),
        env->intern(env, options.through_blank_lines ? "t" : "nil")};
    return env->funcall(env, env->intern(env, "vector"), 5, items);
}

static emacs_value init_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)args;
    (void)data;
    /* The library's answer, once the engine takes its own defaults. */
    sqlindent_options options;
    sqlindent_options_default(&options);
    if (sqlindent_options_check(&options, NULL) != SQLINDENT_OK) return env->make_integer(env, 0);
    return env->make_integer(env, pell_indent_init(2));
}

static void define(emacs_env *env, const char *name, ptrdiff_t arity,
                   emacs_value (*function)(emacs_env *, ptrdiff_t, emacs_value *, void *),
                   const char *doc)
{
    emacs_value args[2] = {env->intern(env, name),
                           env->make_function(env, arity, arity, function, doc, NULL)};
    env->funcall(env, env->intern(env, "defalias"), 2, args);
}

MODULE_EXPORT int emacs_module_init(struct emacs_runtime *runtime)
{
    if (runtime->size < (ptrdiff_t)sizeof *runtime) return 1;
    emacs_env *env = runtime->get_environment(runtime);
    if (env->size < (ptrdiff_t)sizeof(struct emacs_env_25)) return 2;

    define(env, "sqlindt1-module-memory", 0, memory_function,
           "A new memory of the engine's states for the lines of one buffer.");
    define(env, "sqlindt1-module-changed", 2, changed_function,
           "Tell MEMORY that the lines from FIRST (zero-based) on changed.\n\n"
           "(fn MEMORY FIRST)");
    define(env, "sqlindt1-module-width", 5, width_function,
           "The width the engine gives the leading white space of a line.\n\n"
           "MEMORY is the buffer's memory, OPTIONS [RULES STEP TAB-WIDTH USE-TABS\n"
           "THROUGH-BLANK-LINES] (RULES 0 for sql, 1 for host), INDEX the line's\n"
           "zero-based index and TEXT its text.  The engine reads the lines above\n"
           "with GET-LINE, a function of a line's index that returns its text, or\n"
           "nil past the end.\n\n"
           "(fn MEMORY OPTIONS INDEX TEXT GET-LINE)");
    define(env, "sqlindt1-module-type", 6, type_function,
           "The width line INDEX moves to at once after a typed character, or nil.\n\n"
           "BEFORE is the line as it stood before the character, TEXT as it stands;\n"
           "the rest as for `sqlindt1-module-width'.\n\n"
           "(fn MEMORY OPTIONS INDEX BEFORE TEXT GET-LINE)");
    define(env, "sqlindt1-module-file-options", 2, file_options_function,
           "OPTIONS with what the .editorconfig files of the file PATH give.\n\n"
           "OPTIONS is [RULES STEP TAB-WIDTH USE-TABS THROUGH-BLANK-LINES]; the\n"
           "files' indent_size, tab_width, indent_style, sqlindent_rules and\n"
           "sqlindent_through_blank_lines replace what they give.  An error when\n"
           "an .editorconfig that applies cannot be used.\n\n"
           "(fn PATH OPTIONS)");
    define(env, "sqlindt1-module-init", 0, init_function,
           "The answer of libsqlindt1's initialisation call with 2 (1 from the library).");
    emacs_value feature = env->intern(env, "sqlindt1-module");
    env->funcall(env, env->intern(env, "provide"), 1, &feature);
    return failed(env) ? 3 : 0;
}
