// The plug-in DLL as the host editor loads it: LoadLibrary, then the three
// entry points by their exported names.  Also reaches into the loaded image
// for what a test needs to see: the loader's entry point and the addresses the
// DLL imports.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "sqlindt1/plugin.h"

using InitEntry = decltype(&pell_indent_init);
using LineEntry = decltype(&pell_indent_curr);
using LoadEntry = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

// The names the host looks the entry points up by.
inline constexpr char init_export[] = "_pell_indent_init@4";
inline constexpr char curr_export[] = "_pell_indent_curr@24";
inline constexpr char check_export[] = "_pell_indent_check@24";

struct PluginModule {
    HMODULE module = nullptr;
    InitEntry init = nullptr;
    LineEntry curr = nullptr;
    LineEntry check = nullptr;

    // Loads the DLL and resolves the three entry points; on failure says why.
    bool load(const std::string &path, std::string &error);
    bool unload();

    // The address the loader enters the image at (LibMain).
    LoadEntry entry_point() const;
    // True if the image is a 32-bit x86 DLL.
    bool is_i386_dll() const;
};

// Points the DLL's import of function from dll (a system DLL name such as
// "KERNEL32.dll") at a replacement while it lives, so that a test can watch
// or steer the calls the plug-in makes to the platform.
class ImportPatch {
public:
    ImportPatch(HMODULE module, const char *dll, const char *function, void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;

    bool active() const { return slot_ != nullptr; }
    // The address the DLL imported before the patch.
    void *original() const { return original_; }

private:
    void **slot_ = nullptr;
    void *original_ = nullptr;
};
