/*
 * Sorts the outcome of one check into a verdict and words the evidence for it. The caller fills
 * the module's half of an EvidenceFacts and GatherHostFacts adds the host's half, reading the
 * result code and deciding module already there to choose whether to ask for signature bits.
 * VerdictOf maps the result code to one of four verdicts, and EvidenceText hands the facts to the
 * phrase builder for that verdict. The builders only read the facts, so text made before the
 * gathering would call a signed file unsigned. No state is kept between calls.
 */
#include "CheckEvidence.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "AuthenticodeSigners.h"
#include "ReferenceHost.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "engine/results/WLResultStructEx.h"

namespace refhost {

namespace {

constexpr uint32_t kAllowed = 1;
constexpr uint32_t kBlocked = 0;
constexpr uint32_t kNoDecision = 2;
constexpr uint32_t kSystemProcess = 3;
constexpr uint32_t kInvalidOrUnreadable = 10001;
constexpr uint32_t kProcessQueryFailed = 10002;
constexpr uint32_t kFirstRatingError = 10003;
constexpr uint32_t kLastRatingError = 10009;
constexpr uint32_t kFileTooLarge = 0xE0210008;

// Ten characters and a terminator fit the 16. For example, 10002 gives "0x00002712".
std::wstring Hex(uint32_t value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(value));
    return text;
}

// The day in UTC, or empty when there is none to show. An all-zero time needs its own test because
// it would convert without error, to 1601-01-01.
std::wstring Date(const FILETIME& time) {
    SYSTEMTIME utc = {};
    if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) ||
        !FileTimeToSystemTime(&time, &utc)) {
        return std::wstring();
    }
    wchar_t text[16];
    std::swprintf(text, 16, L"%04u-%02u-%02u", utc.wYear, utc.wMonth, utc.wDay);
    return text;
}

// A signer can be present with an empty name. The fallback keeps the phrases readable: "signed by
// its signer", or through Possessive "its signer's".
std::wstring Signer(const EvidenceFacts& facts) {
    return facts.hasSigner && !facts.signer.empty() ? facts.signer : L"its signer";
}

// "Brightwater Tools'", "Alderbrook Software Ltd.'s".
std::wstring Possessive(const std::wstring& name) {
    // The test for empty must come first, since back() on an empty string is undefined.
    return name + (!name.empty() && name.back() == L's' ? L"'" : L"'s");
}

std::wstring Joined(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (const std::wstring& name : names) {
        text += (text.empty() ? L"" : L", ") + name;
    }
    return text;
}

// The facts have no field for this, so it is read from the module's info text. The search is
// case-sensitive: if the module's wording changes, the "stored verdict" note vanishes without an
// error.
bool FromStore(const EvidenceFacts& facts) {
    return facts.info.find(L"in cache") != std::wstring::npos;
}

std::wstring ModuleName(uint32_t bit) {
    const wchar_t* name = CheckModuleName(bit);
    return name != nullptr ? name : L"module " + Hex(bit);
}

// The matched code is compared for equality, not tested bit by bit, so it has to be one module's
// bit. A combination of bits falls to the default and is named by ModuleName.
std::wstring Allowed(const EvidenceFacts& facts) {
    switch (facts.matchedCheckCode) {
    case wlcheck::kWFP:
        return L"protected by Windows File Protection";
    case wlcheck::kRCL:
        // The host collects the company names itself and does not learn which one the module
        // matched. One name can be stated outright, two or more are given as "among", and with
        // none the phrase names nobody.
        switch (facts.versionCompanies.size()) {
        case 0: return L"its version resource names a listed resource company";
        case 1:
            return L"its version resource names " + facts.versionCompanies[0] +
                   L", a listed resource company";
        default:
            return L"its version resource names a listed resource company among " +
                   Joined(facts.versionCompanies);
        }
    case wlcheck::kDSV:
        return L"signed by " + Signer(facts) +
               L": a verified signature that no signature policy rejects";
    case wlcheck::kGCL:
        return L"signed by " + Signer(facts) + L", a listed good company" +
               (FromStore(facts) ? L" (the module's stored verdict)" : L"");
    case wlcheck::kNFC:
        return L"rated normal by the host's file rating";
    case wlcheck::kAFI:
        return L"listed in a policy group of the host's policy component" +
               (facts.afiText.empty() ? std::wstring() : L" (" + facts.afiText + L")");
    case wlcheck::kUSL:
        return L"in a folder of installed software";
    default:
        return L"allowed by " + ModuleName(facts.matchedCheckCode);
    }
}

// The status may carry several bits, and the order of the tests decides which one is told:
// signer-only, then black list, then signing time. A status of 0, as when the signature interface
// was not asked or failed, ends in the general company-policy phrase.
std::wstring BlockedBySignature(const EvidenceFacts& facts) {
    const std::wstring signer = Signer(facts);
    std::wstring text;
    if ((facts.signatureStatus & dsvstatus::kSignerOnly) != 0) {
        text = L"signed by " + signer + L", a company whose policy is signer-only";
    } else if ((facts.signatureStatus & dsvstatus::kBlackSha1) != 0) {
        text = L"SHA-1 on " + Possessive(signer) + L" black list";
    } else if ((facts.signatureStatus & dsvstatus::kBlackSignTime) != 0) {
        // An empty date drops the whole " on ..." part instead of leaving a gap in the sentence.
        const std::wstring date = Date(facts.signTime);
        text = L"signed by " + signer + (date.empty() ? L"" : L" on " + date) +
               L" with a key listed as valid only before an earlier date";
    } else {
        text = Possessive(signer) + L" company policy blocks it";
    }
    return text + (FromStore(facts) ? L" (the module's stored verdict)" : L"");
}

// The two codes that lead to BlockedBySignature are the same two for which GatherHostFacts asks
// for the signature status. Keep both places in step, or the phrase loses its reason.
std::wstring Blocked(const EvidenceFacts& facts) {
    switch (facts.matchedCheckCode) {
    case wlcheck::kDSV:
    case wlcheck::kGCL:
        return BlockedBySignature(facts);
    case wlcheck::kNFC:
        return L"rated malicious by the host's file rating";
    default:
        return L"blocked by " + ModuleName(facts.matchedCheckCode);
    }
}

// A module ran only if it was asked for and not reported as skipped. With a check code of 0x6 and
// a not-performed code of 0x2, bit 0x4 gives true and bit 0x2 gives false.
bool Performed(const EvidenceFacts& facts, uint32_t bit) {
    return (facts.checkCode & bit) != 0 && (facts.notPerformedCheckCode & bit) == 0;
}

std::wstring NoDecision(const EvidenceFacts& facts) {
    std::wstring text;
    if (!facts.hasSigner) {
        text = L"not signed";
    } else if (!facts.signerVerified) {
        text = L"signed by " + Signer(facts) + L", but the signature does not verify";
    } else {
        text = L"signed by " + Signer(facts) + L" with a verified signature";
    }
    // Without this test the text would say that a name is not a listed company although no module
    // had compared it with the list.
    if (Performed(facts, wlcheck::kRCL)) {
        switch (facts.versionCompanies.size()) {
        case 0: text += L"; no company named in a version resource"; break;
        case 1:
            text += L"; its version resource names " + facts.versionCompanies[0] +
                    L", not a listed resource company";
            break;
        default:
            text += L"; its version resource names " + Joined(facts.versionCompanies) +
                    L", none a listed resource company";
            break;
        }
    }
    return text + L"; no module decided";
}

// A result code of 0 arrives here only when no module matched, because VerdictOf sends the others
// to Blocked. That is why the command's status is shown for it. The info text, when there is some,
// follows any of the reasons in brackets.
std::wstring Failed(const EvidenceFacts& facts) {
    std::wstring text;
    if (facts.resultCode == kBlocked) {
        text = L"no module wrote an answer (status " + Hex(facts.status) + L")";
    } else if (facts.resultCode == kInvalidOrUnreadable) {
        text = L"the request is invalid or the file cannot be opened";
    } else if (facts.resultCode == kProcessQueryFailed) {
        text = L"the host could not tell the process's image";
    } else if (facts.resultCode >= kFirstRatingError && facts.resultCode <= kLastRatingError) {
        text = L"the host's file rating failed (result " + std::to_wstring(facts.resultCode) + L")";
    } else if (facts.resultCode == kFileTooLarge) {
        text = L"larger than the host's limit for a SHA-1";
    } else {
        text = L"the check ended with " + Hex(facts.resultCode);
    }
    return facts.info.empty() ? text : text + L" (" + facts.info + L")";
}

// The CompanyName under one translation, or empty.
std::wstring CompanyUnder(const void* resource, WORD language, WORD codePage) {
    // The block name takes 36 characters and a terminator. Language 0x0409 with code page 0x04B0
    // gives "\StringFileInfo\040904b0\CompanyName".
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\CompanyName", language, codePage);
    void* value = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(resource, block, &value, &chars) || value == nullptr || chars == 0) {
        return std::wstring();
    }
    // The value points into the caller's resource buffer, so it is copied out. The length is
    // bounded by the reported size and stops at the first terminator, which keeps trailing zeros
    // out of the string and out of later comparisons.
    const wchar_t* text = static_cast<const wchar_t*>(value);
    return std::wstring(text, wcsnlen(text, chars));
}

}  // namespace

// An empty name from the table is turned into null, so callers need one test only. kTAP is held
// back on purpose even if the table has a name for it.
const wchar_t* CheckModuleName(uint32_t bit) {
    const wchar_t* name = wlcheck::Name(bit);
    return bit != wlcheck::kTAP && *name != L'\0' ? name : nullptr;
}

CheckVerdict VerdictOf(const EvidenceFacts& facts) {
    switch (facts.resultCode) {
    case kAllowed: return CheckVerdict::Allowed;
    case kBlocked:
        return facts.matchedCheckCode != 0 ? CheckVerdict::Blocked : CheckVerdict::Failed;
    case kNoDecision:
    case kSystemProcess: return CheckVerdict::NoDecision;
    default: return CheckVerdict::Failed;
    }
}

const wchar_t* VerdictText(CheckVerdict verdict) {
    switch (verdict) {
    case CheckVerdict::Allowed: return L"allowed";
    case CheckVerdict::Blocked: return L"blocked";
    case CheckVerdict::NoDecision: return L"no decision";
    case CheckVerdict::Failed: return L"failed";
    }
    return L"";
}

std::wstring EvidenceText(const EvidenceFacts& facts) {
    switch (VerdictOf(facts)) {
    case CheckVerdict::Allowed: return Allowed(facts);
    case CheckVerdict::Blocked: return Blocked(facts);
    case CheckVerdict::NoDecision:
        return facts.resultCode == kSystemProcess ? L"the System process, which is not checked"
                                                  : NoDecision(facts);
    case CheckVerdict::Failed: return Failed(facts);
    }
    // Reached only by a value outside the four enumerators.
    return std::wstring();
}

// The names keep the order in which they are first found. They are compared exactly, so two
// spellings that differ in case both stay.
std::vector<std::wstring> VersionCompanyNames(const std::wstring& path) {
    std::vector<std::wstring> companies;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) {
        return companies;
    }
    std::vector<uint8_t> resource(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, resource.data())) {
        return companies;
    }
    // Laid directly over the resource's table, so it must remain two WORDs with the language
    // first.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    std::vector<Translation> translations;
    void* table = nullptr;
    UINT bytes = 0;
    if (VerQueryValueW(resource.data(), L"\\VarFileInfo\\Translation", &table, &bytes) &&
        table != nullptr) {
        // The division drops an incomplete last entry: 10 bytes give two translations.
        const auto* own = static_cast<const Translation*>(table);
        translations.assign(own, own + bytes / sizeof(Translation));
    }
    // These come after the file's own entries so that its own names lead. A file that already
    // lists one of them is looked up twice, and the search for duplicates below absorbs that.
    translations.push_back({0x0409, 0x04E4});
    translations.push_back({0x0409, 0x04B0});
    for (const Translation& translation : translations) {
        std::wstring company = CompanyUnder(resource.data(), translation.language,
                                            translation.codePage);
        if (!company.empty() &&
            std::find(companies.begin(), companies.end(), company) == companies.end()) {
            companies.push_back(std::move(company));
        }
    }
    return companies;
}

// Pass facts whose host fields are fresh: without a signer the signer fields are not touched, so
// values from an earlier file would remain. The company list is replaced each time.
void GatherHostFacts(const KestrumApi& api, const std::wstring& path, EvidenceFacts& facts) {
    std::vector<HostSigner> signers;
    if (ReadEmbeddedSigners(path, signers) && !signers.empty()) {
        facts.hasSigner = true;
        facts.signer = signers[0].subject;
        facts.signerVerified = signers[0].verified;
        facts.signTime = signers[0].signTime;
    }
    facts.versionCompanies = VersionCompanyNames(path);
    const bool blockedBySignature =
        facts.resultCode == kBlocked &&
        (facts.matchedCheckCode == wlcheck::kDSV || facts.matchedCheckCode == wlcheck::kGCL);
    if (!blockedBySignature || api.DSVVerifyFile == nullptr) {
        return;
    }
    // Which policy blocked the file: the same verification that the DSV step makes.
    DSVVerifyFileRequest request{};
    request.path = path.c_str();
    request.action = &kGenericVerifyV2Action;
    request.noSerial = 1;
    // The request and the result hold bare pointers to the path and to this buffer, so both must
    // outlive the call. The size is given in bytes, 8192 for 4096 two-byte characters.
    std::vector<wchar_t> names(4096, L'\0');
    DSVVerifyFileResult result{};
    result.companyBuf = names.data();
    result.companyBufSize = static_cast<uint32_t>(names.size() * sizeof(wchar_t));
    // Success is a value that is not negative when read as signed. After a failure signatureStatus
    // keeps its former value, normally 0, and the general phrase is used.
    if (static_cast<int32_t>(api.DSVVerifyFile(&request, &result)) >= 0) {
        facts.signatureStatus = result.status;
    }
}

}  // namespace refhost
