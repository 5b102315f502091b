// The command-line front's evidence: which words each kind of answer gets, from the module's
// answer and the host's facts, and the version-resource companies the host reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CheckEvidence.h"
#include "RCLFixtures.h"
#include "engine/modules/dsv/DSVRecords.h"

namespace {

using refhost::EvidenceFacts;

// The starting point of the rows: a result code and the code of the module that decided, 0 for
// none. The check code 0xFE has the bit of each module code used below, 0x02 to 0x40, set, so a
// row counts as having asked them all unless it says otherwise. The helpers below take the facts
// by value and return the changed copy, which lets a row nest them.
EvidenceFacts Answer(uint32_t resultCode, uint32_t module) {
    EvidenceFacts facts;
    facts.resultCode = resultCode;
    facts.matchedCheckCode = module;
    facts.checkCode = 0xFE;
    return facts;
}

// Without this helper a row has no signer, which the undecided rows show as "not signed". With
// verified false the name is still told, but as a signature that does not verify.
EvidenceFacts SignedBy(EvidenceFacts facts, const wchar_t* signer, bool verified = true) {
    facts.hasSigner = true;
    facts.signer = signer;
    facts.signerVerified = verified;
    return facts;
}

// Replaces the whole status instead of adding to it, so a row has to pass kSigned together with
// its reason bits.
EvidenceFacts WithSignature(EvidenceFacts facts, uint32_t status) {
    facts.signatureStatus = status;
    return facts;
}

// The module's own text changes the evidence in two ways below: one ending in "in cache" adds that
// the verdict was a stored one, and a failure text is repeated in parentheses.
EvidenceFacts WithInfo(EvidenceFacts facts, const wchar_t* info) {
    facts.info = info;
    return facts;
}

// Also sets which modules were asked and which of them did not run, because the companies count
// only if the resource company module, 0x10, did its work. Asked with 0x44 it is not among them,
// and with 0x10 in both codes it was asked but not performed; in both rows the company X stays out
// of the evidence.
EvidenceFacts WithCompanies(EvidenceFacts facts, std::vector<std::wstring> companies,
                            uint32_t checkCode = 0xFE, uint32_t notPerformed = 0) {
    facts.versionCompanies = std::move(companies);
    facts.checkCode = checkCode;
    facts.notPerformedCheckCode = notPerformed;
    return facts;
}

EvidenceFacts SignedOn(EvidenceFacts facts, WORD year, WORD month, WORD day) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = 23;  // a UTC time late in the day still shows that day
    // The conversion applies no time zone, so the sign time is 23:00 UTC. Shown in local time,
    // 2026-03-09 would become 2026-03-10 anywhere east of UTC by an hour or more.
    SystemTimeToFileTime(&time, &facts.signTime);
    return facts;
}

// A field of its own, apart from the result code and the signature status. The last row uses it
// for a record that no module filled in.
EvidenceFacts Status(EvidenceFacts facts, uint32_t status) {
    facts.status = status;
    return facts;
}

// The base that the blocked rows add their reason bits to.
constexpr uint32_t kSigned = dsvstatus::kVerifiedSignature;

}  // namespace

TEST(CheckEvidence, EachAnswerSaysWhy) {
    struct Case {
        const char* what;
        EvidenceFacts facts;
        const wchar_t* evidence;
    };
    // The result code picks the kind of sentence and the module code the reason. Some rows pin a
    // choice between reasons: with 0x200 and 0x08 both set, the signer-only policy is named and
    // not the black SHA-1. A name ending in s takes a bare apostrophe, as in "Brightwater Tools'",
    // others take 's. With two companies the text names both and says only that a listed one is
    // among them. Result 0 without a module is not a block but a missing answer.
    const Case cases[] = {
        {"DSV allows", SignedBy(Answer(1, 0x40), L"Marrowby Digital"),
         L"signed by Marrowby Digital: a verified signature that no signature policy rejects"},
        {"GCL allows", SignedBy(Answer(1, 0x04), L"Alderbrook Software Ltd."),
         L"signed by Alderbrook Software Ltd., a listed good company"},
        {"GCL allows from its stored verdict",
         WithInfo(SignedBy(Answer(1, 0x04), L"Zentrova, Inc."), L"Info: GCL Matched, in cache"),
         L"signed by Zentrova, Inc., a listed good company (the module's stored verdict)"},
        {"black SHA-1, a name ending in s",
         WithSignature(SignedBy(Answer(0, 0x40), L"Brightwater Tools"), kSigned | 0x08),
         L"SHA-1 on Brightwater Tools' black list"},
        {"black SHA-1 found by GCL",
         WithSignature(SignedBy(Answer(0, 0x04), L"Other Co"), kSigned | 0x80 | 0x08),
         L"SHA-1 on Other Co's black list"},
        {"signer-only before a black SHA-1",
         WithSignature(SignedBy(Answer(0, 0x40), L"Dunmore & Pell Utilities"),
                       kSigned | 0x200 | 0x08),
         L"signed by Dunmore & Pell Utilities, a company whose policy is signer-only"},
        {"black sign time",
         SignedOn(WithSignature(SignedBy(Answer(0, 0x40), L"Cinderfield Systems"),
                                kSigned | 0x04),
                  2026, 3, 9),
         L"signed by Cinderfield Systems on 2026-03-09 with a key listed as valid only before an "
         L"earlier date"},
        {"blocked from GCL's stored verdict",
         WithInfo(SignedBy(Answer(0, 0x04), L"Other Co"), L"Info: BCL Matched, in cache"),
         L"Other Co's company policy blocks it (the module's stored verdict)"},
        {"RCL allows one company",
         WithCompanies(Answer(1, 0x10), {L"Microsoft Corporation"}),
         L"its version resource names Microsoft Corporation, a listed resource company"},
        {"RCL allows one of two",
         WithCompanies(Answer(1, 0x10), {L"Unlisted Company", L"Zentrova Test Company"}),
         L"its version resource names a listed resource company among Unlisted Company, "
         L"Zentrova Test Company"},
        {"WFP", Answer(1, 0x08), L"protected by Windows File Protection"},
        {"NFC allows", Answer(1, 0x02), L"rated normal by the host's file rating"},
        {"NFC's malicious rating stands", Answer(0, 0x02),
         L"rated malicious by the host's file rating"},
        {"USL", Answer(1, 0x20), L"in a folder of installed software"},
        {"unsigned, RCL ran", WithCompanies(Answer(2, 0), {}),
         L"not signed; no company named in a version resource; no module decided"},
        {"not verified, RCL ran over an unlisted company",
         WithCompanies(SignedBy(Answer(2, 0), L"Marrowby Digital", false), {L"Zentrova, Inc."}),
         L"signed by Marrowby Digital, but the signature does not verify; its version resource "
         L"names Zentrova, Inc., not a listed resource company; no module decided"},
        {"RCL not asked", WithCompanies(SignedBy(Answer(2, 0), L"Other Co"), {L"X"}, 0x44),
         L"signed by Other Co with a verified signature; no module decided"},
        {"RCL asked but not run", WithCompanies(Answer(2, 0), {L"X"}, 0x10, 0x10),
         L"not signed; no module decided"},
        {"System process", Answer(3, 0), L"the System process, which is not checked"},
        {"file that cannot be opened", Answer(10001, 0),
         L"the request is invalid or the file cannot be opened"},
        {"rating error with the module's text",
         WithInfo(Answer(10005, 0x02), L"Fail: connection"),
         L"the host's file rating failed (result 10005) (Fail: connection)"},
        {"too large", Answer(0xE0210008, 0), L"larger than the host's limit for a SHA-1"},
        {"a record left zeroed", Status(Answer(0, 0), 0xE0000002),
         L"no module wrote an answer (status 0xE0000002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole sentence is compared, so a change of wording or punctuation in EvidenceText
        // has to be made in the table as well.
        EXPECT_EQ(std::wstring(c.evidence), refhost::EvidenceText(c.facts));
    }
}

TEST(CheckEvidence, VerdictOfTheResultCode) {
    using refhost::CheckVerdict;
    struct Case {
        uint32_t resultCode;
        uint32_t module;
        CheckVerdict verdict;
    };
    // Result 0 needs the module code to be understood: 0 by 0x04 is a block, while 0 by 0 is a
    // record nobody wrote and counts as Failed. Results 2 and 3 are both NoDecision, and the
    // larger error codes are Failed.
    const Case cases[] = {
        {1, 0x40, CheckVerdict::Allowed},
        {0, 0x04, CheckVerdict::Blocked},
        {0, 0x02, CheckVerdict::Blocked},   // NFC's malicious rating stays in the record
        {0, 0, CheckVerdict::Failed},       // nothing wrote the record
        {2, 0, CheckVerdict::NoDecision},
        {3, 0, CheckVerdict::NoDecision},
        {10001, 0, CheckVerdict::Failed},
        {0xE0210008, 0, CheckVerdict::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resultCode << " by " << c.module);
        EXPECT_EQ(c.verdict, refhost::VerdictOf(Answer(c.resultCode, c.module)));
    }
}

TEST(CheckEvidence, VersionCompaniesWhereTheResourceCompanyModuleLooks) {
    struct Case {
        const wchar_t* fixture;
        std::vector<std::wstring> companies;
    };
    // The lists are compared by order, number and letter case. A company in the file's own
    // translation comes before one found in a translation tried later, a name found twice is
    // listed once, and its case stays as the file has it.
    const Case cases[] = {
        {L"OwnTranslation", {L"Zentrova Test Company"}},
        {L"Only040904E4", {L"Zentrova Test Company"}},
        {L"UnlistedOwnListedBuiltIn", {L"Unlisted Company", L"Zentrova Test Company"}},
        // Its own translation is one of the two the host tries after it: one name, once.
        {L"CaseDiffers", {L"ZENTROVA TEST COMPANY"}},
        // A value without terminator: as long as its length says, nothing after it.
        {L"UnterminatedCompanyName", {L"Zentrova, Inc."}},
        {L"NoCompanyName", {}},
        {L"NoVersionResource", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.fixture)));
        EXPECT_EQ(c.companies, refhost::VersionCompanyNames(RCLFixturePath(c.fixture)));
    }
    // A file that does not exist gives an empty list, just like one without a version resource, so
    // the caller cannot tell the two apart from this answer.
    EXPECT_TRUE(refhost::VersionCompanyNames(L"C:\\no\\such\\file.dll").empty());
}
