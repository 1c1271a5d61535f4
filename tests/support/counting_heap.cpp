#include "counting_heap.h"

#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
}

namespace {

struct WatchState {
    bool watching = false;
    bool fail = false;
    HeapTally tally;
};

thread_local WatchState state;

bool refuse()
{
    if (!state.watching) return false;
    if (state.fail) return true;
    ++state.tally.allocations;
    ++state.tally.live;
    return false;
}

} // namespace

HeapWatch::HeapWatch(bool fail_allocations)
{
    state.tally = HeapTally{};
    state.fail = fail_allocations;
    state.watching = true;
}

HeapWatch::~HeapWatch()
{
    state.watching = false;
}

HeapTally HeapWatch::tally() const
{
    return state.tally;
}

extern "C" {

void *malloc(size_t size)
{
    return refuse() ? nullptr : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return refuse() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    if (pointer == nullptr) {
        return refuse() ? nullptr : __libc_realloc(pointer, size);
    }
    return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
    if (pointer != nullptr && state.watching) {
        ++state.tally.frees;
        --state.tally.live;
    }
    __libc_free(pointer);
}

} // extern "C"
