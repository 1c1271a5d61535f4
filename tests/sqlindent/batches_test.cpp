// sqlindent's run of several files at once, in-process: whatever the number
// of workers, the files' output and exit status are those of the files one
// after the other, for small files that share batches, files whose output
// outgrows their spool's memory, and files that fail.  (Suite Concurrency:
// run under ThreadSanitizer too.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "batches.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include <reindent/platform.h>

namespace {

namespace platform = reindent::platform;
namespace fs = std::filesystem;
using sqlindent::Mode;

// A procedure indented every which way, `copies` times: each copy changes.
std::string procedures(std::size_t copies)
{
    std::string text;
    for (std::size_t i = 0; i < copies; ++i) {
        text +=
            "CREATE PROCEDURE p" + std::to_string(i) +
            "()\nBEGIN\n      IF a THEN\nSET x = 1;\n  ELSE\n\tSET y = 2;\nEND IF;\n    END\n\n";
    }
    return text;
}

// A diff with the times of its new texts, the time each was made, left out.
std::string without_new_times(std::string text)
{
    for (std::size_t at = text.find("\n+++ "); at != std::string::npos;
         at = text.find("\n+++ ", at + 1)) {
        const std::size_t tab = text.find('\t', at);
        const std::size_t end = text.find('\n', at + 1);
        if (tab < end) {
            text.erase(tab, end - tab);
        }
    }
    return text;
}

// Standard output of the test's making: a scratch file, read back whole.
class CapturedOutput {
public:
    CapturedOutput()
        : file_(platform::open_spool(fs::temp_directory_path().string(), "test", error_))
    {
    }
    sqlindent::FileOutput &output() { return out_; }
    std::string text()
    {
        EXPECT_TRUE(out_.flush());
        std::string all;
        char buffer[1 << 16];
        EXPECT_TRUE(platform::seek(file_, 0, error_));
        for (std::ptrdiff_t got;
             (got = platform::read(file_, buffer, sizeof buffer, error_)) > 0;) {
            all.append(buffer, static_cast<std::size_t>(got));
        }
        return all;
    }

private:
    std::error_code error_;
    platform::File file_;
    sqlindent::FileOutput out_{file_};
};

class Concurrency : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A folder of its own, apart from other runs of the test at once.
        folder_ = fs::temp_directory_path() /
                  ("sqlindent-batches-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_ / "a folder");
        // Many small files, batched together; some of a few hundred KB,
        // more than a spool holds in memory for its file; one of a few MB,
        // more than any spool holds in memory; already indented ones; a file
        // that is not there and a folder among them.
        for (std::size_t i = 0; i < 160; ++i) {
            const std::string path = (folder_ / ("f" + std::to_string(i) + ".sql")).string();
            std::size_t copies = 1 + i * 37 % 23;
            if (i % 40 == 7) {
                copies = 2500;
            } else if (i == 101) {
                copies = 14000;
            }
            std::string text = procedures(copies);
            if (i % 9 == 4) {
                text = "SELECT 1;\n";
            }
            std::ofstream(path, std::ios::binary) << text;
            files_.push_back(path);
            if (i == 50) {
                files_.push_back((folder_ / "missing.sql").string());
            } else if (i == 120) {
                files_.push_back((folder_ / "a folder").string());
            }
        }
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static fs::path folder_;
    static std::vector<std::string> files_;
};
fs::path Concurrency::folder_;
std::vector<std::string> Concurrency::files_;

TEST_F(Concurrency, BatchesGiveTheOutputAndStatusOfTheFilesOneAfterAnother)
{
    struct Case {
        Mode mode;
        std::vector<unsigned> jobs;
    };
    const Case cases[] = {{Mode::print, {2, 8}}, {Mode::check, {4}}, {Mode::diff, {3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode));
        sqlindent::Options options;
        options.mode = c.mode;
        options.files = files_;

        CapturedOutput in_turn;
        int expected_status = 0;
        for (const std::string &file : files_) {
            const sqlindent::FileReport report =
                sqlindent::process_file(file, options, in_turn.output());
            expected_status = std::max(expected_status, report.status);
        }
        const std::string expected = without_new_times(in_turn.text());
        ASSERT_EQ(expected_status, 2); // the missing file and the folder
        // One file's output is more than a spool holds in memory, but for
        // the names that --check lists.
        ASSERT_GT(expected.size(), c.mode == Mode::check ? 1000u : 2u << 20);

        for (const unsigned jobs : c.jobs) {
            SCOPED_TRACE(testing::Message() << "jobs " << jobs);
            CapturedOutput at_once;
            bool stdout_failed = false;
            const int status =
                sqlindent::run_in_batches(options, jobs, at_once.output(), stdout_failed);
            EXPECT_FALSE(stdout_failed);
            EXPECT_EQ(status, expected_status);
            const std::string got = without_new_times(at_once.text());
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

TEST_F(Concurrency, BatchesFindingChangesAndNoFailureAreStatusOne)
{
    sqlindent::Options options;
    options.mode = Mode::check;
    for (std::size_t i = 0; i < 40; ++i) {
        options.files.push_back(files_[i]);
    }
    CapturedOutput out;
    bool stdout_failed = false;
    EXPECT_EQ(sqlindent::run_in_batches(options, 4, out.output(), stdout_failed), 1);
    // Every file that changes is named, in the order given.
    std::string expected;
    for (std::size_t i = 0; i < 40; ++i) {
        if (i % 9 != 4) {
            expected += files_[i] + "\n";
        }
    }
    EXPECT_EQ(out.text(), expected);
}

} // namespace
