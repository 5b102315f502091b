// The global pattern's loads with the catalog check on, on real catalogs: the current file's
// catalog installed under the current name, a candidate taken with its catalog only when a
// catalog of the maker lists it, the update catalog's life, and every context given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CatalogFixture.h"
#include "PatternFileStepSeam.h"
#include "PatternManagerFixture.h"
#include "ProcessLogCapture.h"

using Slot = GCLClass::PatternSlot;

namespace {

std::wstring Fixture(const std::wstring& folder, const std::wstring& name) {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\" + folder + L"\\" + name;
}

class GlobalCatalogRun : public PatternManagerTest {
protected:
    void SetUp() override {
        PatternManagerTest::SetUp();
        catalogtest::RemoveFromDatabase(catalogtest::kCatalogName);
        catalogtest::RemoveFromDatabase(catalogtest::kUpdateCatalogName);
    }
    void TearDown() override {
        catalogtest::RemoveFromDatabase(catalogtest::kCatalogName);
        catalogtest::RemoveFromDatabase(catalogtest::kUpdateCatalogName);
        EXPECT_FALSE(catalogtest::Installed(catalogtest::kCatalogName));
        EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
        PatternManagerTest::TearDown();
    }

    // Copies a fixture folder's Kestrum.ptn (and Kestrum.cat when it has one) to `to`.
    static void CopyPair(const std::wstring& folder, const std::wstring& to) {
        ASSERT_TRUE(CopyFileW(Fixture(folder, L"Kestrum.ptn").c_str(),
                              (to + L"Kestrum.ptn").c_str(), FALSE));
        const std::wstring catalog = Fixture(folder, L"Kestrum.cat");
        if (mgrtest::Exists(catalog)) {
            ASSERT_TRUE(CopyFileW(catalog.c_str(), (to + L"Kestrum.cat").c_str(), FALSE));
        }
    }

    // The current pair in the patterns folder, loaded by an initial run with the check on.
    void StartWithTheCurrentPair() {
        CopyPair(L"current", Patterns());
        owner->bNeedCheckCatalog = 1;
        ASSERT_EQ(0x20000000u, StartGCL());
        ASSERT_EQ(100100u, Version(Slot::Global));
        ASSERT_TRUE(catalogtest::Installed(catalogtest::kCatalogName));
    }
};

}  // namespace

TEST_F(GlobalCatalogRun, TheCurrentFileLoadsOnlyWithItsCatalog) {
    CopyPair(L"current", Patterns());
    DeleteFileW(Patterns(L"Kestrum.cat").c_str());
    owner->bNeedCheckCatalog = 1;
    ProcessLogCapture log(40);
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_TRUE(log.HasMessage(L"Error!! Check catalog sign(" + Patterns(L"Kestrum.ptn") +
                               L") failed"));
    EXPECT_FALSE(Listed(L"Current Only Co"));
    EXPECT_EQ(0u, owner->m_GCL.m_bIsLoadGlobalGCLSucceed.load());
    EXPECT_EQ(0xE02100D1u, KXWLIST_GCL_LoadPattern(Patterns(L"Kestrum.ptn").c_str(), 0, 1));
    // Without the check the same file loads.
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_LoadPattern(Patterns(L"Kestrum.ptn").c_str(), 0, 0));
    EXPECT_TRUE(Listed(L"Current Only Co"));
}

// One candidate with each kind of catalog beside it: only a catalog of the maker that lists it
// lets it in; every other one leaves the candidate pair where it is and the current pair as
// it was, with the update catalog gone. The catalog that decides is the one beside the
// candidate: a catalog already installed that lists the candidate's pattern (the current one,
// forced again, or the update catalog an earlier refusal left) vouches for nothing in its
// place.
TEST_F(GlobalCatalogRun, ACandidateIsTakenOnlyWithACatalogOfTheMakerThatListsIt) {
    enum class Before {
        Nothing,
        // The candidate's own pair was refused after its catalog passed (the current pattern
        // held open): the update catalog stays installed.
        AnUpdateCatalogLeftByARefusal,
    };
    struct Case {
        const char* name;
        const wchar_t* patternFolder;   // the candidate's pattern
        const wchar_t* catalogFolder;   // the catalog beside it
        uint32_t force;
        Before before;
        bool taken;
    };
    const Case cases[] = {
        {"another signer", L"candidate-other", L"candidate-other", 0, Before::Nothing, false},
        {"the maker's name in lower case", L"candidate-lower", L"candidate-lower", 0,
         Before::Nothing, false},
        {"no signer", L"candidate-unsigned", L"candidate-unsigned", 0, Before::Nothing, false},
        {"no catalog at all", L"candidate-garbage", L"candidate-garbage", 0, Before::Nothing, false},
        {"the maker's, of another pattern", L"candidate-foreign", L"candidate-foreign", 0,
         Before::Nothing, false},
        {"none", L"candidate-nocat", L"candidate-nocat", 0, Before::Nothing, false},
        {"the current pattern forced again with the candidate's catalog", L"current",
         L"candidate-zentrova", 1, Before::Nothing, false},
        {"the maker's, of another pattern, after a refusal left the candidate's",
         L"candidate-zentrova", L"candidate-foreign", 0, Before::AnUpdateCatalogLeftByARefusal,
         false},
        {"the maker's, listing it", L"candidate-zentrova", L"candidate-zentrova", 0,
         Before::Nothing, true},
    };
    StartWithTheCurrentPair();
    const std::vector<uint8_t> currentPattern = mgrtest::FileBytes(Patterns(L"Kestrum.ptn"));
    const std::vector<uint8_t> currentCatalog = mgrtest::FileBytes(Patterns(L"Kestrum.cat"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before == Before::AnUpdateCatalogLeftByARefusal) {
            CopyPair(c.patternFolder, Updates());
            {
                mgrtest::HeldOpen held(Patterns(L"Kestrum.ptn"));
                ASSERT_TRUE(held.Held());
                Update();
            }
            ASSERT_TRUE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
        }
        ASSERT_TRUE(CopyFileW(Fixture(c.patternFolder, L"Kestrum.ptn").c_str(),
                              Updates(L"Kestrum.ptn").c_str(), FALSE));
        DeleteFileW(Updates(L"Kestrum.cat").c_str());
        const std::wstring catalog = Fixture(c.catalogFolder, L"Kestrum.cat");
        if (mgrtest::Exists(catalog)) {
            ASSERT_TRUE(CopyFileW(catalog.c_str(), Updates(L"Kestrum.cat").c_str(), FALSE));
        }
        const bool hasCatalog = mgrtest::Exists(Updates(L"Kestrum.cat"));
        WLStatus status = 0;
        bool balanced = false;
        {
            catalogtest::ContextCounts counts;
            ProcessLogCapture log(40);
            mgrtest::PatternFileSteps steps;
            status = Update(c.force);
            balanced = counts.Balanced();
            if (!c.taken) {
                EXPECT_TRUE(log.HasMessage(L"Error!! Check catalog sign(" +
                                           Updates(L"Kestrum.ptn") + L") failed"));
                // Refused on its staged copies: nothing of the current pair was moved aside.
                const std::vector<std::wstring> names = steps.Names();
                EXPECT_EQ(names.end(), std::find(names.begin(), names.end(),
                                                 L"moved Kestrum.cat.bak"));
            }
        }
        EXPECT_TRUE(balanced);
        EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
        EXPECT_TRUE(catalogtest::Installed(catalogtest::kCatalogName));
        EXPECT_EQ(2u, mgrtest::FilesIn(Patterns()).size()) << "a temporary file stayed";
        if (c.taken) {
            EXPECT_EQ(0x20000000u, status);
            EXPECT_EQ(mgrtest::FileBytes(Fixture(c.patternFolder, L"Kestrum.ptn")),
                      mgrtest::FileBytes(Patterns(L"Kestrum.ptn")));
            EXPECT_EQ(mgrtest::FileBytes(catalog), mgrtest::FileBytes(Patterns(L"Kestrum.cat")));
            // The database's current catalog is now the candidate's.
            EXPECT_EQ(mgrtest::FileBytes(catalog),
                      mgrtest::FileBytes(catalogtest::DatabaseFile(catalogtest::kCatalogName)));
            EXPECT_TRUE(mgrtest::FilesIn(Updates()).empty());
            EXPECT_TRUE(CheckAllows(L"Candidate Only Co"));
            EXPECT_FALSE(CheckAllows(L"Current Only Co"));
            EXPECT_EQ(100200u, Version(Slot::Global));
        } else {
            EXPECT_EQ(0xE02100D1u, status);
            EXPECT_EQ(currentPattern, mgrtest::FileBytes(Patterns(L"Kestrum.ptn")));
            EXPECT_EQ(currentCatalog, mgrtest::FileBytes(Patterns(L"Kestrum.cat")));
            EXPECT_TRUE(mgrtest::Exists(Updates(L"Kestrum.ptn")));
            EXPECT_EQ(hasCatalog, mgrtest::Exists(Updates(L"Kestrum.cat")));
            EXPECT_TRUE(CheckAllows(L"Current Only Co"));
            EXPECT_FALSE(CheckAllows(L"Candidate Only Co"));
            EXPECT_EQ(100100u, Version(Slot::Global));
        }
        DeleteFileW(Updates(L"Kestrum.ptn").c_str());
        DeleteFileW(Updates(L"Kestrum.cat").c_str());
    }
    // An engine start after them all loads the current pair, or the candidate's, with its
    // catalog.
    CWListModules::Delete(std::move(owner));
    owner = CWListModules::Acquire();
    owner->bNeedCheckCatalog = 1;
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ(100200u, Version(Slot::Global));
    EXPECT_TRUE(CheckAllows(L"Candidate Only Co"));
}

TEST_F(GlobalCatalogRun, ACandidateRefusedAfterItsCatalogPassedLeavesTheUpdateCatalog) {
    StartWithTheCurrentPair();
    CopyPair(L"candidate-zentrova", Updates());
    const std::wstring text = L"1.002.00";
    owner->m_GCL.SetPatternVersion(Slot::Global, 100200, &text);  // the candidate is not newer
    EXPECT_EQ(0xE02100C5u, Update());
    EXPECT_TRUE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
    EXPECT_TRUE(mgrtest::Exists(Updates(L"Kestrum.ptn")));
    EXPECT_TRUE(mgrtest::Exists(Updates(L"Kestrum.cat")));
    EXPECT_TRUE(Listed(L"Current Only Co"));
    // Forced, it is taken and the update catalog goes.
    EXPECT_EQ(0x20000000u, Update(1));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
    EXPECT_TRUE(Listed(L"Candidate Only Co"));
}

TEST_F(GlobalCatalogRun, WithTheCheckOffACandidateMovesWithOrWithoutItsCatalog) {
    CopyPair(L"current", Patterns());
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::vector<uint8_t> currentCatalog = mgrtest::FileBytes(Patterns(L"Kestrum.cat"));
    CopyPair(L"candidate-nocat", Updates());
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, Update());
    EXPECT_TRUE(log.HasMessage(L"bNeedCheckCatalog is FALSE"));
    EXPECT_TRUE(Listed(L"Candidate Only Co"));
    // The target's catalog is left as it was; nothing entered the database.
    EXPECT_EQ(currentCatalog, mgrtest::FileBytes(Patterns(L"Kestrum.cat")));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kCatalogName));
    EXPECT_TRUE(mgrtest::FilesIn(Updates()).empty());
}
