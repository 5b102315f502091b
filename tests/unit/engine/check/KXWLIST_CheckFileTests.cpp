// The legacy check against the reference host: its option table and order, the input rules,
// the SHA-1 fetched and written back with its errors, each module's answers and states (WFP
// with its list of recent answers, RCL, GCL with the list cache and the retry for long names,
// the ratings under the callback lock, USL), and the list cache's eviction at capacity 10 and
// 4096.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CheckFixture.h"
#include "ProcessLogCapture.h"
#include "RCLFixtures.h"
#include "RatingHold.h"
#include "SignatureFixture.h"
#include "common/ScopedSeam.h"
#include "engine/check/KXWLIST_CheckFile.h"
#include "engine/check/WLLegacyResult.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"
#include "engine/operations/kestrum.h"

using checktest::ProtectedFiles;

namespace {

// Fills a result before the check, so that a field still holding it was not written.
constexpr uint32_t kPoison = 0xA5A5A5A5;
constexpr uint32_t kSuccess = 0x20000000;
// A folder of installed software that the USL sets hold.
constexpr const wchar_t* kInstalledFolder = L"C:\\KXLEGACY\\";

// What one check answered.
struct Answer {
    // The check writes its result straight into fields, so the five words must match the layout of
    // WLLegacyResult: a reserved word, the result code, then the WFP, NFC and list states.
    WLStatus status = 0;
    uint32_t fields[5] = {kPoison, kPoison, kPoison, kPoison, kPoison};

    // Result codes in these tests: 8 is no match, 5 a WFP match, 7 a match by RCL, GCL or USL, 6 a
    // file rated normal. In the three states 5 is a match, 6 a look without one, and 7 a module
    // that was not asked.
    uint32_t code() const { return fields[1]; }
    uint32_t wfp() const { return fields[2]; }
    uint32_t nfc() const { return fields[3]; }
    uint32_t list() const { return fields[4]; }
};

// Fills a set in one pass, as a finished reading would. An empty list still runs the pass, which
// leaves a set that is ready but holds no folder.
void Publish(USLFolderSet& set, std::initializer_list<const wchar_t*> folders) {
    set.Create();
    // Manual-reset and unsignalled, and nothing here signals it, so the pass runs through to its
    // end.
    const UniqueEvent running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    set.PublishPass(running.Get(), [&](USLFolders& into) {
        for (const wchar_t* folder : folders) {
            USLClass::MergeNewFolderToList(folder, into);
        }
    });
}

// Starts every module with data that matches nothing, so a plain check passes through all of them
// and ends with code 8. Each test then changes the one thing it is about.
class LegacyCheck : public SignatureTest {
protected:
    // The base class goes first, because the steps below need the owner it provides.
    void SetUp() override {
        SignatureTest::SetUp();
        // Both lists are reached through static calls and outlive the fixture, so an earlier
        // test's entries would still be there.
        ProtectedFiles::Listed().clear();
        ProtectedFiles::Asked().clear();
        // Registered anew for each test, because some tests end with the function cleared.
        PYRXEngineHelper::SetPYRXCallFnCallback(
            33, reinterpret_cast<void*>(&refhost::ReferenceHost::RateFile));
        ASSERT_EQ(kSuccess, owner->m_WFP.init());
        ASSERT_EQ(kSuccess, owner->m_RCL.init());
        ASSERT_EQ(kSuccess, owner->m_NFC.init());
        ASSERT_EQ(kSuccess, StartGCL());
        // USL as a finished pass leaves it, with one folder that the checked file is not in.
        Publish(owner->m_USL.InstallSet(), {kInstalledFolder});
        Publish(owner->m_USL.UninstallSet(), {});
        // Set by hand instead of starting the module, so that no worker thread fills the sets
        // behind the test's back.
        owner->m_USL.initialised = 1;
        // By default the file carries a verified signature of a company that is not listed.
        Script(kPath, {Signer(L"Other Co")});
        // The digest has to be the one the file is scripted with. It also must not be all zero, or
        // the check would fetch it first.
        std::memcpy(sha1, kFileSha1, sizeof(sha1));
        std::memset(md5, 0x3C, sizeof(md5));
    }

    // Hands over the fixture's own digest buffers, not copies, so a SHA-1 the check writes back is
    // still there for the next call. A null process name makes the check take the name from the
    // path.
    Answer Check(uint32_t option, const std::wstring& path, const wchar_t* processName = nullptr) {
        Answer answer;
        answer.status = KXWLIST_CheckFile(path.c_str(), processName, md5, sha1, option,
                                          reinterpret_cast<WLLegacyResult*>(answer.fields));
        return answer;
    }
    Answer Check(uint32_t option) { return Check(option, kPath); }

    // Which modules looked at the file during the last checks.
    static std::size_t WFPAsked() { return ProtectedFiles::Asked().size(); }
    static std::size_t Rated() { return host().RatingRequests().size(); }
    // A running count. Tests that check several files compare it before and after instead of
    // expecting a fixed total.
    static uint32_t SignersAsked() { return host().FileState().SignerQueries(); }

    uint8_t sha1[20];
    uint8_t md5[16];
    // A member, so the replacement for the system's protection query is in place before SetUp
    // starts the modules and stays for the whole test.
    ScopedSeam<std::atomic<SfcIsFileProtectedFn>> sfc{g_pfnSfcIsFileProtected,
                                                      &ProtectedFiles::IsFileProtected};
};

// The poisoned fields that the check did not write: only the reserved one.
void ExpectReservedUntouched(const Answer& a) { EXPECT_EQ(kPoison, a.fields[0]); }

}  // namespace

// Reads the choice of modules from two sides: the states in the result, and how often each source
// was really asked.
TEST_F(LegacyCheck, TheOptionSelectsTheModulesInTheirFixedOrder) {
    struct Case {
        uint32_t option;
        uint32_t wfp, nfc, list;
        std::size_t wfpAsked, rated;
        uint32_t signers;
        // True when the option was exchanged for the full one, which the log line tells.
        bool replaced;   // by KXWLIST_CHECK_ALL
    };
    // The valid bits are 0x01, 0x02, 0x04 and 0x20, together 0x27. One bit outside them replaces
    // the whole option, so 0x40 acts like 0x27, while 0 is taken as it is. With 0x23 the list
    // state comes from USL alone, hence 6 with no signer query.
    const Case cases[] = {
        {0x27, 6, 6, 6, 1, 1, 1, false},
        {0x40, 6, 6, 6, 1, 1, 1, true},   // a bit outside the mask: everything runs
        {0x08, 6, 6, 6, 1, 1, 1, true},   // the ordered check's WFP bit is not this one's
        {0x10, 6, 6, 6, 1, 1, 1, true},
        {0x01, 6, 7, 7, 1, 0, 0, false},
        {0x02, 7, 6, 7, 0, 1, 0, false},
        {0x04, 7, 7, 6, 0, 0, 1, false},  // RCL and GCL together
        {0x20, 7, 7, 6, 0, 0, 0, false},  // USL
        {0x23, 6, 6, 6, 1, 1, 0, false},
        {0x00, 7, 7, 7, 0, 0, 0, false},  // nothing checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option 0x" << std::hex << c.option);
        // A path of the case's own, so that WFP's list of recent answers does not know it.
        const std::wstring path = L"C:\\kxsigned\\option" + std::to_wstring(c.option) + L".exe";
        // Clears the earlier cases' ratings, so Rated() counts this case only. Signer queries are
        // counted by difference instead.
        host().ClearRecords();
        Script(path, {Signer(L"Other Co")});
        ProtectedFiles::Asked().clear();
        const uint32_t signersBefore = SignersAsked();
        ProcessLogCapture log(40);
        const Answer a = Check(c.option, path);
        EXPECT_EQ(kSuccess, a.status);
        // The code is 8 for each option, also when nothing ran; only the states tell the two
        // apart.
        EXPECT_EQ(8u, a.code());
        EXPECT_EQ(c.wfp, a.wfp());
        EXPECT_EQ(c.nfc, a.nfc());
        EXPECT_EQ(c.list, a.list());
        ExpectReservedUntouched(a);
        EXPECT_EQ(c.wfpAsked, WFPAsked());
        EXPECT_EQ(c.rated, Rated());
        EXPECT_EQ(c.signers, SignersAsked() - signersBefore);
        EXPECT_EQ(c.replaced, log.HasMessage(L"invalid option code, set it to KXWLIST_CHECK_ALL "));
        EXPECT_EQ(c.option == 0, log.HasMessage(L"KXWLIST_CHECK_IGNORE_ALL , return "));
        // Option 0 leaves before the closing line of a check without a match, so exactly one of
        // this line and the one above is logged.
        EXPECT_EQ(c.option != 0, log.HasMessage(L"white list unmatched"));
    }
}

TEST_F(LegacyCheck, ModulesAreAskedWFPThenRCLAndGCLThenNFCThenUSL) {
    ProcessLogCapture log(40);
    Check(0x27);
    // The expected lines in order. GCL's status line stands before "check NFC" because a company
    // that is not listed lets the check go on.
    const std::vector<std::wstring> order = {
        L"ProcessName:app.exe", L"check WFP", L"RCL Unmatched", L"check GCL",
        L"return=20000000 status=00000020", L"check NFC",
        L"KXRTEObject.KXRTERateFile() ret=[0xffffffff]",
        L"NFC return KXRQ_FR_UNKNOWN (0xffffffff)", L"check USL", L"USL unmatched",
        L"white list unmatched"};
    // Walks the log once and moves on only at the line expected next; other lines may stand
    // between. If "check NFC" came before "check GCL", it would be passed over while next is 3,
    // and next would stop at 5 instead of 11.
    std::size_t next = 0;
    for (const std::wstring& line : log.Lines()) {
        // The bound is tested first, since order[next] would be out of range once all lines are
        // found.
        if (next < order.size() && testlog::MessageOf(line) == order[next]) {
            EXPECT_NE(std::wstring::npos, line.find(L"KXWLIST_CheckFile")) << line.c_str();
            ++next;
        }
    }
    // On failure the first line not found is named. Copying character by character is enough
    // because the texts are plain ASCII.
    EXPECT_EQ(order.size(), next) << "missing or out of order: "
                                  << (next < order.size() ? std::string(order[next].begin(),
                                                                        order[next].end())
                                                          : std::string());
    // The signer query carried no caller option: the legacy check sends both file flags 0.
    EXPECT_FALSE(log.HasMessage(
        L"Option Flags : bNoSizeLimitWhenQueryFileStatCache(0), bCreateFileWOplock(0)"));
}

TEST_F(LegacyCheck, InputIsRefusedBeforeAnythingIsAsked) {
    struct Case {
        const char* what;
        const wchar_t* path;
        // False passes a null pointer instead of the fixture's digest.
        bool md5;
        bool sha1;
        const wchar_t* processName;
        WLStatus status;
        // 7 where the path or the process name is refused, but 0 where a digest is missing.
        uint32_t states;   // of all three
        const wchar_t* line;
    };
    // One more than the 256 characters that are still accepted at the end of this test.
    const std::wstring longName(257, L'p');
    const Case cases[] = {
        {"no path", nullptr, true, true, nullptr, 0xE0210001, 7, L"invalide imagePath , return "},
        {"empty path", L"", true, true, nullptr, 0xE0210001, 7, L"invalide imagePath , return "},
        {"no MD5", kPath.c_str(), false, true, nullptr, 0xE0210001, 0,
         L"invalide parameter , return "},
        {"no SHA-1", kPath.c_str(), true, false, nullptr, 0xE0210001, 0,
         L"invalide parameter , return "},
        {"a process name of 257 characters", kPath.c_str(), true, true, longName.c_str(),
         0xE0210007, 7, L"Fail! proce name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().ClearRecords();
        ProcessLogCapture log(40);
        // Called without the helper, which always passes both digests.
        Answer a;
        a.status = KXWLIST_CheckFile(c.path, c.processName, c.md5 ? md5 : nullptr,
                                     c.sha1 ? sha1 : nullptr, 0x27,
                                     reinterpret_cast<WLLegacyResult*>(a.fields));
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(2u, a.code());
        EXPECT_EQ(c.states, a.wfp());
        EXPECT_EQ(c.states, a.nfc());
        EXPECT_EQ(c.states, a.list());
        EXPECT_TRUE(log.HasMessage(c.line));
        EXPECT_EQ(0u, WFPAsked());
        // No call at all reached the host, so the refusal comes before any query for the file.
        EXPECT_TRUE(host().Calls().empty());
    }
    // A name of 256 characters is taken as given; without one it comes from the path.
    ProcessLogCapture log(40);
    const std::wstring name(256, L'q');
    EXPECT_EQ(kSuccess, Check(0x01, kPath, name.c_str()).status);
    EXPECT_TRUE(log.HasMessage(L"ProcessName:" + name));
    // Both separators count: cutting at the last backslash only would give "sub/tool.exe".
    EXPECT_EQ(kSuccess, Check(0x01, L"C:\\kxsigned\\sub/tool.exe").status);
    EXPECT_TRUE(log.HasMessage(L"ProcessName:tool.exe"));
}

TEST_F(LegacyCheck, AMissingSHA1IsFetchedAndWrittenBackOrEndsTheCheck) {
    // Fetched before anything else, even when nothing is to be checked.
    std::memset(sha1, 0, sizeof(sha1));
    // Option 0 selects no module, so the fetch is the only work left that could touch the file.
    Answer a = Check(0x00);
    EXPECT_EQ(kSuccess, a.status);
    EXPECT_EQ(8u, a.code());
    EXPECT_EQ(0, std::memcmp(sha1, kFileSha1, sizeof(sha1)));
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
    // A digest given is not asked for.
    EXPECT_EQ(kSuccess, Check(0x00).status);
    // Still one query: the SHA-1 written back by the first call is no longer zero and is taken as
    // given.
    EXPECT_EQ(1u, host().FileState().FileStatQueries());

    // Two scripted failures; the third case, missing.exe, is not scripted at all.
    refhost::FileStateScript tooLarge;
    tooLarge.fileStatStatus = kPyrxHostFileTooLarge;
    host().FileState().Script(L"C:\\kxsigned\\large.exe", tooLarge);
    refhost::FileStateScript failing;
    failing.fileStatStatus = static_cast<int32_t>(0xE0000001);
    host().FileState().Script(L"NUL", failing);
    struct Case {
        const wchar_t* path;
        WLStatus status;
        uint32_t code;
        const wchar_t* line;
    };
    // Three causes with three outcomes: a missing file, one that is too large, which alone gets
    // code 14, and any other failure, which is reported with the same status as a bad parameter.
    for (const Case& c : {Case{L"C:\\kxsigned\\missing.exe", 0xE0210006, 2,
                               L"SHA1 not available, fsc_error=2"},
                          Case{L"C:\\kxsigned\\large.exe", 0xE0210008, 14,
                               L"SHA1 not available, fsc_error=3"},
                          Case{L"NUL", 0xE0210001, 2,
                               L"SHA1 not available, fsc_error=1"}}) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.path).c_str());
        // Needed before each case, since only an all-zero SHA-1 makes the check fetch one.
        std::memset(sha1, 0, sizeof(sha1));
        ProtectedFiles::Asked().clear();
        ProcessLogCapture log(40);
        a = Check(0x27, c.path);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.code, a.code());
        // The states stay 7 although option 0x27 asks for every module: the check ends before the
        // first.
        EXPECT_EQ(7u, a.wfp());
        EXPECT_EQ(7u, a.nfc());
        EXPECT_EQ(7u, a.list());
        EXPECT_TRUE(log.HasMessage(c.line));
        EXPECT_EQ(0u, WFPAsked());
        // A failed fetch leaves the caller's buffer as it was.
        EXPECT_EQ(std::vector<uint8_t>(20, 0), std::vector<uint8_t>(sha1, sha1 + 20));
    }
}

TEST_F(LegacyCheck, WFPAnswersOnceAndThenFromItsListOfRecentAnswers) {
    // Listed as protected before the first check; the answer is remembered, so a later change for
    // this path and digest would not be seen.
    ProtectedFiles::Listed().push_back(kPath);
    ProcessLogCapture log(40);
    Answer a = Check(0x27);
    EXPECT_EQ(kSuccess, a.status);
    EXPECT_EQ(5u, a.code());
    EXPECT_EQ(5u, a.wfp());
    // A WFP match ends the check, so NFC and the lists keep 7.
    EXPECT_EQ(7u, a.nfc());
    EXPECT_EQ(7u, a.list());
    EXPECT_TRUE(log.HasMessage(L"[" + kPath +
                               L"] Directly query WFP, it match WFP, file is protected."));
    a = Check(0x27);
    EXPECT_EQ(5u, a.code());
    EXPECT_EQ(5u, a.wfp());
    EXPECT_EQ(1u, WFPAsked());   // the second answer came from the list
    EXPECT_TRUE(log.HasMessage(L"[" + kPath + L"] is in cache, it match WFP"));
    EXPECT_EQ(0u, Rated());

    // Not protected: remembered too, and the check goes on.
    const std::wstring other = L"C:\\kxsigned\\plain.exe";
    Script(other, {Signer(L"Other Co")});
    // Round 0 asks WFP and round 1 finds the answer in the list. NFC runs in both, because a
    // remembered miss does not end the check either.
    for (int round = 0; round < 2; ++round) {
        a = Check(0x03, other);
        EXPECT_EQ(8u, a.code());
        EXPECT_EQ(6u, a.wfp());
        EXPECT_EQ(6u, a.nfc());
    }
    // One question for the protected file and one for this one, although four checks were made.
    EXPECT_EQ(2u, WFPAsked());
    EXPECT_TRUE(log.HasMessage(L"[" + other +
                               L"] Directly query WFP, it's not match WFP, file is not protected."));
    EXPECT_TRUE(log.HasMessage(L"[" + other + L"] is in cache, it's not match WFP"));
    // The same path with another digest is another file.
    sha1[0] ^= 0xFF;
    // Entries are found by path and digest together, so one changed byte makes a third question.
    Check(0x01, other);
    EXPECT_EQ(3u, WFPAsked());

    // Not started, or switched off.
    owner->m_WFP.enabled = 0;
    // Switched off reads 7, the same as not selected; only the log tells them apart.
    a = Check(0x01);
    EXPECT_EQ(7u, a.wfp());
    EXPECT_TRUE(log.HasMessage(L"WFP is disable, oWFPObject.isEnable() = 0"));
    // The module is still switched off here, yet the state is 0 and the line is the one for a
    // failed start: being started is tested before being enabled.
    owner->m_WFP.initialised = 0;
    a = Check(0x01);
    EXPECT_EQ(0u, a.wfp());
    EXPECT_EQ(8u, a.code());
    EXPECT_TRUE(log.HasMessage(L"WFP init fail "));
    EXPECT_EQ(3u, WFPAsked());
}

TEST_F(LegacyCheck, TheListOfRecentWFPAnswersKeepsItsNewestAndDropsTenAtFifty) {
    auto path = [](int i) { return L"C:\\kxwfp\\file" + std::to_wstring(i) + L".exe"; };
    for (int i = 0; i < 50; ++i) {
        Check(0x01, path(i));
    }
    // Exactly full: the list drops entries when one more is added, not on reaching 50.
    EXPECT_EQ(50u, owner->m_WFP.CacheSize());
    Check(0x01, path(0));   // a hit: file0 becomes the newest
    EXPECT_EQ(50u, WFPAsked());
    Check(0x01, path(50));  // full: the ten oldest (file1 to file10) go first
    // 50 - 10 + 1: file0, file11 to file49 and file50.
    EXPECT_EQ(41u, owner->m_WFP.CacheSize());
    ProtectedFiles::Asked().clear();
    // The refreshed entry, both ends of the range that stayed, and the new one; none of them may
    // reach WFP.
    for (int i : {0, 11, 49, 50}) {
        Check(0x01, path(i));
    }
    EXPECT_EQ(0u, WFPAsked());
    // The first and the last of the ten that were dropped, each asked again.
    Check(0x01, path(1));
    Check(0x01, path(10));
    EXPECT_EQ(2u, WFPAsked());
}

TEST_F(LegacyCheck, RCLMatchesByTheVersionResourcesCompany) {
    // The fixture file carries this company in its version resource; until it is added here RCL
    // has no reason to match.
    owner->m_RCL.AddResourceCompany(L"Zentrova Test Company", 1);
    const std::wstring fixture = RCLFixturePath(L"OwnTranslation");
    ProcessLogCapture log(40);
    Answer a = Check(0x27, fixture);
    EXPECT_EQ(kSuccess, a.status);
    EXPECT_EQ(7u, a.code());
    EXPECT_EQ(5u, a.list());
    // WFP comes before RCL and found nothing, while NFC comes after it and was never reached.
    EXPECT_EQ(6u, a.wfp());
    EXPECT_EQ(7u, a.nfc());
    EXPECT_TRUE(log.HasMessage(L"RCL Matched"));
    EXPECT_EQ(0u, SignersAsked());   // GCL was not asked

    // Not started or switched off: GCL still runs under the same bit.
    owner->m_RCL.enabled = 0;
    // Option 0x04 covers RCL and GCL, so the 6 now comes from GCL.
    a = Check(0x04, fixture);
    EXPECT_EQ(6u, a.list());
    EXPECT_TRUE(log.HasMessage(L"RCL is disable"));
    EXPECT_TRUE(log.HasMessage(L"check GCL"));
    // RCL is still switched off, but the line for a module that is not started is logged, since
    // that test comes first.
    ASSERT_EQ(kSuccess, owner->m_RCL.deinitialize());
    a = Check(0x04, fixture);
    EXPECT_TRUE(log.HasMessage(L"RCL init fail"));
}

TEST_F(LegacyCheck, AGoodCompanysSignatureMatchesOnceAndThenFromTheListCache) {
    // One listed signer is enough, and it need not be the first.
    Script(kPath, {Signer(L"Other Co"), Signer(L"Zentrova, Inc.")});
    ProcessLogCapture log(40);
    Answer a = Check(0x27);
    EXPECT_EQ(kSuccess, a.status);
    EXPECT_EQ(7u, a.code());
    EXPECT_EQ(5u, a.list());
    EXPECT_EQ(7u, a.nfc());
    EXPECT_TRUE(log.HasMessage(L"GCL Matched, not in cache"));
    EXPECT_TRUE(log.HasMessage(L"return=20000000 status=000000a0"));
    // The match was stored under the file's SHA-1; the next check finds it by that.
    EXPECT_EQ(1, owner->m_GCL.LegacyResultCache().Count());
    // The ordered check's cache is not this one.
    EXPECT_FALSE(owner->m_GCL.ResultCache().Contains(sha1));

    a = Check(0x27);
    EXPECT_EQ(7u, a.code());
    EXPECT_EQ(5u, a.list());
    EXPECT_TRUE(log.HasMessage(L"GCL Matched, in cache"));
    // Unchanged after the second check: an entry in the cache spares the signer query.
    EXPECT_EQ(1u, SignersAsked());

    // A cached verdict 0 (not one this check stores) goes on.
    uint8_t other[20];
    std::memset(other, 0x42, sizeof(other));
    // Put in by hand under the current list generation, to reach the branch for a cached entry
    // that is no match.
    ASSERT_TRUE(owner->m_GCL.LegacyResultCache().Add(other, 0, owner->m_GCL.ListGeneration()));
    // Only the digest changes while the path stays, which shows that the cache is searched by
    // SHA-1.
    std::memcpy(sha1, other, sizeof(sha1));
    a = Check(0x06);
    EXPECT_EQ(8u, a.code());
    EXPECT_EQ(6u, a.list());
    // Option 0x06 has NFC after GCL, so this 6 proves that the check went on.
    EXPECT_EQ(6u, a.nfc());
    EXPECT_TRUE(log.HasMessage(L"GCL Unmatched, in cache"));
    EXPECT_EQ(1u, SignersAsked());
}

TEST_F(LegacyCheck, GCLsOtherAnswersAndStates) {
    CompanyPolicyMap policies;
    policies[L"Only Co"].signerOnly = 1;
    // Replaces the company policies; the second argument hands the owner's own DSV policies back
    // in.
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    // 303 characters, long enough to overflow the buffer of the first signer query.
    const std::wstring longName = std::wstring(300, L'L') + L" Co";
    struct Case {
        const char* what;
        std::vector<refhost::HostSigner> signers;
        const uint8_t* digest;
        // False leaves the path without a script, and the host then reports no such file.
        bool scripted;
        WLStatus status;
        uint32_t code, list, nfc;
        bool usl;    // the check went on to USL
        // Null where the case has no log line of its own to look for.
        const wchar_t* line;
    };
    // An end of the check is not always a match: the black digest stops it with code 8 and NFC at
    // 7, and so does a file that cannot be opened, which also returns an error. A listed company
    // counts only with a verified signature, as the second case shows.
    const Case cases[] = {
        {"a company that is not listed", {Signer(L"Other Co")}, kFileSha1, true, kSuccess, 8, 6,
         6, true, nullptr},
        {"no verified signature", {Signer(L"Zentrova, Inc.", false)}, kFileSha1, true, kSuccess,
         8, 6, 6, true, nullptr},
        // A company policy bars the file: the check ends after GCL.
        {"the maker's black digest", {Signer(L"Zentrova, Inc.")},
         hardcodedpolicy::kMakerBlackSha1[0], true, kSuccess, 8, 6, 7, false,
         L"return=20000000 status=00000028"},
        // Signer-only bars nothing here: the check goes on.
        {"a signer-only company", {Signer(L"Only Co")}, kFileSha1, true, kSuccess, 8, 6, 6, true,
         L"return=20000000 status=00000220"},
        {"the file cannot be opened", {}, kFileSha1, false, 0xE0210006, 8, 11, 7, false,
         L"file not found, GCL"},
        // Names longer than the buffer: asked again into one of their size, then judged.
        {"a long first name before a good company", {Signer(longName), Signer(L"Zentrova, Inc.")},
         kFileSha1, true, kSuccess, 7, 5, 7, false, L"return=e0210009 status=00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Most cases share one SHA-1, so a match cached by one would answer for the next without a
        // signer query.
        owner->m_GCL.LegacyResultCache().Clear();
        host().FileState().Clear();
        const std::wstring path = c.scripted ? kPath : L"C:\\kxsigned\\missing.exe";
        if (c.scripted) {
            Script(kPath, c.signers, c.digest);
        }
        std::memcpy(sha1, c.digest, sizeof(sha1));
        ProcessLogCapture log(40);
        // Option 0x26 leaves WFP out, whose remembered answers for this path would otherwise carry
        // over between cases.
        const Answer a = Check(0x26, path);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.code, a.code());
        EXPECT_EQ(c.list, a.list());
        EXPECT_EQ(c.nfc, a.nfc());
        // Read from the log because GCL and USL write the same list state, so a 6 does not tell
        // which of them ran last.
        EXPECT_EQ(c.usl, log.HasMessage(L"check USL"));
        if (c.line != nullptr) {
            EXPECT_TRUE(log.HasMessage(c.line));
        }
    }
}

TEST_F(LegacyCheck, GCLNotStartedOrSwitchedOffIsPassedOver) {
    ProcessLogCapture log(40);
    owner->m_GCL.enabled = 0;
    Answer a = Check(0x04);
    EXPECT_EQ(6u, a.list());   // RCL's answer stays
    EXPECT_TRUE(log.HasMessage(L"GCL is disable"));
    owner->m_GCL.enabled = 1;
    ASSERT_EQ(kSuccess, owner->m_GCL.deinitialize());
    // GCL sets the list state to 0, then USL, asked through bit 0x20, overwrites it with its own
    // 6.
    a = Check(0x24);
    EXPECT_EQ(8u, a.code());
    EXPECT_EQ(6u, a.list());   // USL ran after GCL left its 0
    EXPECT_TRUE(log.HasMessage(L"GCL init fail"));
    owner->m_USL.enabled = 0;
    a = Check(0x04);
    // Without the USL bit nothing follows GCL, and its 0 stays.
    EXPECT_EQ(0u, a.list());
    EXPECT_EQ(0u, SignersAsked());
}

TEST_F(LegacyCheck, EachRatingLeavesItsState) {
    struct Case {
        uint32_t rating;
        uint32_t code, nfc;
        bool goesOn;
        std::wstring line;
    };
    // Only ratings 1 and 2 end the check. An error rating 0xE000000n leaves state n + 8, so 3
    // gives 11 and 8 gives 16. A rating with no meaning of its own, such as 7, counts as
    // unmatched. The time-out line prints the rating as a signed number: 0xE0000003 is -536870909.
    const Case cases[] = {
        {1, 6, 5, false, L"NFC Matched, normal "},
        {2, 12, 8, false, L"NFC Matched, malicious "},
        {0xE0000002, 8, 10, true, L"NFC return invalid AC code "},
        {0xE0000003, 8, 11, true, L"NFC time out -536870909"},
        {0xE0000004, 8, 12, true, L"NFC return  Client error "},
        {0xE0000005, 8, 13, true, L"NFC return connection error"},
        {0xE0000006, 8, 14, true, L"NFC return proxy error "},
        {0xE0000007, 8, 15, true, L"NFC return response error "},
        {0xE0000008, 8, 16, true, L"NFC return server error "},
        {0xFFFFFFFF, 8, 6, true, L"NFC return KXRQ_FR_UNKNOWN (0xffffffff)"},
        {7, 8, 6, true, L"NFC Unmatched "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        host().SetRating(kPath, c.rating);
        ProcessLogCapture log(40);
        // Option 0x22 is NFC and USL, so the list state shows whether the check went past NFC.
        const Answer a = Check(0x22);
        EXPECT_EQ(kSuccess, a.status);
        EXPECT_EQ(c.code, a.code());
        EXPECT_EQ(c.nfc, a.nfc());
        // 6 is USL's miss, 7 means USL was never reached.
        EXPECT_EQ(c.goesOn ? 6u : 7u, a.list());
        EXPECT_TRUE(log.HasMessage(c.line));
    }
    // The request: the path and both digests, no caller information.
    const refhost::RatingRecord request = host().RatingRequests().back();
    EXPECT_EQ(kPath, request.imagePath);
    EXPECT_EQ(std::vector<uint8_t>(md5, md5 + 16), request.md5);
    EXPECT_EQ(std::vector<uint8_t>(sha1, sha1 + 20), request.sha1);
    // Three 8-byte pointers fill the first 24 bytes; the remaining 64 belong to the caller fields.
    EXPECT_EQ(std::vector<uint8_t>(88 - 24, 0),
              std::vector<uint8_t>(request.request.begin() + 24, request.request.end()));
}

TEST_F(LegacyCheck, NFCWithoutARatingFunctionNotStartedOrSwitchedOff) {
    ProcessLogCapture log(40);
    owner->m_NFC.enabled = 0;
    // Switched off leaves 7, as if NFC had not been selected.
    EXPECT_EQ(7u, Check(0x02).nfc());
    EXPECT_TRUE(log.HasMessage(L"NFC is disable"));
    owner->m_NFC.enabled = 1;
    PYRXEngineHelper::ResetPYRXCallFnCallback(33);
    Answer a = Check(0x22);
    // A state of its own: the module is started and enabled, but there is no function to call.
    EXPECT_EQ(2u, a.nfc());
    EXPECT_EQ(6u, a.list());   // goes on
    EXPECT_TRUE(log.HasMessage(L"NFC init fail"));
    // The missing function is noticed before the step announces itself.
    EXPECT_FALSE(log.HasMessage(L"check NFC"));
    ASSERT_EQ(kSuccess, owner->m_NFC.deinit());
    EXPECT_EQ(0u, Check(0x02).nfc());
    // None of the three checks reached the host.
    EXPECT_EQ(0u, Rated());
}

TEST_F(LegacyCheck, ARatingRunsUnderTheCallbackLock) {
    host().SetRating(kPath, 1);
    // Declared outside the lambda so that the answer of the held check can be read after the
    // helper returns.
    Answer a;
    ExpectUnregisteringWaitsForTheRating([&] { a = Check(0x02); });
    EXPECT_EQ(6u, a.code());
    // The helper leaves the function unregistered, so this check finds none.
    EXPECT_EQ(2u, Check(0x02).nfc());
}

TEST_F(LegacyCheck, USLMatchesAFileUnderAnInstalledFolder) {
    ProcessLogCapture log(40);
    // Written in another case than the listed folder and one level deeper; it matches all the
    // same.
    const std::wstring inside = L"C:\\kxlegacy\\bin\\tool.exe";
    Answer a = Check(0x20, inside);
    EXPECT_EQ(kSuccess, a.status);
    EXPECT_EQ(7u, a.code());
    EXPECT_EQ(5u, a.list());
    EXPECT_TRUE(log.HasMessage(L"USL Matched, accept"));
    // Begins with the same letters as the listed folder, but no separator follows them, so it is
    // not inside.
    a = Check(0x20, L"C:\\kxlegacyother\\tool.exe");
    EXPECT_EQ(8u, a.code());
    EXPECT_EQ(6u, a.list());
    owner->m_USL.enabled = 0;
    a = Check(0x20, inside);
    EXPECT_EQ(7u, a.list());
    EXPECT_TRUE(log.HasMessage(L"USL is disable"));
    owner->m_USL.enabled = 1;
    // Counts as not started afterwards. The list state is 7 here too, unlike WFP, RCL, GCL or NFC,
    // whose failed start leaves 0 when nothing later overwrites it.
    ASSERT_EQ(kSuccess, owner->m_USL.stopWorkingThreads());
    a = Check(0x20, inside);
    EXPECT_EQ(7u, a.list());
    EXPECT_TRUE(log.HasMessage(L"USL init fail "));
}

TEST_F(LegacyCheck, WithoutAResultRecordTheCheckRunsTheSame) {
    ProtectedFiles::Listed().push_back(kPath);
    EXPECT_EQ(kSuccess, KXWLIST_CheckFile(kPath.c_str(), nullptr, md5, sha1, 0x27, nullptr));
    // With no record to read, the remembered WFP answer is the proof that the module ran.
    EXPECT_EQ(1u, owner->m_WFP.CacheSize());
    // Zeroed to force the fetch, so the error path is also walked without a result record.
    std::memset(sha1, 0, sizeof(sha1));
    EXPECT_EQ(0xE0210006u, KXWLIST_CheckFile(L"C:\\kxsigned\\missing.exe", nullptr, md5, sha1,
                                             0x27, nullptr));
    EXPECT_EQ(0xE0210001u, KXWLIST_CheckFile(L"", nullptr, md5, sha1, 0x27, nullptr));
}

// The list cache at its smallest and largest capacity, filled by good-company matches.
class LegacyListCache : public LegacyCheck {
protected:
    // File i: its own path and SHA-1, signed by a good company.
    void ScriptFiles(int count) {
        for (int i = 0; i < count; ++i) {
            uint8_t digest[20] = {};
            // The number makes each digest different. The last byte keeps that of file 0 from
            // being all zero, which the check would take as missing and fetch.
            std::memcpy(digest, &i, sizeof(i));
            digest[19] = 0x5A;
            Script(Path(i), {Signer(L"Zentrova, Inc.")}, digest);
        }
    }
    static std::wstring Path(int i) { return L"C:\\kxlist\\f" + std::to_wstring(i) + L".exe"; }
    // Builds the same digest as ScriptFiles; the two must stay in step, because the cache is
    // searched by the SHA-1 passed here. Option 0x04 runs nothing but RCL and GCL.
    Answer CheckFile(int i) {
        std::memset(sha1, 0, 20);
        std::memcpy(sha1, &i, sizeof(i));
        sha1[19] = 0x5A;
        return Check(0x04, Path(i));
    }
};

TEST_F(LegacyListCache, AtCapacity10EachAddBeyondItDropsTheOldestEntry) {
    // With RCL off, a match can only come from GCL and its cache.
    owner->m_RCL.enabled = 0;
    ASSERT_EQ(kSuccess, KXWLIST_GCL_SetCacheSize(10));
    // Ten files to fill the cache and two to go beyond it.
    ScriptFiles(12);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(7u, CheckFile(i).code());
    }
    EXPECT_EQ(10, owner->m_GCL.LegacyResultCache().Count());
    // The batch of a capacity below 20 is 0; one entry goes all the same.
    ASSERT_EQ(7u, CheckFile(10).code());
    // File 10 pushed out file 0, and below file 11 pushes out file 1, which leaves files 2 to 11.
    EXPECT_EQ(10, owner->m_GCL.LegacyResultCache().Count());
    ASSERT_EQ(7u, CheckFile(11).code());
    EXPECT_EQ(10, owner->m_GCL.LegacyResultCache().Count());
    const uint32_t asked = SignersAsked();
    // Must come before file 0 is checked: adding file 0 again drops the oldest entry, which would
    // be file 2 if this hit had not renewed it.
    CheckFile(2);                          // still cached
    EXPECT_EQ(asked, SignersAsked());
    CheckFile(0);                          // dropped: asked again
    EXPECT_EQ(asked + 1, SignersAsked());
}

TEST_F(LegacyListCache, AtCapacity4096AnAddBeyondItDropsABatchOf204) {
    owner->m_RCL.enabled = 0;
    // No size is set in this test: 4096 is the capacity the cache starts with. One file more makes
    // it overflow.
    ScriptFiles(4097);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(7u, CheckFile(i).code()) << i;
    }
    EXPECT_EQ(4096, owner->m_GCL.LegacyResultCache().Count());
    CheckFile(0);                          // a hit: file 0 becomes the most recent
    ASSERT_EQ(7u, CheckFile(4096).code());
    // The batch is a twentieth of the capacity, rounded down: 4096 / 20 gives 204. With the new
    // entry 3893 remain.
    EXPECT_EQ(4096 - 204 + 1, owner->m_GCL.LegacyResultCache().Count());
    const uint32_t asked = SignersAsked();
    CheckFile(0);
    // The oldest entry that stayed. File 0 escaped because its hit moved it behind all the others,
    // so the batch began at file 1.
    CheckFile(205);
    EXPECT_EQ(asked, SignersAsked());
    CheckFile(204);                        // files 1 to 204 went
    // File 204 was the last of the batch, so its signers are asked for once more.
    EXPECT_EQ(asked + 1, SignersAsked());
}
