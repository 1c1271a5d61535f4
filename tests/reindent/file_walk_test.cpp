// The walk of an open file (reindent_file) on real files: its chunks cover
// the input from the file's position in order and without gaps, their
// output is the walk of the whole text, its lines are reindent_lines', and
// the position is left at the end, whichever way the file is read (at
// offsets by several workers, in order, or line by line for a line longer
// than a few blocks).  (Suite Concurrency: run under ThreadSanitizer too.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <reindent/file_walk.h>
#include <reindent/platform.h>
#include <reindent/walk.h>

namespace {

namespace platform = reindent::platform;
using reindent::Chunk;
using reindent::Outcome;
using reindent::Settings;
using reindent::Status;

// Flush-left SQL with empty lines, so that pieces are cut and walked at
// once, a few CRLF lines and one line far longer than the small blocks.
std::string sample_text()
{
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "CREATE PROCEDURE p" + std::to_string(i) + "()\nBEGIN\nIF a THEN\r\n";
        text += i % 7 == 3 ? "SET x = '" + std::string(300, 'v') + "';\n" : "SET x = 1;\n";
        text += "    ELSE\nSET y = 2;\nEND IF;\nEND\n\n";
    }
    return text + "-- the end, without a newline";
}

class Concurrency : public testing::Test {
protected:
    void SetUp() override
    {
        // A file of its own, apart from other runs of the test at once.
        path_ = std::filesystem::temp_directory_path() /
                ("reindent-file-walk-" + std::to_string(std::random_device{}()));
        std::ofstream(path_, std::ios::binary) << sample_text();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_;
};

TEST_F(Concurrency, FileWalkChunksCoverTheInputFromItsPositionAndJoinToTheWholeWalk)
{
    const std::string text = sample_text();
    using reindent::RuleSet;
    // The sql rules walk a file in order; the host rules in pieces, at
    // their offsets when there are workers.
    struct Case {
        RuleSet rules;
        unsigned workers;
        std::size_t block;
        uint64_t start; // where the file's position stands before the walk
    };
    const Case cases[] = {
        {RuleSet::sql, 1, 64 * 1024, 0},  {RuleSet::sql, 4, 64, 0},      {RuleSet::sql, 4, 7, 1234},
        {RuleSet::host, 1, 64 * 1024, 0}, {RuleSet::host, 4, 64, 0},     {RuleSet::host, 4, 7, 0},
        {RuleSet::host, 8, 1000, 0},      {RuleSet::host, 4, 64, 1234},  {RuleSet::host, 2, 7, 999},
        {RuleSet::host, 1, 7, 1234},      {RuleSet::host, 4, 1 << 20, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rules " << static_cast<int>(c.rules) << " workers " << c.workers
                     << " block " << c.block << " from " << c.start);
        // The walk from a line's start is the walk of the text from there.
        const std::size_t start = text.find('\n', c.start) + 1;
        const std::string input = c.start == 0 ? text : text.substr(start);
        std::string expected;
        Settings settings;
        settings.rules = c.rules;
        const Outcome whole = reindent::reindent_buffer(settings, input, expected);
        ASSERT_EQ(whole.status, Status::ok);
        ASSERT_GT(whole.changed, 0u);

        std::error_code error;
        platform::File file = platform::open_for_reading(path_.string(), error);
        ASSERT_TRUE(file);
        ASSERT_TRUE(platform::seek(file, c.start == 0 ? 0 : start, error));

        std::string read;
        std::string written;
        uint64_t changed = 0;
        bool contiguous = true;
        std::vector<std::string> lines;
        reindent::FileSink sink;
        sink.chunk = [&](const Chunk &chunk) {
            contiguous = contiguous && chunk.offset == read.size() && !chunk.input.empty();
            read.append(chunk.input);
            written.append(chunk.output);
            changed += chunk.changed;
            return true;
        };
        sink.line = [&](const reindent::Line &line) {
            lines.push_back(std::to_string(line.number) + ":" + std::to_string(line.offset) + ":" +
                            std::string(line.result) + std::string(line.terminator));
            return reindent::SinkAnswer::next;
        };
        const Outcome outcome =
            reindent::reindent_file(settings, file, reindent::FileWalk{c.workers, c.block}, sink);
        EXPECT_EQ(outcome.status, Status::ok);
        EXPECT_EQ(outcome.lines, whole.lines);
        EXPECT_EQ(outcome.changed, whole.changed);
        EXPECT_TRUE(contiguous);
        EXPECT_EQ(read, input);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(changed, whole.changed);

        std::vector<std::string> expected_lines;
        std::size_t at = 0;
        const reindent::Reader memory = [&](char *buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, input.size() - at);
            input.copy(buffer, n, at);
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        };
        (void)reindent::reindent_lines(settings, memory, [&](const reindent::Line &line) {
            expected_lines.push_back(std::to_string(line.number) + ":" +
                                     std::to_string(line.offset) + ":" + std::string(line.result) +
                                     std::string(line.terminator));
            return reindent::SinkAnswer::next;
        });
        EXPECT_EQ(lines, expected_lines);

        uint64_t position = 0;
        ASSERT_TRUE(platform::position(file, position, error));
        EXPECT_EQ(position, text.size());
    }
}

TEST_F(Concurrency, FileWalkStopsAtASinkThatFailsWithItsError)
{
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        Settings settings;
        settings.rules = reindent::RuleSet::host;
        std::error_code error;
        platform::File file = platform::open_for_reading(path_.string(), error);
        ASSERT_TRUE(file);
        std::size_t chunks = 0;
        reindent::FileSink sink;
        sink.chunk = [&](const Chunk &) {
            errno = ENOSPC;
            return ++chunks < 3;
        };
        const Outcome outcome =
            reindent::reindent_file(settings, file, reindent::FileWalk{workers, 64}, sink);
        EXPECT_EQ(outcome.status, Status::write_failed);
        EXPECT_EQ(outcome.error, ENOSPC);
        EXPECT_EQ(chunks, 3u);
    }
}

} // namespace
