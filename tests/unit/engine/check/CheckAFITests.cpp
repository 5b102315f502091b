// The AFI step of the ordered check on the module owner's AFI module and the reference host's
// policy groups: its statuses, the answer fields written by the walk's rule, the AFI fields
// copied in both outcomes, and nothing written when the step fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "HostFixture.h"
#include "ProcessLogCapture.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultStructEx.h"

namespace {

// Calls KXWLIST_CheckAFI straight on an owner acquired for each test, with no walk around it. The
// usual order is to start the module and set its group list, script what the host answers for each
// group, then run the check and read the record and the log. The record is filled with 0xCC
// beforehand, so a field that still holds this pattern was not written by the step. Status and
// record have to be read together, since success is also returned when nothing was decided.
constexpr int32_t kHostFailure = static_cast<int32_t>(0xE0320005);

class CheckAFIStep : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
        std::memset(&result, 0xCC, sizeof(result));
    }
    void TearDown() override {
        // The reference is moved into Delete, so the owner is given up before the host is torn
        // down.
        CWListModules::Delete(std::move(owner));
        HostTest::TearDown();
    }

    // A failing ASSERT returns from this helper only; the calling test goes on and fails at its
    // own expectations.
    void StartWithGroups(policyGroupIDList ids) {
        ASSERT_EQ(0x20000000u, owner->m_AFI.init());
        owner->m_AFI.SetPolicyGroupIDList(std::move(ids));
    }
    // Fields of the script that are not set here keep their defaults, so such a group fails
    // neither its context nor its query. In these tests an afiInfo of 1 makes a match, while 0 and
    // 2 do not.
    static void ScriptGroup(uint32_t id, uint32_t afiInfo, uint32_t value, const wchar_t* text) {
        refhost::ZpqGroupScript group;
        group.AFIInfo = afiInfo;
        group.policyValue = value;
        group.afiText = text;
        host().SetPolicyGroup(id, group);
    }
    WLStatus Check(uint32_t checkCode = 0xFE, uint32_t performed = 0xCA) {
        return KXWLIST_CheckAFI(kPath, sha1, checkCode, &result, performed);
    }
    // Compares the whole record byte by byte. Both records are filled by memset, so padding bytes
    // agree too and cannot cause a false difference.
    bool Untouched() const {
        WLResultStructEx poisoned;
        std::memset(&poisoned, 0xCC, sizeof(poisoned));
        return std::memcmp(&poisoned, &result, sizeof(result)) == 0;
    }

    static constexpr const wchar_t* kPath = L"C:\\Tools\\listed.exe";
    const uint8_t sha1[20] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 1, 2, 3, 4, 5, 6, 7};
    OwnerRef owner;
    WLResultStructEx result;
};

TEST_F(CheckAFIStep, MissingArgumentsGiveTheEngineStatusAndTheirLine) {
    ProcessLogCapture log;
    // The module is running with a group to ask, so the status can only come from the missing
    // arguments.
    StartWithGroups({7});
    EXPECT_EQ(0xE0210007u, KXWLIST_CheckAFI(kPath, nullptr, 0xFE, &result, 0x80));
    EXPECT_EQ(0xE0210007u, KXWLIST_CheckAFI(nullptr, sha1, 0xFE, &result, 0x80));
    EXPECT_EQ(0xE0210007u, KXWLIST_CheckAFI(nullptr, nullptr, 0xFE, nullptr, 0x80));
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(log.HasMessage(L"pwszImagePath(0), pSHA1value(0), pResultStructEx(0)"));
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(CheckAFIStep, NotInitialisedOrSwitchedOffWritesNothing) {
    ProcessLogCapture log;
    // The list is set before init() and the last check still finds group 7 through it, so starting
    // the module must keep a list set earlier.
    owner->m_AFI.SetPolicyGroupIDList({7});
    ScriptGroup(7, 1, 70, L"seven");
    EXPECT_EQ(0xE0210003u, Check());
    EXPECT_TRUE(log.HasMessage(L"AFI init fail"));
    EXPECT_TRUE(Untouched());

    ASSERT_EQ(0x20000000u, owner->m_AFI.init());
    // Switched off is a success, unlike not initialised; only the unwritten record shows that no
    // decision was made.
    owner->m_AFI.enabled = 0;
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_TRUE(log.HasMessage(L"AFI is disable"));
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(host().Calls().empty());

    owner->m_AFI.enabled = 2;  // any non-zero switch value asks the module
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(1u, result.resultCode);
}

TEST_F(CheckAFIStep, ListedFileDecidesWithTheAnswerFieldsAndTheGroupsAnswer) {
    ProcessLogCapture log;
    StartWithGroups({7, 9});
    ScriptGroup(7, 0, 70, L"seven");
    ScriptGroup(9, 1, 90, L"nine");
    // Group 7 answers 0, so the walk goes on to group 9, whose 1 decides and whose value and text
    // are reported. The bits above the low byte of 0xFFFFFFFE come back as unsupported,
    // 0xFFFFFF00.
    EXPECT_EQ(0x20000000u, Check(0xFFFFFFFE, 0xCA));
    EXPECT_EQ(1u, result.resultCode);
    EXPECT_EQ(0x80u, result.matchedCheckCode);
    EXPECT_EQ(0xFFFFFF00u, result.unsupportedCheckCode);
    EXPECT_EQ(0x34u, result.notPerformedCheckCode);  // 0xFE without 0xCA
    EXPECT_EQ(1u, result.AFIInfo);
    EXPECT_EQ(90u, result.policyValue);
    EXPECT_STREQ(L"nine", result.afiText);
    EXPECT_TRUE(log.HasMessage(L"check AFI"));
    EXPECT_TRUE(log.HasMessage(L"return=20000000 match=1"));
    EXPECT_TRUE(log.HasMessage(L"file(C:\\Tools\\listed.exe) in AFI"));
}

TEST_F(CheckAFIStep, UnlistedFileGetsOnlyTheAFIFields) {
    ProcessLogCapture log;
    struct Case {
        policyGroupIDList groups;
        uint32_t AFIInfo;
        uint32_t policyValue;
        const wchar_t* text;
    };
    ScriptGroup(7, 2, 70, L"seven");
    ScriptGroup(9, 0, 90, L"nine");
    refhost::ZpqGroupScript failing;
    failing.queryStatus = kHostFailure;
    host().SetPolicyGroup(13, failing);
    // An empty list gives zeros and an empty text. In the second case group 9's 0 does not replace
    // the 2 of group 7. In the third the failed query of group 13 is reported in the fields, not
    // as a failed step, and group 7's later answer does not replace it.
    const Case cases[] = {
        {{}, 0, 0, L""},
        {{7, 9}, 2, 70, L"seven"},
        {{13, 7}, 0xFFFFFFFF, 0xFFFFFFFF, L"ZPQ returns UNSUCCESSFUL"},
    };
    ASSERT_EQ(0x20000000u, owner->m_AFI.init());
    for (const Case& c : cases) {
        owner->m_AFI.SetPolicyGroupIDList(c.groups);
        // The case before has written the AFI fields, so the pattern is laid down again.
        std::memset(&result, 0xCC, sizeof(result));
        EXPECT_EQ(0x20000000u, Check());
        EXPECT_EQ(0xCCCCCCCCu, result.resultCode);
        EXPECT_EQ(0xCCCCCCCCu, result.matchedCheckCode);
        EXPECT_EQ(0xCCCCCCCCu, result.unsupportedCheckCode);
        EXPECT_EQ(0xCCCCCCCCu, result.notPerformedCheckCode);
        EXPECT_EQ(c.AFIInfo, result.AFIInfo);
        EXPECT_EQ(c.policyValue, result.policyValue);
        EXPECT_STREQ(c.text, result.afiText);
    }
    EXPECT_TRUE(log.HasMessage(L"file(C:\\Tools\\listed.exe) not in AFI"));
    EXPECT_TRUE(log.HasMessage(L"return=20000000 match=0"));
}

TEST_F(CheckAFIStep, FailedWalkIsNotPerformedAndWritesNothing) {
    struct Case {
        bool refuseInterface;
        WLStatus status;
        const wchar_t* line;
    };
    // Group 9 fails at its context here, not at its query, and that fails the whole step although
    // group 7 comes first. In the second case the context failure is still scripted, yet the
    // status is that of the refused interface.
    const Case cases[] = {{false, 0xE0210003, L"Init ZPQ context failed"},
                          {true, 0xE0000001, L"failed, err=0xe0000001"}};
    for (const Case& c : cases) {
        ProcessLogCapture log;
        host().Reset();
        StartWithGroups({7, 9});
        ScriptGroup(7, 0, 70, L"seven");
        refhost::ZpqGroupScript failing;
        failing.contextStatus = kHostFailure;
        host().SetPolicyGroup(9, failing);
        // Refused only after init() has succeeded, so that the failure is met by the check and not
        // by the start.
        host().RefuseInterface(10014, 100141, c.refuseInterface);
        std::memset(&result, 0xCC, sizeof(result));
        EXPECT_EQ(c.status, Check());
        EXPECT_TRUE(Untouched());
        EXPECT_TRUE(log.HasMessage(c.line)) << c.status;
        EXPECT_TRUE(log.HasMessage(L"Treat it as not-performed AFI"));
    }
}

}  // namespace
