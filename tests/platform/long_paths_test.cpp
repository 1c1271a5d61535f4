// Paths longer than the system takes (POSIX only: PATH_MAX), reached from
// a folder deep down.
#include "reindent/platform.h"
#include "scratch.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform_test;
namespace platform = reindent::platform;

using LongPaths = Scratch;

// A file whose full path is longer than PATH_MAX, named from a folder deep
// down: its name as given, with a link it ends in followed.
TEST_F(LongPaths, RealPathBeyondTheLongestPath)
{
    // Folders of 200 bytes, 25 deep, made one step at a time, as no system
    // call takes the whole path.
    const std::string name(200, 'd');
    std::vector<int> folders{::open(utf8(folder_).c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(folders.back(), name.c_str(), 0700), 0);
        folders.push_back(::openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(folders.back(), 0);
    }
    const int deep = folders.back();
    ::close(::openat(deep, "x.sql", O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::symlinkat("x.sql", deep, "l.sql"), 0);
    ASSERT_EQ(::symlinkat("l.sql", deep, "m.sql"), 0);
    const int back = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::fchdir(deep), 0);

    std::error_code error;
    std::string real;
    const bool plain = platform::real_path("x.sql", real, error);
    EXPECT_TRUE(plain) << platform::error_text(error);
    EXPECT_EQ(real, "x.sql");
    const bool linked = platform::real_path("m.sql", real, error);
    EXPECT_TRUE(linked) << platform::error_text(error);
    EXPECT_EQ(real, "./x.sql");
    EXPECT_FALSE(platform::real_path("missing.sql", real, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    EXPECT_EQ(::fchdir(back), 0);
    ::close(back);
    for (const char *file : {"x.sql", "l.sql", "m.sql"}) {
        ::unlinkat(deep, file, 0);
    }
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        ::close(folders[i]);
        ::unlinkat(folders[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(folders[0]);
}

} // namespace
