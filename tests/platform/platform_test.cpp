// The tools' platform seam on real files, processes and signals (natively,
// and for Windows under Wine's loader).  Cases that need a process of their
// own run this program again as a child: `platform_tests --child MODE ...`.
#include "reindent/platform.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace platform = reindent::platform;

namespace {

using namespace platform_test;

std::string self; // this program, for the children

// Everything a File still has to give, read in order.
std::string read_rest(platform::File &file)
{
    std::string all;
    char buffer[7]; // small, so that reads come in several pieces
    std::error_code error;
    for (;;) {
        const std::ptrdiff_t got = platform::read(file, buffer, sizeof buffer, error);
        EXPECT_GE(got, 0) << platform::error_text(error);
        if (got <= 0) {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string read_at(const platform::File &file, std::size_t size, std::uint64_t offset)
{
    std::string bytes(size, '\0');
    std::error_code error;
    const std::ptrdiff_t got = platform::read_at(file, bytes.data(), size, offset, error);
    EXPECT_GE(got, 0) << platform::error_text(error);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Runs this program as a child with `arguments` (already quoted where
// needed) and `redirect` ("> file", "< file") and answers its exit status
// as the system reports it.
int run_child(const std::string &arguments, const std::string &redirect = "")
{
    std::string command = "\"" + self + "\" --child " + arguments + " " + redirect;
#if defined(_WIN32)
    // cmd /c takes away the outer quotes of its command line.
    command = "\"" + command + "\"";
#endif
    std::fflush(nullptr);
    return std::system(command.c_str());
}

#if defined(_WIN32)
// Runs this program as a child in a console of its own, as a console
// program a user starts runs, so that Ctrl+C can reach it.
int run_child_in_console(const std::string &arguments)
{
    std::wstring command =
        L"\"" + from_utf8(self).wstring() + L"\" --child " + from_utf8(arguments).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
#endif

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

bool exited_with(int status, int code)
{
#if defined(_WIN32)
    return status == code;
#else
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
#endif
}

// --- Opening, identity and times ---------------------------------------------

using Files = Scratch;

TEST_F(Files, OpeningFailsWithThePortableCondition)
{
    struct Case {
        const char *what;
        fs::path path;
        std::errc expected;
    };
    fs::create_directories(folder_ / "sub");
    const Case cases[] = {
        {"missing file", folder_ / "missing.sql", std::errc::no_such_file_or_directory},
        {"missing folder", folder_ / "nowhere" / "x.sql", std::errc::no_such_file_or_directory},
        {"folder", folder_ / "sub", std::errc::is_a_directory},
    };
    for (const Case &c : cases) {
        std::error_code error;
        const platform::File file = platform::open_for_reading(utf8(c.path), error);
        EXPECT_FALSE(file) << c.what;
        EXPECT_EQ(error, c.expected) << c.what << ": " << platform::error_text(error);
        const std::string text = platform::error_text(error);
        EXPECT_FALSE(text.empty()) << c.what;
        EXPECT_NE(text.back(), '\n') << c.what;
    }
}

TEST_F(Files, IdentityTellsFilesApart)
{
    write_file(folder_ / "a.sql", "a");
    write_file(folder_ / "b.sql", "b");
    std::error_code error;
    const platform::File a1 = platform::open_for_reading(utf8(folder_ / "a.sql"), error);
    const platform::File a2 = platform::open_for_reading(utf8(folder_ / "a.sql"), error);
    const platform::File b = platform::open_for_reading(utf8(folder_ / "b.sql"), error);
    ASSERT_TRUE(a1 && a2 && b) << platform::error_text(error);
    platform::FileInfo info_a1, info_a2, info_b, named_a;
    ASSERT_TRUE(platform::file_info(a1, info_a1, error)) << platform::error_text(error);
    ASSERT_TRUE(platform::file_info(a2, info_a2, error));
    ASSERT_TRUE(platform::file_info(b, info_b, error));
    ASSERT_TRUE(platform::path_info(utf8(folder_ / "a.sql"), named_a, error));
    EXPECT_EQ(info_a1.kind, platform::FileKind::regular);
    EXPECT_EQ(info_a1.size, 1u);
    EXPECT_NE(info_a1.id, platform::FileId{}) << "a file on a volume has an id";
    EXPECT_EQ(info_a1.id, info_a2.id);
    EXPECT_EQ(info_a1.id, named_a.id);
    EXPECT_NE(info_a1.id, info_b.id);

    platform::FileInfo folder;
    ASSERT_TRUE(platform::path_info(utf8(folder_), folder, error)) << platform::error_text(error);
    EXPECT_EQ(folder.kind, platform::FileKind::directory);
}

TEST_F(Files, TimesAreFinerThanSeconds)
{
    // Whole seconds would make a rewrite within the same second go unseen.
    // Of a few files written apart, not every time falls on a whole second.
    bool finer = false;
    std::int64_t previous = 0;
    for (int k = 0; k < 4; ++k) {
        const fs::path path = folder_ / std::to_string(k);
        write_file(path, "x");
        platform::FileInfo info;
        std::error_code error;
        ASSERT_TRUE(platform::path_info(utf8(path), info, error));
        finer = finer || info.modified_ns % 1000000000 != 0;
        EXPECT_GE(info.modified_ns, previous);
        EXPECT_GT(info.changed_ns, 0);
        previous = info.modified_ns;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_TRUE(finer);
    // And they are since 1970: within a day of the clock's now.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LT(std::llabs(now - previous), 86400LL * 1000000000);
}

TEST_F(Files, ReadOnlyFilesAreNotToBeWritten)
{
    const fs::path path = folder_ / "locked.sql";
    write_file(path, "x");
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    platform::FileInfo info;
    std::error_code error;
    ASSERT_TRUE(platform::path_info(utf8(path), info, error));
    EXPECT_TRUE(info.read_only);
    EXPECT_FALSE(platform::may_write(utf8(path), info, error));
    EXPECT_EQ(error, std::errc::permission_denied);

    const fs::path open = folder_ / "open.sql";
    write_file(open, "x");
    ASSERT_TRUE(platform::path_info(utf8(open), info, error));
    EXPECT_FALSE(info.read_only);
    EXPECT_TRUE(platform::may_write(utf8(open), info, error)) << platform::error_text(error);
}

TEST_F(Files, Utf8Names)
{
    const std::string name = "b\xc3\xbc"
                             "cher-\xe6\x97\xa5\xe6\x9c\xac.sql"; // bücher-日本.sql
    const fs::path path = folder_ / from_utf8(name);
    write_file(path, "begin\nend;\n");
    std::error_code error;
    platform::File file = platform::open_for_reading(utf8(path), error);
    ASSERT_TRUE(file) << platform::error_text(error);
    EXPECT_EQ(read_rest(file), "begin\nend;\n");
    std::string real;
    ASSERT_TRUE(platform::real_path(utf8(path), real, error)) << platform::error_text(error);
    EXPECT_EQ(real.substr(real.size() - name.size()), name);
    EXPECT_EQ(fs::weakly_canonical(from_utf8(real)), fs::weakly_canonical(path));
    // The C runtime takes UTF-8 names too: on Windows only with the
    // manifest's UTF-8 code page.
    FILE *stream = std::fopen(utf8(path).c_str(), "rb");
    EXPECT_NE(stream, nullptr) << "fopen of a UTF-8 name";
    if (stream != nullptr) {
        std::fclose(stream);
    }
#if defined(_WIN32)
    EXPECT_EQ(GetACP(), 65001u) << "the manifest's activeCodePage";
#endif
}

TEST_F(Files, RealPathResolvesDotsAndLinks)
{
    fs::create_directories(folder_ / "a" / "b");
    write_file(folder_ / "a" / "b" / "x.sql", "x");
    std::error_code error;
    std::string real;
    ASSERT_TRUE(
        platform::real_path(utf8(folder_ / "a" / "." / "b" / ".." / "b" / "x.sql"), real, error))
        << platform::error_text(error);
    EXPECT_TRUE(from_utf8(real).is_absolute()) << real;
    EXPECT_EQ(fs::canonical(from_utf8(real)), fs::canonical(folder_ / "a" / "b" / "x.sql"));
    EXPECT_EQ(from_utf8(real).filename(), "x.sql");
#if !defined(_WIN32)
    fs::create_symlink(folder_ / "a" / "b" / "x.sql", folder_ / "link.sql");
    ASSERT_TRUE(platform::real_path(utf8(folder_ / "link.sql"), real, error));
    EXPECT_EQ(from_utf8(real), fs::canonical(folder_ / "a" / "b" / "x.sql"));
#endif
    EXPECT_FALSE(platform::real_path(utf8(folder_ / "missing"), real, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// --- Reading -------------------------------------------------------------------

using Reading = Scratch;

TEST_F(Reading, ReadsAtOffsetsMoveNoPosition)
{
    const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
    write_file(folder_ / "f.sql", content);
    std::error_code error;
    platform::File file = platform::open_for_reading(utf8(folder_ / "f.sql"), error);
    ASSERT_TRUE(file) << platform::error_text(error);
    ASSERT_TRUE(file.reads_at_offsets());
    char four[4];
    ASSERT_EQ(platform::read(file, four, 4, error), 4);
    EXPECT_EQ(std::string(four, 4), "0123");
    // Reads at offsets in between, also past the end, do not disturb the
    // reading in order.
    EXPECT_EQ(read_at(file, 3, 20), "klm");
    EXPECT_EQ(read_at(file, 10, 30), "uvwxyz");
    EXPECT_EQ(read_at(file, 5, 100), "");
    std::uint64_t at = 0;
    ASSERT_TRUE(platform::position(file, at, error));
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(read_rest(file), content.substr(4));
    ASSERT_TRUE(platform::seek(file, 30, error));
    EXPECT_EQ(read_rest(file), "uvwxyz");
}

TEST_F(Reading, ReadsAtOffsetsFromManyThreads)
{
    std::string content;
    for (int k = 0; k < 4096; ++k) {
        content += static_cast<char>('a' + k % 26);
    }
    write_file(folder_ / "f.sql", content);
    std::error_code error;
    const platform::File file = platform::open_for_reading(utf8(folder_ / "f.sql"), error);
    ASSERT_TRUE(file);
    std::vector<std::string> got(8);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < got.size(); ++t) {
        readers.emplace_back([&, t] {
            for (std::uint64_t offset = t; offset < content.size(); offset += 61) {
                got[t] += read_at(file, 3, offset);
            }
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    for (std::size_t t = 0; t < got.size(); ++t) {
        std::string expected;
        for (std::size_t offset = t; offset < content.size(); offset += 61) {
            expected += content.substr(offset, 3);
        }
        EXPECT_EQ(got[t], expected) << "reader " << t;
    }
}

TEST_F(Reading, OnlyFilesOpenedForItReadAtOffsets)
{
    std::error_code error;
    platform::File spool = platform::open_spool(utf8(folder_), "test", error);
    ASSERT_TRUE(spool) << platform::error_text(error);
    EXPECT_FALSE(spool.reads_at_offsets());
    char byte = 0;
    EXPECT_EQ(platform::read_at(spool, &byte, 1, 0, error), -1);
    EXPECT_EQ(error, std::errc::invalid_argument);
}

// Standard input redirected from a regular file, as a shell (or cmd.exe)
// redirects it: reads at offsets through a second file leave its position
// alone.
TEST_F(Reading, StandardInputReadsAtOffsetsThroughAReopenedFile)
{
    const fs::path input = folder_ / "input.sql";
    write_file(input, "create procedure p()\nbegin\n  select 1;\nend;\n");
    EXPECT_TRUE(exited_with(
        run_child("stdin-offsets " + quoted(utf8(input)), "< " + quoted(utf8(input))), 0));
}

// --- Writing, replacing, spooling ----------------------------------------------

using Replacing = Scratch;

TEST_F(Replacing, ReplacesWhileTheOldFileIsStillOpen)
{
    const fs::path target = folder_ / "proc.sql";
    write_file(target, "old content\n");
#if !defined(_WIN32)
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    std::error_code error;
    const platform::File original = platform::open_for_reading(utf8(target), error);
    ASSERT_TRUE(original) << platform::error_text(error);
    platform::FileInfo before;
    ASSERT_TRUE(platform::file_info(original, before, error));

    std::string temporary;
    platform::File out =
        platform::create_temporary_beside(utf8(target), original, "test", temporary, error);
    ASSERT_TRUE(out) << platform::error_text(error);
    EXPECT_EQ(from_utf8(temporary).parent_path(), target.parent_path());
    EXPECT_EQ(utf8(from_utf8(temporary).filename()).rfind(".proc.sql.test-", 0), 0u) << temporary;
    const std::string content = "new content\r\nwith CR LF and LF\n";
    ASSERT_TRUE(platform::write_all(out, content.data(), content.size(), error));
    ASSERT_TRUE(platform::sync(out, error)) << platform::error_text(error);
    ASSERT_TRUE(out.close(error));
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

    ASSERT_TRUE(platform::replace_file(temporary, utf8(target), error))
        << platform::error_text(error);
    platform::sync_folder_of(utf8(target));
    EXPECT_FALSE(fs::exists(from_utf8(temporary)));
    EXPECT_EQ(read_file(target), content) << "written byte for byte";
    // The reader of the old file still reads it whole.
    EXPECT_EQ(read_at(original, 100, 0), "old content\n");
    platform::FileInfo after;
    ASSERT_TRUE(platform::path_info(utf8(target), after, error));
    EXPECT_NE(after.id, before.id);
}

TEST_F(Replacing, ReplacingMissingOrWithMissing)
{
    const fs::path target = folder_ / "new.sql";
    write_file(folder_ / "replacement", "fresh");
    std::error_code error;
    // No file to replace: the replacement takes the name.
    ASSERT_TRUE(platform::replace_file(utf8(folder_ / "replacement"), utf8(target), error))
        << platform::error_text(error);
    EXPECT_EQ(read_file(target), "fresh");
    // No replacement: the target stays.
    EXPECT_FALSE(platform::replace_file(utf8(folder_ / "gone"), utf8(target), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << platform::error_text(error);
    EXPECT_EQ(read_file(target), "fresh");
}

TEST_F(Replacing, TemporaryNamesOfLongNamesStayWhole)
{
    // 100 two-byte characters and ".sql": cut to 200 bytes, the name would
    // split a character if the cut did not keep to character boundaries.
    std::string name;
    for (int k = 0; k < 101; ++k) {
        name += "\xc3\xa9"; // é
    }
    name = "x" + name + ".sql";
    const fs::path target = folder_ / from_utf8(name);
    write_file(target, "x");
    std::error_code error;
    const platform::File original = platform::open_for_reading(utf8(target), error);
    ASSERT_TRUE(original) << platform::error_text(error);
    std::string temporary;
    platform::File out =
        platform::create_temporary_beside(utf8(target), original, "t", temporary, error);
    ASSERT_TRUE(out) << platform::error_text(error);
    ASSERT_TRUE(out.close(error));
    EXPECT_TRUE(fs::exists(from_utf8(temporary)));
    ASSERT_TRUE(platform::remove_file(temporary, error)) << platform::error_text(error);
    EXPECT_FALSE(fs::exists(from_utf8(temporary)));
}

using Spooling = Scratch;

TEST_F(Spooling, SpoolsReadBackAndLeaveNothing)
{
    std::error_code error;
    {
        platform::File spool = platform::open_spool(utf8(folder_), "test", error);
        ASSERT_TRUE(spool) << platform::error_text(error);
        const std::string content = "line 1\nline 2\r\n";
        ASSERT_TRUE(platform::write_all(spool, content.data(), content.size(), error));
        ASSERT_TRUE(platform::seek(spool, 0, error));
        EXPECT_EQ(read_rest(spool), content);
        // Meanwhile it has no name (POSIX) or one that tells who made it.
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
            EXPECT_EQ(utf8(entry.path().filename()).rfind("test-spool-", 0), 0u) << entry.path();
        }
    }
    EXPECT_TRUE(fs::is_empty(folder_)) << "a spool outlived its closing";
    // Nor when the process ends without closing it.
    EXPECT_TRUE(exited_with(run_child("spool-and-exit " + quoted(utf8(folder_))), 3));
    EXPECT_TRUE(fs::is_empty(folder_)) << "a spool outlived its process";
    EXPECT_FALSE(platform::scratch_folder().empty());
    EXPECT_TRUE(fs::is_directory(from_utf8(platform::scratch_folder())));
}

// --- Standard streams and the command line -------------------------------------

using Streams = Scratch;

TEST_F(Streams, StandardOutputIsBinary)
{
    const fs::path out = folder_ / "out.txt";
    ASSERT_TRUE(exited_with(run_child("write-lines", "> " + quoted(utf8(out))), 0));
    EXPECT_EQ(read_file(out), "seam\nstdio\n") << "no CR put before LF";
}

TEST_F(Streams, ArgumentsAreUtf8)
{
    const std::string argument = "\xc3\xa4rger-\xe6\x97\xa5.sql"; // ärger-日.sql
    const fs::path out = folder_ / "args.txt";
    ASSERT_TRUE(
        exited_with(run_child("echo-argument " + quoted(argument), "> " + quoted(utf8(out))), 0));
    EXPECT_EQ(read_file(out), argument);
}

// --- Processors ----------------------------------------------------------------

TEST(Cores, WithinTheMachine)
{
    const unsigned cores = platform::usable_cores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, std::max(1u, std::thread::hardware_concurrency()));
}

#if defined(_WIN32)
TEST(Cores, AffinityMaskCounts)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    if ((process & (process - 1)) == 0) {
        GTEST_SKIP() << "one processor only";
    }
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned cores = platform::usable_cores();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(cores, 1u);
}

TEST(Cores, JobCpuRateLimit)
{
    // A job with a hard cap of one processor's share of the machine.  The
    // process stays in it: CTest runs each case in a process of its own.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    rate.ControlFlags = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    rate.CpuRate = std::max<DWORD>(1, 10000 / all);
    if (!SetInformationJobObject(job, JobObjectCpuRateControlInformation, &rate, sizeof rate)) {
        GTEST_SKIP() << "no CPU rate control here (Wine has none): error " << GetLastError();
    }
    ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
    EXPECT_EQ(platform::usable_cores(), 1u);
}
#endif

// --- Interruption --------------------------------------------------------------

using Interruption = Scratch;

TEST_F(Interruption, CleansUpThenEndsAsInterrupted)
{
    const fs::path left = folder_ / "temporary";
    write_file(left, "x");
#if defined(_WIN32)
    const int status = run_child_in_console("interrupt " + quoted(utf8(left)));
    EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT))
        << "status " << status;
#else
    const int status = run_child("interrupt " + quoted(utf8(left)));
    // The shell reports a child killed by SIGINT as 130, or dies by it too.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT))
        << "status " << status;
#endif
    EXPECT_FALSE(fs::exists(left)) << "the cleanup did not run";
}

TEST_F(Interruption, StoppedWatchRunsNoCleanup)
{
    const fs::path left = folder_ / "temporary";
    write_file(left, "x");
    EXPECT_TRUE(exited_with(run_child("watch-and-stop " + quoted(utf8(left))), 0));
    EXPECT_TRUE(fs::exists(left));
}

// Never run but by the check that a failing case fails the suite (CTest
// runs it with --gtest_also_run_disabled_tests and expects a failure).
TEST(SelfCheck, DISABLED_Fails)
{
    EXPECT_EQ(1, 2) << "a failure, on purpose";
}

// --- The children ----------------------------------------------------------------

// Sends this process the interruption a user would: Ctrl+C on Windows (to
// every process of the console, which is this one alone), SIGINT on POSIX.
void interrupt_self()
{
#if defined(_WIN32)
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "GenerateConsoleCtrlEvent: %lu\n", GetLastError());
        std::exit(4);
    }
#else
    ::kill(::getpid(), SIGINT);
#endif
}

// Reads standard input, redirected from the file `expected_path`, in order
// and at offsets; 0 when every read gave what it should.
int read_standard_input_at_offsets(const char *expected_path)
{
    const auto fail = [](const char *what, const std::error_code &error = {}) {
        std::fprintf(stderr, "stdin-offsets: %s %s\n", what,
                     error ? platform::error_text(error).c_str() : "");
        return 1;
    };
    const std::string content = read_file(from_utf8(expected_path));
    platform::File input = platform::standard_input();
    platform::FileInfo info;
    std::error_code error;
    if (!input || !platform::file_info(input, info, error)) {
        return fail("no standard input", error);
    }
    if (info.kind != platform::FileKind::regular || info.size != content.size() ||
        content.size() < 20) {
        return fail("standard input is not the file");
    }
    char head[5];
    if (platform::read(input, head, 5, error) != 5 || content.compare(0, 5, head, 5) != 0) {
        return fail("first read", error);
    }
    const platform::File again = platform::reopen_for_offsets(input, error);
    if (!again) {
        return fail("reopen_for_offsets", error);
    }
    if (read_at(again, 6, 10) != content.substr(10, 6) ||
        read_at(again, 3, 0) != content.substr(0, 3)) {
        return fail("reads at offsets");
    }
    if (read_rest(input) != content.substr(5)) {
        return fail("reading on in order");
    }
    return 0;
}

int child(int argc, char **argv)
{
    const std::string mode = argc > 2 ? argv[2] : "";
    std::error_code error;
    if (mode == "spool-and-exit" && argc > 3) {
        platform::File spool = platform::open_spool(argv[3], "test", error);
        if (!spool || !platform::write_all(spool, "spooled", 7, error)) {
            return 1;
        }
        std::fflush(nullptr);
        std::_Exit(3); // no destructor closes it
    }
    if (mode == "stdin-offsets" && argc > 3) {
        return read_standard_input_at_offsets(argv[3]);
    }
    if (mode == "write-lines") {
        platform::use_binary_standard_streams();
        platform::File out = platform::standard_output();
        if (!platform::write_all(out, "seam\n", 5, error)) {
            return 1;
        }
        std::fputs("stdio\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "echo-argument" && argc > 3) {
        std::vector<std::size_t> inexact;
        const std::vector<std::string> arguments = platform::command_line(argc, argv, inexact);
        platform::File out = platform::standard_output();
        return arguments.size() == 4 && inexact.empty() &&
                       platform::write_all(out, arguments[3].data(), arguments[3].size(), error)
                   ? 0
                   : 1;
    }
    if ((mode == "interrupt" || mode == "watch-and-stop") && argc > 3) {
        const std::string path = argv[3];
        const auto cleanup = [path] {
            std::error_code ignored;
            platform::remove_file(path, ignored);
        };
        if (!platform::start_interrupt_watch(cleanup, error)) {
            std::fprintf(stderr, "start_interrupt_watch: %s\n",
                         platform::error_text(error).c_str());
            return 1;
        }
        if (mode == "watch-and-stop") {
            platform::stop_interrupt_watch();
            return 0;
        }
        interrupt_self();
        // The watch ends the process; this is a failure only if it does not.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        return 5;
    }
    std::fprintf(stderr, "platform_tests: unknown child mode '%s'\n", mode.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--child") {
        return child(argc, argv);
    }
    // The program's own path, in full, for the children.
#if defined(_WIN32)
    wchar_t module[32768];
    const DWORD length = GetModuleFileNameW(nullptr, module, 32768);
    self = utf8(fs::path(std::wstring(module, length)));
#else
    self = utf8(fs::absolute(argv[0]));
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
