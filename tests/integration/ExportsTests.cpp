// Loading, the export table and the exports that need no engine.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"

using namespace wlstatus;

namespace {

// Checks the DLL as a loaded image and the calls that answer without InitializeModule: the version
// written on load, the names in the export directory, and the configuration, callback and delete
// calls. The two version readers reach the same string by separate routes, registry and file
// resource, and both give an empty string on failure, so a test has to rule out an empty resource
// version before comparing them. Blob buffers are prefilled with 0xEE, which tells untouched bytes
// from written ones.
std::wstring ReadVersionValue() {
    wchar_t text[MAX_PATH] = {};
    DWORD size = sizeof(text);
    DWORD type = 0;
    // RRF_RT_ANY lets every type through, so the type is checked afterwards; for a REG_SZ value
    // RegGetValueW makes sure of the terminator.
    const LONG result = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zentrova\\WL", L"Version",
                                     RRF_RT_ANY, &type, text, &size);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return L"";
    }
    return text;
}

std::wstring ResourceVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return L"";
    }
    std::vector<uint8_t> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return L"";
    }
    // VerQueryValueW returns a pointer into data, so info is valid only as long as that vector
    // lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)) {
        return L"";
    }
    // Each DWORD packs two parts, high word first: 0x00020005 becomes "2.5".
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

}  // namespace

class Exports : public KestrumTest {};

TEST_F(Exports, LoadWritesTheResourceVersionToTheRegistry) {
    host().Unload();
    // Without this a value left by an earlier load would satisfy the test. The result is ignored
    // because the value may already be absent.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zentrova\\WL", L"Version");
    ASSERT_TRUE(host().Load());
    const std::wstring resource = ResourceVersion(refhost::ReferenceHost::DefaultDllPath());
    ASSERT_FALSE(resource.empty());
    EXPECT_EQ(resource, ReadVersionValue());
    // The stored size counts the terminator.
    DWORD size = 0;
    // With a null data pointer the call only reports the size needed, in bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zentrova\\WL", L"Version",
                                          RRF_RT_REG_SZ, nullptr, nullptr, &size));
    EXPECT_EQ((resource.size() + 1) * sizeof(wchar_t), size);
}

TEST_F(Exports, ExportTableHoldsTheTwentyUndecoratedNames) {
    // The handle of a loaded module is its base address, so the relative addresses in its headers
    // are simply added to it.
    const auto* base = reinterpret_cast<const uint8_t*>(host().Module());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    ASSERT_EQ(IMAGE_FILE_MACHINE_AMD64, nt->FileHeader.Machine);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means there is no export directory; going on would read the DOS header as
    // one.
    ASSERT_NE(0u, directory.VirtualAddress);
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    EXPECT_STREQ("kestrum.dll", reinterpret_cast<const char*>(base + exports->Name));
    std::vector<std::string> names;
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    }
    // The name table is sorted by byte value, and so must this list be: "DeInitialize" comes
    // before "DeleteInstance" because 'I' is less than 'l'. Comparing whole vectors also catches
    // an extra export.
    const std::vector<std::string> expected = {
        "KXDSV_CheckGCLByFile", "KXDSV_Deinit",       "KXDSV_GetFileSizeLimitation",
        "KXDSV_GetPatternVUId", "KXDSV_Init",         "KXDSV_SetDSVDLLFolder",
        "KXDSV_SetFileSizeLimitation", "KXDSV_UpdatePattern", "KXDSV_VerifyFile",
        "KXWL_DeInitialize",   "KXWL_DeleteInstance",           "KXWL_DispatchEvent",
        "KXWL_ExecuteCommand", "KXWL_GetBlobConfig",            "KXWL_GetFlagConfig",
        "KXWL_Initialize",     "KXWL_RegisterCallbackFunction", "KXWL_SetBlobConfig",
        "KXWL_SetFlagConfig",  "KXWL_UnRegisterCallbackFunction",
    };
    EXPECT_EQ(expected, names);
}

TEST_F(Exports, SetBlobConfigReadsNothing) {
    EXPECT_EQ(kSuccess, api().SetBlobConfig(nullptr, 0, nullptr, 0));
    // Addresses 1 and 8 are not readable, so touching either argument would crash the test.
    EXPECT_EQ(kSuccess, api().SetBlobConfig(reinterpret_cast<void*>(1), 0xFF60001,
                                            reinterpret_cast<const void*>(8), 99));
}

TEST_F(Exports, DeleteInstanceWithAndWithoutASingleton) {
    EXPECT_EQ(kSuccess, api().DeleteInstance());
    uint32_t value = 7;
    EXPECT_EQ(kNotSupported, api().GetFlagConfig(nullptr, 0x2110001, &value));  // makes one
    // A refused read leaves the caller's value alone.
    EXPECT_EQ(7u, value);
    EXPECT_EQ(kSuccess, api().DeleteInstance());
    // The instance is already gone here, and deleting must still succeed.
    EXPECT_EQ(kSuccess, api().DeleteInstance());
}

TEST_F(Exports, CallbackRegistrationAcceptsEveryId) {
    for (uint32_t id : {0u, 1u, 4u, 5u, 6u, 7u, 33u, 34u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kSuccess, api().RegisterCallbackFunction(id, nullptr)) << id;
        EXPECT_EQ(kSuccess, api().UnRegisterCallbackFunction(id)) << id;
    }
    host().RegisterCallbacks();
    host().UnregisterCallbacks();
}

TEST_F(Exports, PatternBlobBeforeAnyPattern) {
    std::vector<uint8_t> blob(900, 0xEE);
    uint32_t size = static_cast<uint32_t>(blob.size());
    ASSERT_EQ(kSuccess, api().GetBlobConfig(nullptr, 0xFF60001, blob.data(), &size));
    // Four records of 204 bytes make 816; the size now tells what was written, no longer the
    // capacity of 900.
    EXPECT_EQ(816u, size);
    struct Expected {
        uint32_t vuId;
        const wchar_t* name;
    };
    const Expected records[4] = {
        {0x20000001, L"Zentrova Trust Application Pattern"},
        {0x40800000, L"Zentrova White Listing Pattern"},
        {0x48000800, L"Zentrova White Listing OEM VU Pattern"},
        {0x99999999, L"Zentrova White Listing OEM Local Pattern"},
    };
    for (int i = 0; i < 4; ++i) {
        // A record is three 4-byte fields, then 32 characters at offset 12 and 64 characters at
        // offset 76: 12 + 64 + 128 = 204 bytes.
        const uint8_t* record = blob.data() + i * 204;
        uint32_t fields[3];
        std::memcpy(fields, record, sizeof(fields));
        EXPECT_EQ(1u, fields[0]);
        EXPECT_EQ(records[i].vuId, fields[1]);
        EXPECT_EQ(0u, fields[2]);
        wchar_t text[32];
        wchar_t name[64];
        std::memcpy(text, record + 12, sizeof(text));
        std::memcpy(name, record + 76, sizeof(name));
        EXPECT_STREQ(L"0", text);
        EXPECT_STREQ(records[i].name, name);
        // Zeroed behind the text.
        for (int k = 2; k < 32; ++k) {
            EXPECT_EQ(L'\0', text[k]);
        }
    }
    // The 84 bytes behind the last record stay untouched, although the caller offered them.
    for (std::size_t i = 816; i < blob.size(); ++i) {
        ASSERT_EQ(0xEE, blob[i]) << i;
    }
}

TEST_F(Exports, PatternBlobSizeRules) {
    std::vector<uint8_t> blob(816, 0xEE);
    // One byte short is refused as a whole: the needed size comes back and no partial record is
    // written.
    uint32_t size = 815;
    EXPECT_EQ(kBufferTooSmall, api().GetBlobConfig(nullptr, 0xFF60001, blob.data(), &size));
    EXPECT_EQ(816u, size);
    EXPECT_EQ(0xEE, blob[0]);
    // A null buffer counts as too small whatever size is claimed, which lets a caller ask for the
    // size first.
    size = 5000;
    EXPECT_EQ(kBufferTooSmall, api().GetBlobConfig(nullptr, 0xFF60001, nullptr, &size));
    EXPECT_EQ(816u, size);
    EXPECT_EQ(kInvalidParameter, api().GetBlobConfig(nullptr, 0xFF60001, blob.data(), nullptr));
    // Any other id: size 0, or only the status without a size pointer.
    size = 816;
    EXPECT_EQ(kNotSupported, api().GetBlobConfig(nullptr, 0xFF60002, blob.data(), &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(kNotSupported, api().GetBlobConfig(nullptr, 0, blob.data(), nullptr));
}
