/*
 * Turns bytes into printable text for test messages, and counts and prints the failed checks of a
 * case.
 */
#include "check.h"

#include <cstring>

std::string quoted(const char *bytes, int32_t length)
{
    std::string text = "'";
    for (int32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so an escape in the output can't be mistaken for text:
        // 0x95 0x5C shows as \x95\x5C.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text + "'";
}

std::string quoted(const char *bytes)
{
    return bytes == nullptr ? "(none)" : quoted(bytes, static_cast<int32_t>(std::strlen(bytes)));
}

bool Check::that(bool condition, const std::string &what)
{
    if (!condition) {
        ++failures_;
        std::printf("FAIL %s: %s\n", name_.c_str(), what.c_str());
        // Flushed at once, so the message survives if a later call crashes the process.
        std::fflush(stdout);
    }
    return condition;
}
