/*
 * sqlindt1: automatic indentation of block-structured SQL procedure code.
 *
 * Public interface for hosts.  Usable from C and C++.
 *
 * The host passes, with every call, its window, the indentation step, the tab
 * width, the zero-based index of the line being edited and that line's bytes.
 * To read the previous line the library sends the host window two synchronous
 * messages, HOST_MSG_LINE_LENGTH and HOST_MSG_GET_LINE.
 *
 * On 32-bit Windows the window is the host's HWND and the messages travel
 * through the window system.  Everywhere else the window is the address of a
 * HostWindow record: sending a message calls its window procedure directly,
 * with the record's own address, and returns the procedure's answer.
 *
 * A host that links the library's code into itself, rather than loading the
 * DLL, may define SQLINDT1_PORTABLE_HOST before including this header to use
 * the HostWindow record on any platform, 64-bit Windows included; the
 * entry points then use the compiler's default calling convention.  The
 * library must be built with the same definition.
 */
#ifndef SQLINDT1_PLUGIN_H
#define SQLINDT1_PLUGIN_H

#include <stdint.h>

/* The library's version.  The build takes its package version from these
 * lines, so they are the one place it is set. */
#define SQLINDT1_VERSION_MAJOR 1
#define SQLINDT1_VERSION_MINOR 0
#define SQLINDT1_VERSION_PATCH 0
#define SQLINDT1_VERSION_STRING "1.0.0"

/* On Windows the host of the DLL is a 32-bit process: the entry points are
 * __stdcall and the window a 32-bit HWND.  No 64-bit DLL exists. */
#if defined(_WIN32) && !defined(SQLINDT1_PORTABLE_HOST)
#define SQLINDT1_WINDOWS_DLL 1
#endif
#if defined(_WIN64) && defined(SQLINDT1_WINDOWS_DLL)
#error "sqlindt1 exists on Windows as a 32-bit DLL only; build for 32-bit x86"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of the entry points. */
#if defined(SQLINDT1_WINDOWS_DLL)
#define SQLINDT1_CALL __stdcall
#else
#define SQLINDT1_CALL
#endif

/* Symbol visibility: only the three entry points leave the library. */
#if defined(_WIN32)
#define SQLINDT1_API
#elif defined(__GNUC__)
#define SQLINDT1_API __attribute__((visibility("default")))
#else
#define SQLINDT1_API
#endif

/* Asks for the byte length of a line.  wParam 0, lParam the zero-based line
 * index.  Answer: the length without any line terminator. */
#define HOST_MSG_LINE_LENGTH 1190

/* Asks the host to copy a line into a buffer.  wParam 0, lParam the address of
 * a LineRequest.  The host copies exactly buffer_size bytes, no terminator.
 * The answer is ignored. */
#define HOST_MSG_GET_LINE 1195

typedef struct LineRequest {
    int32_t line;        /* zero-based index of the line to copy */
    uint32_t reserved;   /* cleared to 0 by the library */
    char *buffer;        /* where the host copies the line's bytes */
    int32_t buffer_size; /* size of buffer: the length the host answered */
} LineRequest;

#if defined(SQLINDT1_WINDOWS_DLL)
/* The host's window handle (an HWND; the same type once <windows.h> is in). */
struct HWND__;
typedef struct HWND__ *sqlindt1_window;
#else
typedef struct HostWindow HostWindow;

/* A portable host window.  A host may embed it as the first member of its own
 * state and recover that state from the window address in its procedure. */
struct HostWindow {
    intptr_t (*proc)(HostWindow *window, uint32_t message, uintptr_t wparam, intptr_t lparam);
};
typedef HostWindow *sqlindt1_window;
#endif

/* Returns 1 when init_code is 2, else 0.  Has no other effect. */
SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_init(int32_t init_code);

/* Returns the number of columns by which the leading white space of line
 * line_index must change (positive: indent further; negative: move out).
 * Reads the previous line from host_window when line_index is not 0. */
SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_curr(sqlindt1_window host_window,
                                                    int32_t indent_step, int32_t tab_width,
                                                    int32_t line_index, const char *line_text,
                                                    int32_t line_length);

/* Returns 1 when the line, as it stands, closes a block and so is due to be
 * re-indented now ("end", "else", "end if", "when ... then", ...), else 0.
 * Uses only line_text and line_length and never calls the host. */
SQLINDT1_API int32_t SQLINDT1_CALL pell_indent_check(sqlindt1_window host_window,
                                                     int32_t indent_step, int32_t tab_width,
                                                     int32_t line_index, const char *line_text,
                                                     int32_t line_length);

#ifdef __cplusplus
}
#endif

#endif /* SQLINDT1_PLUGIN_H */
