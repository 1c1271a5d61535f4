// Fuzz target: the line functions and the block predicates on arbitrary
// bytes, every keyword, both modes, and negative lengths.
//
// Input: int32 tab_width, int32 seed of a negative length, int32 a non-zero
// exact mode value (0 reads as INT32_MIN), then the line's bytes.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "reference.h"
#include "sqlindt1/sqlindt1.h"

namespace {

bool is_truth(int32_t answer)
{
    return answer == 0 || answer == 1;
}

// Every function on one line; the line's bytes are at text (in a block of
// exactly max(n, 0) bytes) and model is what they mean.
void check_line(int32_t tab_width, int32_t other_exact, const char *text, int32_t n,
                std::string_view model)
{
    FUZZ_CHECK(count_white(tab_width, text, n) ==
               reference::saturate(reference::width(tab_width, model)));

    const int32_t first = non_white_start(text, n);
    FUZZ_CHECK(first >= 0 && first <= (n > 0 ? n : 0));
    FUZZ_CHECK(static_cast<size_t>(first) == reference::leading_white(model));

    for (std::string_view keyword : reference::keywords) {
        const char *k = keyword.data(); // the table's literals end in NUL
        const int32_t normal = line_starts(text, n, k, 0);
        const int32_t exact = line_starts(text, n, k, 1);
        FUZZ_CHECK(is_truth(normal) && is_truth(exact));
        FUZZ_CHECK(line_starts(text, n, k, other_exact) == exact);
        FUZZ_CHECK(normal == (reference::starts(model, keyword, false) ? 1 : 0));
        FUZZ_CHECK(exact == (reference::starts(model, keyword, true) ? 1 : 0));
        FUZZ_CHECK(exact <= normal);

        const int32_t end = line_ends(text, n, k);
        FUZZ_CHECK(is_truth(end));
        FUZZ_CHECK(end == (reference::ends(model, keyword) ? 1 : 0));
    }

    const int32_t opens = IsStartBlock(text, n);
    const int32_t closes = IsEndBlock(text, n, 0);
    const int32_t closes_exact = IsEndBlock(text, n, 1);
    FUZZ_CHECK(is_truth(opens) && is_truth(closes) && is_truth(closes_exact));
    FUZZ_CHECK(IsEndBlock(text, n, other_exact) == closes_exact);
    FUZZ_CHECK(closes_exact <= closes); // exact mode implies normal mode
    FUZZ_CHECK(opens == (reference::opens(model) ? 1 : 0));
    FUZZ_CHECK(closes == (reference::closes(model, false) ? 1 : 0));
    FUZZ_CHECK(closes_exact == (reference::closes(model, true) ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto tab_width = input.take<int32_t>();
    const auto negative_seed = input.take<uint32_t>();
    auto other_exact = input.take<int32_t>();
    if (other_exact == 0) other_exact = INT32_MIN;

    size_t length = 0;
    const uint8_t *bytes = input.take_bytes(input.remaining(), &length);
    const ExactLine line(bytes, length);
    check_line(tab_width, other_exact, line.data(), line.length,
               std::string_view(line.data(), length));

    // A negative length, -1 down to INT32_MIN, is an empty line: nothing may
    // be read, not even from this block of no bytes.
    const ExactLine nothing(bytes, 0);
    const auto negative =
        static_cast<int32_t>(-1 - static_cast<int64_t>(negative_seed & 0x7FFFFFFFu));
    check_line(tab_width, other_exact, nothing.data(), negative, std::string_view());
    return 0;
}
