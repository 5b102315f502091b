/*
 * Runs the good-company pattern files through one GCLPatternRun and hands the result to the
 * modules. The manager entry goes through the OEM VU, global and local files as the setting's bits
 * enable them; the other entry takes a single path, or the global update. Both hold the run lock
 * from the check that GCL and AFI run until Commit, and clear the stored answers after the lock's
 * scope ends. The steps only fill the run object, so an exception that stops them before Commit
 * leaves the modules untouched. Most load statuses are dropped on purpose: the load flags of
 * earlier runs decide which ones reach the caller.
 */
#include "engine/patternmgr/GCLPatternManager.h"

#include <new>
#include <string>

#include "common/CommonUtility.h"
#include "common/Log.h"
#include "engine/modules/gcl/PatternRunLock.h"
#include "engine/owner/CWListModules.h"
#include "engine/owner/StoredListAnswers.h"
#include "engine/patternmgr/GCLPatternLoad.h"
#include "engine/patternmgr/GCLPatternRun.h"
#include "engine/patternmgr/PatternFolders.h"
#include "engine/patternmgr/PatternLoadConfig.h"

namespace {

constexpr const wchar_t* kManagerName = L"KXWLIST_GCL_LoadPatternMgr";
constexpr const wchar_t* kLoadName = L"KXWLIST_GCL_LoadPattern";
constexpr uint32_t kNoCatalogCheck = 0;
constexpr uint32_t kCatalogCheck = 1;

// GCL and AFI must run; RCL is only noted (when `noteRCL`).
bool ModulesRun(const CWListModules& owner, bool noteRCL) {
    if (!owner.m_GCL.IsInitialised()) {
        KX_LOG_AS(kManagerName, 40, L"GCL_INIT_FAIL");
        return false;
    }
    if (noteRCL && !owner.m_RCL.IsInitialised()) {
        KX_LOG_AS(kManagerName, 40, L"RCL_INIT_FAIL");
    }
    if (!owner.m_AFI.IsInitialised()) {
        KX_LOG_AS(kManagerName, 40, L"AFI_INIT_FAIL");
        return false;
    }
    return true;
}

// The OEM VU step; its share of stMgrRet.
WLStatus LoadOEMVUPattern(CWListModules& owner, GCLPatternRun& run, uint32_t timing,
                          uint32_t force) {
    KX_LOG_AS(kManagerName, 40, L"Start GCL_OEM_VU_PATTERN_ENABLE");
    const std::wstring latest = PatternFolderFile(g_wszPatternDir, kOEMVUPatternName, kManagerName);
    KX_LOG_AS(kManagerName, 40, L"enumLoadPtnTiming = %d, wszVUOEMPatternLatest = %s", timing,
              latest.c_str());
    // Read from the module, not from this run: RecordOEMVULoaded below reaches the module only at
    // Commit, so this tells whether an earlier initial run loaded the file.
    const bool loadedBefore = owner.m_GCL.m_bIsLoadVUOEMGCLSucceed.load() != 0;
    CWhiteListPattern candidate;
    bool taken = false;
    // Any timing other than 0 takes the update way, not only kLoadPatternForUpdate.
    if (timing != kLoadPatternInitial) {
        KX_LOG_AS(kManagerName, 40, L"Enter update");
        const std::wstring update =
            PatternFolderFile(g_wszPatternUpdateDir, kOEMVUPatternName, kManagerName);
        KX_LOG_AS(kManagerName, 40, L"wszPatternUpdateDir = %s", update.c_str());
        // With no root folder set the path is empty, which counts as absent, so the step falls
        // back to the current file.
        const bool present = IsFileExist(update.c_str()) != FALSE;
        if (!present) {
            KX_LOG_AS(kManagerName, 40, L"[%s] not exist, go download global GCL pattern",
                      update.c_str());
        } else {
            taken = WLSucceeded(
                TakeUpdateCandidate(kOEMVUCandidate, run, update, force, 0, 0, candidate));
        }
        if (!taken) {
            KX_LOG_AS(kManagerName, 40, L"Go load original pattern, wszVUOEMPatternLatest=%s",
                      latest.c_str());
            // The run starts from the built-in companies, so the current file must be read again
            // even when no candidate was taken; otherwise Commit would drop its companies. Its
            // status is ignored, since the result below depends on the candidate alone.
            LoadPatternIntoRun(owner, run, &latest, force, kNoCatalogCheck);
            if (!present) {
                if (loadedBefore) {
                    KX_LOG_AS(kManagerName, 40, L"GCL update pattern not found!!");
                }
                return wlstatus::kSuccess;
            }
            // A candidate that was there but refused is an error only if an earlier initial load
            // had succeeded. With the flag at 0 the same refusal gives kSuccess, and a missing
            // candidate gives kSuccess either way.
            return loadedBefore ? wlstatus::kGCLPatternLoadFailed : wlstatus::kSuccess;
        }
    }
    // When the candidate was taken its records are already in memory, so they are passed on and
    // the moved file is not read twice. After a plain initial run the pointer is null and the file
    // is read.
    const WLStatus loaded = LoadPatternIntoRun(owner, run, &latest, force, kNoCatalogCheck,
                                               taken ? &candidate : nullptr);
    if (timing == kLoadPatternInitial && WLSucceeded(loaded)) {
        KX_LOG_AS(kManagerName, 40, L"GCLObject.m_bIsLoadVUOEMGCLSucceed = TRUE");
        run.RecordOEMVULoaded();
    }
    return wlstatus::kSuccess;
}

// The global step; its status replaces stMgrRet when `replaces` is set.
WLStatus LoadGlobalPattern(CWListModules& owner, GCLPatternRun& run, uint32_t timing,
                           uint32_t force, bool* replaces) {
    KX_LOG_AS(kManagerName, 40, L"Start GCL_GLOBAL_PATTERN_ENABLE");
    if (timing == kLoadPatternInitial) {
        const std::wstring latest =
            PatternFolderFile(g_wszPatternDir, kGlobalPatternName, kManagerName);
        KX_LOG_AS(kManagerName, 40, L"Initial == enumLoadPtnTiming, wszLatest = %s",
                  latest.c_str());
        const WLStatus loaded = LoadPatternIntoRun(owner, run, &latest, force, kCatalogCheck);
        if (WLSucceeded(loaded)) {
            KX_LOG_AS(kManagerName, 40, L"KXWLIST_GCL_LoadPattern succeed!");
            run.RecordGlobalLoaded();
        }
        return loaded;
    }
    KX_LOG_AS(kManagerName, 40, L"Update == enumLoadPtnTiming, KXWLIST_GCL_LoadPattern(NULL)");
    const WLStatus loaded = LoadPatternIntoRun(owner, run, nullptr, force, kCatalogCheck);
    // This is the flag as earlier runs left it. While it is 0, `replaces` stays false and the
    // caller discards the status returned here.
    if (owner.m_GCL.m_bIsLoadGlobalGCLSucceed.load() != 0) {
        KX_LOG_AS(kManagerName, 40,
                  L"GCLObject.m_bIsLoadGlobalGCLSucceed is TRUE, use KXWLIST_GCL_LoadPattern "
                  L"return code");
        *replaces = true;
    }
    return loaded;
}

// Steps 3 to 8 of a run, with the run lock held, after the replaceable files are put in order.
WLStatus RunPatternFiles(CWListModules& owner, uint32_t timing, uint32_t force) {
    WLStatus stMgrRet = wlstatus::kSuccess;
    // Must come before any step opens a pattern file, as a replacement that stopped halfway could
    // otherwise be read.
    RecoverPatternReplacements(kManagerName);
    // An update run does not read the setting again; it works with the value g_dwGCLPtnLoadCfg
    // already holds.
    if (timing == kLoadPatternInitial) {
        ReadPatternLoadConfig();
    }
    // Loaded once, so the three steps below decide on the same value even if the global changes
    // meanwhile.
    const uint32_t config = g_dwGCLPtnLoadCfg.load();
    KX_LOG_AS(kManagerName, 40, L"GCL load pattern registry setting g_dwGCLPtnLoadCfg = %d",
              config);

    // Starting from the defaults means a file whose bit is clear adds no companies, even if the
    // previous run had loaded it.
    GCLPatternRun run(owner, GCLPatternRun::Start::FromDefaults);
    if ((config & gclloadcfg::GCL_OEM_VU_PATTERN_ENABLE) != 0) {
        stMgrRet = LoadOEMVUPattern(owner, run, timing, force);
    }
    if ((config & gclloadcfg::GCL_GLOBAL_PATTERN_ENABLE) != 0) {
        bool replaces = false;
        const WLStatus global = LoadGlobalPattern(owner, run, timing, force, &replaces);
        // The global status overwrites the OEM VU one rather than being combined with it: a
        // refused OEM VU candidate followed by a successful global update ends as success. An
        // initial run never sets `replaces`.
        if (replaces) {
            stMgrRet = global;
        }
    }
    if ((config & gclloadcfg::GCL_OEM_LOCAL_PATTERN_ENABLE) != 0) {
        KX_LOG_AS(kManagerName, 40, L"Start GCL_OEM_LOCAL_PATTERN_ENABLE");
        const std::wstring local =
            PatternFolderFile(g_wszPatternDir, kOEMLocalPatternName, kManagerName);
        KX_LOG_AS(kManagerName, 40, L"wszLocalOEMPattern = %s", local.c_str());
        // Never forced, and its status does not count towards stMgrRet.
        LoadPatternIntoRun(owner, run, &local, 0, kNoCatalogCheck);
    }
    // Reached even when loads failed, so the modules then get the defaults plus whatever did load.
    run.Commit();
    return stMgrRet;
}

// What a run that ran out of memory (or met any other exception) answers: the modules keep
// what they held.
WLStatus Stopped(const wchar_t* function, bool outOfMemory) {
    KX_LOG_AS(function, 20, L"Error!! the pattern run stopped (%s), the lists stay as they were",
              outOfMemory ? L"out of memory" : L"exception");
    return outOfMemory ? wlstatus::kOutOfMemory : wlstatus::kEngineFailure;
}

}  // namespace

WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // Refuses early without waiting for the run lock. RCL is noted here only, so the repeated
    // check under the lock does not log it twice.
    if (!ModulesRun(*owner, true)) {
        return wlstatus::kGCLNotInitialised;
    }
    WLStatus stMgrRet = wlstatus::kSuccess;
    {
        CriticalSectionGuard runLock(PatternRunLock());
        // A de-initialisation that held the lock first has ended the modules.
        if (!ModulesRun(*owner, false)) {
            return wlstatus::kGCLNotInitialised;
        }
        KX_LOG_AS(kManagerName, 40, L"Init GCL succeed");
        try {
            stMgrRet = RunPatternFiles(*owner, enumLoadPtnTiming, dwIsForceUpdatePattern);
        } catch (const std::bad_alloc&) {
            return Stopped(kManagerName, true);
        } catch (...) {
            return Stopped(kManagerName, false);
        }
    }
    // The early returns above skip this: they leave the lists unchanged, so the stored answers
    // still match them.
    ClearStoredListAnswers(*owner);
    KX_LOG_AS(kManagerName, 40, L"Exit KXWLIST_GCL_LoadPatternMgr, return stMgrRet = 0x%x",
              stMgrRet);
    return stMgrRet;
}

WLStatus KXWLIST_GCL_LoadPattern(const wchar_t* patternPath, uint32_t force, uint32_t checkCatalog) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    WLStatus status = wlstatus::kSuccess;
    {
        CriticalSectionGuard runLock(PatternRunLock());
        try {
            // Tested under the run lock, so a de-initialisation cannot come between this answer
            // and the load.
            const bool running = owner->m_GCL.IsInitialised() && owner->m_AFI.IsInitialised();
            if (running) {
                RecoverPatternReplacements(kLoadName);
            }
            // Only a run that can load starts from (and so copies) the lists as they stand.
            GCLPatternRun run(*owner, running ? GCLPatternRun::Start::FromCurrent
                                              : GCLPatternRun::Start::FromDefaults);
            const std::wstring path = patternPath != nullptr ? patternPath : L"";
            // Null and L"" both end up as a null path here, which selects the global update;
            // LoadPatternIntoRun itself would treat an empty path as an absent file.
            status = LoadPatternIntoRun(*owner, run, path.empty() ? nullptr : &path, force,
                                        checkCatalog);
            // Must return before Commit: this run was started from the defaults, and committing it
            // would replace the lists with them. Other failures do commit, which is harmless to
            // the existing companies because that run began as a copy of the current lists.
            if (status == wlstatus::kGCLNotInitialised) {
                return status;
            }
            run.Commit();
        } catch (const std::bad_alloc&) {
            return Stopped(kLoadName, true);
        } catch (...) {
            return Stopped(kLoadName, false);
        }
    }
    ClearStoredListAnswers(*owner);
    return status;
}
