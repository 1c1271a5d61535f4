// The two services the plug-in takes from the platform it runs on, behind
// plain functions.  One source file per platform implements them; nothing
// else in the plug-in touches a platform header.
#pragma once

#include <cstdint>

#include "sqlindt1/plugin.h"

// Sends a message to the host window and waits for its answer.
intptr_t platform_send_message(sqlindt1_window window, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

// 1 if the byte is the first byte of a double-byte character in the text's
// code page, else 0.
int32_t platform_is_lead_byte(unsigned char byte);

// Whether any byte can start a double-byte character at all.  Only the
// window system's code pages have lead bytes; the portable host record
// (platform_portable.cpp, chosen by the same test as the host window in
// sqlindt1/plugin.h) takes text as single-byte.  Where there are none the
// plug-in makes no lead-byte test, rather than one call per byte compared.
#if defined(_WIN32) && !defined(SQLINDT1_PORTABLE_HOST)
inline constexpr bool platform_has_lead_bytes = true;
#else
inline constexpr bool platform_has_lead_bytes = false;
#endif
