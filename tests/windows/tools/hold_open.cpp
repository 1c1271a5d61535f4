// Holds a file open, as another program on Windows would (an editor, a
// viewer, a virus scanner), for the tests of sqlindent.exe beside it.
//
//   hold_open MODE PATH
// MODE: "exclusive" (no sharing at all), "read" (others may read only) or
// "all" (read, write and delete shared, as editors open files).  Writes
// "open" once the file is open, then waits for a line on standard input,
// and then writes what it reads through its handle from the start of the
// file: the text the file had when it was opened, if it was replaced since.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: hold_open exclusive|read|all PATH\n", stderr);
        return 2;
    }
    (void)_setmode(_fileno(stdout), _O_BINARY);
    const std::string mode = argv[1];
    const DWORD share = mode == "exclusive" ? 0
                        : mode == "read"    ? FILE_SHARE_READ
                                         : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open %s: error %lu\n", argv[2], GetLastError());
        return 1;
    }
    std::fputs("open\n", stdout);
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::fwrite(buffer, 1, got, stdout);
    }
    CloseHandle(file);
    return 0;
}
