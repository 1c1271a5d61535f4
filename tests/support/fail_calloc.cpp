// A calloc that fails for one size of request, $SQLINDENT_FAIL_CALLOC
// bytes, as it would with the memory gone, and behaves as always for every
// other size.  The library takes the buffer for the line above from calloc,
// with exactly that line's length.  Preloaded into sqlindent by the fault
// tests; linked into the in-process server test, which sets the variable
// around the requests that are to fail.  The tools may define calloc
// themselves, on top of malloc (cmake/heap.cmake), and a program's own
// definition comes before a preloaded one: malloc fails for that size as
// well, so that the request fails on either heap.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

// getenv and strtoull allocate nothing, so they are safe inside the
// allocator.
bool refused(std::size_t bytes)
{
    const char *fail = std::getenv("SQLINDENT_FAIL_CALLOC");
    if (fail != nullptr && bytes != 0 && bytes == std::strtoull(fail, nullptr, 10)) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_malloc(std::size_t size);

void *calloc(std::size_t count, std::size_t size)
{
    return size != 0 && refused(count * size) ? nullptr : __libc_calloc(count, size);
}

void *malloc(std::size_t size)
{
    return refused(size) ? nullptr : __libc_malloc(size);
}

} // extern "C"
