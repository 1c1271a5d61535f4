/* Compiled as if for 64-bit Windows with SQLINDT1_PORTABLE_HOST defined: the
 * public header then gives the portable host record, whatever the platform,
 * and entry points that take it. */
#include <sqlindt1/plugin.h>

intptr_t answer_nothing(HostWindow *window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    (void)window;
    (void)message;
    (void)wparam;
    (void)lparam;
    return 0;
}

HostWindow host = {answer_nothing};

_Static_assert(_Generic((sqlindt1_window)0, HostWindow * : 1, default : 0),
               "the window is the address of a HostWindow");

int32_t (*const indent_request)(sqlindt1_window, int32_t, int32_t, int32_t, const char *,
                                int32_t) = pell_indent_curr;
int32_t (*const reindent_check)(sqlindt1_window, int32_t, int32_t, int32_t, const char *,
                                int32_t) = pell_indent_check;
