// What a pattern run builds aside and puts into the modules: nothing before its end, the
// lists whole at its end (the host's store cleared apart), versions with and without a text,
// and a run that brings no new policy leaving both policy maps as they are.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "LockTestThread.h"
#include "PatternManagerFixture.h"
#include "engine/modules/gcl/PatternRunLock.h"
#include "common/FileStatRecords.h"
#include "engine/modules/dsv/SignatureVerification.h"
#include "engine/owner/StoredListAnswers.h"
#include "engine/patternmgr/GCLPatternRun.h"

using Slot = GCLClass::PatternSlot;

namespace {

class AsideRun : public PatternManagerTest {
protected:
    void SetUp() override {
        PatternManagerTest::SetUp();
        ASSERT_EQ(0x20000000u, StartGCL());
    }
    static WhiteListItemList Items(std::initializer_list<std::pair<uint32_t, const wchar_t*>> list) {
        WhiteListItemList items;
        for (const auto& item : list) {
            items.push_back({item.first, item.second});
        }
        return items;
    }
};

}  // namespace

TEST_F(AsideRun, TheModulesChangeOnlyAtTheEnd) {
    CriticalSectionGuard lock(PatternRunLock());
    GCLPatternRun run(*owner, GCLPatternRun::Start::FromDefaults);
    run.AddItems(Items({{1, L"Aside Co"}, {2, L"Aside Res"}, {7, L"Skipped"}}), 4);
    run.SetPolicyGroupIds({3, 4});
    PatternCompanyPolicyMap policies;
    policies[L"Aside Co"].signerOnly = 1;
    run.MergePolicies(policies);
    const std::wstring text = L"0.002.05";
    run.SetVersion(Slot::OEMLocal, 205, &text);
    EXPECT_FALSE(Listed(L"Aside Co"));
    EXPECT_TRUE(ResourceCompanies().empty());
    EXPECT_TRUE(GroupIds().empty());
    EXPECT_TRUE(owner->m_GCL.CopyPolicies().empty());
    EXPECT_EQ(0u, Version(Slot::OEMLocal));

    const uint64_t generation = owner->m_GCL.ListGeneration();
    host().ClearRecords();
    run.Commit();
    EXPECT_EQ(BuiltInsAnd({{L"Aside Co", 4}}), Companies());
    EXPECT_EQ((ResourceCompanyMap{{L"Aside Res", 4}}), ResourceCompanies());
    EXPECT_EQ((policyGroupIDList{3, 4}), GroupIds());
    EXPECT_EQ(1u, owner->m_GCL.CopyPolicies().at(L"Aside Co").signerOnly);
    EXPECT_EQ(1u, owner->m_dsvPolicies.Snapshot().at(L"Aside Co").signerOnly);
    EXPECT_EQ(205u, Version(Slot::OEMLocal));
    EXPECT_EQ(L"0.002.05", VersionText(Slot::OEMLocal));
    EXPECT_GT(owner->m_GCL.ListGeneration(), generation);
    // The host's store is cleared apart, once the run lock is left.
    EXPECT_EQ(0u, host().CommandCount(kPyrxClearAllWlResult));
    ClearStoredListAnswers(*owner);
    EXPECT_EQ(1u, host().CommandCount(kPyrxClearAllWlResult));
}

TEST_F(AsideRun, AVersionWithoutTextSetsTheNumberAndKeepsTheText) {
    CriticalSectionGuard lock(PatternRunLock());
    const std::wstring text = L"1.000.00";
    owner->m_GCL.SetPatternVersion(Slot::Global, 100000, &text);
    GCLPatternRun run(*owner, GCLPatternRun::Start::FromCurrent);
    EXPECT_EQ(100000u, run.Version(Slot::Global));
    run.SetVersion(Slot::Global, 0, nullptr);
    run.Commit();
    EXPECT_EQ(0u, Version(Slot::Global));
    EXPECT_EQ(L"1.000.00", VersionText(Slot::Global));
    EXPECT_EQ(L"0", VersionText(Slot::OEMVU));  // slots the run did not set stay
}

TEST_F(AsideRun, ARunFromTheCurrentListsKeepsThemAndOneWithNothingNewCopiesNoPolicy) {
    CriticalSectionGuard lock(PatternRunLock());
    owner->m_GCL.ReplaceCompanies(BuiltInsAnd({{L"Added Co", 12}}));
    CompanyPolicyMap policies;
    policies[L"Held Co"].blackSha1s.push_back(BlackSha1Entry{});
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    {
        GCLPatternRun run(*owner, GCLPatternRun::Start::FromCurrent);
        PatternCompanyPolicyMap read;   // the same policy, as a reader would give it
        read[L"Held Co"] = policies.at(L"Held Co");
        run.MergePolicies(read);  // adds nothing
        run.Commit();
    }
    EXPECT_EQ(BuiltInsAnd({{L"Added Co", 12}}), Companies());
    EXPECT_EQ(1u, owner->m_GCL.CopyPolicies().at(L"Held Co").blackSha1s.size());
    EXPECT_EQ(1u, owner->m_dsvPolicies.Snapshot().size());
    {
        GCLPatternRun run(*owner, GCLPatternRun::Start::FromDefaults);
        run.UseDefaultCompanies();
        run.Commit();
    }
    EXPECT_EQ(GCLClass::DefaultCompanies(), Companies());
    EXPECT_EQ(1u, owner->m_GCL.CopyPolicies().size());  // the policy map only grows
}

// A commit goes in whole or not at all: failing each of its allocations in turn (its policy
// snapshot, and the list lock's record of the thread's hold, kept in a map by a lock that got
// no TLS slot) leaves both policy maps, the list and the generation as they were.
TEST_F(AsideRun, ACommitThatRunsOutOfMemoryPutsNothingIn) {
    RenewOwnerWithoutTlsSlots();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(0x20000000u, StartGCL());

    CriticalSectionGuard lock(PatternRunLock());
    std::optional<GCLPatternRun> run;
    const int attempts = SweepPolicyChange(
        [&](const std::wstring& name) {
            run.reset();
            run.emplace(*owner, GCLPatternRun::Start::FromCurrent);
            run->AddItems(Items({{1, name.c_str()}}), 4);
            PatternCompanyPolicyMap policies;
            policies[std::pmr::wstring(name.c_str())].signerOnly = 1;
            run->MergePolicies(policies);
        },
        [&] { run->Commit(); },
        [&](const std::wstring& name) { return Listed(name); });
    EXPECT_GT(attempts, 1);
}

TEST_F(AsideRun, AHostEditWaitsForTheRunAndOutlastsIt) {
    // A run puts in lists built from a copy: an edit made meanwhile would be lost with the
    // former lists, so it waits for the run's end.
    std::atomic<bool> added{false};
    std::thread edit;
    {
        CriticalSectionGuard lock(PatternRunLock());
        GCLPatternRun run(*owner, GCLPatternRun::Start::FromCurrent);
        edit = std::thread([&] {
            EXPECT_EQ(0x20000000u, owner->m_GCL.AddGoodCompany(L"Host Co"));
            added = true;
        });
        Sleep(200);
        EXPECT_FALSE(added.load()) << "the edit went in while the run was under way";
        run.Commit();
    }
    edit.join();
    EXPECT_TRUE(Listed(L"Host Co"));
}

namespace {

// One KXDSV_VerifyFile of `path` (names into a buffer of its own): its status and DSVStatus.
std::pair<WLStatus, uint32_t> VerifySigners(CWListModules& owner, const std::wstring& path) {
    DSVVerifyFileRequest request{};
    request.path = path.c_str();
    request.noSerial = 1;
    wchar_t names[128] = {};
    DSVVerifyFileResult result{};
    result.companyBuf = names;
    result.companyBufSize = sizeof(names);
    const WLStatus status =
        VerifyFileSignature(*owner.m_dsv, owner.m_dsvPolicies, &request, &result);
    return {status, result.status};
}

}  // namespace

TEST_F(AsideRun, APolicyCheckHeldInTheHostKeepsNoCheckNoLookUpAndNoRunWaiting) {
    // Both files are signed by a company with a policy: each check asks the host for the
    // file's SHA-1 (0x23200004) with the policy in hand. The first such call is held.
    CompanyPolicyMap policies;
    policies[L"Held Co"].blackSha1s.push_back(BlackSha1Entry{});   // matches neither file
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    const std::wstring held = L"C:\\kxtest\\held.exe";
    const std::wstring other = L"C:\\kxtest\\other.exe";
    Script(held, {Signer(L"Held Co")});
    Script(other, {Signer(L"Held Co")});
    host().HoldNextCall(fsc::kQueryFileStat);
    std::pair<WLStatus, uint32_t> heldAnswer{};
    std::thread heldCheck([&] { heldAnswer = VerifySigners(*owner, held); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));

    // Meanwhile, each on a thread of its own: another policy check, list look-ups, and a run
    // whose commit brings a new policy.
    std::atomic<int> done{0};
    std::pair<WLStatus, uint32_t> otherAnswer{};
    std::thread otherCheck([&] {
        otherAnswer = VerifySigners(*owner, other);
        ++done;
    });
    std::thread lookUps([&] {
        const std::wstring_view names[2] = {L"Held Co", L"Zentrova, Inc."};
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(1u, owner->m_GCL.FindFirstGoodCompany(names, 2));
        }
        ++done;
    });
    std::thread commit([&] {
        CriticalSectionGuard lock(PatternRunLock());
        GCLPatternRun run(*owner, GCLPatternRun::Start::FromCurrent);
        PatternCompanyPolicyMap added;
        added[L"New Co"].signerOnly = 1;
        run.MergePolicies(added);
        run.Commit();
        ++done;
    });
    const bool allDone = WaitUntil([&] { return done.load() == 3; }, 10000);
    host().ReleaseHeldCall();
    for (std::thread* thread : {&heldCheck, &otherCheck, &lookUps, &commit}) {
        thread->join();
    }
    EXPECT_TRUE(allDone) << done.load() << " of 3 completed while the check was held";
    EXPECT_EQ(0x20000000u, otherAnswer.first);
    EXPECT_EQ(0x20u, otherAnswer.second);   // verified, no policy matched
    // The held check finished on the policies it started with.
    EXPECT_EQ(0x20000000u, heldAnswer.first);
    EXPECT_EQ(0x20u, heldAnswer.second);
    EXPECT_EQ(1u, owner->m_dsvPolicies.Snapshot().count(L"New Co"));
}
