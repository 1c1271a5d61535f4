// Fuzz target: pell_indent_curr and pell_indent_check through a hostile host
// window, with arbitrary indent_step, tab_width and line_index.
//
// The host answers HOST_MSG_LINE_LENGTH with the true length, 0, a negative
// or huge value, INT32_MAX or INT32_MIN, or any 64-bit value; it may copy
// fewer bytes than it announced, touch the last byte of the buffer, and
// scribble over the LineRequest once it has copied.  The current line may
// have a negative length, and no address when it has no bytes.  Every
// request must agree with the reference model, ask the host exactly as the
// library promises, allocate once for a non-empty previous line and free it,
// and give the same answer for two line indices that name the same previous
// line.
//
// Input (little-endian, missing bytes read as zero):
//   uint8 length mode, uint8 host flags, int32 indent_step, int32 tab_width,
//   int32 line index a, int32 line index b, int64 length seed,
//   uint32 copy limit, int64 answer to HOST_MSG_GET_LINE,
//   uint16 previous line size, uint32 seed of a negative current length,
//   the previous line's bytes, the current line's bytes.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "reference.h"
#include "sqlindt1/plugin.h"

// The heap refuses blocks above 64 MiB instead of reporting them, so that a
// huge announced length costs a refused allocation (which the library must
// take as an empty previous line) rather than gigabytes per input.  A real
// INT32_MAX allocation is replayed without this limit by the runner.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

// Blocks up to this size are never refused.
constexpr int64_t always_granted = 1 << 20;

enum HostFlags : uint8_t {
    scribble_request = 1, // overwrite the LineRequest after copying
    short_copy = 2,       // copy at most copy_limit bytes
    touch_last_byte = 4,  // write the buffer's last byte
    negative_current = 8, // the current line's length is negative
    null_current = 16,    // no address for an empty or negative current line
};

// Allocations made on this thread while watching.
struct HeapWatch {
    bool watching = false;
    int64_t allocations = 0;
    int64_t frees = 0;
    size_t last_size = 0;
};
thread_local HeapWatch heap;

void on_malloc(const volatile void *, size_t size)
{
    if (heap.watching) {
        ++heap.allocations;
        heap.last_size = size;
    }
}

void on_free(const volatile void *pointer)
{
    if (heap.watching && pointer != nullptr) ++heap.frees;
}

struct HostileHost {
    HostWindow window;     // first member: the library sees its address
    std::string_view line; // what the host holds as the previous line
    intptr_t length_answer = 0;
    intptr_t get_line_answer = 0;
    uint8_t flags = 0;
    uint32_t copy_limit = 0;

    // What the library asked.
    int length_requests = 0;
    int line_requests = 0;
    intptr_t asked_line = 0;
    size_t copied = 0;

    HostileHost() : window{&HostileHost::proc} {}

    void forget()
    {
        length_requests = 0;
        line_requests = 0;
        asked_line = 0;
        copied = 0;
    }

    int32_t announced() const
    {
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(length_answer));
        return std::max(low, 0);
    }

    static intptr_t proc(HostWindow *w, uint32_t message, uintptr_t wparam, intptr_t lparam)
    {
        auto *self = reinterpret_cast<HostileHost *>(w);
        FUZZ_CHECK(wparam == 0);
        if (message == HOST_MSG_LINE_LENGTH) {
            FUZZ_CHECK(self->length_requests == 0 && self->line_requests == 0);
            ++self->length_requests;
            self->asked_line = lparam;
            return self->length_answer;
        }
        FUZZ_CHECK(message == HOST_MSG_GET_LINE);
        FUZZ_CHECK(self->length_requests == 1 && self->line_requests == 0);
        ++self->line_requests;
        auto *request = reinterpret_cast<LineRequest *>(lparam);
        FUZZ_CHECK(request != nullptr);
        FUZZ_CHECK(request->line == self->asked_line);
        const int32_t size = request->buffer_size;
        FUZZ_CHECK(size == self->announced());
        FUZZ_CHECK((request->buffer == nullptr) == (size == 0));

        size_t count = std::min(static_cast<size_t>(size), self->line.size());
        if ((self->flags & short_copy) != 0) count = std::min<size_t>(count, self->copy_limit);
        if (count > 0) std::memcpy(request->buffer, self->line.data(), count);
        self->copied = count;
        if ((self->flags & touch_last_byte) != 0 && static_cast<size_t>(size) > count) {
            request->buffer[size - 1] = '\0'; // the library cleared it already
        }
        if ((self->flags & scribble_request) != 0) {
            request->line = -1;
            request->reserved = 0xDEADBEEFu;
            request->buffer = reinterpret_cast<char *>(uintptr_t{16});
            request->buffer_size = INT32_MAX;
        }
        return self->get_line_answer;
    }

    // The previous line as the library must see it: the bytes copied, and
    // then, if the host copied fewer than it announced, cleared bytes.  For
    // the rules one cleared byte stands for any number of them: it is text,
    // so it ends the leading white space, leaves the same byte after a
    // leading keyword, and no keyword can end the line after it.
    std::string previous_model() const
    {
        std::string model(line.substr(0, copied));
        if (static_cast<size_t>(announced()) > copied) model.push_back('\0');
        return model;
    }
};

intptr_t length_answer(uint8_t mode, int64_t seed, size_t true_length)
{
    const auto size = static_cast<int64_t>(true_length);
    switch (mode % 8) {
    case 0: return static_cast<intptr_t>(size);
    case 1: return 0;
    case 2: return static_cast<intptr_t>(-1 - (seed & INT32_MAX)); // -1 .. INT32_MIN
    case 3: return INT32_MIN;
    case 4: return INT32_MAX;
    case 5: return static_cast<intptr_t>(size + (seed & 0xFFFF)); // more than it holds
    case 6: return static_cast<intptr_t>(seed & INT32_MAX);       // up to INT32_MAX
    default: return static_cast<intptr_t>(seed);                  // any answer at all
    }
}

struct Request {
    int32_t indent_step;
    int32_t tab_width;
    const char *text;
    int32_t length;
    std::string_view model;
};

// Makes the call with a fresh host log and the heap watched.
template <typename Call> int32_t watched(HostileHost &host, Call call)
{
    host.forget();
    heap = HeapWatch{};
    heap.watching = true;
    const int32_t answer = call();
    heap.watching = false;
    return answer;
}

int32_t curr_through(HostileHost &host, const Request &r, int32_t line_index)
{
    const int32_t result = watched(host, [&] {
        return pell_indent_curr(&host.window, r.indent_step, r.tab_width, line_index, r.text,
                                r.length);
    });

    FUZZ_CHECK(heap.allocations == heap.frees);
    std::string previous; // empty unless the host was asked and copied
    if (line_index == 0) {
        FUZZ_CHECK(host.length_requests == 0 && host.line_requests == 0);
        FUZZ_CHECK(heap.allocations == 0);
    } else if (r.indent_step != 0) {
        FUZZ_CHECK(host.length_requests == 1);
        const auto expected_line = static_cast<int32_t>(static_cast<uint32_t>(line_index) - 1u);
        FUZZ_CHECK(host.asked_line == expected_line);
        const int32_t announced = host.announced();
        if (host.line_requests == 1) {
            FUZZ_CHECK(heap.allocations == (announced > 0 ? 1 : 0));
            FUZZ_CHECK(heap.allocations == 0 || heap.last_size == static_cast<size_t>(announced));
            previous = host.previous_model();
        } else {
            // Only a refused allocation skips the copy; the line is then empty.
            FUZZ_CHECK(announced > always_granted && heap.allocations == 0);
        }
    }
    FUZZ_CHECK(result == reference::column_change(r.indent_step, r.tab_width, previous, r.model));
    return result;
}

void check_through(HostileHost &host, const Request &r, int32_t line_index)
{
    int32_t plain = 0;
    const int32_t answer = watched(host, [&] {
        plain = pell_indent_check(nullptr, 0, 0, 0, r.text, r.length);
        return pell_indent_check(&host.window, r.indent_step, r.tab_width, line_index, r.text,
                                 r.length);
    });

    FUZZ_CHECK(answer == plain);
    FUZZ_CHECK(answer == (reference::closes(r.model, true) ? 1 : 0));
    FUZZ_CHECK(host.length_requests == 0 && host.line_requests == 0);
    FUZZ_CHECK(heap.allocations == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto mode = input.take<uint8_t>();
    const auto flags = input.take<uint8_t>();
    const auto indent_step = input.take<int32_t>();
    const auto tab_width = input.take<int32_t>();
    const auto index_a = input.take<int32_t>();
    const auto index_b = input.take<int32_t>();
    const auto length_seed = input.take<int64_t>();
    const auto copy_limit = input.take<uint32_t>();
    const auto get_line_answer = input.take<int64_t>();
    const auto previous_size = input.take<uint16_t>();
    const auto negative_seed = input.take<uint32_t>();

    size_t taken = 0;
    const uint8_t *previous = input.take_bytes(previous_size, &taken);
    const std::string_view previous_line(reinterpret_cast<const char *>(previous), taken);
    size_t current_size = 0;
    const uint8_t *current = input.take_bytes(input.remaining(), &current_size);

    HostileHost host;
    host.line = previous_line;
    host.length_answer = length_answer(mode, length_seed, previous_line.size());
    host.get_line_answer = static_cast<intptr_t>(get_line_answer);
    host.flags = flags;
    host.copy_limit = copy_limit;

    const bool negative = (flags & negative_current) != 0;
    const ExactLine line(current, negative ? 0 : current_size);
    Request request{indent_step, tab_width, line.data(), line.length,
                    std::string_view(line.data(), negative ? 0 : current_size)};
    if (negative) {
        request.length = static_cast<int32_t>(-1 - static_cast<int64_t>(negative_seed & INT32_MAX));
    }
    if ((flags & null_current) != 0 && request.length <= 0) {
        request.text = nullptr;
    }

    const int32_t at_a = curr_through(host, request, index_a);
    const int32_t at_b = curr_through(host, request, index_b);
    if (index_a != 0 && index_b != 0) {
        FUZZ_CHECK(at_a == at_b); // the same previous line, the same answer
    }
    check_through(host, request, index_a);
    return 0;
}
