// Presses Ctrl+C on a program in the middle of its rewrite, as a user at
// its console would, for the tests of sqlindent.exe beside it.
//
//   interrupt PROGRAM ARGUMENT...
// Runs PROGRAM on this process's console, and once a temporary file of a
// rewrite (a name holding ".sqlindent-") shows in the current folder, sends
// Ctrl+C to the console.  Writes "interrupted" when it did, and the
// program's exit code in hexadecimal; exits 0 unless it could not do that.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: interrupt PROGRAM ARGUMENT...\n", stderr);
        return 2;
    }
    std::string command;
    for (int k = 1; k < argc; ++k) {
        command += (k > 1 ? " \"" : "\"") + std::string(argv[k]) + "\"";
    }
    // Ctrl+C goes to the processes of a console: one of their own, which
    // a program started by a Linux process lacks.  The program's standard
    // streams stay this process's own (the test's pipes).
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "interrupt: AllocConsole: %lu\n", GetLastError());
        return 1;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "interrupt: cannot start %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    // This process lets Ctrl+C by (set after the start: a child inherits it).
    SetConsoleCtrlHandler(nullptr, TRUE);
    bool interrupted = false;
    while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA("*.sqlindent-*", &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
                std::fprintf(stderr, "interrupt: GenerateConsoleCtrlEvent: %lu\n", GetLastError());
                TerminateProcess(process.hProcess, 1);
                return 1;
            }
            interrupted = true;
            break;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%s%lx\n", interrupted ? "interrupted " : "", code);
    DWORD written = 0;
    WriteFile(startup.hStdOutput, text, static_cast<DWORD>(length), &written, nullptr);
    return 0;
}
