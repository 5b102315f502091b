// KXWL_Initialize's steps around the engine: the root folder, and the resource-company switch
// from the registry.
#include <windows.h>

#include <string>

#include "KestrumFixture.h"
#include "TestLogFiles.h"

using namespace wlstatus;

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Zentrova\\WL";
constexpr const wchar_t* kValue = L"ResourceCompanyName";

void SetResourceCompanyName(const DWORD* value, DWORD size = sizeof(DWORD)) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
    if (value == nullptr) {
        RegDeleteValueW(key, kValue);
    } else {
        RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), size);
    }
    RegCloseKey(key);
}

}  // namespace

class Initialize : public KestrumTest {};

TEST_F(Initialize, ResourceCompanyNameZeroSwitchesRCLOff) {
    struct Case {
        bool present;
        DWORD value;
        DWORD size;
        uint32_t rclAfter;
    };
    const Case cases[] = {
        {false, 0, 4, 1},
        {true, 0, 4, 0},
        {true, 2, 4, 1},
        {true, 0, 2, 1},  // a value of the wrong size counts as absent
    };
    for (const Case& c : cases) {
        SetResourceCompanyName(c.present ? &c.value : nullptr, c.size);
        // A fresh module each time: the switch lives in the module owner.
        TearDown();
        SetUp();
        ASSERT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0x2110015, 1));
        InitializeModule();
        uint32_t rcl = 0xFF;
        EXPECT_EQ(kSuccess, api().GetFlagConfig(nullptr, 0x2110016, &rcl));
        EXPECT_EQ(c.rclAfter, rcl) << c.present << " " << c.value << " " << c.size;
        api().DeInitialize();
    }
    SetResourceCompanyName(nullptr);
}

TEST_F(Initialize, RootFolderIsTheModulesOwnFolder) {
    // A copy of the module in a folder so deep that its path does not fit the 260 characters
    // of the module-name buffer: its root cannot be determined, though the host program's
    // folder is short. Initialisation fails with that, and the gate opens all the same.
    testlog::ScratchPlace place(L"root");
    std::wstring folder = place.Folder();
    while (folder.size() < 250) {
        folder += L"\\deeper_folder";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring deep = folder + L"\\kestrum.dll";
    ASSERT_TRUE(CopyFileW(refhost::ReferenceHost::DefaultDllPath().c_str(), deep.c_str(), FALSE));
    const std::wstring shallow = place.Folder() + L"\\kestrum.dll";
    ASSERT_TRUE(CopyFileW(refhost::ReferenceHost::DefaultDllPath().c_str(), shallow.c_str(), FALSE));

    host().Unload();
    ASSERT_TRUE(host().Load(deep)) << testing::PrintToString(host().LastError());
    EXPECT_EQ(kGeneralFailure, InitializeModule());
    uint64_t outSize = 584;
    EXPECT_EQ(kNotSupported, api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, nullptr, &outSize));
    EXPECT_EQ(kSuccess, api().DeInitialize());
    api().DeleteInstance();
    host().Unload();

    // The same module in a short folder of its own starts as from beside the host program.
    ASSERT_TRUE(host().Load(shallow)) << testing::PrintToString(host().LastError());
    EXPECT_EQ(kSuccess, InitializeModule());
    EXPECT_EQ(kSuccess, api().DeInitialize());
    api().DeleteInstance();
    host().Unload();
}
