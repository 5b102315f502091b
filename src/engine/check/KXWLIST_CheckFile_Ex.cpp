#include "engine/check/KXWLIST_CheckFile_Ex.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"
#include "common/QuarnEtw.h"
#include "engine/check/ImpersonateToUser.h"
#include "engine/filestat/FileStatRecord.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/check/StageTimerGuard.h"
#include "engine/check/WLCheckFileExParams.h"
#include "engine/check/WLProcessName.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/PatternLoadConfig.h"
#include "engine/results/WLResultAnswer.h"
#include "engine/results/WLResultInfo.h"
#include "engine/results/WhiteListResult.h"

namespace {

constexpr const wchar_t* kName = L"KXWLIST_CheckFile_Ex";

// resultCode values of the walk.
constexpr uint32_t kBlocked = 0;
constexpr uint32_t kAllowed = 1;
constexpr uint32_t kNoDecision = 2;
constexpr uint32_t kInvalidRequest = 10001;

enum class StepBefore { None, SizeGate, Sha1 };

// What the walk keeps of a module's run in the results to store.
enum class StoreRule {
    Nothing,       // DSV, AFI: never stored
    Answer,        // {bit, 1} or {bit, 2}: the module's own answer
    Negatable,     // as Answer, and a non-deciding entry goes again unless negatives are kept
    Verdict,       // GCL: {bit, its verdict} or {bit, 2}, a 2 going again as for Negatable
    OnlyAllowed,   // NFC: the store keeps only an allowing rating
};

struct Turn {
    uint32_t bit;
    const wchar_t* name;
    int stage;
    StageTimerGuard::StageFunction start;
    StageTimerGuard::StageFunction stop;
    StepBefore before;
    bool readFromStore;
    StoreRule store;
    bool decidesBlocked;       // a resultCode of 0 decides too
    bool timedThroughStore;    // the stage timer runs on over a decision's store
};

template <int kStage>
constexpr StageTimerGuard::StageFunction Start() { return StageTimer<kStage>::kStart; }
template <int kStage>
constexpr StageTimerGuard::StageFunction Stop() { return StageTimer<kStage>::kStop; }

// The module turns in the order of the walk.
constexpr Turn kTurns[] = {
    {wlcheck::kWFP, L"WFP", stagetimer::kWFP, Start<stagetimer::kWFP>(), Stop<stagetimer::kWFP>(),
     StepBefore::None, true, StoreRule::Answer, false, true},
    {wlcheck::kRCL, L"RCL", stagetimer::kRCL, Start<stagetimer::kRCL>(), Stop<stagetimer::kRCL>(),
     StepBefore::None, true, StoreRule::Negatable, false, true},
    {wlcheck::kDSV, L"DSV", stagetimer::kDSV, Start<stagetimer::kDSV>(), Stop<stagetimer::kDSV>(),
     StepBefore::SizeGate, false, StoreRule::Nothing, true, false},
    {wlcheck::kGCL, L"GCL", stagetimer::kGCL, Start<stagetimer::kGCL>(), Stop<stagetimer::kGCL>(),
     StepBefore::SizeGate, true, StoreRule::Verdict, true, false},
    {wlcheck::kNFC, L"NFC", stagetimer::kNFC, Start<stagetimer::kNFC>(), Stop<stagetimer::kNFC>(),
     StepBefore::Sha1, true, StoreRule::OnlyAllowed, false, false},
    {wlcheck::kAFI, L"AFI", stagetimer::kAFI, Start<stagetimer::kAFI>(), Stop<stagetimer::kAFI>(),
     StepBefore::Sha1, false, StoreRule::Nothing, false, false},
    {wlcheck::kUSL, L"USL", stagetimer::kUSL, Start<stagetimer::kUSL>(), Stop<stagetimer::kUSL>(),
     StepBefore::None, true, StoreRule::Answer, false, true},
};

bool Decides(const Turn& turn, uint32_t resultCode) {
    return resultCode == kAllowed || (turn.decidesBlocked && resultCode == kBlocked);
}

bool HasDigest(const uint8_t* sha1) {
    for (int i = 0; i < 20; ++i) {
        if (sha1[i] != 0) {
            return true;
        }
    }
    return false;
}

// The state of one check; it lives on the caller's stack for the call.
class OrderedCheck {
public:
    explicit OrderedCheck(WLCheckFileExParams& request)
        : m_request(request), m_result(request.result) {}

    WLStatus Run();

private:
    WLStatus CheckRequest();
    WLStatus RunStepBefore(const Turn& turn);
    WLStatus GetFileSha1Lambda(const wchar_t* imagePath);
    WLStatus GetFileBasicInfoLambda(const wchar_t* imagePath);
    WLStatus AnswerFileStatFailure(uint32_t code);
    bool AnswerFromStore(const Turn& turn);
    ModuleStepRun RunModule(const Turn& turn);
    bool AddRunToStore(const Turn& turn, const ModuleStepRun& run);
    void StoreGathered();
    void Fill(uint32_t matched) { SetAnswerFields(m_result, matched, m_checkCode, m_performed); }
    bool ImpersonateToUser() const;

    WLCheckFileExParams& m_request;
    WLResultStructEx* m_result;
    WLCheckEtwRecordPtr m_record;
    uint32_t m_checkCode = 0;
    uint32_t m_performed = 0;
    WLStatus m_status = wlstatus::kSuccess;
    bool m_sha1Known = false;
    bool m_sizeGatePassed = false;
    bool m_keepNegatives = false;
    OwnerRef m_owner;
    // The good-company list generation when the walk began (see StoreGathered).
    uint64_t m_listGeneration = 0;
    // The host's stored list answers (GCL, RCL) are rid of every list before that generation.
    bool m_storedListAnswersCurrent = true;
    WhiteListResultCache m_stored;
    WhiteListResultEntries m_toStore;
    // Starts empty: a name the path does not give leaves the log line empty.
    wchar_t m_processName[kProcessNameChars] = {};
};

WLStatus OrderedCheck::Run() {
    if (g_bEtwEnabled.load(std::memory_order_relaxed) != 0) {
        // The record keeps the caller's name, read within its given length, in a field of its
        // own.
        const WLCallerInfo* caller = m_request.callerInfo;
        m_record.reset(new (std::nothrow) WLCheckEtwRecord(
            m_request.imagePath, m_request.checkCode, m_request.flags,
            caller != nullptr ? caller->callerName : nullptr,
            caller != nullptr ? static_cast<std::size_t>(caller->callerNameLength) : 0));
    }
    // The record is finished (written and freed) when the check returns, on every path.
    const WLStatus requestStatus = CheckRequest();
    if (requestStatus != wlstatus::kSuccess || m_request.checkCode == 0) {
        return requestStatus;
    }

    // TAP selects no module.
    m_checkCode = m_request.checkCode & ~wlcheck::kTAP;
    m_sha1Known = HasDigest(m_request.sha1);
    m_result->resultCode = kNoDecision;
    m_keepNegatives =
        (g_dwGCLPtnLoadCfg.load() & gclloadcfg::GCL_GLOBAL_PATTERN_ENABLE) != 0;
    m_owner = CWListModules::Acquire();
    if (!m_owner) {
        return wlstatus::kOutOfMemory;
    }
    m_listGeneration = m_owner->m_GCL.ListGeneration();
    // A list change not yet followed by a successful clear of the host's store: its stored list
    // answers may rest on the lists that are gone, and the modules decide again.
    m_storedListAnswersCurrent = m_owner->m_GCL.ClearedListGeneration() == m_listGeneration;
    if (!m_storedListAnswersCurrent) {
        KX_LOG_AS(kName, 40, L"the lists changed and the stored list answers are not cleared yet, "
                             L"they are not used");
    }
    const wchar_t* imagePath = m_request.imagePath;
    m_stored.filePath = imagePath;
    // A failed load leaves the view empty: every module runs.
    m_owner->m_fileStatCache.GetWlResult(imagePath, m_checkCode, &m_stored);

    for (const Turn& turn : kTurns) {
        if ((m_checkCode & turn.bit) == 0) {
            continue;
        }
        const WLStatus before = RunStepBefore(turn);
        if (before != wlstatus::kSuccess) {
            // The step has written the result; nothing gathered is stored.
            return before;
        }
        StageTimerGuard timer(&m_record, turn.start, turn.stop);
        m_performed |= turn.bit;

        bool added = false;
        if (!turn.readFromStore || !AnswerFromStore(turn)) {
            const ModuleStepRun run = RunModule(turn);
            m_status = run.status;
            added = AddRunToStore(turn, run);
        }
        if (!turn.timedThroughStore) {
            timer.Stop();
        }
        if (m_status == wlstatus::kSuccess && Decides(turn, m_result->resultCode)) {
            if (m_record) {
                m_record->AddStage(turn.name);
            }
            StoreGathered();
            return wlstatus::kSuccess;
        }
        if ((turn.bit == wlcheck::kDSV || turn.bit == wlcheck::kGCL) &&
            m_status == wlstatus::kFileCannotBeOpened && ImpersonateToUser()) {
            // The command by process id repeats the check as the process; the repeat finds
            // what was gathered here.
            StoreGathered();
            return wlstatus::kFileCannotBeOpened;
        }
        // A negative answer of RCL or GCL is kept only while the global pattern is loaded.
        const bool negatable = turn.store == StoreRule::Negatable || turn.store == StoreRule::Verdict;
        if (added && negatable && !m_keepNegatives) {
            m_toStore.RemoveLast();
        }
    }
    if (m_result->resultCode == kNoDecision) {
        Fill(0);
    }
    StoreGathered();
    // Success when the last turn answered from the store or no turn ran; else what the last
    // module returned.
    return m_status;
}

WLStatus OrderedCheck::CheckRequest() {
    if (m_request.imagePath == nullptr || m_request.imagePath[0] == L'\0') {
        KX_LOG_AS(kName, 40, L"invalide imagePath , return ");
        m_result->resultCode = kInvalidRequest;
        return wlstatus::kEngineFailure;
    }
    if (m_request.md5 == nullptr || m_request.sha1 == nullptr) {
        KX_LOG_AS(kName, 40, L"invalide parameter , return ");
        m_result->resultCode = kInvalidRequest;
        return wlstatus::kEngineFailure;
    }
    if (m_request.processName != nullptr) {
        if (wcsnlen(m_request.processName, kProcessNameChars) >= kProcessNameChars) {
            KX_LOG_AS(kName, 40, L"Fail! proce name too long");
            m_result->resultCode = kInvalidRequest;
            return wlstatus::kBadEngineArgument;
        }
        std::wcscpy(m_processName, m_request.processName);
    } else {
        getWLProcessName(m_request.imagePath, m_processName);
    }
    KX_LOG_AS(kName, 40, L"ProcessName:%s, checkCode=0x%08X", m_processName, m_request.checkCode);
    if (m_request.checkCode == 0) {
        KX_LOG_AS(kName, 40, L"KXWLIST_CHECK_IGNORE_ALL , return ");
        m_result->resultCode = kNoDecision;
        // Nothing selected, nothing performed: every module bit reads as not performed.
        SetAnswerFields(m_result, 0, wlanswer::kModuleMask, 0);
    }
    return wlstatus::kSuccess;
}

WLStatus OrderedCheck::RunStepBefore(const Turn& turn) {
    switch (turn.before) {
    case StepBefore::SizeGate: return GetFileBasicInfoLambda(m_request.imagePath);
    case StepBefore::Sha1:
        return m_sha1Known ? wlstatus::kSuccess : GetFileSha1Lambda(m_request.imagePath);
    case StepBefore::None: break;
    }
    return wlstatus::kSuccess;
}

WLStatus OrderedCheck::GetFileSha1Lambda(const wchar_t* imagePath) {
    StageTimerGuard timer(&m_record, StageTimer<stagetimer::kSha1>::kStart,
                          StageTimer<stagetimer::kSha1>::kStop);
    const ScratchLease<FileStatInfo> info = LeaseFileStatInfo(fileinfo::kSHA1);
    const uint32_t code =
        info ? m_owner->m_fileStatCache.Get(
                   imagePath, &*info,
                   m_request.flags & wlcheckflag::kNoSizeLimitWhenQueryFileStatCache)
             : filestat::kOutOfMemory;
    if (info && (info->mask & fileinfo::kSHA1) != 0) {
        std::memcpy(m_request.sha1, info->sha1, sizeof(info->sha1));
        m_sha1Known = true;
        m_sizeGatePassed = true;
        return wlstatus::kSuccess;
    }
    KX_LOG_AS(kName, 40, L"SHA1 not available, fsc_error=%d", code);
    return AnswerFileStatFailure(code);
}

WLStatus OrderedCheck::GetFileBasicInfoLambda(const wchar_t* imagePath) {
    if (m_sizeGatePassed || m_sha1Known ||
        (m_request.flags & wlcheckflag::kNoSizeLimitWhenQueryFileStatCache) != 0) {
        return wlstatus::kSuccess;
    }
    const ScratchLease<FileStatInfo> info = LeaseFileStatInfo(fileinfo::kBasic);
    const uint32_t code =
        info ? m_owner->m_fileStatCache.Get(imagePath, &*info, 0) : filestat::kOutOfMemory;
    if (!info || (info->mask & fileinfo::kBasic) == 0) {
        KX_LOG_AS(kName, 40, L"Could not get basic information, fsc_error=%d", code);
        return AnswerFileStatFailure(code);
    }
    uint64_t maxSize = 0;
    const WLStatus query = PYRXEngineHelper::QueryMaxSHA1Size(&maxSize);
    if (WLFailed(query)) {
        return query;
    }
    // A maximum of 0 sets no limit.
    if (maxSize == 0 || info->size <= maxSize) {
        m_sizeGatePassed = true;
        return query;
    }
    m_result->resultCode = wlstatus::kFileTooLarge;
    Fill(0);
    return wlstatus::kFileTooLarge;
}

WLStatus OrderedCheck::AnswerFileStatFailure(uint32_t code) {
    if (code == filestat::kCannotOpen) {
        m_result->resultCode = kInvalidRequest;
        return wlstatus::kFileCannotBeOpened;
    }
    const WLStatus status =
        code == filestat::kTooLarge ? wlstatus::kFileTooLarge : wlstatus::kEngineFailure;
    m_result->resultCode = status;
    Fill(0);
    return status;
}

bool OrderedCheck::AnswerFromStore(const Turn& turn) {
    if (!m_storedListAnswersCurrent && (turn.bit & wlcheck::kListAnswers) != 0) {
        return false;
    }
    // Read aside: a stored answer that does not decide changes no field of the result.
    WLResultStructEx stored;
    if (m_stored.Query(turn.bit, &stored) != WhiteListResultCache::kHeld) {
        return false;
    }
    m_status = wlstatus::kSuccess;
    if (!Decides(turn, stored.resultCode)) {
        return true;
    }
    m_result->resultCode = stored.resultCode;
    Fill(turn.bit);
    if (turn.bit == wlcheck::kGCL) {
        SetInfoText(m_result, stored.resultCode == kAllowed ? L"Info: GCL Matched, in cache"
                                                              : L"Info: BCL Matched, in cache");
    }
    return true;
}

ModuleStepRun OrderedCheck::RunModule(const Turn& turn) {
    CWListModules& owner = *m_owner;
    const wchar_t* imagePath = m_request.imagePath;
    switch (turn.bit) {
    case wlcheck::kWFP:
        return RunWFPStep(owner, imagePath, m_result, m_checkCode, m_performed);
    case wlcheck::kRCL:
        return RunRCLStep(owner, imagePath, m_result, m_checkCode, m_performed);
    case wlcheck::kDSV:
        return {KXWLIST_CheckDSV(imagePath, m_request.sha1, m_checkCode, m_request.flags,
                                 m_result, m_performed),
                false};
    case wlcheck::kGCL: {
        // A module switched off or not started looks at nothing.
        const bool asked = owner.m_GCL.IsInitialised() && owner.m_GCL.enabled.load() != 0;
        const WLStatus status = KXWLIST_CheckGCL(imagePath, m_request.sha1, m_checkCode,
                                                 m_request.flags, m_result, m_performed);
        return {status, asked && status == wlstatus::kSuccess};
    }
    case wlcheck::kNFC: {
        // The rating sees the request with the walk's check code (TAP cleared).
        WLCheckFileExParams request = m_request;
        request.checkCode = m_checkCode;
        return RunKXRTEStep(owner, &request, m_performed);
    }
    case wlcheck::kAFI:
        return {KXWLIST_CheckAFI(imagePath, m_request.sha1, m_checkCode, m_result, m_performed),
                false};
    case wlcheck::kUSL:
        return RunUSLStep(owner, imagePath, m_result, m_checkCode, m_performed);
    default:
        return {wlstatus::kSuccess, false};
    }
}

bool OrderedCheck::AddRunToStore(const Turn& turn, const ModuleStepRun& run) {
    if (!run.answered || turn.store == StoreRule::Nothing) {
        return false;
    }
    // The module's own answer, never a code another module left in the result.
    const bool matched = m_result->matchedCheckCode == turn.bit;
    uint32_t answer = kNoDecision;
    switch (turn.store) {
    case StoreRule::Answer:
    case StoreRule::Negatable:
        answer = matched && m_result->resultCode == kAllowed ? kAllowed : kNoDecision;
        break;
    case StoreRule::Verdict:
        answer = matched && Decides(turn, m_result->resultCode) ? m_result->resultCode
                                                                : kNoDecision;
        break;
    case StoreRule::OnlyAllowed:
        // Every rating is offered; the entry list keeps only an allowing one.
        answer = matched ? m_result->resultCode : kNoDecision;
        break;
    case StoreRule::Nothing:
        return false;
    }
    const uint64_t before = m_toStore.count;
    m_toStore.Add(turn.bit, answer);
    return m_toStore.count > before;
}

void OrderedCheck::StoreGathered() {
    // Its failure is not acted on: the answers are computed again next time.
    m_owner->m_fileStatCache.SetWlResult(m_request.imagePath, &m_toStore);
    // A pattern run that replaced the lists meanwhile clears the stored list answers of every
    // file once, after raising the generation; answers of this walk stored after that clearing
    // may rest on the lists it replaced, so they go again.
    if (m_owner->m_GCL.ListGeneration() != m_listGeneration) {
        KX_LOG_AS(kName, 40, L"the lists changed during the check, its list answers are not kept");
        m_owner->m_fileStatCache.ClearWlResultByFilePath(m_request.imagePath, wlcheck::kListAnswers);
    }
}

bool OrderedCheck::ImpersonateToUser() const {
    uint32_t value = 0;
    uint64_t size = 0;
    WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size);
    return value != 0;
}

}  // namespace

WLStatus KXWLIST_CheckFile_Ex(WLCheckFileExParams* params) {
    // The commands always hand a request with its result record; a caller of the slot that
    // does not gets an answer rather than a fault.
    if (params == nullptr || params->result == nullptr) {
        KX_LOG_AS(kName, 40, L"invalide parameter , return ");
        return wlstatus::kEngineFailure;
    }
    OrderedCheck check(*params);
    return check.Run();
}
