// The signature-policy iterator behind engine slots 5 and 6: it needs GCL running and walks
// GCL's merged policies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/operations/kestrum.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class PolicyIterator : public SignatureTest {};

}  // namespace

TEST_F(PolicyIterator, NeedsGCLRunningAndAnEntry) {
    ProcessLogCapture log(40);
    DSVListIteratorEntry entry{};
    EXPECT_EQ(0xE02100C0u, KXWLIST_DSVListIteratorInit());
    // Before GCL runs, the step is refused with the same status as the start, even though the
    // entry is valid.
    EXPECT_EQ(0xE02100C0u, KXWLIST_DSVListIteratorFindNext(&entry));
    EXPECT_TRUE(log.HasMessage(L"GCL init fail"));
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ(0xE0000009u, KXWLIST_DSVListIteratorFindNext(nullptr));
}

TEST_F(PolicyIterator, WalksTheMergedPoliciesNotTheSignaturePoliciesCopy) {
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap merged;
    merged[L"Merged Co"];
    // The two sets get different company names, so the name returned tells which one was walked.
    // The copy is replaced last because this call is handed that object too.
    owner->m_GCL.ReplacePolicies(merged, owner->m_dsvPolicies);
    CompanyPolicyMap other;
    other[L"Copy Only"];
    owner->m_dsvPolicies.Replace(other);
    ASSERT_EQ(0x20000000u, KXWLIST_DSVListIteratorInit());
    std::vector<wchar_t> name(512, L'#');
    // The size is in bytes: 512 characters of two bytes make 1024.
    DSVListIteratorEntry entry{name.data(), 1024, 0, 0, 0};
    ASSERT_EQ(0x20000000u, KXWLIST_DSVListIteratorFindNext(&entry));
    EXPECT_EQ(1u, entry.kind);
    EXPECT_EQ(std::wstring(L"Merged Co"), name.data());
}
