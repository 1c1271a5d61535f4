/*
 * sqlindt1-module: an Emacs dynamic module over libsqlindt1.
 *
 * It gives Lisp the library's two questions about a line of a buffer:
 *
 *   (sqlindt1-module-change STEP TAB-WIDTH INDEX TEXT ABOVE)
 *       the number of columns by which the leading white space of line INDEX
 *       (zero-based), whose text is TEXT, must change.  When the library
 *       asks for the line above (INDEX - 1), the module calls ABOVE, a
 *       function of no arguments that reads that line's text from the
 *       buffer, and answers with what it returns; with ABOVE nil it answers
 *       with an empty line.
 *   (sqlindt1-module-check TEXT)
 *       t when the line TEXT, as it stands, closes a block and is due to be
 *       re-indented now, else nil.
 *   (sqlindt1-module-init)
 *       the library's answer to the initialisation call with 2 (1 from the
 *       real library).
 *
 * Text reaches the library as Emacs hands strings to modules: UTF-8.  (Emacs
 * refuses to hand over a string holding raw bytes; the Lisp side gives
 * those as other characters from U+0080 up.)  The library looks at ASCII
 * letters, spaces and tabs only, and every byte of a character from U+0080
 * up is 0x80 or more, so it judges the line as it would the file's bytes.
 *
 * The window procedure runs inside pell_indent_curr, on the thread and
 * within the environment of the module call, so it may call back into
 * Emacs.  An error there (a signal) is left pending: the procedure answers
 * with an empty line and the module call returns, which raises it in Lisp.
 */
#include <emacs-module.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sqlindt1/plugin.h>

/* The module's only exports (everything else is hidden): Emacs loads only
 * modules that declare plugin_is_GPL_compatible (the project's licence, MIT,
 * is compatible with the GPL), and enters at emacs_module_init. */
#define MODULE_EXPORT __attribute__((visibility("default")))
MODULE_EXPORT int plugin_is_GPL_compatible;

/* The host window of one sqlindt1-module-change call: which buffer line the
 * library may ask for and, once it has asked, that line's bytes. */
typedef struct BufferHost {
    HostWindow window; /* first member: the library gets its address */
    emacs_env *env;
    int32_t above_index; /* the index the library asks for: INDEX - 1 */
    emacs_value above;   /* NULL: the line above is answered as empty */
    bool fetched;
    char *bytes; /* the line above as Emacs gave it, without a terminator */
    int32_t length;
} BufferHost;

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

/* Reads the line above from the buffer, once per call.  False when it is
 * answered as an empty line (none given, or an error is pending). */
static bool fetch_above(BufferHost *host)
{
    if (!host->fetched) {
        host->fetched = true;
        if (host->above == NULL || failed(host->env)) return false;
        emacs_env *env = host->env;
        emacs_value text = env->funcall(env, host->above, 0, NULL);
        if (failed(env)) return false;
        host->bytes = string_bytes(env, text, &host->length);
    }
    return host->bytes != NULL;
}

static intptr_t buffer_proc(HostWindow *window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    BufferHost *host = (BufferHost *)window;
    (void)wparam;
    if (message == HOST_MSG_LINE_LENGTH) {
        if (lparam != host->above_index || !fetch_above(host)) return 0;
        return host->length;
    }
    if (message == HOST_MSG_GET_LINE) {
        LineRequest *request = (LineRequest *)lparam;
        if (request->buffer == NULL || request->buffer_size <= 0) return 0;
        int32_t count = 0;
        if (request->line == host->above_index && fetch_above(host)) {
            count = host->length < request->buffer_size ? host->length : request->buffer_size;
            memcpy(request->buffer, host->bytes, (size_t)count);
        }
        /* Never left partly unwritten, whatever was asked. */
        memset(request->buffer + count, 0, (size_t)(request->buffer_size - count));
    }
    return 0;
}

/* An integer argument in [minimum, INT32_MAX]; false after a signal. */
static bool int32_argument(emacs_env *env, emacs_value value, int32_t minimum, const char *what,
                           int32_t *out)
{
    intmax_t number = env->extract_integer(env, value);
    if (failed(env)) return false;
    if (number < minimum || number > INT32_MAX) {
        emacs_value data[2] = {env->make_string(env, what, (ptrdiff_t)strlen(what)), value};
        emacs_value list = env->funcall(env, env->intern(env, "list"), 2, data);
        if (!failed(env))
            env->non_local_exit_signal(env, env->intern(env, "args-out-of-range"), list);
        return false;
    }
    *out = (int32_t)number;
    return true;
}

static emacs_value change_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)data;
    int32_t step, tab_width, index;
    if (!int32_argument(env, args[0], 1, "step", &step) ||
        !int32_argument(env, args[1], 1, "tab-width", &tab_width) ||
        !int32_argument(env, args[2], 0, "index", &index)) {
        return NULL;
    }
    int32_t length = 0;
    char *text = string_bytes(env, args[3], &length);
    if (text == NULL) return NULL;
    BufferHost host = {{buffer_proc}, env, index - 1, NULL, false, NULL, 0};
    if (env->is_not_nil(env, args[4])) host.above = args[4];
    const int32_t change = pell_indent_curr(&host.window, step, tab_width, index, text, length);
    free(text);
    free(host.bytes);
    if (failed(env)) return NULL;
    return env->make_integer(env, change);
}

static emacs_value check_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)data;
    int32_t length = 0;
    char *text = string_bytes(env, args[0], &length);
    if (text == NULL) return NULL;
    /* The check uses only the line; the other arguments are not read. */
    const int32_t closes = pell_indent_check(NULL, 4, 8, 0, text, length);
    free(text);
    return env->intern(env, closes == 1 ? "t" : "nil");
}

static emacs_value init_function(emacs_env *env, ptrdiff_t nargs, emacs_value *args, void *data)
{
    (void)nargs;
    (void)args;
    (void)data;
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

    define(env, "sqlindt1-module-change", 5, change_function,
           "Column change libsqlindt1 gives a line.\n\n"
           "STEP is the indentation step, TAB-WIDTH the columns of a tab, INDEX the\n"
           "line's zero-based index and TEXT its text.  The library's request for\n"
           "line INDEX - 1 is answered with what the function ABOVE returns, or\n"
           "with an empty line when ABOVE is nil.\n\n"
           "(fn STEP TAB-WIDTH INDEX TEXT ABOVE)");
    define(env, "sqlindt1-module-check", 1, check_function,
           "Non-nil when the line TEXT, as it stands, closes a block.\n\n(fn TEXT)");
    define(env, "sqlindt1-module-init", 0, init_function,
           "The answer of libsqlindt1's initialisation call with 2 (1 from the library).");
    emacs_value feature = env->intern(env, "sqlindt1-module");
    env->funcall(env, env->intern(env, "provide"), 1, &feature);
    return failed(env) ? 3 : 0;
}
