// Spools that hand their buffers on to the spools after them: each still
// replays exactly what it was given, whatever the buffer held before, and
// every byte taken from a budget is given back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "output.h"

namespace {

using sqlindent::Spool;
using sqlindent::SpoolBudget;
using sqlindent::SpoolMemory;

constexpr std::size_t share = 160 * 1024;

class Collected final : public sqlindent::OutputStream {
public:
    using OutputStream::write;
    bool write(const char *data, std::size_t size) override
    {
        text.append(data, size);
        return true;
    }
    std::string text;
};

// `size` bytes that differ from one spool (`seed`) to the next and along
// the text, so that a byte left from another spool's buffer shows.
std::string text_of(std::size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('!' + (i * 31 + seed * 7 + i / 997) % 90);
    }
    return text;
}

TEST(Spools, ReplayWhatTheyHoldThroughBuffersLeftByOthers)
{
    SpoolMemory kept(Spool::small_growth, share, 8 * share);
    SpoolBudget total(4 * share);
    // Within one step of growth, across steps, exactly a share, and past
    // it (on to a temporary file), each written in pieces of odd sizes;
    // twice over, the second round on the buffers the first left.
    const std::size_t sizes[] = {
        1, Spool::small_growth - 1, Spool::small_growth + 1, 100 * 1024, share, 5 * share / 2};
    unsigned seed = 0;
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE("size " + std::to_string(size) + ", round " + std::to_string(round));
            const std::string text = text_of(size, ++seed);
            Spool spool(share, SpoolBudget::shared(), &total, share, &kept);
            for (std::size_t at = 0; at < size; at += 7001) {
                ASSERT_TRUE(spool.write(text.data() + at, std::min<std::size_t>(7001, size - at)));
            }
            Collected out;
            bool out_failed = true;
            ASSERT_TRUE(spool.drain_to(out, out_failed));
            EXPECT_FALSE(out_failed);
            EXPECT_EQ(out.text, text);
            EXPECT_TRUE(spool.empty());
            // Drained, it holds nothing of the budget.
            EXPECT_TRUE(total.take(4 * share));
            total.give(4 * share);
        }
    }
}

TEST(Spools, BuffersAreKeptUpToTheirLimit)
{
    SpoolMemory kept(Spool::small_growth, share, 2 * Spool::small_growth);
    std::string buffers[2] = {kept.take(Spool::small_growth), kept.take(Spool::small_growth)};
    std::set<const char *> given;
    for (std::string &buffer : buffers) {
        EXPECT_EQ(buffer.capacity(), Spool::small_growth);
        buffer.assign(1000, 'x');
        given.insert(buffer.data());
        kept.give(std::move(buffer));
    }
    // Those given are handed out again, empty; not while they are out.
    std::string first = kept.take(Spool::small_growth);
    std::string second = kept.take(Spool::small_growth);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ((std::set<const char *>{first.data(), second.data()}), given);
    // Of other sizes, none is kept: a fresh one of the size asked.
    std::string larger = kept.take(2 * Spool::small_growth);
    EXPECT_EQ(larger.capacity(), 2 * Spool::small_growth);
    EXPECT_EQ(given.count(larger.data()), 0u);
}

} // namespace
