// What the platform tests share: UTF-8 paths as the seam takes them, files
// written and read whole, and a fresh folder for each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform_test {

namespace fs = std::filesystem;

// A UTF-8 path as the seam takes it.
inline std::string utf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline fs::path from_utf8(const std::string &text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes a folder and everything in it, read-only files too (which
// Windows does not delete).
inline void remove_tree(const fs::path &folder)
{
    std::error_code ignored;
    if (fs::exists(folder, ignored)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::recursive_directory_iterator entry(folder, ignored), end; entry != end;
             entry.increment(ignored)) {
            fs::permissions(entry->path(), fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(folder, ignored);
}

// A fresh folder for one case, removed after it.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  (std::string("reindent-platform-") + test->test_suite_name() + "-" +
                   test->name() + "-" + std::to_string(std::rand()));
        remove_tree(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { remove_tree(folder_); }
    fs::path folder_;
};

} // namespace platform_test
