#include "engine/check/KXWLIST_CheckFile.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "common/Log.h"
#include "common/PyrxHostRecords.h"
#include "engine/check/FileRatingCall.h"
#include "engine/check/SignerNamesCall.h"
#include "engine/check/WLLegacyResult.h"
#include "engine/check/WLProcessName.h"
#include "engine/filestat/FileStatRecord.h"
#include "engine/modules/gcl/GCLSignerMatch.h"
#include "engine/owner/CWListModules.h"

namespace {

constexpr const wchar_t* kName = L"KXWLIST_CheckFile";

// The good-company verdict the list result cache keeps for a match.
constexpr uint32_t kVerdictGCL = 1;
// Of a signer-name list asked for again, this many characters are kept.
constexpr std::size_t kKeptNameChars = 256;
// The caller's SHA-1 buffer must hold this many bytes, as a fetched digest is written into it.
constexpr std::size_t kDigestBytes = 20;

// The caller's legacy result, written field by field at its offsets (it lies in the caller's
// buffer, which gives no alignment); nothing is written without one.
class LegacyReport {
public:
    explicit LegacyReport(WLLegacyResult* result) : m_result(result) {}

    void Code(uint32_t legacyCode) { Store(offsetof(WLLegacyResult, legacyCode), legacyCode); }
    void WFP(uint32_t state) { Store(offsetof(WLLegacyResult, wfpState), state); }
    void NFC(uint32_t state) { Store(offsetof(WLLegacyResult, nfcState), state); }
    void List(uint32_t state) { Store(offsetof(WLLegacyResult, listState), state); }
    // Used to preset the three states, so that every return leaves them defined.
    void States(uint32_t state) {
        WFP(state);
        NFC(state);
        List(state);
    }

private:
    // Copies bytes and does not assign the member, because a plain store through a misaligned
    // pointer is undefined behaviour.
    void Store(std::size_t offset, uint32_t value) {
        if (m_result != nullptr) {
            std::memcpy(reinterpret_cast<uint8_t*>(m_result) + offset, &value, sizeof(value));
        }
    }

    WLLegacyResult* m_result;
};

// What a module's turn leaves: the next turn, or the end of the check with a status.
struct TurnEnd {
    // The status is read only when this is true.
    bool ends;
    WLStatus status;
};
constexpr TurnEnd kGoOn{false, wlstatus::kSuccess};
constexpr TurnEnd EndWith(WLStatus status) { return {true, status}; }

// The nfcState of a rating.
uint32_t RatingState(uint32_t rating) {
    // Only the normal and malicious ratings are verdicts. The failures keep states of their own,
    // so that the caller can tell a time-out from a file that was rated without a verdict.
    switch (rating) {
    case KXRTEClass::kRatingNormal: return wllegacy::kMatched;
    case KXRTEClass::kRatingMalicious: return wllegacy::kRatedMalicious;
    case 0xE0000002: return wllegacy::kRatingInvalidACCode;
    case wlstatus::kRatingTimeOut: return wllegacy::kRatingTimeOut;
    case wlstatus::kRatingClientError: return wllegacy::kRatingClientError;
    case wlstatus::kRatingConnectionError: return wllegacy::kRatingConnectionError;
    case 0xE0000006: return wllegacy::kRatingProxyError;
    case 0xE0000007: return wllegacy::kRatingResponseError;
    case 0xE0000008: return wllegacy::kRatingServerError;
    default: return wllegacy::kNotMatched;   // undetermined, or no verdict
    }
}

// An all-zero digest is how a caller says that it has none.
bool IsAllZero(const uint8_t* digest) {
    for (std::size_t i = 0; i < kDigestBytes; ++i) {
        if (digest[i] != 0) {
            return false;
        }
    }
    return true;
}

// One check, on the caller's stack for the call.
class LegacyCheck {
public:
    // Keeps references and pointers only, so the owner, the strings, the digests and the report
    // must outlive the check. The SHA-1 is the one input that is written to.
    LegacyCheck(CWListModules& owner, const wchar_t* imagePath, const uint8_t* md5,
                uint8_t* sha1, LegacyReport& report)
        : m_owner(owner), m_path(imagePath), m_md5(md5), m_sha1(sha1), m_report(report) {}

    // The SHA-1 when the caller gave none: fetched and written back, or the check's end.
    TurnEnd ObtainSha1();
    TurnEnd CheckWFP();
    TurnEnd CheckRCL();
    TurnEnd CheckGCL();
    TurnEnd CheckNFC();
    TurnEnd CheckUSL();

private:
    // The shared ending of the RCL, GCL and USL turns: they have one code and one state between
    // them, so the result does not say which of the three matched.
    TurnEnd Matched() {
        m_report.Code(wllegacy::kListMatched);
        m_report.List(wllegacy::kMatched);
        return EndWith(wlstatus::kSuccess);
    }

    CWListModules& m_owner;
    const wchar_t* m_path;
    const uint8_t* m_md5;
    uint8_t* m_sha1;
    LegacyReport& m_report;
};

TurnEnd LegacyCheck::ObtainSha1() {
    if (!IsAllZero(m_sha1)) {
        return kGoOn;
    }
    const ScratchLease<FileStatInfo> info = LeaseFileStatInfo(fileinfo::kSHA1);
    const uint32_t code =
        info ? m_owner.m_fileStatCache.Get(m_path, &*info, 0) : filestat::kOutOfMemory;
    if (info && (info->mask & fileinfo::kSHA1) != 0) {
        std::memcpy(m_sha1, info->sha1, kDigestBytes);
        return kGoOn;
    }
    KX_LOG_AS(kName, 40, L"SHA1 not available, fsc_error=%d", static_cast<int>(code));
    switch (code) {
    case filestat::kCannotOpen:
        m_report.Code(wllegacy::kInvalidInput);
        return EndWith(wlstatus::kFileCannotBeOpened);
    case filestat::kTooLarge:
        m_report.Code(wllegacy::kFileTooLarge);
        return EndWith(wlstatus::kFileTooLarge);
    default:
        m_report.Code(wllegacy::kInvalidInput);
        return EndWith(wlstatus::kEngineFailure);
    }
}

TurnEnd LegacyCheck::CheckWFP() {
    CWLPlugInWFP& wfp = m_owner.m_WFP;
    if (!wfp.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"WFP init fail ");
        m_report.WFP(wllegacy::kNotInitialised);
        return kGoOn;
    }
    const uint32_t enabled = wfp.enabled.load();
    if (enabled == 0) {
        KX_LOG_AS(kName, 40, L"WFP is disable, oWFPObject.isEnable() = %d",
                  static_cast<int>(enabled));
        // The state is not touched, so a disabled module stays at kNotRun, while an uninitialised
        // one is marked as such.
        return kGoOn;
    }
    KX_LOG_AS(kName, 40, L"check WFP");
    uint32_t cachedProtected = 0;
    // A remembered answer, protected or not, is reported just as a fresh one would be, and a
    // remembered miss still lets the later turns run.
    if (wfp.LookupCache(m_path, m_sha1, &cachedProtected)) {
        if (cachedProtected != 0) {
            KX_LOG_AS(kName, 40, L"[%s] is in cache, it match WFP", m_path);
            m_report.Code(wllegacy::kWFPProtected);
            m_report.WFP(wllegacy::kMatched);
            return EndWith(wlstatus::kSuccess);
        }
        KX_LOG_AS(kName, 40, L"[%s] is in cache, it's not match WFP", m_path);
        m_report.WFP(wllegacy::kNotMatched);
        m_report.Code(wllegacy::kNoMatch);
        return kGoOn;
    }
    // Asked outside the cache lock; the answer is remembered afterwards.
    WFPCacheItem item{};
    // Copies at most one character less than the array holds. wcsncpy adds no terminator to a
    // longer path, so the zeroed last element is what ends the string.
    std::wcsncpy(item.path, m_path, sizeof(item.path) / sizeof(wchar_t) - 1);
    std::memcpy(item.sha1, m_sha1, kDigestBytes);
    if (wfp.IsFileProtected(m_path)) {
        KX_LOG_AS(kName, 40, L"[%s] Directly query WFP, it match WFP, file is protected.",
                  m_path);
        m_report.Code(wllegacy::kWFPProtected);
        m_report.WFP(wllegacy::kMatched);
        item.isProtected = 1;
        // Remembered before the return, so that the next check of this file can skip the query.
        wfp.updateCache(item);
        return EndWith(wlstatus::kSuccess);
    }
    KX_LOG_AS(kName, 40,
              L"[%s] Directly query WFP, it's not match WFP, file is not protected.", m_path);
    m_report.WFP(wllegacy::kNotMatched);
    m_report.Code(wllegacy::kNoMatch);
    item.isProtected = 0;
    wfp.updateCache(item);
    return kGoOn;
}

TurnEnd LegacyCheck::CheckRCL() {
    RCLClass& rcl = m_owner.m_RCL;
    if (!rcl.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"RCL init fail");
        // Writes no state, because GCL shares listState and reports on it in the next turn.
        return kGoOn;
    }
    if (rcl.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"RCL is disable");
        return kGoOn;
    }
    if (rcl.checkResourceName(m_path) != 0) {
        KX_LOG_AS(kName, 40, L"RCL Matched");
        return Matched();
    }
    KX_LOG_AS(kName, 40, L"RCL Unmatched");
    // Provisional, as the GCL and USL turns write the same field. After a miss here, an
    // uninitialised GCL turns it into kNotInitialised, and a miss in USL then sets it back to
    // kNotMatched.
    m_report.List(wllegacy::kNotMatched);
    return kGoOn;
}

TurnEnd LegacyCheck::CheckGCL() {
    GCLClass& gcl = m_owner.m_GCL;
    if (!gcl.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"GCL init fail");
        m_report.List(wllegacy::kNotInitialised);
        return kGoOn;
    }
    if (gcl.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"GCL is disable");
        return kGoOn;
    }
    KX_LOG_AS(kName, 40, L"check GCL");
    ListResultCache& cache = gcl.LegacyResultCache();
    uint32_t cached = 0;
    // Any cached value other than kVerdictGCL is a miss: it sets the state but does not end the
    // check, so NFC and USL may still decide.
    if (cache.FindAndRefresh(m_sha1, &cached)) {
        if (cached == kVerdictGCL) {
            KX_LOG_AS(kName, 40, L"GCL Matched, in cache");
            return Matched();
        }
        KX_LOG_AS(kName, 40, L"GCL Unmatched, in cache");
        m_report.List(wllegacy::kNotMatched);
        m_report.Code(wllegacy::kNoMatch);
        return kGoOn;
    }
    if (!m_owner.m_dsv) {
        // The validator could not be made with the owner: no signature work is possible.
        KX_LOG_AS(kName, 20, L"no signature validator");
        // listState keeps what the RCL turn left there, and the later turns still run.
        return kGoOn;
    }

    // Read before the signers are asked for: a match on a list that changes meanwhile is not
    // cached.
    const uint64_t generation = gcl.ListGeneration();
    // Needed as room for the signer names during the call; nothing reads it afterwards, as the
    // legacy result has no place for them.
    wchar_t names[kInfoTextChars];
    const SignerNamesAnswer answer = CallIntoSignerNames(
        kName, SignerNamesRequest(m_path, m_sha1, 0), names, kKeptNameChars,
        [this, &gcl](const DSVVerifyFileRequest* request, DSVVerifyFileResult* verified) {
            return CheckSignersAgainstGoodCompanies(*m_owner.m_dsv, m_owner.m_dsvPolicies, gcl,
                                                    request, verified);
        });
    if (answer.status == wlstatus::kSuccess) {
        const uint32_t s = answer.dsvStatus;
        // A clean signature is not enough here, unlike in the DSV step: the signer must also be a
        // good company.
        if ((s & dsvstatus::kSignedMask) != 0 && (s & dsvstatus::kBlockingMask) == 0 &&
            (s & dsvstatus::kGoodCompany) != 0) {
            KX_LOG_AS(kName, 40, L"GCL Matched, not in cache");
            // This turn adds matches only, so a file that fails the test has its signers checked
            // again at the next call.
            cache.Add(m_sha1, kVerdictGCL, generation);
            return Matched();
        }
        m_report.List(wllegacy::kNotMatched);
        // The check ends with success, listState kNotMatched and the code still kNoMatch, since no
        // turn that lets the check go on sets another code. Going on would let NFC or USL accept a
        // barred file.
        if ((s & (dsvstatus::kBlackSha1 | dsvstatus::kBlackSignTime)) != 0) {
            // A company policy bars the file: nothing after GCL may accept it.
            return EndWith(wlstatus::kSuccess);
        }
        return kGoOn;
    }
    if (answer.status == wlstatus::kFileCannotBeOpened) {
        KX_LOG_AS(kName, 40, L"file not found, GCL");
        // Only the state and status tell of this; the code stays kNoMatch, whereas ObtainSha1
        // reports the same failure as kInvalidInput.
        m_report.List(wllegacy::kFileNotFound);
        return EndWith(wlstatus::kFileCannotBeOpened);
    }
    // Any other failure (names that still did not fit included) leaves the states as they are.
    return kGoOn;
}

TurnEnd LegacyCheck::CheckNFC() {
    KXRTEClass& nfc = m_owner.m_NFC;
    if (!nfc.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"NFC init fail");
        m_report.NFC(wllegacy::kNotInitialised);
        return kGoOn;
    }
    if (nfc.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"NFC is disable");
        return kGoOn;
    }
    // The request carries no caller information.
    KXRTERateFileParams request{};
    // The MD5 goes out as the caller gave it, even if all zero; only the SHA-1 is ever filled in.
    request.imagePath = m_path;
    request.md5 = m_md5;
    request.sha1 = m_sha1;
    uint32_t rating = 0;
    if (!RateUnderTableLock(kName, nfc, request, rating, L"check NFC")) {
        KX_LOG_AS(kName, 40, L"NFC init fail");
        m_report.NFC(wllegacy::kNoRatingFunction);
        return kGoOn;
    }
    KX_LOG_AS(kName, 40, KXRTEClass::MapRating(rating).text, rating);
    // Written before the verdict tests, so that the state is kept for ratings that decide nothing
    // too.
    m_report.NFC(RatingState(rating));
    if (rating == KXRTEClass::kRatingNormal) {
        m_report.Code(wllegacy::kNFCNormal);
        return EndWith(wlstatus::kSuccess);
    }
    // Ends with success as well: the status says that the check was done, and the code carries the
    // bad news. USL is not asked, so a listed path cannot overrule the rating.
    if (rating == KXRTEClass::kRatingMalicious) {
        m_report.Code(wllegacy::kNFCMalicious);
        return EndWith(wlstatus::kSuccess);
    }
    // A failed or undetermined rating does not end the check. After a time-out, for example,
    // nfcState is kRatingTimeOut and USL may still accept the file.
    return kGoOn;
}

TurnEnd LegacyCheck::CheckUSL() {
    USLClass& usl = m_owner.m_USL;
    if (!usl.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"USL init fail ");
        return kGoOn;
    }
    if (usl.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"USL is disable");
        return kGoOn;
    }
    KX_LOG_AS(kName, 40, L"check USL");
    if (usl.checkOnUSL(m_path) != 0) {
        KX_LOG_AS(kName, 40, L"USL Matched, accept");
        return Matched();
    }
    KX_LOG_AS(kName, 40, L"USL unmatched");
    // Overwrites what RCL and GCL left in the shared field, so after this turn an earlier
    // kNotInitialised is no longer visible.
    m_report.List(wllegacy::kNotMatched);
    return kGoOn;
}

}  // namespace

// `sha1` goes both ways: all zero on entry asks for the digest to be fetched and written back.
// `result` may be null, and then only the status and the digest come back.
WLStatus KXWLIST_CheckFile(const wchar_t* imagePath, const wchar_t* processName,
                           const uint8_t* md5, uint8_t* sha1, uint32_t option,
                           WLLegacyResult* result) {
    using namespace wllegacyoption;
    // Preset before anything can fail, so that each early return leaves a defined result. kNotRun
    // remains for WFP or NFC when its bit is not set or the module is disabled.
    LegacyReport report(result);
    report.Code(wllegacy::kNoMatch);
    report.States(wllegacy::kNotRun);

    if (imagePath == nullptr || imagePath[0] == L'\0') {
        KX_LOG_AS(kName, 40, L"invalide imagePath , return ");
        report.Code(wllegacy::kInvalidInput);
        return wlstatus::kEngineFailure;
    }
    if (md5 == nullptr || sha1 == nullptr) {
        KX_LOG_AS(kName, 40, L"invalide parameter , return ");
        report.Code(wllegacy::kInvalidInput);
        report.States(wllegacy::kNotInitialised);
        return wlstatus::kEngineFailure;
    }
    // One unknown bit replaces the whole option and is not just masked off: a caller that asks for
    // kWFP plus an unknown bit gets every module.
    if ((option & ~KXWLIST_CHECK_ALL) != 0) {
        KX_LOG_AS(kName, 40, L"invalid option code, set it to KXWLIST_CHECK_ALL ");
        option = KXWLIST_CHECK_ALL;
    }
    // The name serves only the log line. Starts empty: a name the path does not give leaves
    // the line empty.
    wchar_t name[kProcessNameChars] = {};
    if (processName != nullptr) {
        // A length of kProcessNameChars or more is refused, which leaves room for the terminator
        // in the unbounded copy below. The check fails here although the name is only logged.
        if (wcsnlen(processName, kProcessNameChars) >= kProcessNameChars) {
            KX_LOG_AS(kName, 40, L"Fail! proce name too long");
            report.Code(wllegacy::kInvalidInput);
            return wlstatus::kBadEngineArgument;
        }
        std::wcscpy(name, processName);
    } else {
        getWLProcessName(imagePath, name);
    }
    KX_LOG_AS(kName, 40, L"ProcessName:%s", name);

    // Held until the return, because the LegacyCheck keeps a plain reference to the modules. If it
    // cannot be had, the preset kNoMatch stays in the result, and only the status shows that
    // nothing was checked.
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    LegacyCheck check(*owner, imagePath, md5, sha1, report);
    // Comes before the option is looked at, so KXWLIST_CHECK_IGNORE_ALL still delivers the SHA-1,
    // or the error of a file that cannot be read.
    const TurnEnd digest = check.ObtainSha1();
    if (digest.ends) {
        return digest.status;
    }
    if (option == KXWLIST_CHECK_IGNORE_ALL) {
        KX_LOG_AS(kName, 40, L"KXWLIST_CHECK_IGNORE_ALL , return ");
        return wlstatus::kSuccess;
    }

    using Turn = TurnEnd (LegacyCheck::*)();
    // The order of the table is the order of the check. It matters because the first deciding turn
    // wins: a WFP match hides a malicious rating, and a rating verdict keeps USL from being asked.
    struct ModuleTurn {
        uint32_t bit;
        Turn turn;
    };
    // RCL and GCL share their bit; GCL follows RCL.
    static constexpr ModuleTurn kTurns[] = {
        {kWFP, &LegacyCheck::CheckWFP},        {kRCLAndGCL, &LegacyCheck::CheckRCL},
        {kRCLAndGCL, &LegacyCheck::CheckGCL},  {kNFC, &LegacyCheck::CheckNFC},
        {kUSL, &LegacyCheck::CheckUSL},
    };
    for (const ModuleTurn& turn : kTurns) {
        if ((option & turn.bit) == 0) {
            continue;
        }
        // The parentheses are needed, since a call binds more tightly than the member pointer
        // operator.
        const TurnEnd end = (check.*turn.turn)();
        if (end.ends) {
            return end.status;
        }
    }
    KX_LOG_AS(kName, 40, L"white list unmatched");
    // Only the code is set here; the states stay as the turns left them and show why nothing
    // matched.
    report.Code(wllegacy::kNoMatch);
    return wlstatus::kSuccess;
}
