// calloc for the tools, on top of the C library's malloc: glibc's own calloc
// goes past the per-thread cache to the arena, taking its lock, on every
// call; malloc of a small block takes it from the calling thread's cache
// without a lock.  The library's one allocation per request (calloc of the
// previous line's length, released with free before it returns) so stays on
// the thread that makes it.  Defined in the program, this calloc is the one
// every object of the process calls, the library's among them; malloc and
// free stay the C library's (or whatever heap comes before it), so every
// block is still theirs to release.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = std::malloc(bytes);
    // Hidden from the optimiser, which would otherwise turn malloc and a
    // zero fill back into a call of calloc, this one.
    asm volatile("" : "+r"(block));
    if (block != nullptr) {
        std::memset(block, 0, bytes);
    }
    return block;
}
