// One good-company pattern file into a pattern run: the steps of KXWLIST_GCL_LoadPattern
// (engine slot 17). For the global pattern's update (no path given) a downloaded candidate in
// the update folder is copied beside the current file, and that copy is checked against its
// catalog, read, judged on its version, its category and its items, and moved over the current
// file with checked, journaled file operations; then the
// current file (the candidate once taken) is checked against its catalog, read, judged on its
// name and category and added to the run: its items, its policies merged, its version and
// text, its policy group ids.
//
// All log lines at level 40 under "KXWLIST_GCL_LoadPattern" (the catalog switch's line under
// "InstallAndCheckCatalogSign"). Called with the pattern run lock held; nothing here changes a
// module: the run's Commit does.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/modules/gcl/GCLClass.h"
#include "pattern/CWhiteListPattern.h"
#include "pattern/PatternRecords.h"

class CWListModules;
class GCLPatternRun;

// The three good-company pattern files.
constexpr wchar_t kGlobalPatternName[] = L"Kestrum.ptn";      // category 1 "Global"
constexpr wchar_t kOEMVUPatternName[] = L"KxGOGCL.ptn";       // category 5 "VUOEM"
constexpr wchar_t kOEMLocalPatternName[] = L"KXLOGCL.ptn";    // category 4 "LocalOEM"

// `folder` followed by `name`; empty (logged under `function`) while the root folder is not
// set, so that no relative path is ever read: an empty path counts as an absent file.
std::wstring PatternFolderFile(const wchar_t* folder, const wchar_t* name,
                               const wchar_t* function);

// One kind of update candidate: the OEM VU pattern (the manager's) or the global one (the
// loader's, with its catalog).
struct UpdateCandidate {
    const wchar_t* function;       // the operation its lines are logged under
    const wchar_t* name;           // its file name
    uint32_t category;             // the category that name requires
    GCLClass::PatternSlot slot;    // whose version it must exceed
    bool withCatalog;              // its catalog moves with it and is promoted
    const wchar_t* smallerText;    // the version refusal (current version, candidate's version)
    const wchar_t* forcedText;     // the line of a forced update
};

// The two kinds, each the one description of its file: what a run takes and what its recovery
// puts in order.
extern const UpdateCandidate kOEMVUCandidate;    // under "KXWLIST_GCL_LoadPatternMgr"
extern const UpdateCandidate kGlobalCandidate;   // under "KXWLIST_GCL_LoadPattern"

// Takes the candidate at `candidate` over its kind's file in the patterns folder (the target):
// copies it (and its catalog) beside the target; checks the copy against its catalog (a kind
// with a catalog, `checkCatalog` set: the copied catalog must itself list the copied pattern,
// "Error!! Check catalog sign(%ws) failed" with the candidate's path, the update catalog
// removed, 0xE02100D1) and reads it ("Error!! WhiteListUpdate.LoadPattern fail", "...
// .ParseXml() fail", "... .UnloadPattern() fail", "... .GetPatternInfo fail"); refuses it
// unless it is newer than the run's version of its slot or forced, of its name's category and
// holding an item (0xE02100C5); moves the copies over the current files, journaled, and
// promotes the catalog now beside the target (catalogSwitch), which must vouch for the
// pattern there before the former pair goes (else as a failed catalog check); on any failure
// the current pair is put back (0xE02100C5 for a failed move); then deletes the candidate
// pair. 0x20000000 when it now stands at the target, its records in `pattern`; a refusal
// (logged) leaves the current files as they were.
WLStatus TakeUpdateCandidate(const UpdateCandidate& kind, const GCLPatternRun& run,
                             const std::wstring& candidate, uint32_t force,
                             uint32_t catalogSwitch, uint32_t checkCatalog,
                             CWhiteListPattern& pattern);

// Puts the replaceable files of the patterns folder in order (the OEM VU pattern; the global
// pattern with its catalog) after whatever an earlier run left, one that stopped at any step
// included: each file the former one or the new one, whole (PatternReplacementSet.h). Logged
// under `function`. Nothing happens while the root folder is not set.
void RecoverPatternReplacements(const wchar_t* function);

// KXWLIST_GCL_LoadPattern into `run`: `path` null for the global update (an empty path is a
// file that is absent). 0xE02100C0
// when GCL or AFI is not initialised ("GCL_INIT_FAIL", "AFI_INIT_FAIL"; "RCL_INIT_FAIL" is
// noted only), with the run untouched. `taken`, when given, holds the records of the
// candidate that now stands at `path` (read by the caller and moved there): the file is not
// read again. Otherwise the load's status (the failure table of the pattern manager).
WLStatus LoadPatternIntoRun(CWListModules& owner, GCLPatternRun& run, const std::wstring* path,
                            uint32_t force, uint32_t checkCatalog,
                            CWhiteListPattern* taken = nullptr);
