// The loader of wintrust.dll's newer catalog functions: loaded from the system folder only, by
// whichever loading function the system offers, and the pair kept only when both exist. The
// process's own loader runs beside a planted wintrust.dll that the ordinary search order would
// take (the program imports no wintrust.dll of its own); the older systems' paths run through
// stand-in look-ups of kernel32's functions.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/catalog/WintrustCatalogApi2.h"

namespace {

std::wstring ModuleFile(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

// The planted library (tests/standin/planted) exports what the system's does not.
bool IsPlanted(HMODULE module) {
    return module != nullptr && GetProcAddress(module, "KxPlantedStandIn") != nullptr;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

TEST(WintrustCatalogApi2, ProcessLoaderTookWintrustFromTheSystemFolder) {
    const std::wstring program = ModuleFile(nullptr);
    const std::wstring plantedPath = program.substr(0, program.rfind(L'\\') + 1) + L"wintrust.dll";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(plantedPath.c_str()));
    // Built while the program loaded, as the module's is.
    ASSERT_TRUE(g_WintrustCatalogApi2.m_hWintrust);
    const HMODULE loaded = g_WintrustCatalogApi2.m_hWintrust.Get();
    EXPECT_EQ(0, _wcsicmp((SystemFolder() + L"\\wintrust.dll").c_str(), ModuleFile(loaded).c_str()))
        << ModuleFile(loaded);
    EXPECT_FALSE(IsPlanted(loaded));
    EXPECT_FALSE(IsPlanted(GetModuleHandleW(L"wintrust.dll")));
    // Wine 8 offers CryptCATAdminAcquireContext2 but not CryptCATAdminCalcHashFromFileHandle2
    // (the planted library offers both): one of the pair alone is never used.
    EXPECT_NE(nullptr, g_WintrustCatalogApi2.fn_pCryptCATAdminAcquireContext2);
    EXPECT_EQ(nullptr, g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2);
    EXPECT_FALSE(g_WintrustCatalogApi2.HasPair());
    // The planted library is one that loads: a path naming it takes it.
    const UniqueModule byPath(LoadLibraryW(plantedPath.c_str()));
    EXPECT_TRUE(IsPlanted(byPath.Get()));
}

// What the stand-in look-ups offer and what the loader asked of them.
struct System {
    // Each switch, when turned against its default, takes one thing away from the loader; the
    // defaults describe a system that offers everything and loads successfully.
    bool kernel32 = true;
    bool loadLibraryEx = true;
    bool addDllDirectory = true;
    bool systemFolder = true;
    bool loadFails = false;
    struct Load {
        std::wstring name;
        DWORD flags;
        bool ex;
    };
    std::vector<Load> loads;
};
System g_system;

HMODULE WINAPI ModuleHandle(LPCWSTR name) {
    return g_system.kernel32 ? GetModuleHandleW(name) : nullptr;
}
// The loader reaches this function only through the address that ProcAddress hands out for
// LoadLibraryExW, and the entry's true flag tells it apart from a plain Load.
HMODULE WINAPI LoadEx(LPCWSTR name, HANDLE file, DWORD flags) {
    g_system.loads.push_back({name, flags, true});
    return g_system.loadFails ? nullptr : LoadLibraryExW(name, file, flags);
}
HMODULE WINAPI Load(LPCWSTR name) {
    g_system.loads.push_back({name, 0, false});
    return g_system.loadFails ? nullptr : LoadLibraryW(name);
}
// Only two kernel32 names are under the tests' control. Every other look-up, wintrust's own
// functions included, gets the real answer, so a loader that got its module also finds the real
// exports.
FARPROC WINAPI ProcAddress(HMODULE module, LPCSTR name) {
    if (module == GetModuleHandleW(L"kernel32")) {
        if (std::string(name) == "LoadLibraryExW") {
            // The step through void* avoids the compiler's warning about casting between unlike
            // function types.
            return g_system.loadLibraryEx ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&LoadEx)) : nullptr;
        }
        if (std::string(name) == "AddDllDirectory") {
            return g_system.addDllDirectory ? GetProcAddress(module, name) : nullptr;
        }
    }
    return GetProcAddress(module, name);
}
// Zero is how GetSystemDirectoryW itself reports failure, so the loader meets the failure in its
// real form.
UINT WINAPI SystemDirectory(LPWSTR buffer, UINT size) {
    return g_system.systemFolder ? GetSystemDirectoryW(buffer, size) : 0;
}

WintrustLoaderCalls StandIns() {
    WintrustLoaderCalls calls;
    calls.getModuleHandle = &ModuleHandle;
    calls.getProcAddress = &ProcAddress;
    calls.getSystemDirectory = &SystemDirectory;
    calls.loadLibrary = &Load;
    return calls;
}

// Runs the loader against the four combinations of the two kernel32 functions. The presence of
// AddDllDirectory is the documented sign that LoadLibraryExW understands the search-folder flags.
// With both, the bare name is enough; in the other three rows the full path must be given, and
// without LoadLibraryExW the load goes through LoadLibraryW whatever AddDllDirectory says.
TEST(WintrustCatalogApi2, LoadsFromTheSystemFolderWithWhatTheSystemOffers) {
    const std::wstring fullPath = SystemFolder() + L"\\wintrust.dll";
    struct Case {
        const char* name;
        bool loadLibraryEx;
        bool addDllDirectory;
        const wchar_t* loadedName;  // null: the full path
        DWORD flags;
        bool ex;
    };
    const Case cases[] = {
        {"both", true, true, L"wintrust.dll", 0x800, true},
        {"no AddDllDirectory", true, false, nullptr, 0x8, true},
        {"neither", false, false, nullptr, 0, false},
        {"AddDllDirectory alone", false, true, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the loads of the previous row; without this the count checked below would be 2 in
        // the second row.
        g_system = System();
        g_system.loadLibraryEx = c.loadLibraryEx;
        g_system.addDllDirectory = c.addDllDirectory;
        // The constructor does the whole look-up and load, so there is nothing further to call
        // before checking.
        const WintrustCatalogApi2 loader(StandIns());
        ASSERT_EQ(1u, g_system.loads.size());
        EXPECT_EQ(c.loadedName != nullptr ? std::wstring(c.loadedName) : fullPath,
                  g_system.loads[0].name);
        EXPECT_EQ(c.flags, g_system.loads[0].flags);
        EXPECT_EQ(c.ex, g_system.loads[0].ex);
        EXPECT_TRUE(loader.m_hWintrust);
        EXPECT_NE(nullptr, loader.fn_pCryptCATAdminAcquireContext2);
    }
}

TEST(WintrustCatalogApi2, NothingIsLoadedWithoutTheSystemFolderOrKernel32) {
    struct Case {
        const char* name;
        bool kernel32;
        bool loadLibraryEx;
        bool systemFolder;
        bool loadFails;
        size_t loads;
    };
    const Case cases[] = {
        {"no kernel32", false, true, true, false, 0},
        {"no system folder, LoadLibraryExW", true, true, false, false, 0},
        {"no system folder, LoadLibraryW", true, false, false, false, 0},
        {"the load fails", true, true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_system = System();
        g_system.kernel32 = c.kernel32;
        // Keeps the loader on the full-path branches of the test above, the ones that build on the
        // system folder.
        g_system.addDllDirectory = false;
        g_system.loadLibraryEx = c.loadLibraryEx;
        g_system.systemFolder = c.systemFolder;
        g_system.loadFails = c.loadFails;
        const WintrustCatalogApi2 loader(StandIns());
        // Only the last row expects an attempt: LoadEx records the call and then returns null. The
        // other three must give up before any load.
        EXPECT_EQ(c.loads, g_system.loads.size());
        EXPECT_FALSE(loader.m_hWintrust);
        EXPECT_EQ(nullptr, loader.fn_pCryptCATAdminAcquireContext2);
        EXPECT_EQ(nullptr, loader.fn_pCryptCATAdminCalcHashFromFileHandle2);
        EXPECT_FALSE(loader.HasPair());
    }
}

}  // namespace
