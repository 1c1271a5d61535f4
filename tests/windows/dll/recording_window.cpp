#include "recording_window.h"

#include <cstring>

#include "sqlindt1/plugin.h"

namespace {

constexpr char class_name[] = "sqlindt1RecordingWindow";

}

bool RecordingWindow::register_class()
{
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = &RecordingWindow::procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = class_name;
    return RegisterClassA(&window_class) != 0;
}

RecordingWindow::RecordingWindow()
{
    hwnd_ = CreateWindowExA(0, class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), this);
}

RecordingWindow::~RecordingWindow()
{
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
}

std::vector<LoggedMessage> RecordingWindow::take_log()
{
    std::vector<LoggedMessage> taken;
    taken.swap(log_);
    return taken;
}

LRESULT CALLBACK RecordingWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lparam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *self = reinterpret_cast<RecordingWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(hwnd, message, wparam, lparam); // before WM_NCCREATE
    }
    LoggedMessage entry{message, wparam, lparam, GetCurrentThreadId(), 0, 0, 0};
    const LRESULT result = (message == HOST_MSG_LINE_LENGTH || message == HOST_MSG_GET_LINE)
                               ? self->answer(entry)
                               : DefWindowProcA(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    }
    self->log_.push_back(entry);
    return result;
}

LRESULT RecordingWindow::answer(LoggedMessage &entry)
{
    if (entry.message == HOST_MSG_LINE_LENGTH) {
        if (override_length) {
            return length_answer;
        }
        const std::string *line = line_at(entry.lparam);
        return line != nullptr ? static_cast<LRESULT>(line->size()) : 0;
    }

    // HOST_MSG_GET_LINE: read the record by its byte layout, not through the
    // library's header, and copy the line as the editor does: at most
    // buffer_size bytes, no terminator.
    const auto *record = reinterpret_cast<const unsigned char *>(entry.lparam);
    std::memcpy(&entry.request_line, record + 0, 4);
    std::memcpy(&entry.request_buffer, record + 8, 4);
    std::memcpy(&entry.request_size, record + 12, 4);
    const std::string *line = line_at(entry.request_line);
    if (line != nullptr && entry.request_buffer != 0 && entry.request_size > 0) {
        size_t count = line->size();
        if (count > static_cast<size_t>(entry.request_size)) {
            count = static_cast<size_t>(entry.request_size);
        }
        std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(entry.request_buffer)),
                    line->data(), count);
    }
    return get_line_answer;
}

const std::string *RecordingWindow::line_at(LPARAM index) const
{
    if (index < 0 || static_cast<size_t>(index) >= lines.size()) {
        return nullptr;
    }
    return &lines[static_cast<size_t>(index)];
}
