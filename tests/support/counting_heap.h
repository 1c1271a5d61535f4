// Replaces the C heap of the test binary with glibc's own allocator plus a
// per-thread tally, and can make allocations fail.  Only while a HeapWatch is
// alive on a thread are that thread's calls counted or failed.
#pragma once

#include <cstddef>
#include <cstdint>

struct HeapTally {
    int64_t allocations = 0; // malloc, calloc and realloc of a null pointer
    int64_t frees = 0;       // free of a non-null pointer
    int64_t live = 0;        // allocated and not yet freed
};

class HeapWatch {
public:
    explicit HeapWatch(bool fail_allocations = false);
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    HeapTally tally() const;
};
