// A real window, as the host editor has one: a message-only window whose
// procedure answers the plug-in's two line requests from a table of lines and
// logs every message it receives.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct LoggedMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    DWORD thread; // the thread the procedure ran on
    // HOST_MSG_GET_LINE: the record at lParam as the window read it, field by
    // field from its byte offsets 0, 8 and 12.
    int32_t request_line;
    uint32_t request_buffer;
    int32_t request_size;
};

class RecordingWindow {
public:
    // Registers the window class; once per process, before any window.
    static bool register_class();

    // Creates the window on the calling thread, which then owns it.
    RecordingWindow();
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow &) = delete;
    RecordingWindow &operator=(const RecordingWindow &) = delete;

    HWND handle() const { return hwnd_; }

    // The messages received since the last call, which clears the log.
    std::vector<LoggedMessage> take_log();

    // The document: line i answers for line index i.
    std::vector<std::string> lines;
    // When set, answered to HOST_MSG_LINE_LENGTH instead of the true length.
    bool override_length = false;
    LRESULT length_answer = 0;
    // The answer to HOST_MSG_GET_LINE, which the plug-in must ignore.
    LRESULT get_line_answer = 0;

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT answer(LoggedMessage &entry);
    const std::string *line_at(LPARAM index) const;

    HWND hwnd_ = nullptr;
    std::vector<LoggedMessage> log_;
};
