/*
 * The rules of the tools, behind one C interface: where a line of SQL
 * procedure code belongs, and whether a character typed into it is to move
 * it at once.  Every tool asks these functions (sqlindent's walk, the
 * language server, the editor integrations, the WebAssembly build); none
 * keeps a rule of its own.  Built into libsqlindent-rules.so for the hosts
 * that load it at run time (Neovim's FFI, the Emacs module).
 *
 * Two rule sets:
 *  - SQLINDENT_RULES_SQL (the default): the block structure of the lines
 *    above decides a line's column (BEGIN ... END, IF ... END IF, CASE, the
 *    loops, DECLARE sections, continuation lines of a statement), with
 *    comments, strings and dollar quotes known to a lexer.
 *  - SQLINDENT_RULES_HOST: the library's rules (libsqlindt1, the line above
 *    alone decides), read as the host editor leaves typed text: a line whose
 *    first word is END, ELSE or ELSEIF closes a block, however it goes on.
 *
 * What the rules know of the lines above a line is its state, a plain
 * record of fixed size that the caller holds and may copy, keep and
 * compare bytewise.  A host walks it down its text: the state before line 1
 * comes from sqlindent_state_start, the state before line n + 1 from
 * sqlindent_state_next on the state before line n and line n.  A host that
 * keeps a text of its own between requests (an editor's buffer, a server's
 * document) can leave that to sqlindent_text, which remembers states as it
 * goes and is told where the text changed.
 *
 * Lines are bytes without their terminator (no LF; the CR of a CRLF is not
 * part of the line).  Lengths are signed 64-bit; the library takes lines of
 * at most INT32_MAX bytes.  Only the leading spaces and tabs of a line ever
 * change.  No function keeps a pointer past its return, reads files or the
 * environment, or writes anything but its outputs; all may be called from
 * any thread, on distinct outputs concurrently.
 */
#ifndef REINDENT_RULES_H
#define REINDENT_RULES_H

#include <stdint.h>

#if defined(_WIN32)
#define SQLINDENT_RULES_API
#elif defined(__GNUC__)
#define SQLINDENT_RULES_API __attribute__((visibility("default")))
#else
#define SQLINDENT_RULES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Rule sets. */
#define SQLINDENT_RULES_SQL 0
#define SQLINDENT_RULES_HOST 1

/* Dialects the sql rules know (auto: guessed from the text's tokens). */
#define SQLINDENT_DIALECT_AUTO 0
#define SQLINDENT_DIALECT_MYSQL 1
#define SQLINDENT_DIALECT_DB2 2
#define SQLINDENT_DIALECT_POSTGRES 3
#define SQLINDENT_DIALECT_ORACLE 4
#define SQLINDENT_DIALECT_TSQL 5

/* Results. */
#define SQLINDENT_OK 0
#define SQLINDENT_BAD_OPTIONS 1  /* an option out of range */
#define SQLINDENT_TOO_LONG 2     /* the line, before or after, is longer than INT32_MAX bytes */
#define SQLINDENT_NO_MEMORY 3    /* the library or the engine could not get memory */
#define SQLINDENT_NO_LINE 4      /* a line the host was asked for could not be given */
#define SQLINDENT_WRITE_FAILED 5 /* the caller's writer answered non-zero */
#define SQLINDENT_BAD_FILE 6     /* an .editorconfig that applies cannot be used */

typedef struct sqlindent_options {
    int32_t rules;               /* SQLINDENT_RULES_SQL or SQLINDENT_RULES_HOST */
    int32_t indent;              /* the indentation step in columns, 1 to 1000 */
    int32_t tab_width;           /* columns of a tab, 1 to 1000 */
    int32_t use_tabs;            /* 1: rebuild white space as tabs, then spaces */
    int32_t through_blank_lines; /* host rules: empty lines do not stop the indentation */
    int32_t dialect;             /* sql rules: SQLINDENT_DIALECT_* */
} sqlindent_options;

/* The defaults: sql rules, step 4, tab width 8, spaces, auto dialect. */
SQLINDENT_RULES_API void sqlindent_options_default(sqlindent_options *options);

/* 0 when the options are valid; else SQLINDENT_BAD_OPTIONS, and `reason`,
 * if not null, points at a static text saying which field is wrong. */
SQLINDENT_RULES_API int32_t sqlindent_options_check(const sqlindent_options *options,
                                                    const char **reason);

/* The options the .editorconfig files that apply to the file at `path` give
 * (indent_size, tab_width, indent_style, sqlindent_rules,
 * sqlindent_dialect, sqlindent_through_blank_lines), read as sqlindent
 * reads them: each field they give is set in *options, the others are left
 * as the caller set them (the editor's own).  Returns SQLINDENT_OK, or
 * SQLINDENT_BAD_FILE with `error` (error_size bytes, NUL-terminated) saying
 * why an .editorconfig that applies cannot be used.  In the shared library
 * only, not in the WebAssembly module, which reads no files. */
SQLINDENT_RULES_API int32_t sqlindent_options_for_path(const char *path, sqlindent_options *options,
                                                       char *error, int64_t error_size);

/* What the rules know of the lines above one line.  Plain bytes: copy it
 * with memcpy or by assignment.  Two states with equal bytes place every
 * line below them alike. */
#define SQLINDENT_STATE_WORDS 128
typedef struct sqlindent_state {
    uint64_t words[SQLINDENT_STATE_WORDS];
} sqlindent_state;

/* The state before the first line of a text. */
SQLINDENT_RULES_API void sqlindent_state_start(const sqlindent_options *options,
                                               sqlindent_state *state);

/* Moves `state` past one line: `line` as it stands, its leading white space
 * measuring `width` columns once placed (-1: as it stands). */
SQLINDENT_RULES_API void sqlindent_state_next(const sqlindent_options *options,
                                              sqlindent_state *state, const char *line,
                                              int64_t length, int64_t width);

/* One line placed: the white space that begins at byte `start` (3 after a
 * UTF-8 byte order mark on line 1, which stays, else 0) and is `old_white`
 * bytes long is to be replaced by `tabs` tabs and `spaces` spaces when
 * `changed` is 1. */
typedef struct sqlindent_step {
    int64_t start;
    int64_t old_white;
    int64_t tabs;
    int64_t spaces;
    int64_t width; /* the line's width once placed, in columns */
    int32_t changed;
    int32_t reserved;
} sqlindent_step;

/* Places line `number` (1-based) of a text.  `state` is the state before
 * it.  `above` is the line the host rules judge it by: the line just above
 * as placed, or under through_blank_lines the nearest non-empty line above
 * (length 0, or null, for none; for line 2, a byte order mark before it is
 * left out); the sql rules do not read it.  An empty
 * line is placed too (a host that leaves empty lines alone does not ask).
 * Returns SQLINDENT_OK, _BAD_OPTIONS, _TOO_LONG or _NO_MEMORY. */
SQLINDENT_RULES_API int32_t sqlindent_step_line(const sqlindent_options *options,
                                                const sqlindent_state *state, const char *above,
                                                int64_t above_length, const char *line,
                                                int64_t length, int64_t number,
                                                sqlindent_step *step);

/* 1 when a character typed into the line, or deleted from it, is to move
 * the line at once to where sqlindent_step_line puts it: `before` is the
 * line as it stood before, `line` as it stands now, `state` the state
 * before the line.  0 otherwise, and for bad options. */
SQLINDENT_RULES_API int32_t sqlindent_typed(const sqlindent_options *options,
                                            const sqlindent_state *state, const char *before,
                                            int64_t before_length, const char *line,
                                            int64_t length);

/* sqlindent_step_line for a line being typed, once sqlindent_typed said
 * that the character just typed moves it: the white space an editor gave
 * the line is not taken for the author's own alignment. */
SQLINDENT_RULES_API int32_t sqlindent_typed_step(const sqlindent_options *options,
                                                 const sqlindent_state *state, const char *above,
                                                 int64_t above_length, const char *line,
                                                 int64_t length, int64_t number,
                                                 sqlindent_step *step);

/* A host's text as the rules see it: the host gives lines on request, the
 * text remembers the states it worked out until it is told that lines
 * changed. */
typedef struct sqlindent_text sqlindent_text;

/* Gives line `index` (0-based) of the host's text: points *text at its
 * bytes (valid until the next call) and sets *length; returns 0, or
 * non-zero when there is no such line or it cannot be given. */
typedef int32_t (*sqlindent_get_line)(void *host, int64_t index, const char **text,
                                      int64_t *length);

/* A new text memory (null when out of memory), and its end. */
SQLINDENT_RULES_API sqlindent_text *sqlindent_text_new(void);
SQLINDENT_RULES_API void sqlindent_text_free(sqlindent_text *text);

/* Lines from `first` (0-based) on may have changed, come or gone. */
SQLINDENT_RULES_API void sqlindent_text_changed(sqlindent_text *text, int64_t first);

/* The state before line `index` of the host's text, its lines as they
 * stand.  Returns SQLINDENT_OK, _BAD_OPTIONS, _NO_LINE or _NO_MEMORY. */
SQLINDENT_RULES_API int32_t sqlindent_text_state(sqlindent_text *text,
                                                 const sqlindent_options *options,
                                                 sqlindent_get_line get_line, void *host,
                                                 int64_t index, sqlindent_state *state);

/* Places line `index` of the host's text, whose bytes are `line` (the
 * host's line as it stands, or as the host is about to have it), against
 * the lines above as they stand: sqlindent_step_line with the state and
 * the line above found for it. */
SQLINDENT_RULES_API int32_t sqlindent_text_step(sqlindent_text *text,
                                                const sqlindent_options *options,
                                                sqlindent_get_line get_line, void *host,
                                                int64_t index, const char *line, int64_t length,
                                                sqlindent_step *step);

/* sqlindent_typed for line `index` of the host's text: 1 or 0. */
SQLINDENT_RULES_API int32_t sqlindent_text_typed(
    sqlindent_text *text, const sqlindent_options *options, sqlindent_get_line get_line, void *host,
    int64_t index, const char *before, int64_t before_length, const char *line, int64_t length);

/* A character typed into line `index` of the host's text, or deleted from
 * it, turned `before` into `line`: sqlindent_typed, and when the line moves
 * sqlindent_typed_step, with the state and the line above found for it.
 * Returns SQLINDENT_OK with step->changed 1 when the line moves now (its new
 * white space in *step), 0 when it stays; or an error as
 * sqlindent_text_step. */
SQLINDENT_RULES_API int32_t sqlindent_text_type(sqlindent_text *text,
                                                const sqlindent_options *options,
                                                sqlindent_get_line get_line, void *host,
                                                int64_t index, const char *before,
                                                int64_t before_length, const char *line,
                                                int64_t length, sqlindent_step *step);

/* Takes the next `size` bytes of output; returns 0, or non-zero to stop. */
typedef int32_t (*sqlindent_write)(void *context, const char *data, int64_t size);

/* Re-indents a whole text as sqlindent does (LF and CRLF kept, empty lines
 * left empty, every byte but leading white space kept) and hands the result
 * to `write` in pieces.  Returns SQLINDENT_OK, _BAD_OPTIONS, _TOO_LONG,
 * _NO_MEMORY or _WRITE_FAILED; *changed, if not null, gets the number of
 * lines changed. */
SQLINDENT_RULES_API int32_t sqlindent_reindent_text(const sqlindent_options *options,
                                                    const char *input, int64_t length,
                                                    sqlindent_write write, void *context,
                                                    int64_t *changed);

#ifdef __cplusplus
}
#endif

#endif
