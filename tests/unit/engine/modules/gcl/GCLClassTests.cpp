// The good-company module: start and end, the built-in companies, removal, the first signer's
// name, the pattern manager's setters and the list generation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "SignatureFixture.h"
#include "engine/modules/gcl/GCLClass.h"

namespace {

// Puts the module held by the fixture's owner through starting, ending, list changes and queries,
// and checks what each step leaves behind. A counting loader takes the place of the pattern load;
// its count and its answer are globals that SetUp resets. Tests of a list or policy change share
// one order: fill both result caches under the current list generation, make the change, then
// expect the caches to have lost the digest. Two tests use a second thread, one to see whether the
// list lock is held while memory is freed, the other to read a version text while it is being
// replaced.
std::atomic<int> g_loads{0};
// Handed back by CountingLoader; a test sets it to an error code before calling initialize to see
// how a failed load is reported.
WLStatus g_loadAnswer = 0x20000000;

WLStatus CountingLoader(uint32_t timing, uint32_t force) {
    EXPECT_EQ(0u, timing);  // Initial
    EXPECT_EQ(0u, force);
    ++g_loads;
    return g_loadAnswer;
}

// Any fixed 20 bytes would do, because the tests ask only whether this digest is present.
const uint8_t kDigest[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

class GoodCompanies : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        // These globals outlive the fixture object, so without the reset a test would start with
        // the counts and the answer of the one before.
        g_loads = 0;
        g_loadAnswer = 0x20000000;
    }
    GCLClass& gcl() { return owner->m_GCL; }
    // Fills both caches; true when both hold the digest.
    void FillCaches() {
        // The current generation has to be passed along, since the caches refuse a verdict seen
        // under an earlier one. A failed assertion here leaves only this helper; the calling test
        // runs on with the failure recorded.
        ASSERT_TRUE(gcl().ResultCache().Insert(kDigest, 1, gcl().ListGeneration()));
        ASSERT_TRUE(gcl().LegacyResultCache().Add(kDigest, 1, gcl().ListGeneration()));
    }
    // Looks for kDigest alone, so the answer means something only after FillCaches has put that
    // digest in.
    bool CachesEmpty() {
        uint32_t verdict = 0;
        return !gcl().ResultCache().Contains(kDigest) &&
               !gcl().LegacyResultCache().FindAndRefresh(kDigest, &verdict);
    }
};

}  // namespace

TEST_F(GoodCompanies, TheFirstStartSetsUpAndRunsTheInitialLoad) {
    // Before the first start the text is empty; the start turns it into "0", which the loop below
    // checks for all three slots.
    EXPECT_EQ(L"", gcl().PatternVersionText(GCLClass::PatternSlot::Global));
    EXPECT_EQ(0x20000000u, StartGCL());
    EXPECT_TRUE(gcl().IsInitialised());
    EXPECT_EQ(owner->m_signatureProvider.get(), gcl().Provider());
    EXPECT_EQ(0u, gcl().RevocationCheck());
    for (auto slot : {GCLClass::PatternSlot::Global, GCLClass::PatternSlot::OEMVU,
                      GCLClass::PatternSlot::OEMLocal}) {
        EXPECT_EQ(L"0", gcl().PatternVersionText(slot));
        EXPECT_EQ(0u, gcl().PatternVersion(slot));
    }
    const GoodCompanyMap companies = gcl().CopyCompanies();
    // Both built-in names carry the value 0, and the initial load adds no further entry here.
    EXPECT_EQ((GoodCompanyMap{{L"Microsoft Corporation", 0}, {L"Zentrova, Inc.", 0}}), companies);
}

TEST_F(GoodCompanies, PatternsReloadUntilAGlobalVersionIsRecorded) {
    EXPECT_EQ(0x20000000u, gcl().initialize(nullptr, &CountingLoader));
    // CountingLoader records no version, so the second start finds the global slot still without
    // one and loads again, which makes two loads.
    EXPECT_EQ(0x20000000u, gcl().initialize(nullptr, &CountingLoader));
    EXPECT_EQ(2, g_loads.load());
    const std::wstring text = L"1.000.00";
    gcl().SetPatternVersion(GCLClass::PatternSlot::Global, 100000, &text);
    // With version 100000 recorded, this third start succeeds without calling the loader, and the
    // count stays at 2.
    EXPECT_EQ(0x20000000u, gcl().initialize(nullptr, &CountingLoader));
    EXPECT_EQ(2, g_loads.load());
    EXPECT_EQ(L"1.000.00", gcl().PatternVersionText(GCLClass::PatternSlot::Global));

    g_loadAnswer = 0xE02100C0;
    // A new object is needed because the fixture's module already has a global version and would
    // not call the loader again.
    GCLClass fresh;
    // The loader's own code 0xE02100C0 is not passed on: initialize answers 0xE02100C5, and the
    // module still counts as initialised.
    EXPECT_EQ(0xE02100C5u, fresh.initialize(nullptr, &CountingLoader));
    EXPECT_TRUE(fresh.IsInitialised());
}

TEST_F(GoodCompanies, EndingKeepsPoliciesVersionsAndFlagsButNotTheListOrTheCaches) {
    // Ending a module that was not started is an error, and so is the second end in a row at the
    // bottom of this test.
    EXPECT_EQ(0xE0210001u, gcl().deinitialize());
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap policies;
    policies[L"Key Co"].signerOnly = 1;
    gcl().ReplacePolicies(policies, owner->m_dsvPolicies);
    const std::wstring text = L"0.002.05";
    gcl().SetPatternVersion(GCLClass::PatternSlot::OEMVU, 205, &text);
    gcl().m_bIsLoadVUOEMGCLSucceed = 1;
    FillCaches();
    const uint64_t before = gcl().ListGeneration();

    EXPECT_EQ(0x20000000u, gcl().deinitialize());
    EXPECT_FALSE(gcl().IsInitialised());
    EXPECT_EQ(0u, gcl().CompanyCount());
    EXPECT_TRUE(CachesEmpty());
    // The generation has to rise as well as the caches being emptied: a verdict worked out before
    // the end would otherwise still be accepted afterwards.
    EXPECT_LT(before, gcl().ListGeneration());
    EXPECT_EQ(1u, gcl().CopyPolicies().size());
    EXPECT_EQ(205u, gcl().PatternVersion(GCLClass::PatternSlot::OEMVU));
    EXPECT_EQ(L"0.002.05", gcl().PatternVersionText(GCLClass::PatternSlot::OEMVU));
    EXPECT_EQ(1u, gcl().m_bIsLoadVUOEMGCLSucceed.load());
    // The list lock outlives the initialised state: its users still work.
    EXPECT_FALSE(gcl().removeGoodCompany(L"Zentrova, Inc."));
    EXPECT_FALSE(gcl().IsGoodCompany(L"Zentrova, Inc."));
    EXPECT_EQ(0xE0210001u, gcl().deinitialize());
}

TEST_F(GoodCompanies, RemovalClearsTheCachesEvenForAnAbsentName) {
    EXPECT_FALSE(gcl().removeGoodCompany(L"Microsoft Corporation"));  // empty list
    gcl().LoadDefaultCompanies();
    // The answer is true whenever the list has entries, whether or not the name was found; only
    // the empty list above gives false. The rows run against one shared list, so the counts carry
    // over: 2, 2, then 1 after the real removal, and still 1 for a null name. The lower-case row
    // shows that names are compared with case.
    struct Case {
        const wchar_t* name;
        std::size_t left;
    };
    for (const Case& c : {Case{L"Nobody", 2}, Case{L"zentrova, inc.", 2},
                          Case{L"Zentrova, Inc.", 1}, Case{nullptr, 1}}) {
        // Each removal empties the caches, so they are filled again or the next row would pass
        // without proving anything.
        FillCaches();
        const uint64_t before = gcl().ListGeneration();
        EXPECT_TRUE(gcl().removeGoodCompany(c.name));
        EXPECT_EQ(c.left, gcl().CompanyCount());
        EXPECT_TRUE(CachesEmpty());
        EXPECT_LT(before, gcl().ListGeneration());
    }
    EXPECT_TRUE(gcl().IsGoodCompany(L"Microsoft Corporation"));
}

TEST_F(GoodCompanies, BuiltInCompaniesReplaceTheListAndClearTheCaches) {
    GoodCompanyMap added{{L"Other Co", 12}};
    gcl().ReplaceCompanies(added);
    // Filled after ReplaceCompanies, so that the clearing seen below can only come from
    // LoadDefaultCompanies.
    FillCaches();
    gcl().LoadDefaultCompanies();
    EXPECT_TRUE(CachesEmpty());
    EXPECT_FALSE(gcl().IsGoodCompany(L"Other Co"));
    EXPECT_TRUE(gcl().IsGoodCompany(L"Zentrova, Inc."));
}

TEST_F(GoodCompanies, PoliciesAreReplacedWholeWithTheirCopyInTheSignaturePolicies) {
    CompanyPolicyMap policies;
    policies[L"A"].signerOnly = 1;
    // Indexing alone creates an entry with default values; it must be stored and copied too, hence
    // the two sizes of 2.
    policies[L"B"];
    FillCaches();
    const uint64_t before = gcl().ListGeneration();
    gcl().ReplacePolicies(policies, owner->m_dsvPolicies);
    EXPECT_TRUE(CachesEmpty());
    EXPECT_LT(before, gcl().ListGeneration());
    EXPECT_EQ(2u, gcl().CopyPolicies().size());
    const CompanyPolicyMap copy = owner->m_dsvPolicies.Snapshot();
    ASSERT_EQ(2u, copy.size());
    EXPECT_EQ(1u, copy.at(L"A").signerOnly);
}

namespace {

// What the replacing thread's frees of two known blocks found: whether another thread could
// take the list lock while each was freed.
struct FreesUnderTheListLock {
    GCLClass* gcl;
    // The attempt has to come from another thread: a critical section lets the thread that owns it
    // enter again, so the replacing thread could not notice its own lock.
    LockTestThread* probe;
    // Used only for comparing addresses; the blocks are not read through these pointers.
    const void* blocks[2];
    bool freed[2] = {false, false};
    bool underLock[2] = {false, false};

    static void Observe(void* context, void* block) {
        auto* self = static_cast<FreesUnderTheListLock*>(context);
        for (int i = 0; i < 2; ++i) {
            if (block == self->blocks[i]) {
                self->freed[i] = true;
                GCLClass* gcl = self->gcl;
                self->probe->Post([gcl] { WriteLockGuard list(gcl->ListLock()); });
                self->underLock[i] = !self->probe->WaitIdle(2000);
            }
        }
    }
};

}  // namespace

TEST_F(GoodCompanies, ReplacedPolicyMapsAreFreedAfterTheListLock) {
    // The module's merged policies and the signature policies' copy, each with a company name
    // long enough to have a block of its own that the test knows.
    const std::wstring merged(40, L'm');
    const std::wstring copied(40, L'c');
    CompanyPolicyMap first;
    first[merged];
    const void* mergedBlock = first.begin()->first.data();
    gcl().ReplacePolicies(std::move(first), owner->m_dsvPolicies);
    CompanyPolicyMap copy;
    copy[copied];
    const void* copiedBlock = copy.begin()->first.data();
    owner->m_dsvPolicies.Replace(std::move(copy));

    LockTestThread probe;
    FreesUnderTheListLock frees{&gcl(), &probe, {mergedBlock, copiedBlock}};
    CompanyPolicyMap next;
    next[L"Next Co"];
    {
        ScopedFreeObserver observer(&FreesUnderTheListLock::Observe, &frees);
        gcl().ReplacePolicies(next, owner->m_dsvPolicies);
    }
    ASSERT_TRUE(probe.WaitIdle());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the merged policies" : "the signature policies' copy");
        EXPECT_TRUE(frees.freed[i]);
        EXPECT_FALSE(frees.underLock[i]);
    }
    EXPECT_EQ(1u, owner->m_dsvPolicies.Snapshot().count(L"Next Co"));
}

// Both policy maps change together or not at all: failing each allocation of a replacement in
// turn (the copy's snapshot, and the list lock's record of the thread's hold, kept in a map by
// a lock that got no TLS slot) leaves both and the generation as they were.
TEST_F(GoodCompanies, APolicyReplacementThatRunsOutOfMemoryChangesNeitherMap) {
    RenewOwnerWithoutTlsSlots();
    if (HasFatalFailure()) {
        return;
    }
    CompanyPolicyMap policies;
    const int attempts = SweepPolicyChange(
        [&](const std::wstring& name) {
            policies.clear();
            policies[name].signerOnly = 1;
        },
        [&] { gcl().ReplacePolicies(policies, owner->m_dsvPolicies); },
        nullptr);
    EXPECT_GT(attempts, 1);
}

TEST_F(GoodCompanies, TheFirstSignersNameAndTheLengthItNeeds) {
    ASSERT_EQ(0x20000000u, StartGCL());
    // The first signer is not verified and is passed over, so the name is "Other Co": 8 characters
    // and the terminator make the length 9.
    Script(kPath, {Signer(L"Unverified Co", false), Signer(L"Other Co")});
    struct Case {
        const char* what;
        bool withBuffer;
        uint32_t length;
        uint32_t lengthAfter;
        std::wstring copied;
    };
    const Case cases[] = {
        {"length 0", true, 0, 9, L"####"},
        {"one short", true, 8, 9, L"####"},
        {"exactly", true, 9, 9, L"Other Co"},
        {"no buffer", false, 100, 9, L"####"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t buffer[32];
        std::wmemset(buffer, L'#', 32);
        // An untouched buffer reads as "####", so a partial copy in the rows that are too short
        // would show up.
        buffer[4] = L'\0';
        uint32_t length = c.length;
        // A short or absent buffer is no error; the caller learns of it only from the length,
        // which comes back as 9 in each row.
        EXPECT_EQ(0x20000000u,
                  gcl().getIssuerV2(kPath.c_str(), c.withBuffer ? buffer : nullptr, &length));
        EXPECT_EQ(c.lengthAfter, length);
        EXPECT_EQ(c.copied, std::wstring(buffer));
    }
    uint32_t length = 10;
    wchar_t buffer[10];
    EXPECT_EQ(0xE0000009u, gcl().getIssuerV2(nullptr, buffer, &length));
    EXPECT_EQ(0xE0000009u, gcl().getIssuerV2(L"", buffer, &length));
    EXPECT_EQ(0xE0000009u, gcl().getIssuerV2(kPath.c_str(), buffer, nullptr));
    Script(L"C:\\kxsigned\\unsigned.exe", {});
    EXPECT_EQ(0xE0210001u, gcl().getIssuerV2(L"C:\\kxsigned\\unsigned.exe", buffer, &length));
    EXPECT_EQ(0xE0210006u, gcl().getIssuerV2(L"C:\\kxsigned\\missing.exe", buffer, &length));
    // None of the failed calls above changed the length it was given.
    EXPECT_EQ(10u, length);
}

TEST_F(GoodCompanies, VersionTextsStayWholeWhileReadAndReplaced) {
    // The texts differ in length and in content, so a mixture of the two would match neither.
    const std::wstring texts[2] = {L"1.000.00", L"12.345.67"};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::wstring text = gcl().PatternVersionText(GCLClass::PatternSlot::OEMLocal);
            // Empty is allowed because the reader may run before the first text is set.
            if (!text.empty() && text != texts[0] && text != texts[1]) {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        gcl().SetPatternVersion(GCLClass::PatternSlot::OEMLocal, 1, &texts[i % 2]);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0, torn.load());
}

TEST_F(GoodCompanies, LookUpsShareTheListLockAndAChangeWaitsForThem) {
    ASSERT_EQ(0x20000000u, StartGCL());
    LockTestThread reader;
    ASSERT_TRUE(reader.Run([this] { gcl().ListLock().ReadLock(); }));
    // Another look-up goes ahead beside the held one.
    LockTestThread looker;
    std::size_t found = 0;
    looker.Post([this, &found] {
        const std::wstring_view names[2] = {L"Nobody Ltd", L"Microsoft Corporation"};
        found = gcl().FindFirstGoodCompany(names, 2);
    });
    EXPECT_TRUE(looker.WaitIdle(3000)) << "a look-up waited for another look-up";
    EXPECT_EQ(1u, found);
    // A change waits until the look-ups are over.
    LockTestThread editor;
    editor.Post([this] { EXPECT_EQ(0x20000000u, gcl().AddGoodCompany(L"Edited Co")); });
    EXPECT_FALSE(editor.WaitIdle(200)) << "the list changed under a look-up";
    ASSERT_TRUE(reader.Run([this] { gcl().ListLock().ReadUnlock(); }));
    EXPECT_TRUE(editor.WaitIdle());
    EXPECT_TRUE(looker.WaitIdle());
    EXPECT_TRUE(gcl().IsGoodCompany(L"Edited Co"));
}
