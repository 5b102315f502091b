// The update catalog's removal and promotion, on the real catalog database.
#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"
#include "engine/patternmgr/UpdateCatalogSign.h"

namespace {

std::wstring CandidatePattern() {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\candidate-zentrova\\Kestrum.ptn";
}
// Shares the pattern's folder and base name. The tests install it directly under the update name,
// whereas promotion is handed just the pattern's path.
std::wstring CandidateCatalog() {
    return std::wstring(KX_PATTERNMGR_FIXTURE_DIR) + L"\\candidate-zentrova\\Kestrum.cat";
}

class UpdateCatalogSign : public catalogtest::CatalogDatabaseTest {};

}  // namespace

TEST_F(UpdateCatalogSign, NothingHappensWhileTheCheckIsOff) {
    ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kUpdateCatalogName));
    RemoveUpdateCatalogSign(0);
    PromoteUpdateCatalogSign(CandidatePattern(), 0);
    EXPECT_TRUE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kCatalogName));
    // The same removal with the flag at 1 does take the catalog out, which shows that the flag,
    // not a failing call, kept it there before.
    RemoveUpdateCatalogSign(1);
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
}

TEST_F(UpdateCatalogSign, PromotionInstallsThePatternsCatalogUnderTheCurrentName) {
    ASSERT_TRUE(catalogtest::InstallDirectly(CandidateCatalog(), catalogtest::kUpdateCatalogName));
    catalogtest::ContextCounts counts;
    PromoteUpdateCatalogSign(CandidatePattern(), 1);
    // Asked before the Installed() lookups below, so that they cannot affect the answer. Promotion
    // must leave the current name present and the update name gone.
    EXPECT_TRUE(counts.Balanced());
    EXPECT_TRUE(catalogtest::Installed(catalogtest::kCatalogName));
    EXPECT_FALSE(catalogtest::Installed(catalogtest::kUpdateCatalogName));
}
