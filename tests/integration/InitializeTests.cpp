// KXWL_Initialize's steps around the engine: the resource-company switch from the registry.
#include <windows.h>

#include "KestrumFixture.h"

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
