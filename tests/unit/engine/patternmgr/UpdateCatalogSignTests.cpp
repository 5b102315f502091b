// The update catalog's removal and promotion, on the real catalog database.
#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"
#include "PatternManagerFixture.h"
#include "engine/patternmgr/UpdateCatalogSign.h"

namespace {

std::wstring CandidatePattern() {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\candidate-zentrova\\Kestrum.ptn";
}
std::wstring CandidateCatalog() {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\candidate-zentrova\\Kestrum.cat";
}
std::wstring FixturePattern(const wchar_t* folder) {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\" + folder + L"\\Kestrum.ptn";
}

class UpdateCatalogSign : public catalogtest::CatalogDatabaseTest {};

}  // namespace

TEST_F(UpdateCatalogSign, NothingHappensWhileTheCheckIsOff) {
    ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kUpdateCatalogName));
    RemoveUpdateCatalogSign(0);
    EXPECT_TRUE(PromoteUpdateCatalogSign(CandidatePattern(), 0, true));
    EXPECT_TRUE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kCatalogName));
    RemoveUpdateCatalogSign(1);
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
}

TEST_F(UpdateCatalogSign, PromotionInstallsThePatternsCatalogUnderTheCurrentName) {
    ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kUpdateCatalogName));
    catalogtest::ContextCounts counts;
    EXPECT_TRUE(PromoteUpdateCatalogSign(CandidatePattern(), 1, false));
    EXPECT_TRUE(counts.Balanced());
    EXPECT_TRUE(catalogtest::Installed(catalogtest::kCatalogName));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
}

// Checked as a pair, the catalog beside the pattern, installed under the current name, is the
// one that must list it: a catalog of the database that lists the pattern already (here under
// the current name, beside one of the maker that lists another pattern) vouches for nothing in
// its place. A refused catalog does not stay installed, and the update catalog stays.
TEST_F(UpdateCatalogSign, AsAPairOnlyTheCatalogBesideThePatternVouches) {
    struct Case {
        const char* name;
        const wchar_t* folder;
        bool good;
    };
    const Case cases[] = {
        {"the pattern's own catalog", L"candidate-zentrova", true},
        {"a catalog of the maker that lists another pattern", L"candidate-foreign", false},
        {"a catalog of another signer", L"candidate-other", false},
        {"no catalog", L"candidate-nocat", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalogtest::RemoveFromDatabase(catalogtest::kCatalogName);
        ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kUpdateCatalogName));
        if (!c.good) {
            ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kCatalogName));
        }
        bool promoted = false;
        {
            catalogtest::ContextCounts counts;
            promoted = PromoteUpdateCatalogSign(FixturePattern(c.folder), 1, true);
            EXPECT_TRUE(counts.Balanced());
        }
        EXPECT_EQ(c.good, promoted);
        EXPECT_EQ(!c.good, catalogtest::Installed(catalogtest::kUpdateCatalogName));
        if (c.good) {
            EXPECT_EQ(mgrtest::FileBytes(CandidateCatalog()),
                      mgrtest::FileBytes(catalogtest::DatabaseFile(catalogtest::kCatalogName)));
        } else if (catalogtest::Installed(catalogtest::kCatalogName)) {
            // What stands under the current name is what stood there before, never the refused
            // catalog.
            EXPECT_EQ(mgrtest::FileBytes(CandidateCatalog()),
                      mgrtest::FileBytes(catalogtest::DatabaseFile(catalogtest::kCatalogName)));
        }
    }
}
