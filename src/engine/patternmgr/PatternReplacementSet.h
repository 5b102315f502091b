// The files that one pattern replacement changes together, in the patterns folder: the OEM VU
// pattern alone, or the global pattern with its catalog (catalog first, pattern last). For
// each target "X.ext" the set knows its backup "X.ext.bak" and its new file "X.new.ext" (a
// staged pattern and its catalog keep the ".ptn" / ".cat" pair, so that the catalog check
// reads the very copies that are installed), and the set's journal "<pattern>.journal"
// (written as "<pattern>.journal.tmp" first).
//
// Recover puts a set in order after whatever a run left, a run that stopped at any step
// included (the process ended, or a step failed):
// - journal "replacing": every backup of the set is put back over its target (the whole set
//   together, the pattern first), a target that had no former file is removed once its new
//   file was moved there, the new files are removed;
// - journal "replaced": only the backups are removed (the catalog's first);
// - a journal that cannot be opened for now (held by another opener, a range locked, access
//   denied): nothing is touched, and the set is not in order;
// - a journal that cannot be parsed (or read otherwise): as "replacing" while the first file's
//   backup is aside, as no journal once it is gone. Backups go only after "replaced" is in
//   force, the first file's first, and they go back the other way round, so a first backup
//   still aside means that none is gone yet, and a missing one that the set is past
//   "replaced": either way no former file is set beside a new one;
// - no journal: a new file is removed; a backup beside a target that exists is a stale copy
//   and is removed, never put back; a backup whose target is missing is put back (it is the
//   only copy).
// Each of those steps stops at the first that fails. The journal goes last, once all that
// succeeded. Each step is logged at level 40 under the caller's function name. Only the set's
// own names are touched.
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
    // Nothing but the targets stands: no journal (nor its temporary file), no backup and no new
    // file. Only looks.
    bool InOrder() const;

private:
    bool RemoveIfThere(const wchar_t* function, const std::wstring& name, const wchar_t* why) const;
    bool PutBack(const wchar_t* function, const PatternSetFile& file, const wchar_t* why) const;
    // The rule of a journal that was read, or of one taken as "replacing".
    bool RecoverJournaled(const wchar_t* function, const ReplacementJournal& journal) const;
    // The rule for a file that no journal names.
    bool RecoverUnjournaled(const wchar_t* function, const PatternSetFile& file) const;

    std::wstring m_folder;
    std::wstring m_journal;
    std::wstring m_journalTemp;
    std::vector<PatternSetFile> m_files;
};
