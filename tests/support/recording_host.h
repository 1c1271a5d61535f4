// A portable host window that holds a document as a table of lines, answers
// the library's two line requests from it, and logs every message it gets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sqlindt1/plugin.h"

struct LoggedMessage {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    // The LineRequest as the window saw it (HOST_MSG_GET_LINE only).
    int32_t request_line;
    const char *request_buffer;
    int32_t request_size;
};

struct RecordingHost {
    HostWindow window; // first member: the library sees its address
    std::vector<std::string> lines;
    std::vector<LoggedMessage> log;
    // When set, answered to HOST_MSG_LINE_LENGTH instead of the true length.
    bool override_length = false;
    intptr_t length_answer = 0;
    // When not negative, HOST_MSG_GET_LINE copies at most this many bytes.
    int64_t copy_limit = -1;
    intptr_t get_line_answer = 0;

    RecordingHost() : window{&RecordingHost::proc} {}
    explicit RecordingHost(std::vector<std::string> document) : RecordingHost()
    {
        lines = std::move(document);
    }
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    HostWindow *handle() { return &window; }

    static intptr_t proc(HostWindow *w, uint32_t message, uintptr_t wparam, intptr_t lparam)
    {
        auto *self = reinterpret_cast<RecordingHost *>(w);
        LoggedMessage entry{message, wparam, lparam, 0, nullptr, 0};
        intptr_t answer = 0;
        if (message == HOST_MSG_LINE_LENGTH) {
            const std::string *line = self->line_at(lparam);
            answer = self->override_length ? self->length_answer
                                           : (line ? static_cast<intptr_t>(line->size()) : 0);
        } else if (message == HOST_MSG_GET_LINE) {
            const auto *request = reinterpret_cast<const LineRequest *>(lparam);
            entry.request_line = request->line;
            entry.request_buffer = request->buffer;
            entry.request_size = request->buffer_size;
            const std::string *line = self->line_at(request->line);
            if (line != nullptr && request->buffer != nullptr && request->buffer_size > 0) {
                auto count = static_cast<int64_t>(line->size());
                if (count > request->buffer_size) count = request->buffer_size;
                if (self->copy_limit >= 0 && count > self->copy_limit) count = self->copy_limit;
                std::memcpy(request->buffer, line->data(), static_cast<size_t>(count));
            }
            answer = self->get_line_answer;
        }
        self->log.push_back(entry);
        return answer;
    }

    const std::string *line_at(intptr_t index) const
    {
        if (index < 0 || static_cast<size_t>(index) >= lines.size()) return nullptr;
        return &lines[static_cast<size_t>(index)];
    }
};
