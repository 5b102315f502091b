// The registry-key holder: a failed open keeps the key held, and numbers are 4-byte REG_DWORDs
// only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "TestLogFiles.h"
#include "common/RegistryKey.h"

namespace {

// Each test gets its own scratch registry place; the tests reach it by the path from place.Key(),
// under HKEY_LOCAL_MACHINE.
class RegistryKey : public ::testing::Test {
protected:
    testlog::ScratchPlace place{L"regkey"};
};

}  // namespace

TEST_F(RegistryKey, FailedOpenOrCreateKeepsTheKeyHeld) {
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, place.Key().c_str(), KEY_READ));
    const HKEY held = key.Get();
    // Written after the key was opened, so reading 11 back at the end shows that the held handle
    // still works, not merely that its value is unchanged.
    testlog::SetDword(place.Key(), L"Number", 11);

    const std::wstring missing = place.Key() + L"\\missing";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(HKEY_LOCAL_MACHINE, missing.c_str(), KEY_READ));
    EXPECT_EQ(held, key.Get());
    // A name that no key can have.
    const std::wstring bad = place.Key() + L"\\" + std::wstring(300, L'k');
    // Create must keep the old handle just as Open does. The last part of the name is 300
    // characters, past the registry's limit of 255 for one key name.
    EXPECT_NE(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, bad.c_str(), KEY_READ));
    EXPECT_EQ(held, key.Get());
    // value_or(0) turns a failed read into 0, which cannot pass for the expected 11.
    EXPECT_EQ(11u, key.ReadDword(L"Number").value_or(0));

    key.Reset();
    EXPECT_FALSE(key);
    // Preset to a number that is not stored anywhere, so a query that writes its output on failure
    // would show.
    uint32_t value = 3;
    EXPECT_EQ(ERROR_INVALID_HANDLE, key.QueryDword(L"Number", value));
    EXPECT_EQ(3u, value);
}

TEST_F(RegistryKey, NumbersAreFourByteDwordsOnly) {
    // The same number 4 is stored in each form, so a refusal can only come from the value's type
    // or size.
    const uint16_t narrow = 4;
    const uint32_t four = 4;
    const uint64_t wide = 4;
    testlog::SetDword(place.Key(), L"Dword", 4);
    testlog::SetString(place.Key(), L"String", L"4");
    testlog::SetValue(place.Key(), L"Binary", REG_BINARY, &four, sizeof(four));
    // Right type but 2 bytes long: this must give ERROR_INVALID_DATA, while a wrong type gives
    // ERROR_UNSUPPORTED_TYPE even when the data is 4 bytes, as in Binary.
    testlog::SetValue(place.Key(), L"ShortDword", REG_DWORD, &narrow, sizeof(narrow));
    testlog::SetValue(place.Key(), L"Qword", REG_QWORD, &wide, sizeof(wide));
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, place.Key().c_str(), KEY_READ));

    struct Case {
        const wchar_t* name;
        LONG result;
    };
    const Case cases[] = {
        {L"Dword", ERROR_SUCCESS},
        {L"String", ERROR_UNSUPPORTED_TYPE},   // not 0x34
        {L"Binary", ERROR_UNSUPPORTED_TYPE},
        {L"ShortDword", ERROR_INVALID_DATA},
        {L"Qword", ERROR_UNSUPPORTED_TYPE},
        {L"Missing", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // A marker that must survive every failing query; only the Dword case may replace it, with
        // 4.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(c.result, key.QueryDword(c.name, value)) << testing::PrintToString(c.name);
        EXPECT_EQ(c.result == ERROR_SUCCESS ? 4u : 0xDEADBEEFu, value)
            << testing::PrintToString(c.name);
        EXPECT_EQ(c.result == ERROR_SUCCESS, key.ReadDword(c.name).has_value())
            << testing::PrintToString(c.name);
    }
}
