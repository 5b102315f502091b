// The files that one pattern replacement changes together, in the patterns folder: the OEM VU
// pattern alone, or the global pattern with its catalog (catalog first, pattern last). For
// each target "X.ext" the set knows its backup "X.ext.bak" and its new file "X.new.ext" (a
// staged pattern and its catalog keep the ".ptn" / ".cat" pair, so that the catalog check
// reads the very copies that are installed), and the set's journal "<pattern>.journal"
// (written as "<pattern>.journal.tmp" first).
//
// Recover puts a set in order after whatever a run left, a run that stopped at any step
// included (the process ended, or a step failed):
// - journal "replacing", or a journal that cannot be read or parsed: every backup of the set
//   is put back over its target (the whole set together), a target that had no former file is
//   removed, the new files are removed;
// - journal "replaced": only the backups are removed;
// - no journal: a new file is removed; a backup beside a target that exists is a stale copy
//   and is removed, never put back; a backup whose target is missing is put back (it is the
//   only copy).
// The journal goes last, once all that succeeded. Each step is logged at level 40 under the
// caller's function name. Only the set's own names are touched.
//
// One thread, under the pattern run lock.
#pragma once

#include <string>
#include <vector>

#include "engine/patternmgr/PatternReplacementJournal.h"

class PatternReplacementSet {
public:
    // `folder` ends with a backslash. `withCatalog`: the catalog of `patternName` (its final
    // ".ptn" replaced by ".cat") belongs to the set.
    PatternReplacementSet(std::wstring folder, const std::wstring& patternName, bool withCatalog);

    // The catalog (when the set has it) first, the pattern last.
    const std::vector<PatternSetFile>& Files() const { return m_files; }
    std::wstring Path(const std::wstring& name) const { return m_folder + name; }

    // The journal's temporary file written through and moved over the journal.
    bool WriteJournal(const wchar_t* function, const ReplacementJournal& journal) const;
    // True when the set holds nothing but its targets afterwards: no journal, no backup and no
    // new file. False (logged) when a step failed: what it could not do is left for the next
    // recovery, the journal included.
    bool Recover(const wchar_t* function) const;

private:
    bool RemoveIfThere(const wchar_t* function, const std::wstring& name, const wchar_t* why) const;
    bool PutBack(const wchar_t* function, const PatternSetFile& file, const wchar_t* why) const;
    // The rule for a file that no journal names.
    bool RecoverUnjournaled(const wchar_t* function, const PatternSetFile& file) const;

    std::wstring m_folder;
    std::wstring m_journal;
    std::wstring m_journalTemp;
    std::vector<PatternSetFile> m_files;
};
