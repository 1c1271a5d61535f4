// A calloc that fails for one size of request, $SQLINDENT_FAIL_CALLOC
// bytes, as it would with the memory gone, and behaves as always for every
// other size.  The library takes the buffer for the line above from calloc,
// with exactly that line's length.  Preloaded into sqlindent by the fault
// tests; linked into the in-process server test, which sets the variable
// around the requests that are to fail.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {

void *__libc_calloc(std::size_t count, std::size_t size);

void *calloc(std::size_t count, std::size_t size)
{
    // getenv allocates nothing, so it is safe inside the allocator.
    const char *fail = std::getenv("SQLINDENT_FAIL_CALLOC");
    if (fail != nullptr && size != 0 && count * size == std::strtoull(fail, nullptr, 10)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

} // extern "C"
