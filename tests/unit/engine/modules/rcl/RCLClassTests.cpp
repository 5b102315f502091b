// RCL on small DLLs whose version resources windres built beside the tests
// (tests/fixtures/rcl): own translations first, then the built-in pairs, exact names only, and
// values read no further than the resource says.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "RCLFixtures.h"
#include "engine/modules/rcl/RCLClass.h"

namespace {

std::wstring Fixture(const wchar_t* name) { return RCLFixturePath(name); }

class RCL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0x20000000u, rcl.init());
        rcl.AddResourceCompany(L"Zentrova Test Company", 1);
        rcl.AddResourceCompany(L"Zentrova, Inc.", 1);
    }
    void TearDown() override { rcl.deinitialize(); }

    RecursiveRWLock listLock;
    RCLClass rcl{listLock};
};

}  // namespace

TEST_F(RCL, CompanyNameOfTheVersionResource) {
    struct Case {
        const wchar_t* fixture;
        uint32_t matched;
    };
    const Case cases[] = {
        {L"OwnTranslation", 1},              // 0407/04B0, listed in its own translation
        {L"Only040904E4", 1},                // no translation table: the first built-in pair
        {L"UnlistedOwnListedBuiltIn", 1},    // own one unlisted, the built-in 0409/04B0 listed
        {L"CaseDiffers", 0},                 // exact code units only
        {L"NoCompanyName", 0},
        {L"UnterminatedCompanyName", 1},     // the value's 14 characters, not what follows
        {L"NoVersionResource", 0},
    };
    for (const Case& c : cases) {
        const std::wstring path = Fixture(c.fixture);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str())) << c.fixture;
        EXPECT_EQ(c.matched, rcl.checkResourceName(path.c_str())) << c.fixture;
    }
    EXPECT_EQ(0u, rcl.checkResourceName(L"C:\\no\\such\\file.dll"));
}

TEST_F(RCL, LinesOfTheTwoRuns) {
    ProcessLogCapture log(40);
    EXPECT_EQ(0u, rcl.checkResourceName(Fixture(L"NoVersionResource").c_str()));
    EXPECT_TRUE(log.HasMessage(L"RCL get file version size fail"));
    const std::wstring noTable = Fixture(L"Only040904E4");
    EXPECT_EQ(1u, rcl.checkResourceName(noTable.c_str()));
    EXPECT_TRUE(log.HasMessage(L"[RCL info] File name:" + noTable +
                               L", RCL can not get translation info."));
    EXPECT_TRUE(log.HasMessage(L"RCL matched"));
    EXPECT_EQ(0u, rcl.checkResourceName(Fixture(L"CaseDiffers").c_str()));
    EXPECT_TRUE(log.HasMessage(L"RCL no interesting company name"));
    EXPECT_TRUE(log.HasMessage(L"RCL Unmatched"));
}

TEST_F(RCL, TheMapOnlyGrowsAndIsEmptiedWhenStopped) {
    EXPECT_FALSE(rcl.AddResourceCompany(L"Zentrova Test Company", 5));   // never replaced
    EXPECT_EQ(2u, rcl.ResourceCompanyCount());
    rcl.ClearResourceCompanies();
    EXPECT_EQ(0u, rcl.checkResourceName(Fixture(L"OwnTranslation").c_str()));
    rcl.AddResourceCompany(L"Zentrova Test Company", 1);
    EXPECT_EQ(0x20000000u, rcl.deinitialize());
    EXPECT_EQ(0u, rcl.ResourceCompanyCount());
    EXPECT_EQ(0xE0210001u, rcl.deinitialize());
    // Stopped, the module reads no resource.
    rcl.AddResourceCompany(L"Zentrova Test Company", 1);
    EXPECT_EQ(0u, rcl.checkResourceName(Fixture(L"OwnTranslation").c_str()));
    EXPECT_EQ(0x20000000u, rcl.init());
    EXPECT_EQ(1u, rcl.checkResourceName(Fixture(L"OwnTranslation").c_str()));
}

// The module's version functions come from the system folder's version.dll (kernelbase.dll,
// for one, exports them as well).
TEST_F(RCL, TheSystemLibraryGivesTheExtendedFunctions) {
    EXPECT_TRUE(rcl.UsesExtendedVersionFunctions());
    const HMODULE library = rcl.VersionLibrary();
    ASSERT_NE(nullptr, library);
    wchar_t file[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(library, file, MAX_PATH));
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemDirectoryW(folder, MAX_PATH));
    EXPECT_EQ(0, _wcsicmp((std::wstring(folder) + L"\\version.dll").c_str(), file)) << file;
    EXPECT_EQ(0x20000000u, rcl.deinitialize());
    EXPECT_EQ(nullptr, rcl.VersionLibrary());
}

namespace {

// Records the sub-blocks the module asks VerQueryValueW for, passing each on to the system's.
struct AskedSubBlocks {
    static std::vector<std::wstring>& Asked() {
        static std::vector<std::wstring> asked;
        return asked;
    }
    static VersionBlock::QueryFn& System() {
        static VersionBlock::QueryFn system = nullptr;
        return system;
    }
    static BOOL WINAPI Query(LPCVOID block, LPCWSTR subBlock, LPVOID* value, PUINT length) {
        Asked().push_back(subBlock);
        return System()(block, subBlock, value, length);
    }
};

}  // namespace

// The translation table first, then each translation's CompanyName: the file's own, then the
// built-in (0409, 04E4) and (0409, 04B0), until one names a listed company.
TEST_F(RCL, TranslationsAreAskedInTheirOrder) {
    AskedSubBlocks::System() = reinterpret_cast<VersionBlock::QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"version.dll"), "VerQueryValueW")));
    ASSERT_NE(nullptr, AskedSubBlocks::System());
    const RCLClass::ScopedVersionQuery recorder(rcl, &AskedSubBlocks::Query);
    const std::wstring table = L"\\VarFileInfo\\Translation";
    const auto name = [](const wchar_t* pair) {
        return L"\\StringFileInfo\\" + std::wstring(pair) + L"\\CompanyName";
    };
    struct Case {
        const wchar_t* fixture;
        uint32_t matched;
        std::vector<std::wstring> asked;
    };
    const Case cases[] = {
        {L"OwnTranslation", 1, {table, name(L"040704b0")}},
        {L"NoCompanyName", 0, {table, name(L"040904b0"), name(L"040904e4"), name(L"040904b0")}},
        {L"UnlistedOwnListedBuiltIn", 1,
         {table, name(L"040704b0"), name(L"040904e4"), name(L"040904b0")}},
        {L"Only040904E4", 1, {table, name(L"040904e4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.fixture, c.fixture + wcslen(c.fixture)));
        AskedSubBlocks::Asked().clear();
        EXPECT_EQ(c.matched, rcl.checkResourceName(Fixture(c.fixture).c_str()));
        EXPECT_EQ(c.asked, AskedSubBlocks::Asked());
    }
}
