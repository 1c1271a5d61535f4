// Shared by the fuzz targets: reading parameters from the fuzzer's bytes,
// exact-size copies of lines, and the check that stops the run on a broken
// property.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A broken property: report where, then abort so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Reads fixed-size little-endian fields from the front of the input; a field
// past the end reads as zero bytes, so every input is usable.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <typename T> T take()
    {
        T value{};
        const size_t count = std::min(sizeof value, size_);
        if (count > 0) {
            std::memcpy(&value, data_, count);
        }
        data_ += count;
        size_ -= count;
        return value;
    }

    // Up to count bytes from the front.
    const uint8_t *take_bytes(size_t count, size_t *taken)
    {
        *taken = std::min(count, size_);
        const uint8_t *bytes = data_;
        data_ += *taken;
        size_ -= *taken;
        return bytes;
    }

    size_t remaining() const { return size_; }

private:
    const uint8_t *data_;
    size_t size_;
};

// A line on the heap in a block of exactly its length, so that AddressSanitizer
// reports any read before its first or past its last byte.
struct ExactLine {
    std::unique_ptr<char[]> bytes;
    int32_t length;

    ExactLine(const uint8_t *data, size_t size)
        : bytes(new char[size]), length(static_cast<int32_t>(size))
    {
        if (size > 0) {
            std::memcpy(bytes.get(), data, size);
        }
    }
    const char *data() const { return bytes.get(); }
};
