// The pattern manager's frame: the modules it needs, the built-in list that every run starts
// from, and the stored answers it clears.
#include <gtest/gtest.h>

#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/patternmgr/GCLPatternManager.h"

namespace {

class PatternRun : public SignatureTest {};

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

TEST_F(PatternRun, ARunStartsFromTheBuiltInCompaniesAndClearsTheListAnswers) {
    ASSERT_EQ(0x20000000u, StartGCL());
    owner->m_GCL.ReplaceCompanies({{L"Other Co", 12}});
    host().ClearRecords();
    host().StoreResults(L"C:\\a.exe", {{4, 1}, {8, 1}, {16, 1}, {64, 0}});
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, 0));
    EXPECT_EQ((GoodCompanyMap{{L"Microsoft Corporation", 0}, {L"Zentrova, Inc.", 0}}),
              owner->m_GCL.CopyCompanies());
    EXPECT_EQ(1u, host().CommandCount(kPyrxClearAllWlResult));
    const auto left = host().StoredResults(L"C:\\a.exe");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(8u, left[0].checkCode);  // only GCL, RCL and DSV go
    EXPECT_TRUE(log.HasMessage(L"Init GCL succeed"));
    EXPECT_TRUE(log.HasMessage(L"Exit KXWLIST_GCL_LoadPatternMgr, return stMgrRet = 0x20000000"));
}
