// The signature interface's exports: start and end with the owner they delete, verification
// while the owner goes, the pattern records, the size limit, the folder and the update.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "HostFixture.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "engine/operations/SignatureInterface.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/PatternFolders.h"
#include "engine/patternmgr/PatternVUIdRecord.h"

namespace {

const std::wstring kPath = L"C:\\kxsigned\\interface.exe";

// Ends the owner around each test, so that no started group, size limit or pattern version passes
// from one test to the next. The path is scripted with one signer, which the verification tests
// rely on for their status values.
class SignatureExports : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        KXDSV_Deinit();  // every test starts with a fresh owner
        refhost::FileStateScript script;
        script.signers.push_back(refhost::HostSigner{L"Zentrova, Inc.", true, {0x01}, {}, {}});
        host().FileState().Script(kPath, script);
    }
    void TearDown() override {
        // The owner is ended before the base fixture is torn down.
        KXDSV_Deinit();
        HostTest::TearDown();
    }
    // AFI cannot start itself in this build: its running state is set as its initialisation
    // would leave it.
    static bool GCLRunning() { return CWListModules::Acquire()->m_GCL.IsInitialised(); }

    // Shared by the tests that verify a file; in the thread test four threads pass it at once. It
    // points into kPath, a constant that outlives them.
    DSVVerifyFileRequest request{kPath.c_str(), nullptr, nullptr, 0, 0, 1, 0, 0, 0};
};

}  // namespace

TEST_F(SignatureExports, StartAndEndWithEveryLineAndTheSuccessCodeOfEnding) {
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, KXDSV_Init());
    EXPECT_TRUE(GCLRunning());
    const std::vector<std::wstring> messages = log.Messages();
    const std::vector<std::wstring> expected = {
        L"Start init AFI", L"Success init AFI", L"Start init GCL", L"Success init GCL",
        L"Success GCL load pattern"};
    // Matches the expected lines as an ordered subsequence: the index moves on only when the next
    // expected line turns up, and other lines in between are passed over. It reaches 5 only if all
    // five came in this order.
    std::size_t at = 0;
    for (const std::wstring& m : messages) {
        if (at < expected.size() && m == expected[at]) {
            ++at;
        }
    }
    EXPECT_EQ(expected.size(), at);
    // Its second load ran: the frame's exit line twice.
    int runs = 0;
    for (const std::wstring& m : messages) {
        runs += m == L"Exit KXWLIST_GCL_LoadPatternMgr, return stMgrRet = 0x20000000";
    }
    EXPECT_EQ(2, runs);

    // Ending answers 4 on success, not the 0x20000000 of the other exports.
    EXPECT_EQ(4u, KXDSV_Deinit());
    EXPECT_TRUE(log.HasMessage(L"Success deinit GCL "));
    EXPECT_TRUE(log.HasMessage(L"Success deinit AFI"));
    EXPECT_FALSE(GCLRunning());  // a fresh owner
    // The check above acquired an owner that was never started, so this second ending has nothing
    // to stop and answers with an error, logging a line for each group.
    EXPECT_EQ(0xE0210002u, KXDSV_Deinit());
    EXPECT_TRUE(log.HasMessage(L"try to deinit GCL without proper init"));
    EXPECT_TRUE(log.HasMessage(L"try to deinit AFI without proper init"));
}

TEST_F(SignatureExports, InitStartsThePolicyGroupsItselfBeforeThePatternRun) {
    EXPECT_EQ(0x20000000u, KXDSV_Init());
    EXPECT_TRUE(GCLRunning());
    // The hold is a temporary that ends with this statement. One kept in a variable would still be
    // held when KXDSV_Deinit deletes the owner, and the deletion waits for holds.
    EXPECT_TRUE(CWListModules::Acquire()->m_AFI.IsInitialised());
    EXPECT_EQ(4u, KXDSV_Deinit());
}

// Four threads verify without pause while the owner is ended under them. A call already running
// must finish on the old owner and a later one must find a new owner, so not one call may fail.
TEST_F(SignatureExports, EndingWhileOtherThreadsVerifyWaitsForThemAndTheyGoOnWithANewOwner) {
    ASSERT_EQ(0x20000000u, KXDSV_Init());
    host().SetRecording(false);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> verified{0};
    std::atomic<uint32_t> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                wchar_t names[64];
                // The size is given in bytes, not characters: 64 wide characters of 2 bytes make
                // 128. Each call has its own buffer and result, so the threads share only the
                // request and the counters.
                DSVVerifyFileResult result{names, sizeof(names), 0, nullptr, 0, 0};
                if (KXDSV_VerifyFile(&request, &result) == 0x20000000u && result.status == 0x20) {
                    ++verified;
                } else {
                    ++failed;
                }
            }
        });
    }
    // More than 20 successes make sure that verification is well under way when the owner is
    // ended.
    ASSERT_TRUE(WaitUntil([&] { return verified.load() > 20; }));
    EXPECT_EQ(4u, KXDSV_Deinit());
    const uint32_t atEnd = verified.load();
    // At most four calls, one for each thread, can be uncounted when atEnd is read. More than 20
    // further successes therefore include calls that began after the ending returned.
    ASSERT_TRUE(WaitUntil([&] { return verified.load() > atEnd + 20; }));
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, failed.load());
    // The verifying threads needed an owner but not a started one, so the new owner's GCL is still
    // not running.
    EXPECT_FALSE(GCLRunning());
}

TEST_F(SignatureExports, GoodCompanyTestNeedsGCLRunning) {
    wchar_t names[64];
    DSVVerifyFileResult result{names, sizeof(names), 0, nullptr, 0, 0};
    // Unlike plain verification, this export refuses to work on an owner whose GCL was not
    // started.
    EXPECT_EQ(0xE02100C0u, KXDSV_CheckGCLByFile(&request, &result));
    ASSERT_EQ(0x20000000u, KXDSV_Init());
    EXPECT_EQ(0x20000000u, KXDSV_CheckGCLByFile(&request, &result));
    // 0xA0 is the 0x20 that plain verification gives for this file with 0x80 added.
    EXPECT_EQ(0xA0u, result.status);
}

TEST_F(SignatureExports, RunningOutOfMemoryIsAnsweredNotThrown) {
    // Started before the allocations fail, so that the failures hit the calls' own work and not
    // the building of the owner.
    ASSERT_EQ(0x20000000u, KXDSV_Init());
    wchar_t names[64];
    DSVVerifyFileResult result{names, sizeof(names), 0, nullptr, 0, 0};
    {
        ScopedFailingAllocations failing(1000);
        EXPECT_EQ(0xE000000Du, KXDSV_VerifyFile(&request, &result));
        EXPECT_EQ(0xE000000Du, KXDSV_CheckGCLByFile(&request, &result));
        EXPECT_LT(0, failing.Failed());
    }
    // The same owner answers normally once allocations succeed again: the failed calls left
    // nothing broken behind.
    EXPECT_EQ(0x20000000u, KXDSV_CheckGCLByFile(&request, &result));
    EXPECT_EQ(0xA0u, result.status);
}

// The exports that may be the first to need the module owner, with each allocation of its
// building failing in turn: each answers (0xE000000D when the owner could not be built) and
// nothing is thrown to the host; once nothing fails, the export does its work.
TEST_F(SignatureExports, AnOwnerBuiltOutOfMemoryIsAnsweredAtEachAllocation) {
    // Declared outside the table because the second export writes it through a reference and its
    // value is checked after the loop.
    uint64_t limit = 0;
    struct Export {
        // Must be the exact name the export logs, as it is also searched for in the out of memory
        // line.
        const char* name;
        std::function<WLStatus()> call;
    };
    const Export exports[] = {
        {"KXDSV_SetFileSizeLimitation", [] { return KXDSV_SetFileSizeLimitation(12345); }},
        {"KXDSV_GetFileSizeLimitation", [&limit] { return KXDSV_GetFileSizeLimitation(&limit); }},
        {"KXDSV_SetDSVDLLFolder", [] { return KXDSV_SetDSVDLLFolder(L"C:\\kxroot"); }},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        // A new capture for each export, so the line found below cannot come from the one before
        // it.
        ProcessLogCapture log(20);
        int failures = 0;
        const int attempts = SweepFailingAllocations(
            2000, [] { KXDSV_Deinit(); },   // no owner: the export builds one
            [&] { return e.call(); },
            [&](WLStatus status, bool failed, int n) {
                if (!failed) {
                    EXPECT_EQ(0x20000000u, status);
                    return;
                }
                // An owner whose signature objects could not be made still serves these.
                EXPECT_TRUE(status == 0xE000000Du || status == 0x20000000u)
                    << "allocation " << n << ": 0x" << std::hex << status;
                failures += status == 0xE000000Du;
            });
        EXPECT_GT(attempts, 0);
        EXPECT_GT(failures, 1);   // the owner itself, then its modules
        const std::wstring line = log.LineOf(L"out of memory");
        // Widens the name character by character, which is enough for plain ASCII, and looks for a
        // prefix such as "[KXDSV_SetDSVDLLFolder]: ".
        EXPECT_NE(std::wstring::npos, line.find(std::wstring(L"[") +
                                                std::wstring(e.name, e.name + std::strlen(e.name)) +
                                                L"]: "))
            << testing::PrintToString(line);
    }
    // The default and not the 12345 set by the first export: each attempt starts by deleting the
    // owner, and the limit goes with it.
    EXPECT_EQ(0x4000000u, limit);
    // The folders are globals outside the owner, so ending the owner would not undo the one set
    // above.
    KXDSV_SetDSVDLLFolder(nullptr);
}

TEST_F(SignatureExports, PatternRecordsCarryTheirTextsThroughTheirNumbers) {
    EXPECT_EQ(0xE0210007u, KXDSV_GetPatternVUId(nullptr, nullptr));
    std::vector<uint8_t> buffer(700, 0xEE);
    // One byte short of the three records (3 x 204 = 612): the call must report the size needed
    // and leave the buffer untouched.
    uint32_t size = 611;
    EXPECT_EQ(0xE000000Eu, KXDSV_GetPatternVUId(buffer.data(), &size));
    EXPECT_EQ(612u, size);
    EXPECT_EQ(0xEE, buffer[0]);
    // With no buffer the call only tells the size, however large the size passed in.
    size = 1000;
    EXPECT_EQ(0xE000000Eu, KXDSV_GetPatternVUId(nullptr, &size));
    EXPECT_EQ(612u, size);

    {
        // Only the Global slot gets a version; the other two must report number 0 and the text
        // "0.000.00". The number and its text are handed over separately.
        OwnerRef owner = CWListModules::Acquire();
        const std::wstring text = L"1.000.00";
        owner->m_GCL.SetPatternVersion(GCLClass::PatternSlot::Global, 100000, &text);
    }
    size = 700;
    ASSERT_EQ(0x20000000u, KXDSV_GetPatternVUId(buffer.data(), &size));
    EXPECT_EQ(612u, size);
    struct Expected {
        uint32_t vuId;
        uint32_t number;
        const wchar_t* text;
        const wchar_t* name;
    };
    const Expected expected[] = {
        {0x40800000, 100000, L"1.000.00", L"Zentrova White Listing Pattern"},
        {0x48000800, 0, L"0.000.00", L"Zentrova White Listing OEM VU Pattern"},
        {0x48040242, 0, L"0.000.00", L"Zentrova White Listing OEM Local Pattern"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        PatternVUIdRecord record;
        // Copied out of the byte buffer at offsets 0, 204 and 408, which avoids reading a record
        // through a pointer that may not be aligned for it.
        std::memcpy(&record, buffer.data() + i * sizeof(record), sizeof(record));
        EXPECT_EQ(1u, record.present);
        EXPECT_EQ(expected[i].vuId, record.vuId);
        EXPECT_EQ(expected[i].number, record.versionNumber);
        EXPECT_EQ(std::wstring(expected[i].text), record.versionText);
        EXPECT_EQ(std::wstring(expected[i].name), record.name);
    }
    // The first byte after the last record keeps its filler, although the buffer was said to hold
    // 700.
    EXPECT_EQ(0xEE, buffer[612]);
}

TEST_F(SignatureExports, SizeLimitFolderAndUpdate) {
    uint64_t limit = 0;
    EXPECT_EQ(0xE0210007u, KXDSV_GetFileSizeLimitation(nullptr));
    EXPECT_EQ(0x20000000u, KXDSV_GetFileSizeLimitation(&limit));
    EXPECT_EQ(0x4000000u, limit);
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, KXDSV_SetFileSizeLimitation(12345));
    EXPECT_TRUE(log.HasMessage(L"Success SetFileSizeLimit [12345]"));
    EXPECT_EQ(0x20000000u, KXDSV_GetFileSizeLimitation(&limit));
    EXPECT_EQ(12345u, limit);

    EXPECT_EQ(0x20000000u, KXDSV_SetDSVDLLFolder(L"C:\\kxroot"));
    EXPECT_EQ(std::wstring(L"C:\\kxroot\\patterns\\"), g_wszPatternDir);
    EXPECT_TRUE(log.HasMessage(L"Success KXWLSetDLLFolder [C:\\kxroot]"));
    // With the separator and "patterns\" this comes to 310 characters, over the limit of 300, so
    // the folder set before must stay.
    const std::wstring tooLong(300, L'a');
    EXPECT_EQ(0xE0210001u, KXDSV_SetDSVDLLFolder(tooLong.c_str()));
    EXPECT_TRUE(log.HasMessage(L"Fail KXWLSetDLLFolder [" + tooLong + L"]"));
    EXPECT_EQ(std::wstring(L"C:\\kxroot\\patterns\\"), g_wszPatternDir);

    // Setting the limit and the folder worked without a start, but an update needs GCL running and
    // is refused until KXDSV_Init.
    EXPECT_EQ(0xE02100C0u, KXDSV_UpdatePattern());
    EXPECT_TRUE(log.HasMessage(L"GCL init fail"));
    ASSERT_EQ(0x20000000u, KXDSV_Init());
    EXPECT_EQ(0x20000000u, KXDSV_UpdatePattern());
    EXPECT_TRUE(log.HasMessage(L"start KXDSV_UpdatePattern"));
}
