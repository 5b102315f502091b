#include "engine/patternmgr/GCLPatternLoad.h"

#include <functional>

#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/catalog/CatalogBaseNames.h"
#include "common/catalog/CatalogSignInfo.h"
#include "engine/modules/afi/AFIClass.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/GCLPatternRun.h"
#include "engine/patternmgr/PatternCandidateFiles.h"
#include "engine/patternmgr/PatternFolders.h"
#include "engine/patternmgr/PatternReplacementSet.h"
#include "engine/patternmgr/UpdateCatalogSign.h"

namespace {

constexpr const wchar_t* kLoadName = L"KXWLIST_GCL_LoadPattern";
constexpr const wchar_t* kManagerName = L"KXWLIST_GCL_LoadPatternMgr";
// Only exactly 1 forces an update; with another value, 2 for example, the version test still
// applies.
constexpr uint32_t kForced = 1;

using Slot = GCLClass::PatternSlot;

// The names the loader knows, in the order they are compared, with the category each needs.
struct KnownPattern {
    // Compared whole and case-sensitively, so kestrum.ptn does not match Kestrum.ptn.
    const wchar_t* name;
    uint32_t category;
};
constexpr KnownPattern kKnownPatterns[] = {
    {kGlobalPatternName, pattern::kCategoryGlobal},
    {kOEMVUPatternName, pattern::kCategoryVUOEM},
    {kOEMLocalPatternName, pattern::kCategoryLocalOEM},
};

// The part of `path` after its last backslash or slash; empty (logged) when it has neither.
std::wstring getFileName(const std::wstring& path) {
    // Either separator ends the folder part. A path that ends in a separator gives an empty name,
    // which matches no known pattern.
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        KX_LOG_AS(L"getFileName", 40, L"no process name");
        return std::wstring();
    }
    return path.substr(separator + 1);
}

using CatalogCheck = BOOL (*)(const std::wstring& patternPath, const std::wstring& baseName,
                              std::wstring& errorText);

// The catalog check of a load (`check`: InstallAndCheckKxCatalogSign for the current file,
// InstallAndCheckKxCatalogPair for a staged candidate): 0x20000000 when it passes or is
// switched off, else 0xE02100D1 (logged with `shownPath`, the file the check stands for).
WLStatus CheckCatalog(uint32_t catalogSwitch, CatalogCheck check, const std::wstring& path,
                      const std::wstring& baseName, const std::wstring& shownPath) {
    if (catalogSwitch == 0) {
        KX_LOG_AS(L"InstallAndCheckCatalogSign", 40, L"bNeedCheckCatalog is FALSE");
        return wlstatus::kSuccess;
    }
    std::wstring errorText;
    if (!check(path, baseName, errorText)) {
        KX_LOG_AS(kLoadName, 40, L"Error!! Check catalog sign(%ws) failed", shownPath.c_str());
        return wlstatus::kCatalogCheckFailed;
    }
    return wlstatus::kSuccess;
}

// The global pattern's update phase. Takes the candidate of the update folder when it is
// newer (or forced), fits its name and moves over the current file; its records then stay in
// `taken` and `*wasTaken` is set. Returns the phase's status.
WLStatus UpdateGlobalPattern(CWListModules& owner, GCLPatternRun& run, uint32_t force,
                             uint32_t checkCatalog, CWhiteListPattern& taken, bool* wasTaken) {
    const std::wstring candidate =
        PatternFolderFile(g_wszPatternUpdateDir, kGlobalPatternName, kLoadName);
    if (!IsFileExist(candidate.c_str())) {
        KX_LOG_AS(kLoadName, 40, L"Error!! [%s] not exist", candidate.c_str());
        return wlstatus::kSuccess;
    }
    const WLStatus status = TakeUpdateCandidate(kGlobalCandidate, run, candidate, force,
                                                owner.bNeedCheckCatalog.load(), checkCatalog,
                                                taken);
    *wasTaken = WLSucceeded(status);
    return status;
}

// Reads the current file for a load. 0x20000000 with the records in `pattern`, or the
// failure's status (with the built-in list in the run for a file that cannot be opened).
WLStatus ReadCurrentPattern(CWhiteListPattern& pattern, const std::wstring& path,
                            GCLPatternRun& run) {
    // Only a file that cannot be opened brings the built-in list into the run here; the failures
    // further down add nothing to it.
    if (WLFailed(pattern.LoadPattern(path.c_str()))) {
        KX_LOG_AS(kLoadName, 40, L"Error!! LoadPattern:ERROR_GCL_OPEN_PATTERN_FAIL , use default GCL");
        run.UseDefaultCompanies();
        return wlstatus::kGCLPatternOpenFailed;
    }
    // The unload's own status is dropped on this path, since the parse failure is already the
    // answer.
    if (WLFailed(pattern.ParseXml())) {
        KX_LOG_AS(kLoadName, 40, L"Error!! ParseXml:ERROR_GCL_UPDATE_FAIL");
        pattern.UnloadPattern();
        return wlstatus::kGCLPatternLoadFailed;
    }
    if (WLFailed(pattern.UnloadPattern())) {
        KX_LOG_AS(kLoadName, 40, L"Error!! UnloadPattern:ERROR_GCL_UPDATE_FAIL");
        return wlstatus::kGCLPatternLoadFailed;
    }
    // A successful ParseXml is not enough: the records are used only when the parser ended in the
    // state kParseComplete.
    if (pattern.GetParseState() != CVQPatternBase::kParseComplete) {
        KX_LOG_AS(kLoadName, 40, L"Error!! GetParseStatus:ERROR_GCL_UPDATE_FAIL");
        return wlstatus::kGCLPatternLoadFailed;
    }
    return wlstatus::kSuccess;
}

// The file's name must be a known one and its category the one that name requires.
bool NameAndCategoryFit(const std::wstring& path, uint32_t category) {
    const std::wstring fileName = getFileName(path);
    for (const KnownPattern& known : kKnownPatterns) {
        // The first matching name decides: Kestrum.ptn passes with category 1 and is refused at
        // once with category 5, without a look at the other names.
        if (fileName == known.name) {
            if (category == known.category) {
                return true;
            }
            KX_LOG_AS(kLoadName, 40,
                      L"Error!! Pattern category not correct! won't load this pattern. "
                      L"tszFileName = %s, ulPatternFileType = %d",
                      fileName.c_str(), category);
            return false;
        }
    }
    KX_LOG_AS(kLoadName, 40,
              L"Error!! Pattern name is not correct! won't load this pattern. tszFileName = %s, "
              L"ulPatternFileType = %d",
              fileName.c_str(), category);
    return false;
}

void SetVersionOfCategory(GCLPatternRun& run, const CWhiteListPattern& pattern,
                          const PatternInfo& info) {
    // Global can be the default because NameAndCategoryFit has already let through just the three
    // known categories, and the other two are picked out below.
    Slot slot = Slot::Global;
    const wchar_t* line = L"GlobalPatternVersion : %ld";
    if (info.ulCategory == pattern::kCategoryVUOEM) {
        slot = Slot::OEMVU;
        line = L"OEMVUPatternVersion : %ld";
    } else if (info.ulCategory == pattern::kCategoryLocalOEM) {
        slot = Slot::OEMLocal;
        line = L"OEMLocalPatternVersion : %ld";
    }
    std::wstring text;
    // Without a version text the slot still gets its number, and the run is handed null in place
    // of the text.
    const bool hasText = WLSucceeded(pattern.GetPatternVersionString(text));
    run.SetVersion(slot, info.ulPatternVersion, hasText ? &text : nullptr);
    KX_LOG_AS(kLoadName, 40, line, info.ulPatternVersion);
}

// The current file into the run, after the update phase.
WLStatus LoadCurrentPattern(CWListModules& owner, GCLPatternRun& run, const std::wstring& path,
                            uint32_t checkCatalog, CWhiteListPattern* taken,
                            WLStatus updateStatus) {
    if (!IsFileExist(path.c_str())) {
        KX_LOG_AS(kLoadName, 40, L"Error!! [%s] not exist", path.c_str());
        return wlstatus::kSuccess;
    }
    if (checkCatalog != 0 &&
        WLFailed(CheckCatalog(owner.bNeedCheckCatalog.load(), &InstallAndCheckKxCatalogSign, path,
                              g_strCatalogName, path))) {
        return wlstatus::kCatalogCheckFailed;
    }
    KX_LOG_AS(kLoadName, 40, L"Load pattern path = %s", path.c_str());
    CWhiteListPattern read;
    CWhiteListPattern* pattern = taken;
    if (pattern == nullptr) {
        const WLStatus status = ReadCurrentPattern(read, path, run);
        if (WLFailed(status)) {
            return status;
        }
        pattern = &read;
    }
    PatternInfo info;
    pattern->GetPatternInfo(info);
    if (!NameAndCategoryFit(path, info.ulCategory)) {
        return wlstatus::kGCLPatternLoadFailed;
    }

    const CPatternXmlWhiteList* records = pattern->GetWhiteListRecords();
    if (records->Items().empty()) {
        run.UseDefaultCompanies();
        KX_LOG_AS(kLoadName, 40, L"Error!! ERROR_GCL_EMPTY_PATTERN , use default GCL");
        return wlstatus::kGCLPatternEmpty;
    }
    KX_LOG_AS(kLoadName, 40, L"Start add GCL");
    run.AddItems(records->Items(), info.ulCategory);
    KX_LOG_AS(kLoadName, 40, L"End add GCL");
    run.MergePolicies(records->Companies());

    KX_LOG_AS(kLoadName, 40, L"Success load GCL pattern");
    SetVersionOfCategory(run, *pattern, info);

    KX_LOG_AS(kLoadName, 40, L"start adding AFI policyGroupID");
    run.SetPolicyGroupIds(records->PolicyGroupIds());
    if (IsLogEnabled(40)) {
        KX_LOG_AS(kLoadName, 40, L"dump policyGroupIDList: %ws",
                  AFIClass::PolicyGroupIDListString(run.PolicyGroupIds()).c_str());
        KX_LOG_AS(kLoadName, 40, L"end of adding AFI policyGroupID");
    }
    return updateStatus;
}

// Reads a downloaded pattern completely and copies its header record into `info`.
bool ReadUpdatePattern(CWhiteListPattern& pattern, const std::wstring& path, PatternInfo& info,
                       const wchar_t* function) {
    // A failure at any of these steps refuses the candidate while the current file is still
    // untouched. The header record is copied last, once the whole file has been parsed and
    // unloaded.
    if (WLFailed(pattern.LoadPattern(path.c_str()))) {
        KX_LOG_AS(function, 40, L"Error!! WhiteListUpdate.LoadPattern fail");
        return false;
    }
    if (WLFailed(pattern.ParseXml())) {
        KX_LOG_AS(function, 40, L"Error!! WhiteListUpdate.ParseXml() fail");
        return false;
    }
    if (WLFailed(pattern.UnloadPattern())) {
        KX_LOG_AS(function, 40, L"Error!! WhiteListUpdate.UnloadPattern() fail");
        return false;
    }
    if (WLFailed(pattern.GetPatternInfo(info))) {
        KX_LOG_AS(function, 40, L"Error!! WhiteListUpdate.GetPatternInfo fail");
        return false;
    }
    return true;
}

// A candidate replaces a current file only when its category is the one its name requires and
// it holds an item: one that does not would be refused by the load that follows (or leave the
// built-in list alone), after the last good file was already overwritten.
bool CandidateFitsItsName(const CWhiteListPattern& pattern, const PatternInfo& info,
                          uint32_t category, const wchar_t* name, const wchar_t* function) {
    if (info.ulCategory != category) {
        KX_LOG_AS(function, 40,
                  L"Error!! update pattern category not correct! won't take this pattern. "
                  L"tszFileName = %s, ulPatternFileType = %d",
                  name, info.ulCategory);
        return false;
    }
    const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords();
    if (records == nullptr || records->Items().empty()) {
        KX_LOG_AS(function, 40,
                  L"Error!! update pattern has no item! won't take this pattern. tszFileName = %s",
                  name);
        return false;
    }
    return true;
}

// A staged candidate (at `staged`, standing for `candidate`) judged before it replaces the
// current file: its catalog check (the global pattern's, when asked: the staged catalog itself
// must vouch for the staged pattern, no catalog installed before in its place), its read, its
// version, its category and its items. 0x20000000, 0xE02100D1 (the update catalog removed
// again) or 0xE02100C5.
WLStatus JudgeStagedCandidate(const UpdateCandidate& kind, const GCLPatternRun& run,
                              const std::wstring& staged, const std::wstring& candidate,
                              uint32_t force, uint32_t catalogSwitch, uint32_t checkCatalog,
                              CWhiteListPattern& pattern) {
    if (kind.withCatalog && checkCatalog != 0 &&
        WLFailed(CheckCatalog(catalogSwitch, &InstallAndCheckKxCatalogPair, staged,
                              g_strUpdateCatalogName, candidate))) {
        RemoveUpdateCatalogSign(catalogSwitch);
        return wlstatus::kCatalogCheckFailed;
    }
    PatternInfo info;
    if (!ReadUpdatePattern(pattern, staged, info, kind.function)) {
        return wlstatus::kGCLPatternLoadFailed;
    }
    const uint32_t current = run.Version(kind.slot);
    if (!(current < info.ulPatternVersion) && force != kForced) {
        KX_LOG_AS(kind.function, 40, kind.smallerText, current, info.ulPatternVersion);
        return wlstatus::kGCLPatternLoadFailed;
    }
    if (!CandidateFitsItsName(pattern, info, kind.category, kind.name, kind.function)) {
        return wlstatus::kGCLPatternLoadFailed;
    }
    return wlstatus::kSuccess;
}

}  // namespace

std::wstring PatternFolderFile(const wchar_t* folder, const wchar_t* name,
                               const wchar_t* function) {
    if (folder[0] == L'\0') {
        KX_LOG_AS(function, 40, L"Error!! the root folder is not set, [%s] counts as absent", name);
        return std::wstring();
    }
    return std::wstring(folder) + name;
}

const UpdateCandidate kOEMVUCandidate = {
    kManagerName, kOEMVUPatternName, pattern::kCategoryVUOEM, Slot::OEMVU, false,
    L"Error!! version is smaller, don't need update, GCLObject.ulOEMVUPatternVersion:%d, "
    L"stOEMPatternInfoUpdate.ulPatternVersion:%d",
    L"dwIsForceUpdatePattern==TRUE, just update pattern regardless of the version of updated "
    L"pattern"};

const UpdateCandidate kGlobalCandidate = {
    kLoadName, kGlobalPatternName, pattern::kCategoryGlobal, Slot::Global, true,
    L"Error!! update pattern version is smaller, GCLObject.patternVersion = %ld, "
    L"stPatternInfoUpdate.ulPatternVersion = %ld",
    L"dwIsForceUpdatePattern == TRUE, just update pattern regardless of the version of "
    L"updated pattern"};

WLStatus TakeUpdateCandidate(const UpdateCandidate& kind, const GCLPatternRun& run,
                             const std::wstring& candidate, uint32_t force,
                             uint32_t catalogSwitch, uint32_t checkCatalog,
                             CWhiteListPattern& pattern) {
    // The candidate is checked and read from its copies beside the target, the very bytes that
    // replace it.
    PatternCandidateFiles files(kind.function, candidate, g_wszPatternDir, kind.name,
                                kind.withCatalog);
    const std::wstring target = std::wstring(g_wszPatternDir) + kind.name;
    if (!files.Stage()) {
        KX_LOG_AS(kind.function, 40, L"Error!! update pattern [%s] not taken", candidate.c_str());
        return wlstatus::kGCLPatternLoadFailed;
    }
    const WLStatus judged = JudgeStagedCandidate(kind, run, files.StagedPattern(), candidate, force,
                                                 catalogSwitch, checkCatalog, pattern);
    if (WLFailed(judged)) {
        files.Discard();
        return judged;
    }
    // The catalog now beside the target is the staged one that passed the check. Installed
    // under the current name, it must vouch for the pattern beside it (when the check is asked)
    // before the former pair goes.
    const bool checkPair = checkCatalog != 0;
    bool installedRefused = false;
    const auto installedGood = [&] {
        if (PromoteUpdateCatalogSign(target, catalogSwitch, checkPair)) {
            return true;
        }
        installedRefused = true;
        return false;
    };
    if (!files.Replace(kind.withCatalog ? std::function<bool()>(installedGood) : nullptr)) {
        if (installedRefused) {
            KX_LOG_AS(kind.function, 40, L"Error!! Check catalog sign(%ws) failed",
                      candidate.c_str());
            RemoveUpdateCatalogSign(catalogSwitch);
            return wlstatus::kCatalogCheckFailed;
        }
        KX_LOG_AS(kind.function, 40, L"Error!! update pattern [%s] not taken, [%s] stays",
                  candidate.c_str(), target.c_str());
        return wlstatus::kGCLPatternLoadFailed;
    }
    files.DeleteCandidate();
    if (force == kForced) {
        KX_LOG_AS(kind.function, 40, kind.forcedText);
    }
    return wlstatus::kSuccess;
}

void RecoverPatternReplacements(const wchar_t* function) {
    if (g_wszPatternDir[0] == L'\0') {
        return;
    }
    // The sets as the candidates of their kinds replace them.
    for (const UpdateCandidate* kind : {&kOEMVUCandidate, &kGlobalCandidate}) {
        PatternReplacementSet(g_wszPatternDir, kind->name, kind->withCatalog).Recover(function);
    }
}

WLStatus LoadPatternIntoRun(CWListModules& owner, GCLPatternRun& run, const std::wstring* path,
                            uint32_t force, uint32_t checkCatalog, CWhiteListPattern* taken) {
    KX_LOG_AS(kLoadName, 40, L"start KXWLIST_GCL_LoadPattern");
    if (!owner.m_GCL.IsInitialised()) {
        KX_LOG_AS(kLoadName, 40, L"GCL_INIT_FAIL");
        return wlstatus::kGCLNotInitialised;
    }
    if (!owner.m_RCL.IsInitialised()) {
        KX_LOG_AS(kLoadName, 40, L"RCL_INIT_FAIL");
    }
    if (!owner.m_AFI.IsInitialised()) {
        KX_LOG_AS(kLoadName, 40, L"AFI_INIT_FAIL");
        return wlstatus::kGCLNotInitialised;
    }
    if (path != nullptr) {
        return LoadCurrentPattern(owner, run, *path, checkCatalog, taken, wlstatus::kSuccess);
    }
    KX_LOG_AS(kLoadName, 40, L"pszPatternPath == NULL || pszPatternPath[0] == 0x00");
    const std::wstring target = PatternFolderFile(g_wszPatternDir, kGlobalPatternName, kLoadName);
    CWhiteListPattern candidate;
    bool wasTaken = false;
    const WLStatus updateStatus =
        target.empty() ? wlstatus::kSuccess
                       : UpdateGlobalPattern(owner, run, force, checkCatalog, candidate,
                                             &wasTaken);
    return LoadCurrentPattern(owner, run, target, checkCatalog, wasTaken ? &candidate : nullptr,
                              updateStatus);
}
