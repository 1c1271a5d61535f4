// The Wine test host: loads sqlindt1.dll as the host editor does and drives it
// from real windows.
//
//   sqlindt1_host.exe DLL-PATH CODE-PAGE
//
// CODE-PAGE is the ANSI code page the run must have (GetACP); the run stops
// at once if it has another.  Prints a line per failed check and closes with
// "cpN: P passed, F failed".  Exit status 0 when every case passed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_tests.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DLL-PATH CODE-PAGE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const auto expected_code_page = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));

    const UINT code_page = GetACP();
    std::printf("ANSI code page %u (expected %u)\n", code_page, expected_code_page);
    if (code_page != expected_code_page) {
        std::printf("FAIL the process runs in code page %u, not %u\n", code_page,
                    expected_code_page);
        return 2;
    }
    if (!RecordingWindow::register_class()) {
        std::printf("FAIL cannot register the window class\n");
        return 2;
    }

    PluginModule plugin;
    std::string error;
    if (!plugin.load(path, error)) {
        std::printf("FAIL %s\n", error.c_str());
        return 2;
    }
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(plugin.module, loaded, MAX_PATH);
    std::printf("loaded %s\n", loaded);
    std::fflush(stdout);

    Results results;
    surface_tests(results, plugin);
    entry_table_tests(results, plugin);
    message_tests(results, plugin);
    double_byte_tests(results, plugin);
    thread_tests(results, plugin);
    results.run("the DLL unloads",
                [&](Check &check) { check.that(plugin.unload(), "FreeLibrary"); });

    std::printf("cp%u: %d passed, %d failed\n", code_page, results.passed(), results.failed());
    return results.failed() == 0 ? 0 : 1;
}
