// Every function kestrum.dll imports exists in this Windows (Wine resolves imports lazily and
// aborts only when a missing one is called), and it imports system DLLs only.
#include <windows.h>

#include <cctype>
#include <algorithm>
#include <set>
#include <string>

#include "KestrumFixture.h"

class DllImage : public KestrumTest {};

// Walks the import directory of the module as it is mapped in memory, where each address in the
// headers is an offset from the base, and looks up every import again through GetProcAddress.
TEST_F(DllImage, EveryImportResolves) {
    const auto* base = reinterpret_cast<const uint8_t*>(host().Module());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Without an import directory the address is 0 and the walk would read the DOS header as
    // descriptors.
    ASSERT_NE(0u, directory.VirtualAddress);
    // Kept in lower case, because names are lowered before the lookup.
    const std::set<std::string> runtimeDlls = {"libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                               "libwinpthread-1.dll", "zlib1.dll",
                                               "libexpat-1.dll"};
    int functions = 0;
    // A descriptor whose Name is 0 ends the array.
    for (auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        std::string dll = reinterpret_cast<const char*>(base + descriptor->Name);
        for (char& c : dll) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(0u, runtimeDlls.count(dll)) << dll << " is not a system DLL";
        HMODULE library = LoadLibraryA(dll.c_str());
        ASSERT_NE(nullptr, library) << dll;
        // The loader overwrites FirstThunk with function addresses, so names and ordinals are read
        // from OriginalFirstThunk where there is one.
        const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
            base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                        : descriptor->FirstThunk));
        for (; thunk->u1.AddressOfData != 0; ++thunk) {
            ++functions;
            // An import by ordinal has no name record; the number itself is passed in place of the
            // name pointer.
            if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) {
                EXPECT_NE(nullptr, GetProcAddress(library, MAKEINTRESOURCEA(
                                                               IMAGE_ORDINAL64(thunk->u1.Ordinal))))
                    << dll << " ordinal " << IMAGE_ORDINAL64(thunk->u1.Ordinal);
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(byName->Name);
            EXPECT_NE(nullptr, GetProcAddress(library, name)) << dll << "!" << name;
        }
        FreeLibrary(library);
    }
    // Keeps the test from passing when the walk found nothing.
    EXPECT_GT(functions, 0);
}
