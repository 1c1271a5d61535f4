// Platform services on 32-bit Windows: the host window is the editor's HWND,
// a message goes through SendMessageA, and the lead-byte test is that of the
// system's ANSI code page.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

intptr_t platform_send_message(sqlindt1_window window, uint32_t message, uintptr_t wparam,
                               intptr_t lparam)
{
    // Synchronous: returns once the window procedure has answered.  A window
    // that does not exist answers 0.
    return static_cast<intptr_t>(SendMessageA(window, static_cast<UINT>(message),
                                              static_cast<WPARAM>(wparam),
                                              static_cast<LPARAM>(lparam)));
}

int32_t platform_is_lead_byte(unsigned char byte)
{
    return IsDBCSLeadByte(byte) != FALSE ? 1 : 0;
}
