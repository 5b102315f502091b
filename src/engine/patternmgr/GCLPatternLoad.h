// One good-company pattern file into a pattern run: the steps of KXWLIST_GCL_LoadPattern
// (engine slot 17). For the global pattern's update (no path given) a downloaded candidate in
// the update folder is checked against its catalog, read, judged on its version, its category
// and its items, and moved over the current file with checked file operations; then the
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

// Reads a downloaded pattern completely into `pattern` and copies its header record into
// `info`. False after "Error!! WhiteListUpdate.LoadPattern fail", "... .ParseXml() fail",
// "... .UnloadPattern() fail" or "... .GetPatternInfo fail" (logged under `function`).
bool ReadUpdatePattern(CWhiteListPattern& pattern, const std::wstring& path, PatternInfo& info,
                       const wchar_t* function);
// A candidate replaces a current file only when its category is the one its name requires and
// it holds an item; otherwise false with a line logged under `function`.
bool CandidateFitsItsName(const CWhiteListPattern& pattern, const PatternInfo& info,
                          uint32_t category, const wchar_t* name, const wchar_t* function);

// KXWLIST_GCL_LoadPattern into `run`: `path` null for the global update (an empty path is a
// file that is absent). 0xE02100C0
// when GCL or AFI is not initialised ("GCL_INIT_FAIL", "AFI_INIT_FAIL"; "RCL_INIT_FAIL" is
// noted only), with the run untouched. `taken`, when given, holds the records of the
// candidate that now stands at `path` (read by the caller and moved there): the file is not
// read again. Otherwise the load's status (the failure table of the pattern manager).
WLStatus LoadPatternIntoRun(CWListModules& owner, GCLPatternRun& run, const std::wstring* path,
                            uint32_t force, uint32_t checkCatalog,
                            CWhiteListPattern* taken = nullptr);
