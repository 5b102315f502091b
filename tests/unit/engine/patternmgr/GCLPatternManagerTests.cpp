// The pattern manager's runs: the modules it needs, the load configuration, the three files in
// order with their categories, the merge of the company policies, the update candidates, the
// run's status, and what a run puts into the modules at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PatternFileStepSeam.h"
#include "PatternManagerFixture.h"
#include "ProcessLogCapture.h"
#include "common/ScopedSeam.h"
#include "common/UniqueHandle.h"
#include "engine/check/KXWLIST_CheckFile_Ex.h"
#include "engine/check/WLCheckFileExParams.h"
#include "engine/operations/SignatureInterface.h"
#include "engine/operations/kestrum.h"
#include "engine/patternmgr/PatternReplacementSet.h"

using Slot = GCLClass::PatternSlot;
using mgrtest::Pattern;

namespace {

class PatternRun : public PatternManagerTest {
protected:
    // One file of each kind, with a company, a resource company and a policy group of its own.
    void WriteAllThree() {
        auto vu = Pattern("VUOEM", 500, {"VU Co"});
        mgrtest::AddResourceCompany(vu, "VU Res");
        vu.policyGroupIds = {"5"};
        Write(Patterns(L"KxGOGCL.ptn"), vu);
        auto global = Pattern("Global", 100100, {"Global Co"});
        global.policyGroupIds = {"1"};
        Write(Patterns(L"Kestrum.ptn"), global);
        auto local = Pattern("LocalOEM", 205, {"Local Co"});
        local.policyGroupIds = {"4"};
        Write(Patterns(L"KXLOGCL.ptn"), local);
    }
};

}  // namespace

TEST_F(PatternRun, GCLAndAFIMustRunAndRCLIsOnlyNoted) {
    ProcessLogCapture log(40);
    EXPECT_EQ(0xE02100C0u, KXWLIST_GCL_LoadPatternMgr(kLoadPatternInitial, 0));
    EXPECT_TRUE(log.HasMessage(L"GCL_INIT_FAIL"));

    owner->m_GCL.initialize(nullptr, nullptr);  // running, without a pattern load
    EXPECT_EQ(0xE02100C0u, KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, 1));
    EXPECT_TRUE(log.HasMessage(L"RCL_INIT_FAIL"));
    EXPECT_TRUE(log.HasMessage(L"AFI_INIT_FAIL"));
    EXPECT_EQ(0u, owner->m_GCL.CompanyCount());
    EXPECT_EQ(0u, host().CommandCount(kPyrxClearAllWlResult));
}

TEST_F(PatternRun, ARunStartsFromTheBuiltInCompaniesAndClearsTheListAnswersOnce) {
    WriteAllThree();
    ASSERT_EQ(0x20000000u, StartGCL());
    owner->m_GCL.ReplaceCompanies({{L"Other Co", 12}});
    host().ClearRecords();
    host().StoreResults(L"C:\\a.exe", {{4, 1}, {8, 1}, {16, 1}, {64, 0}});
    const uint64_t generation = owner->m_GCL.ListGeneration();
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_EQ(BuiltInsAnd({{L"VU Co", 5}, {L"Global Co", 1}, {L"Local Co", 4}}), Companies());
    EXPECT_EQ(1u, host().CommandCount(kPyrxClearAllWlResult));  // one swap, three files
    EXPECT_GT(owner->m_GCL.ListGeneration(), generation);
    const auto left = host().StoredResults(L"C:\\a.exe");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(8u, left[0].checkCode);  // only GCL, RCL and DSV go
    EXPECT_TRUE(log.HasMessage(L"Init GCL succeed"));
    EXPECT_TRUE(log.HasMessage(L"Exit KXWLIST_GCL_LoadPatternMgr, return stMgrRet = 0x20000000"));
}

// Which files an initial run loads, by the "GCLLoadCfg" it reads.
TEST_F(PatternRun, TheLoadConfigurationSelectsTheFiles) {
    WriteAllThree();
    struct Case {
        const char* name;
        int registry;            // -1 absent, else the REG_DWORD stored
        uint32_t before;         // the setting in force before the run
        uint32_t after;          // the setting the run uses
        const wchar_t* logged;   // a line the run writes, or null
    };
    const Case cases[] = {
        {"absent keeps 7", -1, 7, 7, nullptr},
        {"absent keeps 3", -1, 3, 3, nullptr},
        {"0 loads none", 0, 7, 0, nullptr},
        {"1 global", 1, 7, 1, nullptr},
        {"2 OEM VU", 2, 7, 2, nullptr},
        {"4 OEM local", 4, 7, 4, nullptr},
        {"5 global and OEM local", 5, 7, 5, nullptr},
        {"8 is invalid", 8, 0, 7,
         L"g_dwGCLPtnLoadCfg = 8, It's invalid config setting! Use default load all pattern setting"},
        {"all ones are invalid", -2, 0, 7,
         L"g_dwGCLPtnLoadCfg = -1, It's invalid config setting! Use default load all pattern setting"},
    };
    ASSERT_EQ(0x20000000u, StartGCL());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mgrtest::ClearLoadConfig();
        if (c.registry == -2) {
            mgrtest::SetLoadConfig(0xFFFFFFFFu);
        } else if (c.registry >= 0) {
            mgrtest::SetLoadConfig(static_cast<uint32_t>(c.registry));
        }
        g_dwGCLPtnLoadCfg = c.before;
        ProcessLogCapture log(40);
        EXPECT_EQ(0x20000000u, Initial());
        EXPECT_EQ(c.after, g_dwGCLPtnLoadCfg.load());
        EXPECT_TRUE(log.HasMessage(L"GCL load pattern registry setting g_dwGCLPtnLoadCfg = " +
                                   std::to_wstring(c.after)));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.HasMessage(c.logged));
        }
        EXPECT_EQ((c.after & 1) != 0, Listed(L"Global Co"));
        EXPECT_EQ((c.after & 2) != 0, Listed(L"VU Co"));
        EXPECT_EQ((c.after & 4) != 0, Listed(L"Local Co"));
        if (c.after == 0) {
            EXPECT_EQ(GCLClass::DefaultCompanies(), Companies());
            EXPECT_TRUE(ResourceCompanies().empty());
            EXPECT_TRUE(GroupIds().empty());
        }
    }
}

TEST_F(PatternRun, OnlyAFourByteNumberIsReadAndOnlyByInitialRuns) {
    WriteAllThree();
    ASSERT_EQ(0x20000000u, StartGCL());
    // A string holding a number is not a number: the setting in force stays.
    {
        UniqueRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_SET_VALUE));
        ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"GCLLoadCfg", L"1"));
    }
    g_dwGCLPtnLoadCfg = 6;
    EXPECT_EQ(0x20000000u, Initial());
    EXPECT_EQ(6u, g_dwGCLPtnLoadCfg.load());
    EXPECT_FALSE(Listed(L"Global Co"));
    // An update run loads by the setting in force and reads nothing.
    mgrtest::SetLoadConfig(1);
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_EQ(6u, g_dwGCLPtnLoadCfg.load());
    EXPECT_TRUE(Listed(L"VU Co"));
    EXPECT_TRUE(Listed(L"Local Co"));
    EXPECT_FALSE(Listed(L"Global Co"));
}

TEST_F(PatternRun, AKeyThatCannotBeOpenedGivesAllFiles) {
    // The module's key goes for the length of the test; its values come back afterwards.
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<uint8_t> data;
    };
    std::vector<Value> saved;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWLRegistryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD subKeys = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
        if (subKeys != 0) {
            RegCloseKey(key);
            GTEST_SKIP() << "the module's key has subkeys";
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[260];
            DWORD nameChars = 260;
            uint8_t data[2048];
            DWORD bytes = sizeof(data);
            DWORD type = 0;
            if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data, &bytes) !=
                ERROR_SUCCESS) {
                break;
            }
            saved.push_back({name, type, std::vector<uint8_t>(data, data + bytes)});
        }
        RegCloseKey(key);
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kWLRegistryKey));
    }
    WriteAllThree();
    g_dwGCLPtnLoadCfg = 2;
    ProcessLogCapture log(40);
    const WLStatus status = StartGCL();
    const uint32_t used = g_dwGCLPtnLoadCfg.load();
    const bool logged = log.HasMessage(
        L"RegOpenKeyExW fail! Use default load all pattern setting, Getlasterror = 2");
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWLRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        for (const Value& v : saved) {
            RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size()));
        }
        RegCloseKey(key);
    }
    EXPECT_EQ(0x20000000u, status);
    EXPECT_EQ(7u, used);
    EXPECT_TRUE(logged);
    EXPECT_TRUE(Listed(L"Global Co"));
    EXPECT_TRUE(Listed(L"Local Co"));
}

// Every run adds, in the order KxGOGCL.ptn, Kestrum.ptn, KXLOGCL.ptn; an insertion never
// replaces, so the first file that lists a company gives its value.
TEST_F(PatternRun, TheFirstFileThatListsACompanyGivesItsCategory) {
    auto vu = Pattern("VUOEM", 500, {"Shared Co", "VU Co", "Microsoft Corporation"});
    mgrtest::AddResourceCompany(vu, "Shared Res");
    vu.policyGroupIds = {"5;6"};
    Write(Patterns(L"KxGOGCL.ptn"), vu);
    auto global = Pattern("Global", 100100, {"Shared Co", "Global Co"});
    mgrtest::AddResourceCompany(global, "Shared Res");
    mgrtest::AddResourceCompany(global, "Global Res");
    Write(Patterns(L"Kestrum.ptn"), global);
    Write(Patterns(L"KXLOGCL.ptn"), Pattern("LocalOEM", 205, {"Global Co", "Local Co"}));

    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ((GoodCompanyMap{{L"Microsoft Corporation", 0},
                              {L"Zentrova, Inc.", 0},
                              {L"Shared Co", 5},
                              {L"VU Co", 5},
                              {L"Global Co", 1},
                              {L"Local Co", 4}}),
              Companies());
    EXPECT_EQ((ResourceCompanyMap{{L"Shared Res", 5}, {L"Global Res", 1}}), ResourceCompanies());
    // Each loaded file replaces the ids: the last one had none.
    EXPECT_TRUE(GroupIds().empty());
    EXPECT_EQ(500u, Version(Slot::OEMVU));
    EXPECT_EQ(100100u, Version(Slot::Global));
    EXPECT_EQ(205u, Version(Slot::OEMLocal));
    EXPECT_EQ(L"0.005.00", VersionText(Slot::OEMVU));
    EXPECT_EQ(L"1.001.00", VersionText(Slot::Global));
    EXPECT_EQ(L"0.002.05", VersionText(Slot::OEMLocal));
    EXPECT_EQ(1u, owner->m_GCL.m_bIsLoadVUOEMGCLSucceed.load());
    EXPECT_EQ(1u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());

    // With the last file disabled, the ids are those of the global file (none there either);
    // with only the OEM VU file, its own.
    g_dwGCLPtnLoadCfg = 2;
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_EQ((policyGroupIDList{5, 6}), GroupIds());
    EXPECT_EQ(BuiltInsAnd({{L"Shared Co", 5}, {L"VU Co", 5}}), Companies());
    EXPECT_EQ((ResourceCompanyMap{{L"Shared Res", 5}}), ResourceCompanies());
}

// One current file in each state, in the place of Kestrum.ptn, after a good KxGOGCL.ptn: what
// the run keeps of it and of the file before it, and the load's own status (slot 17).
TEST_F(PatternRun, EachFileIsLoadedRefusedOrFallsBackAsItsStateSays) {
    struct Case {
        const char* name;
        int content;              // see Prepare
        WLStatus loadStatus;      // of slot 17 on the same file
        const wchar_t* logged;
        bool earlierKept;         // the OEM VU file's company is still listed
        bool globalListed;        // the file's company is listed
        uint32_t globalVersion;
        bool flagSet;             // m_bIsLoadGlobalGCLSucceed
        policyGroupIDList ids;
    };
    enum { kAbsent, kGood, kHeld, kBadCrc, kCut, kWrongCategory, kNoItem, kResourceOnly };
    const Case cases[] = {
        {"absent", kAbsent, 0x20000000, nullptr, true, false, 0, true, {5}},
        {"good", kGood, 0x20000000, L"Success load GCL pattern", true, true, 100100, true, {1}},
        {"cannot be opened", kHeld, 0xE02100C8,
         L"Error!! LoadPattern:ERROR_GCL_OPEN_PATTERN_FAIL , use default GCL", false, false, 0,
         false, {5}},
        {"body CRC wrong", kBadCrc, 0xE02100C5, L"Error!! ParseXml:ERROR_GCL_UPDATE_FAIL", true,
         false, 0, false, {5}},
        {"document cut short", kCut, 0xE02100C5, L"Error!! ParseXml:ERROR_GCL_UPDATE_FAIL", true,
         false, 0, false, {5}},
        {"category of another name", kWrongCategory, 0xE02100C5,
         L"Error!! Pattern category not correct! won't load this pattern. tszFileName = "
         L"Kestrum.ptn, ulPatternFileType = 5",
         true, false, 0, false, {5}},
        {"no item", kNoItem, 0xE02100C9, L"Error!! ERROR_GCL_EMPTY_PATTERN , use default GCL",
         false, false, 0, false, {5}},
        {"resource companies only", kResourceOnly, 0x20000000, L"Success load GCL pattern", true,
         false, 100100, true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vu = Pattern("VUOEM", 500, {"VU Co"});
        mgrtest::AddResourceCompany(vu, "VU Res");
        vu.policyGroupIds = {"5"};
        Write(Patterns(L"KxGOGCL.ptn"), vu);
        const std::wstring path = Patterns(L"Kestrum.ptn");
        DeleteFileW(path.c_str());
        auto global = Pattern("Global", 100100, {"Global Co"});
        global.policyGroupIds = {"1"};
        ptnwriter::CompanyDescription policy;
        policy.name = "Policy Co";
        policy.blackSha1s = {"00112233445566778899AABBCCDDEEFF00112233"};
        global.companies.push_back(policy);
        switch (c.content) {
            case kAbsent:
                break;
            case kBadCrc:
                global.container.crc = ptnwriter::CrcKind::Standard;
                Write(path, global);
                break;
            case kCut: {
                std::vector<uint8_t> xml = ptnwriter::BuildPatternXml(global);
                xml.resize(xml.size() - 40);
                global.xmlText = xml;
                Write(path, global);
                break;
            }
            case kWrongCategory:
                global.category = "VUOEM";
                Write(path, global);
                break;
            case kNoItem:
                global.items.clear();
                Write(path, global);
                break;
            case kResourceOnly:
                global.items = {{"ResourceCompanyList", "Global Res"}};
                Write(path, global);
                break;
            default:
                Write(path, global);
                break;
        }
        owner->m_GCL.m_bIsLoadGlobalGCLSucceed = 0;
        WLStatus loadStatus = 0;
        {
            mgrtest::HeldOpen held(c.content == kHeld ? path : std::wstring());
            ProcessLogCapture log(40);
            ASSERT_EQ(0x20000000u, c.name == cases[0].name ? StartGCL() : Initial());
            if (c.logged != nullptr) {
                EXPECT_TRUE(log.HasMessage(c.logged));
            } else {
                EXPECT_TRUE(log.HasMessage(L"Error!! [" + path + L"] not exist"));
                EXPECT_TRUE(log.HasMessage(L"KXWLIST_GCL_LoadPattern succeed!"));
            }
            EXPECT_EQ(c.earlierKept, Listed(L"VU Co"));
            EXPECT_EQ(c.globalListed, Listed(L"Global Co"));
            EXPECT_TRUE(Listed(L"Microsoft Corporation"));
            EXPECT_EQ(c.content == kResourceOnly ? 2u : 1u, ResourceCompanies().size());
            EXPECT_EQ(c.globalVersion, Version(Slot::Global));
            EXPECT_EQ(c.flagSet ? 1u : 0u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());
            EXPECT_EQ(c.ids, GroupIds());
            const bool merged = c.content == kGood || c.content == kResourceOnly;
            EXPECT_EQ(merged ? 1u : 0u, owner->m_GCL.CopyPolicies().count(L"Policy Co"));
            loadStatus = KXWLIST_GCL_LoadPattern(path.c_str(), 0, 0);
        }
        EXPECT_EQ(c.loadStatus, loadStatus);
        owner->m_GCL.ReplacePolicies({}, owner->m_dsvPolicies);
        owner->m_GCL.SetPatternVersion(Slot::Global, 0, nullptr);
    }
}

TEST_F(PatternRun, ALoadOfAnotherNameIsRefusedAndChangesNothing) {
    ASSERT_EQ(0x20000000u, StartGCL());
    Write(Patterns(L"Other.ptn"), Pattern("Global", 100100, {"Other Name Co"}));
    ProcessLogCapture log(40);
    EXPECT_EQ(0xE02100C5u, KXWLIST_GCL_LoadPattern(Patterns(L"Other.ptn").c_str(), 0, 0));
    EXPECT_TRUE(log.HasMessage(L"Error!! Pattern name is not correct! won't load this pattern. "
                               L"tszFileName = Other.ptn, ulPatternFileType = 1"));
    EXPECT_FALSE(Listed(L"Other Name Co"));
    EXPECT_EQ(0u, Version(Slot::Global));
    EXPECT_EQ(GCLClass::DefaultCompanies(), Companies());
}

TEST_F(PatternRun, ASingleLoadAddsToTheListsAsTheyStand) {
    Write(Patterns(L"Kestrum.ptn"), Pattern("Global", 100100, {"Global Co"}));
    ASSERT_EQ(0x20000000u, StartGCL());
    g_dwGCLPtnLoadCfg = 0;
    auto local = Pattern("LocalOEM", 205, {"Local Co", "Global Co"});
    local.policyGroupIds = {"44"};
    Write(Patterns(L"KXLOGCL.ptn"), local);
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_LoadPattern(Patterns(L"KXLOGCL.ptn").c_str(), 0, 0));
    EXPECT_EQ(BuiltInsAnd({{L"Global Co", 1}, {L"Local Co", 4}}), Companies());
    EXPECT_EQ((policyGroupIDList{44}), GroupIds());
    EXPECT_EQ(205u, Version(Slot::OEMLocal));
    EXPECT_EQ(100100u, Version(Slot::Global));

    owner->m_GCL.deinitialize();
    EXPECT_EQ(0xE02100C0u, KXWLIST_GCL_LoadPattern(Patterns(L"KXLOGCL.ptn").c_str(), 0, 0));
}

TEST_F(PatternRun, WithoutARootFolderEveryFileIsAbsent) {
    WriteAllThree();
    g_wszPatternDir[0] = L'\0';
    g_wszPatternUpdateDir[0] = L'\0';
    ProcessLogCapture log(40);
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ(GCLClass::DefaultCompanies(), Companies());
    EXPECT_TRUE(log.HasMessage(L"Error!! the root folder is not set, [Kestrum.ptn] counts as absent"));
    EXPECT_TRUE(log.HasMessage(L"Error!! [] not exist"));
    EXPECT_EQ(1u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_TRUE(log.HasMessage(L"Error!! the root folder is not set, [KxGOGCL.ptn] counts as absent"));
}

// A null or empty root, from either operation that sets it, unsets the folders: nothing is
// read from \patterns\ and \update\ at the root of the current drive, which any user can make.
TEST_F(PatternRun, AnEmptyRootIsUnsetAndNothingOutsideARootIsRead) {
    ASSERT_FALSE(mgrtest::Exists(L"C:\\patterns") || mgrtest::Exists(L"C:\\update"))
        << "C:\\patterns or C:\\update is in the prefix already";
    // The planted folders go, and the current folder comes back, however the test ends.
    struct Planted {
        wchar_t previousFolder[MAX_PATH] = {};
        Planted() { GetCurrentDirectoryW(MAX_PATH, previousFolder); }
        ~Planted() {
            SetCurrentDirectoryW(previousFolder);
            mgrtest::RemoveTree(L"C:\\patterns");
            mgrtest::RemoveTree(L"C:\\update");
        }
    } planted;
    ASSERT_TRUE(SetCurrentDirectoryW(m_root.c_str()));   // the current drive is C:
    CreateDirectoryW(L"C:\\patterns", nullptr);
    CreateDirectoryW(L"C:\\update", nullptr);
    Write(L"C:\\patterns\\Kestrum.ptn", Pattern("Global", 100100, {"Planted Co"}));
    Write(L"C:\\update\\Kestrum.ptn", Pattern("Global", 100200, {"Planted Update Co"}));
    ASSERT_EQ(0x20000000u, StartGCL());
    struct Setter {
        const char* what;
        WLStatus (*set)();
    };
    const Setter setters[] = {
        {"KXDSV_SetDSVDLLFolder(null)", [] { return KXDSV_SetDSVDLLFolder(nullptr); }},
        {"KXDSV_SetDSVDLLFolder(\"\")", [] { return KXDSV_SetDSVDLLFolder(L""); }},
        {"KXWLIST_SetRootFolder(null)", [] { return KXWLIST_SetRootFolder(nullptr); }},
        {"KXWLIST_SetRootFolder(\"\")", [] { return KXWLIST_SetRootFolder(L""); }},
    };
    for (const Setter& setter : setters) {
        SCOPED_TRACE(setter.what);
        ASSERT_EQ(1u, setRootPath(m_root.c_str()));
        EXPECT_EQ(0x20000000u, setter.set());
        EXPECT_STREQ(L"", g_wszPatternDir);
        EXPECT_STREQ(L"", g_wszPatternUpdateDir);
        EXPECT_STREQ(L"", g_wszCacheDir);
        ProcessLogCapture log(40);
        EXPECT_EQ(0x20000000u, Initial());
        EXPECT_EQ(0x20000000u, Update());
        EXPECT_FALSE(Listed(L"Planted Co"));
        EXPECT_FALSE(Listed(L"Planted Update Co"));
        EXPECT_EQ(GCLClass::DefaultCompanies(), Companies());
        EXPECT_TRUE(
            log.HasMessage(L"Error!! the root folder is not set, [Kestrum.ptn] counts as absent"));
    }
    EXPECT_TRUE(mgrtest::Exists(L"C:\\update\\Kestrum.ptn"));   // never taken
}

namespace {

// Two keys of the same bytes, one with another date, one a byte shorter.
const char kKeyA[] = "30819F300D06092A864886F70D010101";
const char kKeyB[] = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
const char kDigestA[] = "3F786850E387550FDAB836ED7E6DC881DE23001B";
const char kDigestB[] = "00112233445566778899AABBCCDDEEFF00112233";

std::vector<std::vector<uint8_t>> KeysOf(const CompanyPolicy& policy) {
    std::vector<std::vector<uint8_t>> keys;
    for (const SignKeyEntry& key : policy.keys) {
        std::vector<uint8_t> bytes(key.key, key.key + key.length);
        bytes.push_back(static_cast<uint8_t>(key.validBefore.dwHighDateTime & 0xFF));
        keys.push_back(bytes);
    }
    return keys;
}

}  // namespace

// The policy map only grows: a company already held gains the keys and digests it does not
// hold, in order, and keeps its signer-only flag; another company comes in whole.
TEST_F(PatternRun, PoliciesMergeOverTwoFilesAndTwoRuns) {
    auto vu = Pattern("VUOEM", 500, {"VU Co"});
    ptnwriter::CompanyDescription first;
    first.name = "Signer Co";
    first.keys = {{"20301231", kKeyA}};
    first.blackSha1s = {kDigestA};
    first.signerOnly = true;
    vu.companies.push_back(first);
    Write(Patterns(L"KxGOGCL.ptn"), vu);

    auto global = Pattern("Global", 100100, {"Global Co"});
    ptnwriter::CompanyDescription second;
    second.name = "Signer Co";
    // The same key, the same bytes with another date, a shorter key, another one.
    second.keys = {{"20301231", kKeyA},
                   {"20291231", kKeyA},
                   {"20301231", std::string(kKeyA, sizeof(kKeyA) - 3)},
                   {"", kKeyB}};
    second.blackSha1s = {kDigestA, kDigestB, kDigestB};
    global.companies.push_back(second);
    ptnwriter::CompanyDescription other;
    other.name = "Other Signer";
    other.blackSha1s = {kDigestB};
    global.companies.push_back(other);
    Write(Patterns(L"Kestrum.ptn"), global);

    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap merged = owner->m_GCL.CopyPolicies();
    ASSERT_EQ(2u, merged.size());
    const CompanyPolicy& signer = merged.at(L"Signer Co");
    EXPECT_EQ(4u, signer.keys.size());
    EXPECT_EQ(2u, signer.blackSha1s.size());
    EXPECT_EQ(1u, signer.signerOnly);
    EXPECT_EQ(0u, merged.at(L"Other Signer").signerOnly);
    EXPECT_EQ(merged.size(), owner->m_dsvPolicies.Snapshot().size());
    EXPECT_EQ(KeysOf(signer), KeysOf(owner->m_dsvPolicies.Snapshot().at(L"Signer Co")));

    // A second run with a pattern that no longer names the company keeps what it held; one
    // that names a new key adds it at the end.
    auto third = Pattern("Global", 100200, {"Global Co"});
    ptnwriter::CompanyDescription later;
    later.name = "Signer Co";
    later.keys = {{"20250101", kKeyB}};
    third.companies.push_back(later);
    Write(Patterns(L"Kestrum.ptn"), third);
    DeleteFileW(Patterns(L"KxGOGCL.ptn").c_str());
    EXPECT_EQ(0x20000000u, Update());
    merged = owner->m_GCL.CopyPolicies();
    ASSERT_EQ(2u, merged.size());
    EXPECT_EQ(5u, merged.at(L"Signer Co").keys.size());
    EXPECT_EQ(KeysOf(merged.at(L"Signer Co")),
              KeysOf(owner->m_dsvPolicies.Snapshot().at(L"Signer Co")));
    EXPECT_EQ(1u, merged.at(L"Signer Co").signerOnly);

    // A run that brings nothing new leaves both maps as they are.
    const uint64_t generation = owner->m_GCL.ListGeneration();
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_EQ(5u, owner->m_GCL.CopyPolicies().at(L"Signer Co").keys.size());
    EXPECT_GT(owner->m_GCL.ListGeneration(), generation);
}

namespace {

// The update candidates of the OEM VU and the global pattern.
struct CandidateFile {
    const wchar_t* name;
    const char* category;
    Slot slot;
    uint32_t config;   // the files a run loads (the OEM VU case leaves the global one out)
};

class Candidates : public PatternRun, public ::testing::WithParamInterface<CandidateFile> {};

}  // namespace

TEST_P(Candidates, ATakenCandidateReplacesTheFileAndARefusedOneStays) {
    const CandidateFile& file = GetParam();
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t force;
        bool readOnlyTarget;
        int fault;          // 0 none, 1 another category, 2 no item, 3 corrupt
        bool taken;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {"newer", 600, 0, false, 0, true, nullptr},
        {"equal", 500, 0, false, 0, false, nullptr},
        {"older", 499, 0, false, 0, false, nullptr},
        {"equal and forced", 500, 1, false, 0, true,
         nullptr},
        {"newer over a read-only file", 600, 0, true, 0, true, nullptr},
        {"newer of another category", 600, 0, false, 1, false,
         L"update pattern category not correct! won't take this pattern."},
        {"newer without an item", 600, 0, false, 2, false,
         L"update pattern has no item! won't take this pattern."},
        {"corrupt", 600, 0, false, 3, false, L"Error!! WhiteListUpdate.ParseXml() fail"},
    };
    ASSERT_EQ(0x20000000u, StartGCL());
    g_dwGCLPtnLoadCfg = file.config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = Patterns(file.name);
        const std::wstring candidate = Updates(file.name);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        Write(target, Pattern(file.category, 500, {"Sentinel Co", "Old Co"}));
        if (c.readOnlyTarget) {
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        }
        auto next = Pattern(c.fault == 1 ? "LocalOEM" : file.category, c.version,
                            {"Sentinel Co", "New Co"});
        if (c.fault == 2) {
            next.items.clear();
            next.policyGroupIds = {"9"};
        }
        if (c.fault == 3) {
            next.container.crc = ptnwriter::CrcKind::Standard;
        }
        Write(candidate, next);
        const std::vector<uint8_t> before = mgrtest::FileBytes(target);
        const std::vector<uint8_t> offered = mgrtest::FileBytes(candidate);

        owner->m_GCL.SetPatternVersion(file.slot, 0, nullptr);
        ASSERT_EQ(0x20000000u, Initial());
        ASSERT_EQ(500u, Version(file.slot));
        ProcessLogCapture log(40);
        const WLStatus status = Update(c.force);
        EXPECT_EQ(c.taken ? 0x20000000u : 0xE02100C5u, status);
        EXPECT_EQ(c.taken ? offered : before, mgrtest::FileBytes(target));
        EXPECT_EQ(!c.taken, mgrtest::Exists(candidate));
        EXPECT_EQ(1u, mgrtest::FilesIn(Patterns()).size()) << "a temporary file stayed";
        EXPECT_TRUE(Listed(L"Sentinel Co"));
        EXPECT_EQ(c.taken, Listed(L"New Co"));
        EXPECT_EQ(!c.taken, Listed(L"Old Co"));
        EXPECT_EQ(c.taken ? c.version : 500u, Version(file.slot));
        if (c.logged != nullptr) {
            bool found = false;
            for (const std::wstring& message : log.Messages()) {
                found = found || message.find(c.logged) != std::wstring::npos;
            }
            EXPECT_TRUE(found) << mgrtest::Narrow(c.logged);
        }
        if (c.force == 1) {
            bool found = false;
            for (const std::wstring& message : log.Messages()) {
                found = found || message.find(L"just update pattern regardless of the version") !=
                                     std::wstring::npos;
            }
            EXPECT_TRUE(found);
        }
        if (!c.taken && c.fault == 0) {
            bool found = false;
            for (const std::wstring& message : log.Messages()) {
                found = found || message.find(L"version is smaller") != std::wstring::npos;
            }
            EXPECT_TRUE(found);
        }
        SetFileAttributesW(candidate.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(candidate.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothUpdatedFiles, Candidates,
    ::testing::Values(CandidateFile{L"KxGOGCL.ptn", "VUOEM", Slot::OEMVU, 6},
                      CandidateFile{L"Kestrum.ptn", "Global", Slot::Global, 7}),
    [](const ::testing::TestParamInfo<CandidateFile>& info) {
        return info.param.slot == Slot::OEMVU ? std::string("OEMVU") : std::string("Global");
    });

// stMgrRet: an initial run answers 0x20000000 whatever its loads gave; an update run reports
// a refused OEM VU candidate only when the OEM VU pattern had loaded initially, and the global
// step's status replaces it when the global pattern had loaded initially.
TEST_F(PatternRun, TheRunsStatusFollowsTheLoadFlags) {
    auto corrupt = Pattern("Global", 100100, {"Global Co"});
    corrupt.container.crc = ptnwriter::CrcKind::Standard;
    Write(Patterns(L"Kestrum.ptn"), corrupt);
    Write(Patterns(L"KxGOGCL.ptn"), Pattern("VUOEM", 500, {"VU Co"}));
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ(0u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());
    EXPECT_EQ(1u, owner->m_GCL.m_bIsLoadVUOEMGCLSucceed.load());

    // The OEM VU candidate is refused (not newer): reported, the global step does not replace.
    Write(Updates(L"KxGOGCL.ptn"), Pattern("VUOEM", 500, {"VU Co"}));
    EXPECT_EQ(0xE02100C5u, Update());
    // A refused global candidate is not reported either: its initial load failed.
    DeleteFileW(Updates(L"KxGOGCL.ptn").c_str());
    Write(Updates(L"Kestrum.ptn"), Pattern("LocalOEM", 100300, {"Global Co"}));
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_TRUE(mgrtest::Exists(Updates(L"Kestrum.ptn")));

    // Once the global pattern loaded initially, its step decides.
    Write(Patterns(L"Kestrum.ptn"), Pattern("Global", 100100, {"Global Co"}));
    ASSERT_EQ(0x20000000u, Initial());
    EXPECT_EQ(1u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());
    EXPECT_EQ(0xE02100C5u, Update());
    Write(Updates(L"KxGOGCL.ptn"), Pattern("VUOEM", 400, {"VU Co"}));
    DeleteFileW(Updates(L"Kestrum.ptn").c_str());
    EXPECT_EQ(0x20000000u, Update());  // the OEM VU refusal is replaced

    // An update run without candidates reloads what the patterns folder holds.
    DeleteFileW(Updates(L"KxGOGCL.ptn").c_str());
    Write(Patterns(L"KXLOGCL.ptn"), Pattern("LocalOEM", 205, {"Local Co"}));
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_TRUE(Listed(L"Local Co"));
    EXPECT_TRUE(log.HasMessage(L"GCL update pattern not found!!"));
}

// A run holds the pattern run lock from its start to its end: setting the root folder and
// GCL's de-initialisation wait for it; checks do not.
TEST_F(PatternRun, TheRootFolderAndDeinitialisationWaitForARun) {
    WriteAllThree();
    ASSERT_EQ(0x20000000u, StartGCL());
    ScriptCompanyFile(L"Global Co");
    Write(Updates(L"KxGOGCL.ptn"), Pattern("VUOEM", 600, {"VU Co"}));
    // The run is held inside its first step, the candidate's copy.
    UniqueEvent reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueEvent release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    mgrtest::PatternFileSteps steps(0, [&](std::size_t step, PatternFileStep, const std::wstring&) {
        if (step == 1) {
            SetEvent(reached.Get());
            WaitForSingleObject(release.Get(), 10000);
        }
    });
    std::thread run([this] { EXPECT_EQ(0x20000000u, Update()); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reached.Get(), 10000));
    std::atomic<bool> rootSet{false};
    std::atomic<bool> deinitialised{false};
    std::thread root([&] {
        setRootPath(L"C:\\kxmgr\\elsewhere");
        rootSet = true;
    });
    std::thread deinit([&] {
        owner->m_GCL.deinitialize();
        deinitialised = true;
    });
    Sleep(300);
    EXPECT_FALSE(rootSet.load());
    EXPECT_FALSE(deinitialised.load());
    EXPECT_TRUE(Allows(L"Global Co"));
    SetEvent(release.Get());
    run.join();
    root.join();
    deinit.join();
    EXPECT_STREQ(L"C:\\kxmgr\\elsewhere\\patterns\\", g_wszPatternDir);
    EXPECT_FALSE(owner->m_GCL.IsInitialised());
    EXPECT_EQ(0u, owner->m_GCL.CompanyCount());
}

// The host's store clear of a run is made once the run lock is left: a host edit of the list
// made while the host holds that call goes through, so a host that holds a lock of its own
// across its edits and its store clear cannot deadlock with a run.
TEST_F(PatternRun, AHostEditNeverWaitsForTheRunsStoreClear) {
    WriteAllThree();
    ASSERT_EQ(0x20000000u, StartGCL());
    host().HoldNextCall(kPyrxClearAllWlResult);
    std::thread run([this] { EXPECT_EQ(0x20000000u, Update()); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    UniqueEvent edited(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread edit([&] {
        EXPECT_EQ(0x20000000u, owner->m_GCL.AddGoodCompany(L"Host Co"));
        SetEvent(edited.Get());
    });
    const DWORD waited = WaitForSingleObject(edited.Get(), 5000);
    host().ReleaseHeldCall();
    edit.join();
    run.join();
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the edit waited for the run's host call";
    EXPECT_TRUE(Listed(L"Host Co"));
    EXPECT_TRUE(Listed(L"Global Co"));
}

// While the run's store clear is held in the host (the run lock already left), the new lists are
// in force and the host still holds the answers stored from the former ones: a check then uses
// none of them, so a company the new pattern dropped is not allowed from the store meanwhile.
TEST_F(PatternRun, NoStoredAnswerOfTheFormerListsIsUsedBeforeTheRunsStoreClear) {
    ScopedSeam<std::atomic<uint32_t>> loadConfig(g_dwGCLPtnLoadCfg, gclloadcfg::kAll);
    Write(Patterns(L"Kestrum.ptn"), Pattern("Global", 100100, {"Dropped Co"}));
    ASSERT_EQ(0x20000000u, StartGCL());
    ScriptCompanyFile(L"Dropped Co");
    const CompanyFile file = FileOf(L"Dropped Co");
    // The ordered check of the file by GCL alone, through the engine's slot.
    const auto check = [&file] {
        uint8_t md5[16] = {};
        uint8_t sha1[20];
        std::memcpy(sha1, file.digest, sizeof(sha1));
        WLCallerInfo caller{};
        WLResultStructEx result{};
        WLCheckFileExParams params{file.path.c_str(), nullptr, md5, sha1, 0x04, 0, &caller, &result};
        EXPECT_EQ(0x20000000u, KXWLIST_CheckFile_Ex(&params));
        return std::make_pair(result.resultCode, std::wstring(result.info));
    };
    const auto fromStore = std::make_pair(1u, std::wstring(L"Info: GCL Matched, in cache"));
    host().StoreResults(file.path, {{4, 1}});
    ASSERT_EQ(fromStore, check());

    Write(Updates(L"Kestrum.ptn"), Pattern("Global", 100200, {"Kept Co"}));
    host().HoldNextCall(kPyrxClearAllWlResult);
    std::thread run([this] { EXPECT_EQ(0x20000000u, Update()); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    const auto meanwhile = check();
    host().ReleaseHeldCall();
    run.join();
    EXPECT_TRUE(Listed(L"Kept Co"));
    EXPECT_EQ(2u, meanwhile.first) << "the dropped company was allowed from the store";
    EXPECT_NE(fromStore.second, meanwhile.second);
    // Once the clear has succeeded, what the store holds is used again.
    host().StoreResults(file.path, {{4, 1}});
    EXPECT_EQ(fromStore, check());
}

// Every run puts the replaceable files in order before it reads any: an OEM VU replacement
// that stopped half-way (the new file in place, the former one aside, the journal saying
// "replacing") is undone first, logged, and the former file is what loads.
TEST_F(PatternRun, EveryRunRecoversFirst) {
    enum Entry { kEngineStart, kSignatureInit, kUpdate, kSignatureUpdate, kSingleLoad };
    struct Case {
        const char* name;
        Entry entry;
    };
    const Case cases[] = {
        {"GCL's initialisation", kEngineStart},
        {"the signature interface's initialisation", kSignatureInit},
        {"the update command", kUpdate},
        {"the signature interface's update", kSignatureUpdate},
        {"a single load", kSingleLoad},
    };
    const std::wstring target = Patterns(L"KxGOGCL.ptn");
    const std::wstring backup = target + L".bak";
    const std::wstring recovered = L"Pattern recovery: [" + backup + L"] put back over [" +
                                   target + L"], its replacement had not ended";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool started = c.entry != kEngineStart && c.entry != kSignatureInit;
        if (started) {
            Write(target, Pattern("VUOEM", 400, {"Start Co"}));
            ASSERT_EQ(0x20000000u, StartGCL());
        }
        Write(backup, Pattern("VUOEM", 500, {"Old Co"}));
        Write(target, Pattern("VUOEM", 600, {"New Co"}));
        PatternReplacementSet set(Patterns(), L"KxGOGCL.ptn", false);
        ReplacementJournal journal;
        journal.entries = {{0, true}};
        const std::string text = EncodeReplacementJournal(set.Files(), journal);
        WriteBytes(target + L".journal", std::vector<uint8_t>(text.begin(), text.end()));

        ProcessLogCapture log(40);
        switch (c.entry) {
        case kEngineStart:
            EXPECT_EQ(0x20000000u, StartGCL());
            break;
        case kSignatureInit:
            EXPECT_EQ(0x20000000u, KXDSV_Init());
            break;
        case kUpdate:
            EXPECT_EQ(0x20000000u, KXWLIST_UpdatePattern(nullptr, 0));
            break;
        case kSignatureUpdate:
            EXPECT_EQ(0x20000000u, KXDSV_UpdatePattern());
            break;
        case kSingleLoad:
            EXPECT_EQ(0x20000000u, KXWLIST_GCL_LoadPattern(target.c_str(), 0, 0));
            break;
        }
        const std::vector<std::wstring> messages = log.Messages();
        const auto at = [&](const std::wstring& message) {
            return std::find(messages.begin(), messages.end(), message) - messages.begin();
        };
        ASSERT_LT(at(recovered), static_cast<std::ptrdiff_t>(messages.size()));
        EXPECT_LT(at(recovered), at(L"Load pattern path = " + target));
        if (c.entry != kSingleLoad) {
            EXPECT_LT(at(L"Init GCL succeed"), at(recovered));
            EXPECT_LT(at(recovered), at(L"GCL load pattern registry setting g_dwGCLPtnLoadCfg = 7"));
        }
        EXPECT_EQ(500u, Version(Slot::OEMVU));
        EXPECT_TRUE(Listed(L"Old Co"));
        EXPECT_FALSE(Listed(L"New Co"));
        EXPECT_EQ(1u, mgrtest::FilesIn(Patterns()).size());
        owner->m_GCL.deinitialize();
        owner->m_GCL.SetPatternVersion(Slot::OEMVU, 0, nullptr);
    }
}
