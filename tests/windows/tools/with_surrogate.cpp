// Runs a program with arguments that no Linux process can hand a Windows
// one (Wine turns the bytes of a Unix argument into valid UTF-16), for the
// tests of sqlindent.exe beside it.
//
//   with_surrogate PROGRAM ARGUMENT...
// Each "<U+D800>" in an argument becomes that unpaired surrogate.  The
// program gets this process's standard streams; the exit code is its own.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include <shellapi.h>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        std::fputs("usage: with_surrogate PROGRAM ARGUMENT...\n", stderr);
        return 125;
    }
    std::wstring command;
    for (int k = 1; k < count; ++k) {
        std::wstring argument = arguments[k];
        for (std::size_t at; (at = argument.find(L"<U+D800>")) != std::wstring::npos;) {
            argument.replace(at, 8, 1, static_cast<wchar_t>(0xD800));
        }
        command += (k > 1 ? L" \"" : L"\"") + argument + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "with_surrogate: cannot start the program: error %lu\n",
                     GetLastError());
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
