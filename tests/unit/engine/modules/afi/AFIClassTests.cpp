// The policy-group module against the reference host's ZPQ policy groups: the walk over the
// groups in list order, one ZPQ context per query, the answer kept, the walk's end on a host
// failure or an exception, the list copied before the host is asked, and the list text.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostFixture.h"
#include "ProcessLogCapture.h"
#include "engine/modules/afi/AFIClass.h"

namespace {

// The host records calls under these codes: the first selects the context openings, the second the
// queries made in them.
constexpr uint32_t kInitContext = 0x23B00001;
constexpr uint32_t kQueryPolicy = 0x23B00104;
// The value is above the int32_t range, so the cast turns it into the negative status that the
// scripts return.
constexpr int32_t kHostFailure = static_cast<int32_t>(0xE0320005);

// An afiInfo of 1 is what the module takes as listing the file. The cases below use 0 and 2 for
// answers that let the walk go on.
refhost::ZpqGroupScript Group(uint32_t afiInfo, uint32_t policyValue, const std::wstring& text) {
    refhost::ZpqGroupScript group;
    group.resultSection = L"Section";
    group.policyText = L"Policy";
    group.AFIInfo = afiInfo;
    group.policyValue = policyValue;
    group.afiText = text;
    return group;
}

// The context opens but the query in it fails. The module treats that as an answer without a hit
// and goes on to the next group.
refhost::ZpqGroupScript FailingQuery() {
    refhost::ZpqGroupScript group;
    group.queryStatus = kHostFailure;
    return group;
}

// The context itself cannot be opened, which ends the walk, unlike a failed query.
refhost::ZpqGroupScript FailingContext() {
    refhost::ZpqGroupScript group;
    group.contextStatus = kHostFailure;
    return group;
}

class AFIModule : public HostTest {
protected:
    // The policy group ids of the context openings, in the order the host saw them.
    static std::vector<uint32_t> GroupsAsked() {
        std::vector<uint32_t> groups;
        for (const refhost::CallRecord& call : CallsOf(kInitContext)) {
            // The group id is at byte 8 of the input that opens the context, so a group counts as
            // asked even when its context then fails.
            groups.push_back(At<uint32_t>(call.input, 8));
        }
        return groups;
    }

    WLStatus Check(AFIResult& result) { return afi.checkOnAFI(kPath, sha1, &result); }

    // With 0xCC in each byte, a field that checkOnAFI leaves alone can be told from one it sets to
    // zero.
    static AFIResult Poisoned() {
        AFIResult result;
        std::memset(&result, 0xCC, sizeof(result));
        return result;
    }

    static constexpr const wchar_t* kPath = L"C:\\Program Files\\Tool\\tool.exe";
    const uint8_t sha1[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    AFIClass afi;
};

// The initialised member is a flag, not a count: it is still 1 after a second init, and one deinit
// brings it to 0. The group list survives both calls, so it need not be set again after a restart.
TEST_F(AFIModule, InitAndDeinitAlwaysSucceedAndLeaveTheListAlone) {
    EXPECT_EQ(0x20000000u, afi.init());
    EXPECT_EQ(1u, afi.initialised.load());
    EXPECT_EQ(0x20000000u, afi.init());
    EXPECT_EQ(1u, afi.initialised.load());
    afi.SetPolicyGroupIDList({5, 12});
    EXPECT_EQ(0x20000000u, afi.deinit());
    EXPECT_EQ(0u, afi.initialised.load());
    EXPECT_EQ(L"policyGroupID = [5]  [12] ", afi.GetPolicyGroupIDListString());
    EXPECT_EQ(0x20000000u, afi.init());
    EXPECT_EQ(L"policyGroupID = [5]  [12] ", afi.GetPolicyGroupIDListString());
}

TEST_F(AFIModule, ListTextNamesEveryIdInOrder) {
    struct Case {
        policyGroupIDList ids;
        const wchar_t* text;
    };
    // Each id adds its number in brackets with a space on both sides, hence the two spaces between
    // neighbours and the single one at the end. Duplicates stay, and ids print unsigned:
    // 0xFFFFFFFF gives 4294967295, not -1.
    const Case cases[] = {
        {{}, L"policyGroupID ="},
        {{5, 12}, L"policyGroupID = [5]  [12] "},
        {{12, 5, 12}, L"policyGroupID = [12]  [5]  [12] "},
        {{0xFFFFFFFFu}, L"policyGroupID = [4294967295] "},
    };
    for (const Case& c : cases) {
        afi.SetPolicyGroupIDList(c.ids);
        EXPECT_EQ(c.text, afi.GetPolicyGroupIDListString());
    }
}

TEST_F(AFIModule, MissingArgumentsAreRefusedAndNothingIsAsked) {
    ProcessLogCapture log;
    // With a group in the list, a call that got past the argument check would reach the host and
    // show in Calls().
    afi.SetPolicyGroupIDList({7});
    AFIResult result = Poisoned();
    const AFIResult before = result;
    EXPECT_EQ(0xE0000009u, afi.checkOnAFI(nullptr, sha1, &result));
    EXPECT_EQ(0xE0000009u, afi.checkOnAFI(kPath, nullptr, &result));
    EXPECT_EQ(0xE0000009u, afi.checkOnAFI(nullptr, nullptr, &result));
    EXPECT_EQ(0xE0000009u, afi.checkOnAFI(kPath, sha1, nullptr));
    // A refused call does not even clear the result: the poison is still there byte for byte.
    EXPECT_EQ(0, std::memcmp(&before, &result, sizeof(result)));
    const std::wstring line = log.LineOf(L"pwszImagePath(0), pFileSha1(0)");
    EXPECT_NE(std::wstring::npos, line.find(L"AFIClass::checkOnAFI")) << line;
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(AFIModule, EmptyListAnswersNotListedWithEverythingZero) {
    AFIResult result = Poisoned();
    EXPECT_EQ(0x20000000u, Check(result));
    const AFIResult zero{};
    // The comparison covers the whole structure, padding included, so the result must be cleared
    // as one block and before the walk, which has no group here to answer for it.
    EXPECT_EQ(0, std::memcmp(&zero, &result, sizeof(result)));
    EXPECT_TRUE(host().Calls().empty());
}

// Groups 7 and 9 scripted per case; the answer, the groups asked and the status.
TEST_F(AFIModule, GroupsAreAskedInListOrderUntilOneListsTheFile) {
    struct Case {
        const char* name;
        refhost::ZpqGroupScript seven;
        refhost::ZpqGroupScript nine;
        WLStatus status;
        std::vector<uint32_t> asked;
        AFIResult result;
    };
    // The walk stops at the first AFIInfo of 1 and returns that answer with inAFI 1. Without a hit
    // the first answer stays: 7 gives 2 and 70, 9 gives 0 and 90, and the result is 0, 2, 70,
    // "seven". A failed query counts as an answer, with 0xFFFFFFFF in both numbers. A failed
    // context returns 0xE0210003 and keeps what was answered before it; if it is the first, the
    // result is all zero.
    const Case cases[] = {
        {"only 9 lists the file", Group(0, 70, L"seven"), Group(1, 90, L"nine"), 0x20000000,
         {7, 9}, {1, 1, 90, L"nine"}},
        {"neither lists it: the first answer is kept", Group(2, 70, L"seven"),
         Group(0, 90, L"nine"), 0x20000000, {7, 9}, {0, 2, 70, L"seven"}},
        {"7 lists it: 9 is not asked", Group(1, 70, L"seven"), Group(1, 90, L"nine"),
         0x20000000, {7}, {1, 1, 70, L"seven"}},
        {"every query fails: the first fixed answer", FailingQuery(), FailingQuery(), 0x20000000,
         {7, 9}, {0, 0xFFFFFFFF, 0xFFFFFFFF, L"ZPQ returns UNSUCCESSFUL"}},
        {"9's context fails after 7 without a hit", Group(0, 70, L"seven"), FailingContext(),
         0xE0210003, {7, 9}, {0, 0, 70, L"seven"}},
        {"7's context fails: nothing answered", FailingContext(), Group(1, 90, L"nine"),
         0xE0210003, {7}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The groups asked and the contexts opened are counted per case, so the record of the
        // previous case has to go first.
        host().Reset();
        host().SetPolicyGroup(7, c.seven);
        host().SetPolicyGroup(9, c.nine);
        afi.SetPolicyGroupIDList({7, 9});
        AFIResult result = Poisoned();
        EXPECT_EQ(c.status, Check(result));
        EXPECT_EQ(c.result.inAFI, result.inAFI);
        EXPECT_EQ(c.result.AFIInfo, result.AFIInfo);
        EXPECT_EQ(c.result.policyValue, result.policyValue);
        EXPECT_STREQ(c.result.afiText, result.afiText);
        EXPECT_EQ(c.asked, GroupsAsked());
        // One context per query, each query in the context opened for it.
        const auto queries = CallsOf(kQueryPolicy);
        // A failed opening is not counted as opened, though GroupsAsked lists it: when 9's context
        // fails, two groups were asked but both numbers here are 1.
        EXPECT_EQ(host().ZpqContextsOpened(), queries.size());
        for (size_t i = 1; i < queries.size(); ++i) {
            // The context is the first eight bytes of the query's input. Neighbours must differ,
            // so a context is not carried over from one group to the next.
            EXPECT_NE(At<uint64_t>(queries[i - 1].input, 0), At<uint64_t>(queries[i].input, 0));
        }
    }
}

TEST_F(AFIModule, HostFailuresEndTheWalkWithTheirLines) {
    struct Case {
        bool refuseInterface;
        WLStatus status;
        const wchar_t* line;
    };
    // Group 7 is scripted to fail in both cases; refusing the interface as well changes the status
    // and the logged line, so the two failures can be told apart in the log.
    const Case cases[] = {{false, 0xE0210003, L"Init ZPQ context fail"},
                          {true, 0xE0000001, L"Querying ZPQ policy is not success"}};
    for (const Case& c : cases) {
        ProcessLogCapture log;
        host().Reset();
        host().SetPolicyGroup(7, FailingContext());
        host().RefuseInterface(10014, 100141, c.refuseInterface);
        afi.SetPolicyGroupIDList({7, 9});
        AFIResult result{};
        EXPECT_EQ(c.status, Check(result));
        EXPECT_TRUE(log.HasMessage(c.line)) << c.status;
        EXPECT_TRUE(log.HasMessage(L"Stop querying ZPQ policy"));
        // At most group 7 was asked: a failed context records one opening, and a refused interface
        // may leave none. Group 9 must not be reached either way.
        EXPECT_LE(GroupsAsked().size(), 1u);
    }
}

TEST_F(AFIModule, ResultTextIsTheDecidingAnswersWholeAndCutTo63) {
    const std::wstring long70(70, L'x');
    host().SetPolicyGroup(7, Group(0, 70, L"a much longer text of the first group"));
    host().SetPolicyGroup(9, Group(1, 90, L"nine"));
    host().SetPolicyGroup(11, Group(1, 11, long70));
    afi.SetPolicyGroupIDList({7, 9});
    AFIResult result = Poisoned();
    ASSERT_EQ(0x20000000u, Check(result));
    EXPECT_STREQ(L"nine", result.afiText);
    // The first group's text is longer than "nine", so a copy that only wrote the new characters
    // and a terminator would leave its tail from index 5 on.
    for (size_t i = 4; i < 64; ++i) {
        EXPECT_EQ(L'\0', result.afiText[i]) << i;
    }
    afi.SetPolicyGroupIDList({11});
    ASSERT_EQ(0x20000000u, Check(result));
    // Of the 70 characters 63 are kept, which leaves the last of the 64 places for the terminator.
    EXPECT_EQ(std::wstring(63, L'x'), std::wstring(result.afiText));
}

// The walk asks the host with its own copy of the list: a pattern load that replaces the list
// meanwhile neither waits for the check nor changes the groups it asks.
TEST_F(AFIModule, ListIsCopiedBeforeTheHostIsAsked) {
    host().SetPolicyGroup(7, Group(0, 70, L"seven"));
    host().SetPolicyGroup(9, Group(1, 90, L"nine"));
    afi.SetPolicyGroupIDList({7, 9});
    // Holding the query keeps the check inside the host, past the point where it read the list,
    // for as long as the test needs.
    host().HoldNextCall(kQueryPolicy);
    AFIResult result{};
    WLStatus status = 0;
    std::thread check([&] { status = Check(result); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));

    std::atomic<bool> replaced{false};
    std::thread load([&] {
        afi.SetPolicyGroupIDList({11});
        replaced = true;
    });
    // The wait is bounded at 10000 sleeps of at least one millisecond, so a writer that does block
    // gives a failed expectation instead of a hang.
    for (int waited = 0; !replaced && waited < 10000; ++waited) {
        Sleep(1);
    }
    // Read before the held call is released: afterwards a blocked writer would get through too,
    // and its wait would go unnoticed.
    const bool loaded = replaced;
    host().ReleaseHeldCall();
    load.join();
    check.join();
    EXPECT_TRUE(loaded) << "the list writer waited for a check inside the host";
    EXPECT_EQ(0x20000000u, status);
    EXPECT_EQ(90u, result.policyValue);
    // Group 9 was asked after the list had already become 11, so the walk cannot have read the
    // shared list again.
    EXPECT_EQ((std::vector<uint32_t>{7, 9}), GroupsAsked());
    EXPECT_EQ(L"policyGroupID = [11] ", afi.GetPolicyGroupIDListString());
}

TEST_F(AFIModule, ExceptionInsideTheWalkEndsItWithTheStatusReached) {
    ProcessLogCapture log;
    int queries = 0;
    host().SetCommandHandler(kQueryPolicy, [&](refhost::CallContext& call) -> int32_t {
        // The second query throws, so group 7 has answered, group 9 is cut off and group 11 is
        // never reached.
        if (++queries == 2) {
            throw std::runtime_error("host fault");
        }
        auto* answer = static_cast<ZPQPolicyQueryResult*>(call.output);
        // Anything but a hit here; with 1 the walk would stop at group 7 and the throwing query
        // would not happen.
        answer->AFIInfo = 0;
        answer->policyValue = 70;
        std::wcscpy(answer->afiText, L"seven");
        return 0;
    });
    afi.SetPolicyGroupIDList({7, 9, 11});
    AFIResult result{};
    // The exception does not leave checkOnAFI and does not change the status: it is still the
    // success reached after group 7, and that group's answer is kept.
    EXPECT_EQ(0x20000000u, Check(result));
    EXPECT_EQ(2, queries);
    EXPECT_EQ(70u, result.policyValue);
    EXPECT_STREQ(L"seven", result.afiText);
    EXPECT_TRUE(log.HasMessage(L"Error happened when querying ZPQ policy for each policyGroupID"));
}

}  // namespace
