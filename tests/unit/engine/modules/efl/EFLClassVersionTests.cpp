// The essential-file set on the systems that Wine reports for a program by its name: this
// program runs as kxefl_win10.exe, kxefl_vista.exe and kxefl_winxp64.exe, each with its Wine
// version set by the set-up case.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "engine/modules/efl/EFLClass.h"

namespace {

constexpr const wchar_t* kVersions[][2] = {
    {L"kxefl_win10.exe", L"win10"},
    {L"kxefl_vista.exe", L"vista"},
    {L"kxefl_winxp64.exe", L"winxp64"},
};

std::wstring AppDefaults(const wchar_t* program) {
    return std::wstring(L"Software\\Wine\\AppDefaults\\") + program;
}

TEST(EFLOnWineVersion, DISABLED_SetTheCopiesVersions) {
    for (const auto& version : kVersions) {
        const std::wstring value = version[1];
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetKeyValueW(HKEY_CURRENT_USER, AppDefaults(version[0]).c_str(), L"Version",
                                  REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    }
}

TEST(EFLOnWineVersion, DISABLED_ForgetTheCopiesVersions) {
    for (const auto& version : kVersions) {
        RegDeleteTreeW(HKEY_CURRENT_USER, AppDefaults(version[0]).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, AppDefaults(version[0]).c_str());
    }
}

std::wstring SystemFile(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, path);
    return std::wstring(path) + L"\\" + name;
}

void ExpectSystem(uint32_t major, uint32_t minor, uint32_t mask, std::size_t keys) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExW(&version));
    ASSERT_EQ(major, version.dwMajorVersion) << "run under the copy's name with its version set";
    ASSERT_EQ(minor, version.dwMinorVersion);
    EFLClass efl;
    ASSERT_EQ(0x20000000u, efl.init());
    EXPECT_EQ(mask, efl.OsMask());
    EXPECT_EQ(keys, efl.KeyCount());
    EXPECT_EQ(4u, efl.checkOnEFL(SystemFile(L"KERNEL32.DLL").c_str()));
    EXPECT_EQ(mask != 0 ? 5u : 6u, efl.checkOnEFL(SystemFile(L"notepad.exe").c_str()));
}

// Without a Windows 10 manifest Wine reports 6.2: not a listed system.
TEST(EFLOnWineVersion, DISABLED_win10) { ExpectSystem(6, 2, 0, 80); }
// A 64-bit 6.0 workstation.
TEST(EFLOnWineVersion, DISABLED_vista) { ExpectSystem(6, 0, 0x80, 100); }
// A 64-bit 5.2.
TEST(EFLOnWineVersion, DISABLED_winxp64) { ExpectSystem(5, 2, 0x8, 111); }

}  // namespace
