// The good-company list interface: what works before GCL starts and the order of the refusals,
// adding, removing and removing all with the caches and the host's stored answers cleared, the
// cache size, the revocation switch, the version texts, a file's first signer, and the load
// configuration stored without creating a key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FailingAllocation.h"
#include "MachineHiveRedirect.h"
#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/modules/gcl/GCLIterator.h"
#include "engine/operations/kestrum.h"
#include "engine/patternmgr/PatternLoadConfig.h"

namespace {

// Runs the exported good-company list operations against the fixture's owner and checks the status
// codes together with their side effects. The tests that change the list first fill two result
// caches and the host's stored answers, make one call, and then check that the stores were emptied
// or left alone. An iterator opened before the change serves as a further probe, because a list
// change must make it stale. The first test stays on the unstarted module, while the others that
// need it running call StartGCL. The last test writes the load setting into a redirected registry
// hive and compares it with the value in force.
const uint8_t kDigest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const wchar_t* const kFile = L"C:\\kxlist\\a.exe";

class GCLListInterface : public SignatureTest {
protected:
    GCLClass& gcl() { return owner->m_GCL; }

    // Both result caches and the host's stored answers of one file hold something.
    void FillEverything() {
        // Both entries carry the list generation read at this moment, so they belong to the list
        // as it stands before the tested call.
        ASSERT_TRUE(gcl().ResultCache().Insert(kDigest, 1, gcl().ListGeneration()));
        ASSERT_TRUE(gcl().LegacyResultCache().Add(kDigest, 1, gcl().ListGeneration()));
        // Five answers with distinct check codes: a clear must drop 4, 16 and 64 and leave 8 and
        // 32.
        host().StoreResults(kFile, {{4, 1}, {8, 1}, {16, 1}, {64, 0}, {32, 1}});
        // Restarts the host's command count, so one test can fill and check several times and
        // still expect exactly one clear command per call.
        host().ClearRecords();
    }
    // The caches are empty and the host was asked, once, to drop the GCL, RCL and DSV answers.
    void ExpectEverythingCleared() {
        uint32_t verdict = 0;
        EXPECT_FALSE(gcl().ResultCache().Contains(kDigest));
        EXPECT_FALSE(gcl().LegacyResultCache().FindAndRefresh(kDigest, &verdict));
        EXPECT_EQ(1u, host().CommandCount(kPyrxClearAllWlResult));
        std::vector<uint32_t> left;
        for (const WhiteListResultEntry& entry : host().StoredResults(kFile)) {
            left.push_back(entry.checkCode);
        }
        // The comparison includes order: the survivors keep the sequence in which they were
        // stored, 8 before 32.
        EXPECT_EQ((std::vector<uint32_t>{8, 32}), left);
    }
    // Counterpart for refused calls: both entries are still found, no clear command went out, and
    // all five stored answers remain.
    void ExpectNothingCleared() {
        uint32_t verdict = 0;
        EXPECT_TRUE(gcl().ResultCache().Contains(kDigest));
        EXPECT_TRUE(gcl().LegacyResultCache().FindAndRefresh(kDigest, &verdict));
        EXPECT_EQ(0u, host().CommandCount(kPyrxClearAllWlResult));
        EXPECT_EQ(5u, host().StoredResults(kFile).size());
    }
    // Opens an iterator on the list as it is now. Call it before the change under test; the caller
    // destroys the handle afterwards.
    uint64_t StaleProbe() {
        uint64_t handle = 0;
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_CreateGCLIterator(&handle));
        return handle;
    }
    // A stale iterator is not reported through the status, which is still success. It shows in the
    // entry: ok is written as 0 while isLast keeps the 0xEE filling, so the entry must be filled
    // before the step.
    bool IsStale(uint64_t handle) {
        GCLIteratorEntry entry;
        std::memset(&entry, 0xEE, sizeof(entry));
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_IncrementGCLIterator(handle, &entry));
        return entry.ok == 0 && entry.isLast == 0xEEEEEEEEu;
    }
};

}  // namespace

TEST_F(GCLListInterface, BeforeGCLStartsTheListOperationsRefuseInTheirOrder) {
    ProcessLogCapture log(40);
    uint64_t handle = 0;
    GCLIteratorEntry entry{};
    uint32_t size = 0;
    // The status member holds the result of a call already made while the table was being built;
    // the loop below only compares.
    struct Case {
        const char* what;
        WLStatus expected;
        WLStatus status;
    };
    // Braced initialisers are evaluated from left to right, so the calls run in the listed order,
    // and the log capture must exist before this table.
    const Case cases[] = {
        // Add tests the module first, remove the name first.
        {"add, no name", 0xE02100C0, KXWLIST_GCL_AddGoodCompany(nullptr)},
        {"add", 0xE02100C0, KXWLIST_GCL_AddGoodCompany(L"X Co")},
        {"remove, no name", 0xE0210001, KXWLIST_GCL_RemoveGoodCompany(nullptr)},
        {"remove", 0xE02100C0, KXWLIST_GCL_RemoveGoodCompany(L"X Co")},
        {"remove all", 0xE02100C0, KXWLIST_GCL_RemoveALLGoodCompany()},
        {"set cache size", 0xE02100C0, KXWLIST_GCL_SetCacheSize(100)},
        {"get cache size", 0xE02100C0, KXWLIST_GCL_GetCacheSize(&size)},
        // Create and step test their output first.
        {"create, no output", 0xE0210007, KXWLIST_GCL_CreateGCLIterator(nullptr)},
        {"create", 0xE02100C0, KXWLIST_GCL_CreateGCLIterator(&handle)},
        {"destroy", 0xE02100C0, KXWLIST_GCL_DestroyGCLIterator(handle)},
        {"step, no entry", 0xE0210007, KXWLIST_GCL_IncrementGCLIterator(handle, nullptr)},
        {"step", 0xE02100C0, KXWLIST_GCL_IncrementGCLIterator(handle, &entry)},
        {"signer name", 0xE0210001, KXWLIST_GCL_GetIssuer(kFile, nullptr, &size)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.status) << c.what;
    }
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_AddGoodCompany"));
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_RemoveGoodCompany"));
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_RemoveALLGoodCompany"));
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_SetCacheSize"));
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_GetCacheSize"));
    EXPECT_TRUE(log.HasMessage(L"query issuer before GCL initialization."));
    // A refused operation must not reach the host: none of the calls above sent a clear command.
    EXPECT_EQ(0u, host().CommandCount(kPyrxClearAllWlResult));

    // These work whether or not GCL runs: empty texts before its first start, switch 0.
    std::wstring text = L"kept?";
    // The text starts non-empty, so reading an empty one proves that the call overwrote it.
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetCurrentPatternVersionString(&text));
    EXPECT_EQ(L"", text);
    // 9 is neither switch position, so the 0 read next must have come from the call.
    uint8_t on = 9;
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_Get_Revocation_Check(&on));
    EXPECT_EQ(0u, on);
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_Set_Revocation_Check(1));
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_Get_Revocation_Check(&on));
    EXPECT_EQ(1u, on);
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_Set_Revocation_Check"));
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_GCL_Get_Revocation_Check"));
    uint32_t config = 0;
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetRegLoadPatternConfig(&config));
    EXPECT_EQ(g_dwGCLPtnLoadCfg.load(), config);
    // Outputs left null are refused rather than written.
    EXPECT_EQ(0xE0210007u, KXWLIST_GCL_GetCurrentPatternVersionString(nullptr));
    EXPECT_EQ(0xE0210007u, KXWLIST_GCL_Get_Revocation_Check(nullptr));
    EXPECT_EQ(0xE0210007u, KXWLIST_GCL_GetRegLoadPatternConfig(nullptr));
}

TEST_F(GCLListInterface, VersionTextsFollowTheModule) {
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::wstring global = L"1.234.56";
    // Only the global slot gets a version. The two OEM slots then answer "0", not the empty text
    // seen before the module's first start.
    gcl().SetPatternVersion(GCLClass::PatternSlot::Global, 123456, &global);
    std::wstring texts[3];
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetCurrentPatternVersionString(&texts[0]));
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetOEMVUPatternVersionString(&texts[1]));
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetOEMLocalPatternVersionString(&texts[2]));
    EXPECT_EQ(L"1.234.56", texts[0]);
    EXPECT_EQ(L"0", texts[1]);
    EXPECT_EQ(L"0", texts[2]);
}

TEST_F(GCLListInterface, AddingKeepsAListedCompanysOriginAndClearsEverything) {
    ASSERT_EQ(0x20000000u, StartGCL());
    struct Case {
        const wchar_t* name;
        uint32_t origin;
    };
    // A built-in company keeps origin 0 when added again, a new one gets 12 and keeps it on the
    // second add, and the empty name is accepted as an ordinary entry.
    for (const Case& c : {Case{L"Microsoft Corporation", 0}, Case{L"New Co", 12},
                          Case{L"New Co", 12}, Case{L"", 12}}) {
        // Traces the name's length, which tells the names apart: 21, 6, 6 and 0.
        SCOPED_TRACE(testing::Message() << std::wstring(c.name).size());
        FillEverything();
        const uint64_t handle = StaleProbe();
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_AddGoodCompany(c.name));
        EXPECT_EQ(c.origin, gcl().CopyCompanies().at(c.name));
        ExpectEverythingCleared();
        // This holds for the repeated names too: adding a company that is already listed still
        // clears the stores and ends open iterators.
        EXPECT_TRUE(IsStale(handle));
        KXWLIST_GCL_DestroyGCLIterator(handle);
    }
    // Two built-in companies plus "New Co" and the empty name; the repeated adds created no
    // entries.
    EXPECT_EQ(4u, gcl().CompanyCount());
    // Without memory for the name nothing changes and nothing is cleared.
    FillEverything();
    ProcessLogCapture log(20);
    {
        // The name must be too long for the string's internal buffer, otherwise storing it might
        // need no allocation and the call could succeed. The scope closes before the checks, which
        // allocate themselves.
        ScopedFailingAllocations outOfMemory;
        EXPECT_EQ(0xE000000Du, KXWLIST_GCL_AddGoodCompany(L"A name longer than a short string"));
    }
    EXPECT_TRUE(log.HasMessage(L"no memory for the company"));
    EXPECT_EQ(4u, gcl().CompanyCount());
    ExpectNothingCleared();
}

TEST_F(GCLListInterface, RemovingFromAnEmptyListFailsAndAnAbsentNameStillClears) {
    ASSERT_EQ(0x20000000u, StartGCL());
    FillEverything();
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_RemoveGoodCompany(L"Nobody"));
    ExpectEverythingCleared();
    // The absent name removed nothing: the two built-in companies are still listed.
    EXPECT_EQ(2u, gcl().CompanyCount());

    FillEverything();
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_RemoveGoodCompany(L"Zentrova, Inc."));
    ExpectEverythingCleared();
    EXPECT_FALSE(gcl().IsGoodCompany(L"Zentrova, Inc."));

    // Remove all: the built-in companies go too, until the next pattern run.
    FillEverything();
    const uint64_t handle = StaleProbe();
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_RemoveALLGoodCompany());
    ExpectEverythingCleared();
    EXPECT_EQ(0u, gcl().CompanyCount());
    EXPECT_TRUE(IsStale(handle));

    FillEverything();
    // With the list empty, removal fails and leaves the stores alone, unlike the absent name
    // above, which succeeded and cleared them because the list still had entries.
    EXPECT_EQ(0xE0210001u, KXWLIST_GCL_RemoveGoodCompany(L"Microsoft Corporation"));
    ExpectNothingCleared();
}

TEST_F(GCLListInterface, CacheSizeIsClampedWithItsBatchAndGovernsOnlyTheListCache) {
    ASSERT_EQ(0x20000000u, StartGCL());
    uint32_t capacity = 0;
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetCacheSize(&capacity));
    EXPECT_EQ(4096u, capacity);
    struct Case {
        int32_t size;
        uint32_t capacity;
        int32_t batch;
    };
    // Sizes are clamped to 10 through 4096, and the batch matches a twentieth of the clamped size,
    // rounded down: 100 gives 5 and 10 gives 0. 5000 gives 204, from 4096, and not 250.
    for (const Case& c : {Case{0, 10, 0}, Case{-5, 10, 0}, Case{INT32_MIN, 10, 0},
                          Case{5000, 4096, 204}, Case{100, 100, 5}, Case{10, 10, 0},
                          Case{4096, 4096, 204}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_SetCacheSize(c.size));
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetCacheSize(&capacity));
        EXPECT_EQ(c.capacity, capacity);
        EXPECT_EQ(c.batch, gcl().LegacyResultCache().EvictionCount());
    }
    EXPECT_EQ(0xE0210007u, KXWLIST_GCL_GetCacheSize(nullptr));
}

TEST_F(GCLListInterface, TheFirstSignersNameOrWhyNot) {
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"First Signer Co"), Signer(L"Second Co")});
    wchar_t name[64] = {};
    uint32_t length = 64;
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetIssuer(kPath.c_str(), name, &length));
    EXPECT_EQ(L"First Signer Co", std::wstring(name));
    // The length counts the terminator: 15 characters and one more. On input it is the buffer's
    // capacity in characters.
    EXPECT_EQ(16u, length);
    // Too small: no failure, the needed length comes back.
    wchar_t small[4] = {L'#', L'#', L'#', L'\0'};
    length = 4;
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetIssuer(kPath.c_str(), small, &length));
    EXPECT_EQ(16u, length);
    // The short buffer is left as it was, with no truncated name, so a caller must compare the
    // returned length with its capacity to know whether a name was written.
    EXPECT_EQ(L"###", std::wstring(small));

    ProcessLogCapture log(40);
    Script(L"C:\\kxlist\\unsigned.exe", {});
    struct Case {
        const wchar_t* path;
        const wchar_t* line;
    };
    // The caller gets the same 0xE0210001 for all three files; the log line alone tells an
    // unsigned file, a missing one and an empty path apart.
    for (const Case& c : {Case{L"C:\\kxlist\\unsigned.exe", L"ERROR getIssuerV2. status= 0xe0210001 "},
                          Case{L"C:\\kxlist\\missing.exe", L"ERROR getIssuerV2. status= 0xe0210006 "},
                          Case{L"", L"ERROR getIssuerV2. status= 0xe0000009 "}}) {
        // The length is both input and output, so it is set back to the capacity before each call.
        length = 64;
        EXPECT_EQ(0xE0210001u, KXWLIST_GCL_GetIssuer(c.path, name, &length));
        EXPECT_TRUE(log.HasMessage(c.line)) << std::wstring(c.line).c_str();
    }
}

TEST_F(GCLListInterface, TheLoadConfigurationIsStoredUnchangedWithoutCreatingTheKey) {
    ProcessLogCapture log(40);
    // Remembered before any write, to show at the end that storing a setting does not change the
    // one in use.
    const uint32_t inForce = g_dwGCLPtnLoadCfg.load();
    {
        // Without the module's key nothing is created, and the open's own answer is logged.
        MachineHiveRedirect hive;
        ASSERT_TRUE(hive.Active());
        // The value plays no part in this refusal: the key is missing, which is the Windows error
        // 2 in the log line.
        EXPECT_EQ(0xE0210001u, KXWLIST_GCL_SetRegLoadPatternConfig(3));
        EXPECT_TRUE(hive.Empty());
        EXPECT_TRUE(log.HasMessage(L"RegOpenKeyExW fail! Getlasterror = 2"));
    }
    {
        MachineHiveRedirect hive;
        ASSERT_TRUE(hive.Active());
        // The same call succeeds once the key exists, so creating it is the caller's task and the
        // setter writes only the value.
        ASSERT_TRUE(hive.CreateKey(L"SOFTWARE\\Zentrova\\WL"));
        // No range check: 9 is stored as it is; the next initial run will refuse it.
        EXPECT_EQ(0x20000000u, KXWLIST_GCL_SetRegLoadPatternConfig(9));
        DWORD stored = 0;
        EXPECT_TRUE(hive.ReadDword(L"SOFTWARE\\Zentrova\\WL", L"GCLLoadCfg", stored));
        EXPECT_EQ(9u, stored);
        EXPECT_TRUE(log.HasMessage(L"RegSetValueExW Succeed! dwValue = 9"));
    }
    // The value in force stays until the next initial run.
    uint32_t reported = 0;
    // The getter reports the loaded global and does not read the registry, so the stored 9 does
    // not show here.
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_GetRegLoadPatternConfig(&reported));
    EXPECT_EQ(inForce, reported);
    EXPECT_EQ(inForce, g_dwGCLPtnLoadCfg.load());
}
