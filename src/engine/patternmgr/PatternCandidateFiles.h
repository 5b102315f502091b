// A downloaded pattern file (and, for the global pattern, the catalog beside it) moved over
// the current one in the patterns folder with every file operation checked and journaled:
//
//   PatternCandidateFiles files(L"KXWLIST_GCL_LoadPattern", candidate, folder, L"Kestrum.ptn",
//                               true);
//   if (!files.Stage()) ...              // copies beside the targets: "Kestrum.new.ptn" and
//                                        // "Kestrum.new.cat", flushed to the disk
//   ... check and read files.StagedPattern(); when refused: files.Discard() ...
//   if (!files.Replace(installedGood)) ...  // journaled; catalog first, pattern last; on
//                                        // failure the current pair is back in place
//   files.DeleteCandidate();
//
// The files are those of a PatternReplacementSet, whose journal says how far a replacement got:
// a run that ends at any step (the process stopped) leaves files that the next run's recovery
// puts in order, the former pair or the new one whole. Nothing is tidied up when the object
// goes: every clean-up is a step of its own. Each failure is logged under `function` with the
// system error. One thread, under the pattern run lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/patternmgr/PatternReplacementSet.h"

class PatternCandidateFiles {
public:
    // The candidate replaces `name` in `folder` (which ends with a backslash). `withCatalog`:
    // the candidate's catalog (the same path ending in ".cat") goes with it onto the target's
    // catalog when it exists.
    PatternCandidateFiles(const wchar_t* function, const std::wstring& candidate,
                          std::wstring folder, const std::wstring& name, bool withCatalog);
    PatternCandidateFiles(const PatternCandidateFiles&) = delete;
    PatternCandidateFiles& operator=(const PatternCandidateFiles&) = delete;

    // Copies the candidate (and its catalog) to the new files and flushes them. False when the
    // set is not in order (the run's recovery left something of an earlier run: nothing is
    // staged over it) or a copy fails; no new file is left then.
    bool Stage();
    const std::wstring& StagedPattern() const { return m_stagedPattern; }
    // Removes the new files of a refused candidate.
    void Discard();
    // Journals "replacing", moves each current file to its backup and its new file onto it
    // (catalog first, pattern last; a target that had no file is never overwritten), asks
    // `installedGood` (when given) whether the files now in place are good, journals
    // "replaced", then removes the backups and the journal. False when a step before "replaced"
    // failed or `installedGood` said no: the current pair is back as it was (the journal's
    // recovery), or, where putting it back failed too, stays journaled for the next run's
    // recovery.
    bool Replace(const std::function<bool()>& installedGood = {});
    // Deletes the candidate and its catalog; failures are logged only.
    void DeleteCandidate();

private:
    struct File {
        std::wstring source;   // the candidate's file in the update folder
        std::size_t member;    // its target in the set
    };

    const wchar_t* m_function;
    PatternReplacementSet m_set;
    std::vector<File> m_files;  // the catalog (when it goes too) first, the pattern last
    std::wstring m_stagedPattern;
};
