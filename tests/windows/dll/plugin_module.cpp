#include "plugin_module.h"

#include <cstring>

namespace {

const IMAGE_NT_HEADERS32 *nt_headers(HMODULE module)
{
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
}

// The import address table slot through which module calls function of dll.
void **import_slot(HMODULE module, const char *dll, const char *function)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &directory =
        nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    auto *import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
    for (; import->Name != 0; ++import) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + import->Name), dll) != 0) {
            continue;
        }
        const auto *names =
            reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + import->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            const auto *by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), function) == 0) {
                return reinterpret_cast<void **>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

void write_slot(void **slot, void *value)
{
    DWORD protection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

template <class Entry>
bool resolve(HMODULE module, const char *name, Entry &entry, std::string &error)
{
    entry = reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (entry == nullptr) {
        error = std::string("no export named ") + name;
    }
    return entry != nullptr;
}

} // namespace

bool PluginModule::load(const std::string &path, std::string &error)
{
    module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    return resolve(module, init_export, init, error) && resolve(module, curr_export, curr, error) &&
           resolve(module, check_export, check, error);
}

bool PluginModule::unload()
{
    const bool freed = FreeLibrary(module) != FALSE;
    module = nullptr;
    return freed;
}

LoadEntry PluginModule::entry_point() const
{
    const DWORD rva = nt_headers(module)->OptionalHeader.AddressOfEntryPoint;
    if (rva == 0) {
        return nullptr;
    }
    return reinterpret_cast<LoadEntry>(reinterpret_cast<uintptr_t>(module) + rva);
}

bool PluginModule::is_i386_dll() const
{
    const IMAGE_FILE_HEADER &file = nt_headers(module)->FileHeader;
    return file.Machine == IMAGE_FILE_MACHINE_I386 && (file.Characteristics & IMAGE_FILE_DLL) != 0;
}

ImportPatch::ImportPatch(HMODULE module, const char *dll, const char *function, void *replacement)
    : slot_(import_slot(module, dll, function))
{
    if (slot_ != nullptr) {
        original_ = *slot_;
        write_slot(slot_, replacement);
    }
}

ImportPatch::~ImportPatch()
{
    if (slot_ != nullptr) {
        write_slot(slot_, original_);
    }
}
