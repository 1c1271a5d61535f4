// Platform services for hosts without a window system: the host window is a
// HostWindow record and a message is a direct call of its procedure.  Text is
// taken as single-byte, so no byte ever starts a double-byte character.
#include "platform.h"

intptr_t platform_send_message(sqlindt1_window window, uint32_t message, uintptr_t wparam,
                               intptr_t lparam)
{
    // Like a message sent to an invalid window: nothing is called, the
    // answer is 0.
    if (window == nullptr || window->proc == nullptr) {
        return 0;
    }
    return window->proc(window, message, wparam, lparam);
}

int32_t platform_is_lead_byte(unsigned char)
{
    return 0;
}
