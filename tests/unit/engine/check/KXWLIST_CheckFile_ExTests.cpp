// The ordered check through command 0x2100005 and the reference host: one table over the walk
// from the check code, the answers the host holds, its scripts and the caller's digest to the
// result fields, the status, the answers stored afterwards and the host commands sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "CheckFixture.h"
#include "FailingAllocation.h"
#include "FileDigest.h"
#include "GuardedBuffer.h"
#include "ImpersonateToUserValue.h"
#include "InstalledSoftwareFixtures.h"
#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "USLPublishedSets.h"
#include "UnwatchedHost.h"
#include "common/QuarnEtw.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"
#include "engine/owner/StoredListAnswers.h"
#include "engine/patternmgr/PatternLoadConfig.h"

using namespace checktest;

namespace {

// The rows of the table list these codes in the order the check sends them. kGet and kSet appear
// when the check reads the answers held for the file and when it stores new ones; kFileStat and
// kMaxSize appear when it needs the file's size or digest and the host's limit.
constexpr uint32_t kGet = 0x23200012, kSet = 0x23200011, kFileStat = 0x23200004,
                   kMaxSize = 0x23200006;
constexpr uint32_t kNoDigest = 0;      // the caller sends 20 zero bytes
constexpr uint32_t kDigest = 0x11;     // the caller sends its own digest

// The installed-software module: not started, or started (without its workers) with sets
// that are not ready yet, or ready and holding another folder or the file's own.
enum class USLSets { kNotStarted, kNotReady, kReadyElsewhere, kReadyWithTheFile };

// What the host is told before the check, beyond the answers it holds.
struct Script {
    uint32_t rating = refhost::kRatingUndetermined;
    bool isProtected = false;
    uint64_t maxSha1Size = refhost::kDefaultMaxSha1Size;   // kFileSize below: the size gate's own
    bool maxSha1SizeFails = false;
    bool missingFile = false;
    int32_t fileStatStatus = 0;                             // the host's answer to 0x23200004
    uint32_t switchedOff = 0;                               // module bits whose switch is 0
    uint32_t notStarted = 0;                                // WFP and NFC bits stopped
    uint32_t loadConfig = gclloadcfg::kAll;                 // keep negatives with bit 1
    USLSets usl = USLSets::kNotStarted;
};

// One row of the table, filled by position with braces. A field added, removed or moved here
// shifts the values in every row of kWalk, and neighbouring uint32_t fields would swap without a
// compile error.
struct WalkCase {
    const char* what;
    uint32_t checkCode;
    // Answers the host holds before the check, as {module bit, result}. Their order matters,
    // because new answers are expected behind them in storedAfter.
    std::vector<WhiteListResultEntry> held;
    Script script;
    // A byte, although kNoDigest and kDigest are uint32_t: both are constants that fit, so the
    // braces accept them without a narrowing error.
    uint8_t digest;
    // Expected:
    uint32_t resultCode;
    // The bit of the module that gave the result, or 0 when none did. It is also set when that
    // module ended in an error, as in the row with result 10005.
    uint32_t matched;
    uint32_t unsupported;
    // Requested modules the walk never reached. With code 0x18 and a decision by WFP (8), RCL's
    // 0x10 is left over.
    uint32_t notPerformed;
    uint32_t status;
    std::vector<WhiteListResultEntry> storedAfter;
    std::vector<uint32_t> commands;
    const wchar_t* info;      // null: not examined
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// WalkCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

// Compares the check code and result code of each pair, in order: {16,1}{8,1} is not the same as
// {8,1}{16,1}. The rows therefore also pin down that new answers are appended after the held ones.
bool Same(const std::vector<WhiteListResultEntry>& a, const std::vector<WhiteListResultEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].checkCode != b[i].checkCode || a[i].resultCode != b[i].resultCode) {
            return false;
        }
    }
    return true;
}

// Text for a failure message. The codes come out in decimal, so USL's bit 0x20 reads as {32,1}.
std::string Show(const std::vector<WhiteListResultEntry>& entries) {
    std::string text;
    for (const WhiteListResultEntry& e : entries) {
        text += "{" + std::to_string(e.checkCode) + "," + std::to_string(e.resultCode) + "}";
    }
    return text;
}

// This and the helpers below change one field and leave the rest at the defaults of Script, so a
// row names only what sets it apart.
Script Rated(uint32_t rating) {
    Script script;
    script.rating = rating;
    return script;
}

Script Protected() {
    Script script;
    script.isProtected = true;
    return script;
}

// Any size other than the default limit also makes the test script the file's size as kSize, so
// that the comparison does not depend on the real file.
Script MaxSize(uint64_t size) {
    Script script;
    script.maxSha1Size = size;
    return script;
}

// The test acts on 0x02, 0x08 and 0x10 only; another bit given here would change nothing.
Script Off(uint32_t bits) {
    Script script;
    script.switchedOff = bits;
    return script;
}

// The rows use 7 and 6, which differ in the lowest bit alone: with 7 the unmatched {16, 2} is
// stored, with 6 it is not.
Script LoadConfig(uint32_t value) {
    Script script;
    script.loadConfig = value;
    return script;
}

Script USL(USLSets sets) {
    Script script;
    script.usl = sets;
    return script;
}

// The size the host reports in the size gate rows. A limit of 1000 lets the file pass, a limit of
// 999 does not.
constexpr uint32_t kSize = 1000;
// The status expected when the host fails the request for its maximum size.
constexpr uint32_t kFailed = 0xE0000001;

// The modules do not run in the order of their bits: the rows show WFP before RCL, and GCL before
// NFC before USL. A held answer of 1 decides without running the module, one of 2 decides nothing.
// Example: code 0x18 with {16,1} held. WFP has no held answer, so it runs and finds nothing; RCL's
// held 1 then decides. The result is 1, matched is 16, and {8,2} is added behind {16,1}, which is
// why kSet follows kGet.
const WalkCase kWalk[] = {
    // what, code, held, script, digest,
    //   resultCode, matched, unsupported, notPerformed, status, stored after, commands, info
    {"code 0 ignores everything and leaves the store alone", 0, {{8, 1}}, {}, kDigest,
     2, 0, 0, 0xFE, 0x20000000, {{8, 1}}, {}, nullptr},
    {"code 1 (TAP) selects no module", 1, {}, {}, kDigest,
     2, 0, 0, 0, 0x20000000, {}, {}, nullptr},
    {"code 0x100 selects no module", 0x100, {}, {}, kDigest,
     2, 0, 0x100, 0, 0x20000000, {}, {kGet}, nullptr},
    {"every bit: only WFP and RCL look at the file; the last failure is returned", 0xFFFFFFFF, {},
     {}, kDigest, 2, 0, 0xFFFFFF00, 0, 0xE0210040, {{8, 2}, {16, 2}}, {kGet, kSet},
     L"Fail: GCL init fail"},
    {"NFC decides from the store, nothing is stored", 0x3E, {{8, 2}, {16, 2}, {4, 2}, {2, 1}}, {},
     kDigest, 1, 2, 0, 0x20, 0x20000000, {{8, 2}, {16, 2}, {4, 2}, {2, 1}}, {kGet}, nullptr},
    {"WFP protects the file: {8, 1} stored", 0x08, {}, Protected(), kDigest,
     1, 8, 0, 0, 0x20000000, {{8, 1}}, {kGet, kSet}, nullptr},
    {"WFP decides from the store; RCL does not run", 0x18, {{8, 1}}, {}, kDigest,
     1, 8, 0, 0x10, 0x20000000, {{8, 1}}, {kGet}, nullptr},
    {"WFP decides by running; RCL's stored answer stays", 0x18, {{16, 1}}, Protected(), kDigest,
     1, 8, 0, 0x10, 0x20000000, {{16, 1}, {8, 1}}, {kGet, kSet}, nullptr},
    {"a decision from the store stores what ran before it", 0x18, {{16, 1}}, {}, kDigest,
     1, 16, 0, 0, 0x20000000, {{16, 1}, {8, 2}}, {kGet, kSet}, nullptr},
    {"stored GCL 0 blocks", 0x06, {{4, 0}}, {}, kDigest,
     0, 4, 0, 0x02, 0x20000000, {{4, 0}}, {kGet}, L"Info: BCL Matched, in cache"},
    {"stored GCL 1 allows", 0x06, {{4, 1}}, {}, kDigest,
     1, 4, 0, 0x02, 0x20000000, {{4, 1}}, {kGet}, L"Info: GCL Matched, in cache"},
    {"stored GCL 2 decides nothing and leaves info; NFC rates normal", 0x06, {{4, 2}},
     Rated(1), kDigest, 1, 2, 0, 0, 0x20000000, {{4, 2}, {2, 1}}, {kGet, kSet}, L""},
    {"a stored answer of another module's code decides nothing", 0x08, {{8, 10003}}, {}, kDigest,
     2, 0, 0, 0, 0x20000000, {{8, 10003}}, {kGet}, nullptr},
    {"RCL unmatched, negatives kept: {16, 2} stored", 0x10, {}, LoadConfig(7), kDigest,
     2, 0, 0, 0, 0x20000000, {{16, 2}}, {kGet, kSet}, nullptr},
    {"RCL unmatched, negatives not kept: nothing stored", 0x10, {}, LoadConfig(6), kDigest,
     2, 0, 0, 0, 0x20000000, {}, {kGet}, nullptr},
    {"WFP switched off stores nothing", 0x08, {}, Off(0x08), kDigest,
     2, 0, 0, 0, 0x20000000, {}, {kGet}, nullptr},
    {"NFC switched off stores nothing and runs no rating", 0x02, {}, Off(0x02), kDigest,
     2, 0, 0, 0, 0x20000000, {}, {kGet}, nullptr},
    {"NFC rating 0: blocked is no decision and is not stored", 0x02, {}, Rated(2), kDigest,
     0, 2, 0, 0, 0x20000000, {}, {kGet}, nullptr},
    {"NFC rating error: 10005 left as NFC wrote it, nothing stored", 0x22, {}, Rated(0xE0000005),
     kDigest, 10005, 2, 0, 0x20, 0xE0210040, {}, {kGet}, nullptr},
    {"USL not started stores nothing", 0x20, {}, {}, kDigest,
     2, 0, 0, 0, 0xE0210040, {}, {kGet}, nullptr},
    {"USL with its sets not ready computed no answer: nothing stored", 0x20, {},
     USL(USLSets::kNotReady), kDigest, 2, 0, 0, 0, 0x20000000, {}, {kGet}, nullptr},
    {"USL ready, the file in none of its folders: {0x20, 2} stored", 0x20, {},
     USL(USLSets::kReadyElsewhere), kDigest, 2, 0, 0, 0, 0x20000000, {{32, 2}}, {kGet, kSet},
     nullptr},
    {"USL ready, the file in one of its folders: {0x20, 1} stored", 0x20, {},
     USL(USLSets::kReadyWithTheFile), kDigest, 1, 0x20, 0, 0, 0x20000000, {{32, 1}},
     {kGet, kSet}, nullptr},
    {"a caller's digest spares the size gate and the SHA-1 step", 0xC6, {}, Rated(1), kDigest,
     1, 2, 0, 0x80, 0x20000000, {{2, 1}}, {kGet, kSet}, nullptr},
    {"no digest: the SHA-1 step before NFC", 0x02, {}, Rated(1), kNoDigest,
     1, 2, 0, 0, 0x20000000, {{2, 1}}, {kGet, kFileStat, kSet}, nullptr},
    {"size gate, no maximum", 0x04, {}, MaxSize(0), kNoDigest,
     2, 0, 0, 0, 0xE02100C0, {}, {kGet, kFileStat, kMaxSize}, nullptr},
    {"size gate, file as large as the maximum", 0x04, {}, MaxSize(kSize), kNoDigest,
     2, 0, 0, 0, 0xE02100C0, {}, {kGet, kFileStat, kMaxSize}, nullptr},
    {"size gate, file one byte over", 0x04, {}, MaxSize(kSize - 1), kNoDigest,
     0xE0210008, 0, 0, 0x04, 0xE0210008, {}, {kGet, kFileStat, kMaxSize}, nullptr},
    {"size gate, no limit asked", 0x04, {}, MaxSize(kSize - 1), kNoDigest,
     2, 0, 0, 0, 0xE02100C0, {}, {kGet}, nullptr},
    {"a failed size gate stores nothing gathered before it", 0x4C, {},
     MaxSize(kSize - 1), kNoDigest,
     0xE0210008, 0, 0, 0x44, 0xE0210008, {}, {kGet, kFileStat, kMaxSize}, nullptr},
};

}  // namespace

// Joins the shared fixture, which supplies the file, its folder and the host, with the row as
// parameter. GoogleTest constructs a new fixture object for each row.
class OrderedWalk : public CheckTest, public ::testing::WithParamInterface<WalkCase> {};

// Sets up the modules first, then the host, then sends one check and compares everything it left
// behind. The host part has an order of its own: records are cleared before the scripts and held
// answers are put in.
TEST_P(OrderedWalk, Case) {
    const WalkCase& c = GetParam();
    const Script& s = c.script;
    if (s.isProtected) {
        ProtectedFiles::Listed().push_back(file);
    }
    {
        // The block ends this reference before the check runs; the changes stay in the modules.
        OwnerRef owner = CWListModules::Acquire();
        // A switched-off module differs from one that is not started: it gives no answer to store,
        // and the status stays 0x20000000 instead of turning into an error.
        if (s.switchedOff & 0x08) owner->m_WFP.enabled = 0;
        if (s.switchedOff & 0x02) owner->m_NFC.enabled = 0;
        if (s.switchedOff & 0x10) owner->m_RCL.enabled = 0;
        if (s.usl != USLSets::kNotStarted) {
            // Started without its workers: the sets are the test's own.
            USLClass& usl = owner->m_USL;
            // Set directly instead of through a start. The sets are created in both remaining
            // states, and only publishing makes them ready, so kNotReady stops after the two
            // Create calls.
            usl.initialised = 1;
            usl.InstallSet().Create();
            usl.UninstallSet().Create();
            if (s.usl != USLSets::kNotReady) {
                // Both choices have the same form, upper case with a trailing backslash, so the
                // two rows differ only in whether the folder is the one the file lies in.
                const std::wstring folder = s.usl == USLSets::kReadyWithTheFile
                                                ? uslfixture::Upper(place.Folder()) + L"\\"
                                                : L"Q:\\ELSEWHERE\\";
                uslfixture::Publish(usl.InstallSet(), {folder});
                // Published empty, so that both sets are ready while a match can come from the
                // install set alone.
                uslfixture::Publish(usl.UninstallSet(), {});
            }
        }
    }
    // Declared in the body and not in the block above, so that it is still alive when CheckPath
    // runs.
    ScopedSeam<std::atomic<uint32_t>> loadConfig(g_dwGCLPtnLoadCfg, s.loadConfig);
    host().ClearRecords();   // also the file-state scripts: set below
    host().SetRating(file, s.rating);
    // Zero means no limit: the row with 0 passes the gate just as the row with 1000 does, while
    // 999 ends the check with 0xE0210008.
    host().SetMaxSha1Size(s.maxSha1Size);
    if (s.maxSha1Size != refhost::kDefaultMaxSha1Size) {
        // The host answers the file's size whatever its own limit: the gate compares.
        refhost::FileStateScript state;
        state.overrideDigests = true;
        state.size = kSize;
        host().FileState().Script(file, state);
    }
    // This goes to the host object and not through a command, so it leaves no kSet in the list
    // compared at the end.
    if (!c.held.empty()) {
        host().StoreResults(file, c.held);
    }
    CheckInput input;
    input.Path(file).Code(c.checkCode).Digest(c.digest);
    // The row is recognised by its text. Rewording it in the table would drop the flag, and the
    // check would then ask for the size and the maximum and fail with 0xE0210008, since 1000 is
    // above 999.
    if (std::string(c.what) == "size gate, no limit asked") {
        input.Flags(1);
    }
    const ExOutput out = CheckPath(input);
    const WLResultStructEx r = out.Result();
    EXPECT_EQ(c.status, out.status) << std::hex << out.status;
    EXPECT_EQ(c.resultCode, r.resultCode) << std::hex << r.resultCode;
    EXPECT_EQ(c.matched, r.matchedCheckCode);
    EXPECT_EQ(c.unsupported, r.unsupportedCheckCode) << std::hex << r.unsupportedCheckCode;
    EXPECT_EQ(c.notPerformed, r.notPerformedCheckCode) << std::hex << r.notPerformedCheckCode;
    // An empty string is not the same as null here: the row with GCL's held 2 uses L"" to require
    // that the info field is empty.
    if (c.info != nullptr) {
        EXPECT_EQ(std::wstring(c.info), std::wstring(r.info));
    }
    const auto stored = host().StoredResults(file);
    EXPECT_TRUE(Same(c.storedAfter, stored)) << Show(stored);
    // Exact list, so an extra, missing or reordered host command fails the row. Reading the stored
    // answers just before adds nothing to it.
    EXPECT_EQ(c.commands, Commands());
}

// Names are built from the index because the row texts hold spaces and punctuation, which
// GoogleTest does not allow in test names. A row inserted in the middle renumbers those after it,
// and with them any test filter.
INSTANTIATE_TEST_SUITE_P(Table, OrderedWalk, ::testing::ValuesIn(kWalk),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             return "Row" + std::to_string(info.index);
                         });

namespace {

// The walk with DSV, GCL and AFI really running: GCL started as the engine starts it (AFI with
// it), the file's signers answered by the host, and AFI asking the host about policy group 7,
// whose answer leaves its policy value 70 in the result.
class SignedWalkTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        OwnerRef owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
        ASSERT_EQ(wlstatus::kSuccess, signtest::StartGCL(*owner));
        owner->m_AFI.SetPolicyGroupIDList({kGroup});
        host().ClearRecords();
    }
    static void ScriptGroup(bool listsTheFile) {
        refhost::ZpqGroupScript group;
        group.AFIInfo = listsTheFile ? 1 : 2;
        group.policyValue = kGroupValue;
        host().SetPolicyGroup(kGroup, group);
    }
    // The caller's digest: the size gate and the SHA-1 step are spared.
    static constexpr uint8_t kCallerDigest = 0x11;
    static constexpr uint32_t kGroup = 7;
    static constexpr uint32_t kGroupValue = 70;
};

enum class Policy { kNone, kSignerOnly, kBlackDigest };

struct SignedWalkCase {
    const char* what;
    uint32_t checkCode;
    const wchar_t* signer;
    bool verified;
    Policy policy;            // a company policy of the signer's company
    bool dsvOff;
    bool afiListsTheFile;
    // Expected:
    uint32_t resultCode;
    uint32_t matched;
    uint32_t notPerformed;
    std::vector<WhiteListResultEntry> storedAfter;
    uint32_t signerQueries;   // DSV and GCL ask once each when they look at the file
    bool afiAsked;
};

void PrintTo(const SignedWalkCase& c, std::ostream* os) { *os << c.what; }

const SignedWalkCase kSignedWalk[] = {
    {"DSV allows a verified signature: nothing stored, GCL and AFI not asked", 0xC4,
     L"Other Co", true, Policy::kNone, false, false, 1, 0x40, 0x84, {}, 1, false},
    {"DSV blocks a signer-only company: nothing stored", 0xC4, L"Only Co", true,
     Policy::kSignerOnly, false, false, 0, 0x40, 0x84, {}, 1, false},
    {"GCL allows a good company: {4, 1} stored", 0x84, L"Zentrova, Inc.", true, Policy::kNone,
     false, false, 1, 0x04, 0x80, {{4, 1}}, 1, false},
    {"DSV switched off, GCL allows: {4, 1} stored", 0xC4, L"Zentrova, Inc.", true,
     Policy::kNone, true, false, 1, 0x04, 0x80, {{4, 1}}, 1, false},
    {"GCL blocks a black digest: {4, 0} stored", 0x84, L"Digest Co", true, Policy::kBlackDigest,
     false, false, 0, 0x04, 0x80, {{4, 0}}, 1, false},
    {"unverified: no signer decides, AFI lists the file; GCL's {4, 2} stored", 0xC4,
     L"Zentrova, Inc.", false, Policy::kNone, false, true, 1, 0x80, 0, {{4, 2}}, 2, true},
    {"unverified and in no group: nothing decides, GCL's {4, 2} stored", 0xC4,
     L"Zentrova, Inc.", false, Policy::kNone, false, false, 2, 0, 0, {{4, 2}}, 2, true},
};

}  // namespace

class SignedWalk : public SignedWalkTest, public ::testing::WithParamInterface<SignedWalkCase> {};

TEST_P(SignedWalk, Case) {
    const SignedWalkCase& c = GetParam();
    uint8_t digest[20];
    std::memset(digest, kCallerDigest, sizeof(digest));
    {
        OwnerRef owner = CWListModules::Acquire();
        CompanyPolicyMap policies;
        if (c.policy == Policy::kSignerOnly) {
            policies[c.signer].signerOnly = 1;
        } else if (c.policy == Policy::kBlackDigest) {
            BlackSha1Entry black;
            std::memcpy(black.sha1, digest, sizeof(black.sha1));
            policies[c.signer].blackSha1s.push_back(black);
        }
        owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
        if (c.dsvOff) {
            owner->m_GCL.dsvEnabled = 0;
        }
    }
    ScriptGroup(c.afiListsTheFile);
    signtest::Script(file, {signtest::Signer(c.signer, c.verified)}, digest);
    CheckInput input;
    input.Path(file).Code(c.checkCode).Digest(kCallerDigest);
    const ExOutput out = CheckPath(input);
    const WLResultStructEx r = out.Result();
    EXPECT_EQ(0x20000000u, out.status) << std::hex << out.status;
    EXPECT_EQ(c.resultCode, r.resultCode) << std::hex << r.resultCode;
    EXPECT_EQ(c.matched, r.matchedCheckCode);
    EXPECT_EQ(c.notPerformed, r.notPerformedCheckCode) << std::hex << r.notPerformedCheckCode;
    const auto stored = host().StoredResults(file);
    EXPECT_TRUE(Same(c.storedAfter, stored)) << Show(stored);
    EXPECT_EQ(c.signerQueries, host().FileState().SignerQueries());
    EXPECT_EQ(c.afiAsked, r.policyValue == kGroupValue) << r.policyValue;
}

INSTANTIATE_TEST_SUITE_P(Table, SignedWalk, ::testing::ValuesIn(kSignedWalk),
                         [](const ::testing::TestParamInfo<SignedWalkCase>& info) {
                             return "Row" + std::to_string(info.index);
                         });

// DSV or GCL cannot open the file: with "ImpersonateToUser" set the check ends there, storing
// what it gathered, so that the command by process id can repeat it as the process; without it
// the walk goes on to AFI. The module reads the setting once per process: each case runs in a
// process of its own (tests/CMakeLists.txt), holding the lock of the module's registry key.
class SignedWalkImpersonating : public SignedWalkTest {
protected:
    struct Row {
        const char* what;
        uint32_t checkCode;
    };
    void Check(bool impersonateToUser) {
        if (impersonateToUser) {
            setting.Set(1);
        }
        // WFP first: its answer {8, 2} is what the walk has gathered when the file cannot be
        // opened.
        const Row rows[] = {{"DSV cannot open the file", 0xCC}, {"GCL cannot open the file", 0x8C}};
        const std::wstring missing = place.Folder() + L"\\missing.exe";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            host().ClearRecords();
            ScriptGroup(false);
            CheckInput input;
            input.Path(missing).Code(row.checkCode).Digest(kCallerDigest);
            const ExOutput out = CheckPath(input);
            const WLResultStructEx r = out.Result();
            EXPECT_TRUE(Same({{8, 2}}, host().StoredResults(missing)))
                << Show(host().StoredResults(missing));
            if (impersonateToUser) {
                EXPECT_EQ(0xE0210006u, out.status) << std::hex << out.status;
                EXPECT_EQ(1u, host().FileState().SignerQueries());   // the step that ended it
                EXPECT_NE(kGroupValue, r.policyValue);               // AFI not asked
            } else {
                // AFI, the last to run, answers the walk's status.
                EXPECT_EQ(0x20000000u, out.status) << std::hex << out.status;
                EXPECT_EQ(row.checkCode == 0xCC ? 2u : 1u, host().FileState().SignerQueries());
                EXPECT_EQ(kGroupValue, r.policyValue);
                EXPECT_EQ(2u, r.resultCode);
            }
        }
    }
    ImpersonateToUserValue setting;
};

// A list change raises the list generation at once; the host's store is cleared only
// afterwards, by a host call made with no lock held. Until that clear has succeeded a check
// leaves the stored list answers unused, and GCL decides on the list as it stands: held in the
// host, the clear lets no stale "in cache" answer through meanwhile; failing, it keeps the
// stored list answers unused until a later clear succeeds.
class StoredListAnswersAfterAChange : public SignedWalkTest {
protected:
    // The check of the file by GCL alone: its result code and info text.
    std::pair<uint32_t, std::wstring> CheckByGCL() {
        CheckInput input;
        input.Path(file).Code(0x04).Digest(kCallerDigest);
        const ExOutput out = CheckPath(input);
        EXPECT_EQ(0x20000000u, out.status) << std::hex << out.status;
        const WLResultStructEx r = out.Result();
        return {r.resultCode, r.info};
    }
};

TEST_F(StoredListAnswersAfterAChange, AreNotUsedUntilTheStoreClearHasSucceeded) {
    enum class Clear { kHeld, kFailing };
    struct Case {
        const char* name;
        Clear clear;
    };
    const Case cases[] = {
        {"the store clear held in the host", Clear::kHeld},
        {"the store clear failing", Clear::kFailing},
    };
    ScopedSeam<std::atomic<uint32_t>> loadConfig(g_dwGCLPtnLoadCfg, gclloadcfg::kAll);
    const std::pair<uint32_t, std::wstring> fromStore = {1, L"Info: GCL Matched, in cache"};
    uint8_t digest[20];
    std::memset(digest, kCallerDigest, sizeof(digest));
    signtest::Script(file, {signtest::Signer(L"Zentrova, Inc.")}, digest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0x20000000u, KXWLIST_GCL_AddGoodCompany(L"Zentrova, Inc."));
        host().StoreResults(file, {{4, 1}});
        ASSERT_EQ(fromStore, CheckByGCL());

        std::thread change;
        if (c.clear == Clear::kHeld) {
            host().HoldNextCall(kPyrxClearAllWlResult);
            change = std::thread([] { KXWLIST_GCL_RemoveGoodCompany(L"Zentrova, Inc."); });
            ASSERT_TRUE(host().WaitForHeldCall(10000));
        } else {
            host().SetCommandHandler(kPyrxClearAllWlResult,
                                     [](refhost::CallContext&) { return kPyrxHostNotFound; });
            ASSERT_EQ(0x20000000u, KXWLIST_GCL_RemoveGoodCompany(L"Zentrova, Inc."));
            host().ClearCommandHandlers();
            host().StoreResults(file, {{4, 1}});   // what the failed clear left
        }
        // The company is gone from the list, its stored answer still in the host's store.
        const std::pair<uint32_t, std::wstring> meanwhile = CheckByGCL();
        if (change.joinable()) {
            host().ReleaseHeldCall();
            change.join();
        }
        EXPECT_EQ(2u, meanwhile.first) << "a stored answer of the former list was used";
        EXPECT_NE(fromStore.second, meanwhile.second);

        if (c.clear == Clear::kFailing) {
            host().StoreResults(file, {{4, 1}});
            EXPECT_EQ(2u, CheckByGCL().first) << "used before any clear succeeded";
            // A later change whose clear succeeds.
            ASSERT_EQ(0x20000000u, KXWLIST_GCL_AddGoodCompany(L"Other Co"));
        }
        // The store is rid of the former list's answers: what it holds now is used again.
        host().StoreResults(file, {{4, 1}});
        EXPECT_EQ(fromStore, CheckByGCL());
    }
}

TEST_F(SignedWalkImpersonating, DISABLED_TheCheckEndsWhereTheFileCannotBeOpened) { Check(true); }

TEST_F(SignedWalkImpersonating, DISABLED_WithoutTheSettingTheWalkGoesOn) { Check(false); }

class OrderedCheck : public CheckTest {};

// Each case takes a valid request, spoils one field and calls the slot. A refused request must
// write the result code 10001 and nothing else, and must not reach the host.
TEST_F(OrderedCheck, RequestChecksInTheirOrder) {
    // Through the slot itself: the commands never send these.
    uint8_t md5[16] = {};
    uint8_t sha1[20] = {};
    WLCallerInfo caller{};
    WLResultStructEx result{};
    // The valid request the cases start from. Its null process name is accepted; the module bits
    // 0x3E matter only to the one case that gets past the request checks.
    WLCheckFileExParams params{file.c_str(), nullptr, md5, sha1, 0x3E, 0, &caller, &result};
    struct Case {
        const char* what;
        std::function<void(WLCheckFileExParams&)> change;
        uint32_t status;
        uint32_t resultCode;
    };
    // The two sides of the length limit. With 256 characters the request is accepted and the walk
    // runs, ending undecided with 2; with 257 it is refused with a status of its own. The lambdas
    // capture both strings by reference, so these must outlive the loop.
    const std::wstring name256(256, L'n');
    const std::wstring name257(257, L'n');
    const Case cases[] = {
        {"null path", [](WLCheckFileExParams& p) { p.imagePath = nullptr; }, 0xE0210001, 10001},
        {"empty path", [](WLCheckFileExParams& p) { p.imagePath = L""; }, 0xE0210001, 10001},
        {"no MD5 buffer", [](WLCheckFileExParams& p) { p.md5 = nullptr; }, 0xE0210001, 10001},
        {"no SHA-1 buffer", [](WLCheckFileExParams& p) { p.sha1 = nullptr; }, 0xE0210001, 10001},
        {"process name of 257", [&](WLCheckFileExParams& p) { p.processName = name257.c_str(); },
         0xE0210007, 10001},
        {"process name of 256", [&](WLCheckFileExParams& p) { p.processName = name256.c_str(); },
         0xE0210040, 2},
    };
    for (const Case& c : cases) {
        // The copy keeps one case's change out of the next, but its result pointer still leads to
        // the shared result, which is why that is refilled each time.
        WLCheckFileExParams changed = params;
        c.change(changed);
        // A pattern that no expected value matches, so a field the call did not write can be told
        // from one it set to zero.
        std::memset(&result, 0x5A, sizeof(result));
        host().ClearRecords();
        EXPECT_EQ(c.status, KXWLIST_CheckFile_Ex(&changed)) << c.what;
        EXPECT_EQ(c.resultCode, result.resultCode) << c.what;
        if (c.resultCode == 10001) {
            EXPECT_EQ(0x5A5A5A5Au, result.matchedCheckCode) << c.what;   // nothing else written
            EXPECT_TRUE(host().Calls().empty()) << c.what;
        }
    }
    // Without parameters or without a result there is nowhere to put 10001, so the status alone
    // reports the refusal.
    EXPECT_EQ(0xE0210001u, KXWLIST_CheckFile_Ex(nullptr));
    params.result = nullptr;
    EXPECT_EQ(0xE0210001u, KXWLIST_CheckFile_Ex(&params));
}

TEST_F(OrderedCheck, ProcessNameLineNeverShowsStackContents) {
    // A path without a separator gives no name: the line shows an empty one.
    uint8_t md5[16] = {};
    uint8_t sha1[20] = {};
    WLCallerInfo caller{};
    WLResultStructEx result{};
    // Code 0x100 selects no module, which keeps the walk empty while the line with the process
    // name is still logged. The process name is null, so the name has to come from the path.
    WLCheckFileExParams params{L"checked.exe", nullptr, md5, sha1, 0x100, 0, &caller, &result};
    ProcessLogCapture log(40);
    KXWLIST_CheckFile_Ex(&params);
    EXPECT_TRUE(log.HasMessage(L"ProcessName:, checkCode=0x00000100"));
    // Same request with a full path: now the part after the last separator is shown.
    params.imagePath = file.c_str();
    KXWLIST_CheckFile_Ex(&params);
    EXPECT_TRUE(log.HasMessage(L"ProcessName:checked.exe, checkCode=0x00000100"));
}

// Both steps need the file when no digest is sent, and report the same two failures. A file that
// cannot be opened gives 10001 and leaves notPerformed at 0; one that is too large puts 0xE0210008
// in the result as well and reports the requested module as not performed.
TEST_F(OrderedCheck, FrontCodesOfTheTwoStepsBefore) {
    struct Case {
        const char* what;
        uint32_t checkCode;       // 0x02: the SHA-1 step; 0x04: the size gate
        bool missing;
        int32_t hostStatus;
        uint32_t status;
        uint32_t resultCode;
        uint32_t matched;         // 0xEEEEEEEE: untouched (the output's zero)
        uint32_t notPerformed;
    };
    const Case cases[] = {
        {"SHA-1 step, file cannot be opened", 0x02, true, 0, 0xE0210006, 10001, 0, 0},
        {"SHA-1 step, file too large", 0x02, false, kPyrxHostFileTooLarge, 0xE0210008, 0xE0210008, 0, 0x02},
        {"size gate, file cannot be opened", 0x04, true, 0, 0xE0210006, 10001, 0, 0},
        {"size gate, file too large", 0x04, false, kPyrxHostFileTooLarge, 0xE0210008, 0xE0210008, 0, 0x04},
    };
    for (const Case& c : cases) {
        const std::wstring path = c.missing ? place.Folder() + L"\\missing.exe" : file;
        // Drops the script and the calls of the case before, so that the look for kSet below
        // covers this case only.
        host().ClearRecords();
        refhost::FileStateScript script;
        script.fileStatStatus = c.hostStatus;
        // The cases with a missing file need no script: the path names a file the test never
        // creates, and opening it fails by itself.
        if (c.hostStatus != 0) {
            host().FileState().Script(path, script);
        }
        CheckInput input;
        input.Path(path).Code(c.checkCode);
        const ExOutput out = CheckPath(input);
        const WLResultStructEx r = out.Result();
        EXPECT_EQ(c.status, out.status) << c.what;
        EXPECT_EQ(c.resultCode, r.resultCode) << c.what;
        EXPECT_EQ(c.matched, r.matchedCheckCode) << c.what;
        EXPECT_EQ(c.notPerformed, r.notPerformedCheckCode) << c.what;
        EXPECT_TRUE(host().StoredResults(path).empty()) << c.what;
        EXPECT_TRUE(CallsOf(kSet).empty()) << c.what;
    }
}

TEST_F(OrderedCheck, TheDigestObtainedIsWrittenBack) {
    host().SetRating(file, 1);
    CheckInput input;
    input.Path(file).Code(0x02);
    const ExOutput out = CheckPath(input);
    uint8_t expected[20] = {};
    // Computed from the file apart from the check, so the comparison does not test the check
    // against its own value. ASSERT, because after a failure the buffer would hold nothing worth
    // comparing.
    ASSERT_TRUE(refhost::DigestFile(file, CALG_SHA1, expected, sizeof(expected)));
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 20), out.Sha1());
    // The rating saw the same digest.
    const auto ratings = host().RatingRequests();
    // Guards the access to the first element below.
    ASSERT_EQ(1u, ratings.size());
    EXPECT_EQ(out.Sha1(), ratings[0].sha1);
}

TEST_F(OrderedCheck, HostMaximumThatCannotBeReadEndsTheCheck) {
    // Makes only the question for the maximum fail. Unlike a file over the limit, this puts the
    // host's failure in the status but leaves the result at 2 and notPerformed at 0.
    host().SetCommandHandler(kMaxSize, [](refhost::CallContext&) { return kPyrxHostFailure; });
    CheckInput input;
    input.Path(file).Code(0x44);
    const ExOutput out = CheckPath(input);
    EXPECT_EQ(kFailed, out.status);
    EXPECT_EQ(2u, out.Result().resultCode);
    EXPECT_EQ(0u, out.Result().notPerformedCheckCode);
    EXPECT_TRUE(CallsOf(kSet).empty());
}

// Two checks on the same modules. With 0x1A (WFP, RCL, NFC) the walk passes over WFP and RCL's
// held answer decides before NFC is reached, so the status is a success. With 0x02 alone nothing
// decides, and NFC's failure becomes the status.
TEST_F(OrderedCheck, NotStartedModulesAreReportedAndTheWalkGoesOn) {
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_WFP.initialised = 0;
        owner->m_NFC.deinit();
    }
    host().StoreResults(file, {{16, 1}});
    CheckInput input;
    input.Path(file).Code(0x1A).Digest(kDigest);
    ProcessLogCapture log(40);
    ExOutput out = CheckPath(input);
    EXPECT_EQ(0x20000000u, out.status);
    EXPECT_EQ(1u, out.Result().resultCode);
    EXPECT_EQ(16u, out.Result().matchedCheckCode);
    EXPECT_TRUE(log.HasMessage(L"WFP init fail "));
    EXPECT_EQ(1u, host().StoredResults(file).size());   // WFP did not run: nothing added
    // Takes {16, 1} away, so that the later look at the stored answers shows what the second check
    // alone left.
    host().StoreResults(file, {});
    input.Code(0x02);
    out = CheckPath(input);
    EXPECT_EQ(0xE0210080u, out.status);
    EXPECT_TRUE(log.HasMessage(L"NFC init fail"));
    EXPECT_TRUE(host().StoredResults(file).empty());
    // The capture spans both checks, so this line is missing from each of them.
    EXPECT_FALSE(log.HasMessage(L"check WFP"));
}

TEST_F(OrderedCheck, ShortOutputKeepsAFIOutOfTheCheck) {
    CheckInput input;
    input.Path(file).Code(0xFE).Digest(kDigest);
    // 1100 bytes is room for the 1096-byte result but not for AFI's part. The check then clears
    // bit 0x80 in the caller's request: 0xFE becomes 0x7E.
    const ExOutput out = CheckPath(input, 1100);
    EXPECT_EQ(1096u, out.outSize);
    EXPECT_EQ(0x7Eu, input.CheckCode());      // the caller's own check code lost AFI
    // AFI was never asked: it is not performed, and nothing was written past 1096 bytes.
    EXPECT_EQ(0u, out.Result().notPerformedCheckCode);
    // The output is prefilled with 0xEE, so a changed byte shows a write past the end. ASSERT
    // stops at the first one instead of reporting every byte after it.
    for (std::size_t i = 1096; i < out.bytes.size(); ++i) {
        ASSERT_EQ(0xEE, out.bytes[i]) << i;
    }
}

namespace {

// The check events that reached EventWriteTransfer: their items, copied.
struct CheckEvents {
    static std::vector<std::vector<std::vector<uint8_t>>>& Recorded() {
        static std::vector<std::vector<std::vector<uint8_t>>> events;
        return events;
    }
    static ULONG WINAPI Write(REGHANDLE, PCEVENT_DESCRIPTOR descriptor, LPCGUID, LPCGUID,
                              ULONG count, PEVENT_DATA_DESCRIPTOR data) {
        // The system's side of the event: none of the module's allocations.
        ScopedUnwatchedAllocations system;
        if (descriptor->Id != kWLCheckEventDescriptor.Id) {
            return ERROR_SUCCESS;    // a host call's event
        }
        std::vector<std::vector<uint8_t>> items;
        for (ULONG i = 0; i < count; ++i) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(data[i].Ptr);
            items.emplace_back(bytes, bytes == nullptr ? bytes : bytes + data[i].Size);
        }
        Recorded().push_back(items);
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI ActivityId(ULONG, LPGUID id) {
        std::memset(id, 0, sizeof(*id));
        return ERROR_SUCCESS;
    }
};

// For its scope: tracing on, every check event recorded (from none).
class RecordedCheckEvents {
public:
    RecordedCheckEvents() { CheckEvents::Recorded().clear(); }

private:
    static EtwEntryPoints Points() {
        EtwEntryPoints points;
        points.EventActivityIdControl = &CheckEvents::ActivityId;
        points.EventWriteTransfer = &CheckEvents::Write;
        return points;
    }
    QuarnEtw::ScopedEntryPoints m_etw{Points()};
    ScopedSeam<std::atomic<uint32_t>> m_enabled{g_bEtwEnabled, 1};
};

// Copies instead of casting, since the bytes need not be aligned for T. A wrong size is reported
// as a failure, and the smaller of the two sizes keeps the copy inside both buffers.
template <typename T>
T Item(const std::vector<uint8_t>& item) {
    T value{};
    EXPECT_EQ(sizeof(T), item.size());
    std::memcpy(&value, item.data(), std::min(sizeof(T), item.size()));
    return value;
}

// Items carry their terminator: L"NFC" takes 8 bytes, and 8 / 2 - 1 gives 3 characters. Below 2
// bytes the subtraction would wrap around, so such an item is answered with an empty string first.
std::wstring Text(const std::vector<uint8_t>& item) {
    return item.size() < 2 ? std::wstring()
                           : std::wstring(reinterpret_cast<const wchar_t*>(item.data()),
                                          item.size() / 2 - 1);
}

}  // namespace

TEST_F(OrderedCheck, OneEtwEventPerCheckWithTheStagesThatRan) {
    RecordedCheckEvents recorded;
    ScopedSeam<int64_t> frequency(g_qpcFrequency, QuarnEtw::ReadCounter() != 0 ? 10000000 : 0);
    // The SHA-1 step and the rating take a few milliseconds each, so that their stages show.
    host().SetCommandHandler(kFileStat, [](refhost::CallContext& call) {
        Sleep(3);
        auto* result = static_cast<uint8_t*>(call.output);
        std::memset(result, 0, *call.outputSize);
        result[16] = 0x77;    // a SHA-1 that is not all zero
        return 0;
    });
    host().SetRating(file, 1);
    host().HoldNextCall(refhost::kRateFileCall);
    std::thread release([] {
        if (host().WaitForHeldCall(10000)) {
            Sleep(3);
        }
        host().ReleaseHeldCall();
    });
    const std::wstring callerName = L"scanner";
    WLCallerInfo caller{callerName.c_str(), callerName.size(), nullptr, 0, nullptr, 0, nullptr, 0};
    CheckInput input;
    input.Path(file).Code(0x0B).Flags(2).Caller(caller);
    const ExOutput decided = CheckPath(input);
    release.join();
    ASSERT_EQ(0x20000000u, decided.status);
    ASSERT_EQ(1u, decided.Result().resultCode);

    // A second check that no module decides (NFC switched off).
    host().StoreResults(file, {});
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_NFC.enabled = 0;
    }
    CheckInput undecided;
    undecided.Path(file).Code(0x02).Digest(0x01);
    CheckPath(undecided);

    const auto& events = CheckEvents::Recorded();
    ASSERT_EQ(2u, events.size());
    const auto& first = events[0];
    ASSERT_EQ(15u, first.size());
    EXPECT_EQ(file, Text(first[1]));
    EXPECT_EQ(0x0Bu, Item<uint32_t>(first[2]));      // as requested, TAP included
    EXPECT_EQ(2u, Item<uint32_t>(first[3]));
    EXPECT_EQ(L"NFC", Text(first[4]));
    EXPECT_GT(Item<double>(first[5]), 0.0);          // stage 0: the SHA-1 step
    EXPECT_GT(Item<double>(first[11]), 0.0);         // stage 6: NFC
    for (int stage : {2, 3, 4, 5, 7, 8}) {
        EXPECT_EQ(0.0, Item<double>(first[5 + stage])) << stage;
    }
    EXPECT_GE(Item<double>(first[0]), Item<double>(first[11]));
    EXPECT_EQ(callerName, Text(first[14]));
    const auto& second = events[1];
    ASSERT_EQ(15u, second.size());
    EXPECT_EQ(2u, second[4].size());                  // no stage decided: the terminator alone
    EXPECT_EQ(0.0, Item<double>(second[5]));          // the caller's digest spared the SHA-1 step
    EXPECT_TRUE(second[14].empty());                  // no caller name
}

// The caller's name goes into the event within the length the caller gives: a name that is
// not terminated there (it ends at a no-access page) is not read past it.
TEST_F(OrderedCheck, TheEventsCallerNameIsReadWithinItsLength) {
    RecordedCheckEvents recorded;
    const std::wstring callerName = L"scanner";
    GuardedBuffer name = GuardedBuffer::Unterminated(callerName);
    WLCallerInfo caller{name.Text(), callerName.size(), nullptr, 0, nullptr, 0, nullptr, 0};
    CheckInput input;
    input.Path(file).Code(0x08).Caller(caller);
    ASSERT_EQ(0x20000000u, CheckPath(input).status);
    const auto& events = CheckEvents::Recorded();
    ASSERT_EQ(1u, events.size());
    ASSERT_EQ(15u, events[0].size());
    EXPECT_EQ(callerName, Text(events[0][14]));
}

// With the log and tracing on, the caller's strings are logged and traced within their lengths
// with no allocation of their own: a check that carries them (each longer than a string the
// library keeps without the heap) makes only the allocations of a check that carries none, the
// records of the event and of the host call, and each of those may fail without ending it.
TEST_F(OrderedCheck, TheCallersStringsAreLoggedAndTracedWithoutAllocating) {
    const std::wstring name = L"scanner of the host platform";
    const std::wstring version = L"version 12.345.6789";
    const std::wstring pattern = L"pattern 7.000.01 of today";
    const std::wstring extra = L"extra information, unterminated";
    const UnterminatedCallerStrings strings(name, version, pattern, extra);
    // USL, not started, answers without the system or the host: a check makes the same
    // allocations as the one before it.
    CheckInput withCaller;
    withCaller.Path(file).Code(0x20).Caller(strings.Info());
    CheckInput withoutCaller;
    withoutCaller.Path(file).Code(0x20);
    unwatchedhost::Register();
    ProcessLogCapture log(40);
    RecordedCheckEvents recorded;

    std::vector<uint8_t> output(wlcheckbuf::kOutputExSize);
    auto check = [&](CheckInput& input) {
        uint64_t outSize = output.size();
        return Api().ExecuteCommand(0x2100005, input.bytes.data(), input.size, output.data(),
                                    &outSize);
    };
    constexpr WLStatus kUSLNotStarted = 0xE0210040;
    // The allocations of one check: the sweep fails each in turn until a check makes none.
    auto allocations = [&](CheckInput& input) {
        EXPECT_EQ(kUSLNotStarted, check(input));   // the thread's first check makes its buffers
        return SweepFailingAllocations(
            100, [&] { host().StoreResults(file, {}); },
            [&] {
                try {
                    return check(input);
                } catch (const std::bad_alloc&) {
                    return wlstatus::kOutOfMemory;
                }
            },
            [&](WLStatus status, bool, int n) {
                EXPECT_EQ(kUSLNotStarted, status) << "allocation " << n;
            });
    };
    const int plain = allocations(withoutCaller);
    EXPECT_EQ(2, plain);
    EXPECT_EQ(plain, allocations(withCaller));
    EXPECT_TRUE(log.HasMessage(L"Caller Name: " + name));
    EXPECT_TRUE(log.HasMessage(L"Caller Version: " + version));
    EXPECT_TRUE(log.HasMessage(L"Caller Pattern Version: " + pattern));
    EXPECT_TRUE(log.HasMessage(L"Extra Info: " + extra));
    const auto& events = CheckEvents::Recorded();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(15u, events.back().size());
    EXPECT_EQ(name, Text(events.back()[14]));
}

// A pattern run that replaces the lists while a check stores its answers clears every file's
// stored list answers once, after raising the list generation; a check whose store lands after
// that clearing sees the generation moved and takes its own list answers away again.
TEST_F(OrderedCheck, AListChangeDuringTheStoreTakesTheFilesListAnswersAway) {
    ScopedSeam<std::atomic<uint32_t>> loadConfig(g_dwGCLPtnLoadCfg, gclloadcfg::kAll);
    CheckInput input;
    input.Path(file).Code(0x18).Digest(kDigest);   // WFP and RCL: {8, 2} and {16, 2} stored
    host().ClearRecords();
    host().HoldNextCall(kSet);
    ExOutput out;
    std::thread check([&] { out = CheckPath(input); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_GCL.ReplaceCompanies(GCLClass::DefaultCompanies());   // the run's swap
        ClearStoredListAnswers(*owner);
    }
    host().ReleaseHeldCall();
    check.join();
    EXPECT_EQ(0x20000000u, out.status);
    const auto stored = host().StoredResults(file);
    EXPECT_TRUE(Same({{8, 2}}, stored)) << Show(stored);   // WFP's answer stays
    const std::vector<uint32_t> commands = Commands();
    EXPECT_EQ(0x23200013u, commands.back());

    // Without a change the walk stores and clears nothing more.
    host().ClearRecords();
    out = CheckPath(input.Code(0x10));
    EXPECT_TRUE(Same({{8, 2}, {16, 2}}, host().StoredResults(file)))
        << Show(host().StoredResults(file));
    EXPECT_EQ((std::vector<uint32_t>{kGet, kSet}), Commands());
}

namespace {

// One check on a thread of its own (its first use of the per-thread buffers is among the
// allocations) while the allocation numbered `skip` of that thread fails, the host's own
// left out; the engine's slot is called directly, so that an exception would reach the test.
struct CheckUnderFailure {
    WLStatus status = 0;
    WLResultStructEx result{};
    bool reached = false;   // the failing allocation was made
    bool threw = false;
};

// With `warmUp`, the thread first checks that file (nothing failing), so that only what the
// check of `path` needs beyond it is made on the thread under the failing allocation.
CheckUnderFailure CheckWithFailingAllocation(const std::wstring& path, uint32_t checkCode,
                                             int skip, const std::wstring* warmUp = nullptr) {
    CheckUnderFailure run;
    {
        // Every run asks for the signers: none is answered from the GCL verdicts of another.
        OwnerRef owner = CWListModules::Acquire();
        owner->m_GCL.ResultCache().Clear();
    }
    std::thread([&] {
        uint8_t md5[16] = {};
        uint8_t sha1[20];
        WLCallerInfo caller{};
        auto check = [&](const std::wstring& checked, WLResultStructEx& result) {
            std::memset(sha1, kDigest, sizeof(sha1));   // the host's digest: no step before a turn
            WLCheckFileExParams params{checked.c_str(), nullptr, md5, sha1, checkCode, 0,
                                       &caller, &result};
            return KXWLIST_CheckFile_Ex(&params);
        };
        try {
            if (warmUp != nullptr) {
                WLResultStructEx warmResult{};
                check(*warmUp, warmResult);
            }
            ScopedFailingAllocations outOfMemory(skip < 0 ? 0 : 1, skip < 0 ? 0 : skip);
            run.status = check(path, run.result);
            run.reached = outOfMemory.Failed() != 0;
        } catch (...) {
            run.threw = true;
        }
    }).join();
    return run;
}

}  // namespace

TEST_F(OrderedCheck, MemoryRunningOutInDSVOrGCLFailsThatModuleAloneAndTheWalkGoesOn) {
    // Keep negatives: a GCL run that decides nothing stores {4, 2}, so a failed GCL run is
    // told apart by storing nothing.
    ScopedSeam<std::atomic<uint32_t>> loadConfig(g_dwGCLPtnLoadCfg, gclloadcfg::kAll);
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_GCL.initialize(owner->m_signatureProvider.get(), nullptr);   // no patterns
        owner->m_GCL.LoadDefaultCompanies();
        // A policy that makes the policy check ask for the file's SHA-1 (and not match).
        CompanyPolicyMap policies;
        policies[L"Second Signer GmbH"].blackSha1s.push_back(BlackSha1Entry{});
        owner->m_dsvPolicies.Replace(policies);
    }
    // Seven signers (more than the five slots offered first), a good company verified fourth,
    // a key longer than the 512 bytes offered first: the signer query regrows twice.
    const std::wstring signedFile = place.Folder() + L"\\signed.exe";
    WriteFile(signedFile, kFileSize);
    refhost::FileStateScript script;
    const wchar_t* names[7] = {L"First Signer Ltd", L"Second Signer GmbH", L"Third Signer AG",
                               L"Microsoft Corporation", L"Fifth Signer SA", L"Sixth Signer BV",
                               L"Seventh Signer Oy"};
    for (int i = 0; i < 7; ++i) {
        refhost::HostSigner signer;
        signer.subject = names[i];
        signer.verified = i == 3;
        signer.serial = {0x10, static_cast<uint8_t>(i)};
        signer.key.assign(i == 5 ? 900 : 270, static_cast<uint8_t>(i));
        script.signers.push_back(signer);
    }
    host().FileState().Script(signedFile, script);
    unwatchedhost::Register();

    struct Case {
        const char* what;
        const std::wstring* path;
        uint32_t checkCode;
        uint32_t decidedBy;                         // with nothing failing
        std::vector<WhiteListResultEntry> stored;   // with nothing failing
    };
    const Case cases[] = {
        {"signed, DSV decides before GCL", &signedFile, 0x46, 0x40, {}},
        {"signed, GCL decides", &signedFile, 0x06, 0x04, {{4, 1}}},
        {"unsigned, GCL decides nothing and NFC runs after it", &file, 0x06, 0, {{4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().StoreResults(*c.path, {});
        const CheckUnderFailure plain = CheckWithFailingAllocation(*c.path, c.checkCode, -1);
        ASSERT_FALSE(plain.threw);
        ASSERT_EQ(0x20000000u, plain.status);
        ASSERT_EQ(c.decidedBy, plain.result.matchedCheckCode);
        ASSERT_TRUE(Same(c.stored, host().StoredResults(*c.path)))
            << Show(host().StoredResults(*c.path));

        int moduleFailures = 0;
        bool swept = false;
        for (int skip = 0; skip < 300 && !swept; ++skip) {
            SCOPED_TRACE("allocation " + std::to_string(skip));
            host().StoreResults(*c.path, {});
            const uint32_t ratingsBefore = host().RatingCalls();
            const CheckUnderFailure run = CheckWithFailingAllocation(*c.path, c.checkCode, skip);
            ASSERT_FALSE(run.threw) << "an exception left the check";
            if (!run.reached) {
                swept = true;
                continue;
            }
            const auto stored = host().StoredResults(*c.path);
            const uint32_t matched = run.result.matchedCheckCode;
            if (matched == c.decidedBy && Same(c.stored, stored)) {
                continue;   // the failure was worked around (a per-thread object made afresh)
            }
            ++moduleFailures;
            if (matched == 0x04) {
                // DSV failed: GCL, after it, decides.
                EXPECT_EQ(0x40u, c.decidedBy);
                EXPECT_EQ(1u, run.result.resultCode);
                EXPECT_TRUE(Same({{4, 1}}, stored)) << Show(stored);
                EXPECT_EQ(0x20000000u, run.status);
            } else {
                // GCL failed: nothing is stored for it, and NFC, after it, is asked.
                EXPECT_EQ(0u, matched);
                EXPECT_EQ(2u, run.result.resultCode);
                EXPECT_TRUE(stored.empty()) << Show(stored);
                EXPECT_EQ(ratingsBefore + 1, host().RatingCalls()) << "NFC was not reached";
            }
        }
        EXPECT_TRUE(swept) << "a check that never ends allocating";
        EXPECT_GT(moduleFailures, 0);
    }
}

// The maker's black key decides without the file's SHA-1: when memory runs out for the
// SHA-1 record of the policy check, or afterwards, DSV still blocks the file, and NFC after it
// (which would allow it) is never asked. The thread has made a check of another signed file
// (its signer's name shorter) before, so that the signer query's own objects are there and the
// failing allocations are those past the signers: the policy check's and any the signer names
// would need.
TEST_F(OrderedCheck, ABlackKeyStillBlocksWhenMemoryRunsOutPastTheSigners) {
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_GCL.initialize(owner->m_signatureProvider.get(), nullptr);   // no patterns
        owner->m_GCL.LoadDefaultCompanies();
    }
    const std::wstring blackKey = place.Folder() + L"\\black-key.exe";
    const std::wstring otherSigner = place.Folder() + L"\\other-signer.exe";
    WriteFile(blackKey, kFileSize);
    WriteFile(otherSigner, kFileSize);
    FILETIME afterThreshold = hardcodedpolicy::kMakerKeySignTimeThreshold;
    ++afterThreshold.dwHighDateTime;
    const std::vector<uint8_t> makerKey(
        hardcodedpolicy::kMakerBlackKey,
        hardcodedpolicy::kMakerBlackKey + hardcodedpolicy::kMakerKeyBytes);
    const uint8_t digest[20] = {0x5a, 0x11, 0x22};
    signtest::Script(blackKey, {signtest::Signer(hardcodedpolicy::kMakerSubject, true, makerKey,
                                                 afterThreshold)},
                     digest);
    signtest::Script(otherSigner, {signtest::Signer(L"Other")}, digest);
    host().SetRating(blackKey, 1);
    host().SetRating(otherSigner, 1);
    unwatchedhost::Register();

    const CheckUnderFailure plain = CheckWithFailingAllocation(blackKey, 0x42, -1, &otherSigner);
    ASSERT_FALSE(plain.threw);
    ASSERT_EQ(0x20000000u, plain.status);
    ASSERT_EQ(0x40u, plain.result.matchedCheckCode);
    ASSERT_EQ(0u, plain.result.resultCode);
    int failed = 0;
    bool swept = false;
    for (int skip = 0; skip < 100 && !swept; ++skip) {
        SCOPED_TRACE("allocation " + std::to_string(skip));
        host().StoreResults(blackKey, {});
        const CheckUnderFailure run = CheckWithFailingAllocation(blackKey, 0x42, skip, &otherSigner);
        ASSERT_FALSE(run.threw);
        swept = !run.reached;
        failed += run.reached ? 1 : 0;
        EXPECT_EQ(0x20000000u, run.status);
        EXPECT_EQ(0x40u, run.result.matchedCheckCode);
        EXPECT_EQ(0u, run.result.resultCode);
    }
    EXPECT_TRUE(swept) << "a check that never ends allocating";
    EXPECT_GT(failed, 0);
}

// A walk on a thread that has made one before allocates nothing: the size gate's and the SHA-1
// step's file-state records, like the modules' own, are the thread's, reused (the host's own
// allocations left out, as a real host's heap is its own). Every allocation of the second walk
// would fail.
TEST_F(OrderedCheck, AWalkOnAThreadThatWalkedBeforeAllocatesNothing) {
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_GCL.initialize(owner->m_signatureProvider.get(), nullptr);   // no patterns
        owner->m_GCL.LoadDefaultCompanies();
    }
    const uint8_t digest[20] = {0x5a, 0x11, 0x22};
    signtest::Script(file, {signtest::Signer(L"First Signer Ltd"),
                            signtest::Signer(L"Microsoft Corporation")},
                     digest);
    host().SetRating(file, 1);
    unwatchedhost::Register();
    struct Case {
        const char* what;
        uint32_t checkCode;
        uint32_t decidedBy;
    };
    const Case cases[] = {
        {"GCL after the size gate", 0x04, 0x04},
        {"NFC after the SHA-1 step", 0x02, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto walk = [&](WLResultStructEx& result) {
            uint8_t md5[16] = {};
            uint8_t sha1[20] = {};   // none given: the step before the turn asks for the file
            WLCallerInfo caller{};
            WLCheckFileExParams params{file.c_str(), nullptr, md5, sha1, c.checkCode, 0, &caller,
                                       &result};
            return KXWLIST_CheckFile_Ex(&params);
        };
        WLResultStructEx first{};
        WLResultStructEx again{};
        WLStatus status = 0;
        int allocations = -1;
        std::thread([&] {
            walk(first);
            {
                ScopedUnwatchedAllocations hostSide;
                host().StoreResults(file, {});   // the second walk decides again
            }
            ScopedFailingAllocations outOfMemory(1000);
            status = walk(again);
            allocations = outOfMemory.Failed();
        }).join();
        host().StoreResults(file, {});
        EXPECT_EQ(0x20000000u, status);
        EXPECT_EQ(0, allocations) << "the walk allocated on a warm thread";
        EXPECT_EQ(1u, again.resultCode);
        EXPECT_EQ(c.decidedBy, again.matchedCheckCode);
    }
}
