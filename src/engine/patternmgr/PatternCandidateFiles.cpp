#include "engine/patternmgr/PatternCandidateFiles.h"

#include <utility>

#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/catalog/CatalogSignInfo.h"
#include "engine/patternmgr/PatternFileOperations.h"

PatternCandidateFiles::PatternCandidateFiles(const wchar_t* function, const std::wstring& candidate,
                                             std::wstring folder, const std::wstring& name,
                                             bool withCatalog)
    : m_function(function), m_set(std::move(folder), name, withCatalog) {
    const std::size_t pattern = m_set.Files().size() - 1;
    if (pattern > 0) {
        const std::wstring candidateCatalog = GetCatFilePathFromPtnPath(candidate);
        if (!candidateCatalog.empty() && IsFileExist(candidateCatalog.c_str())) {
            m_files.push_back({candidateCatalog, 0});
        }
    }
    m_files.push_back({candidate, pattern});
    m_stagedPattern = m_set.Path(m_set.Files()[pattern].staged);
}

bool PatternCandidateFiles::Stage() {
    // The run began by putting the set in order (RecoverPatternReplacements): a set that is
    // not in order now could not be, and takes no candidate.
    if (!m_set.InOrder()) {
        KX_LOG_AS(m_function, 40, L"Error!! what an earlier run left of [%s] is not in order",
                  m_set.Path(m_set.Files().back().target).c_str());
        return false;
    }
    for (const File& file : m_files) {
        const std::wstring staged = m_set.Path(m_set.Files()[file.member].staged);
        if (!patternfiles::Copy(m_function, file.source, staged) ||
            !patternfiles::FlushCopy(m_function, staged)) {
            m_set.Recover(m_function);
            return false;
        }
    }
    return true;
}

void PatternCandidateFiles::Discard() { m_set.Recover(m_function); }

bool PatternCandidateFiles::Replace(const std::function<bool()>& installedGood) {
    ReplacementJournal journal;
    for (const File& file : m_files) {
        const PatternSetFile& names = m_set.Files()[file.member];
        journal.entries.push_back({file.member, patternfiles::Exists(m_set.Path(names.target))});
    }
    bool moved = m_set.WriteJournal(m_function, journal);
    for (std::size_t i = 0; moved && i < m_files.size(); ++i) {
        const PatternSetFile& names = m_set.Files()[m_files[i].member];
        const std::wstring target = m_set.Path(names.target);
        const std::wstring staged = m_set.Path(names.staged);
        // A target journaled as absent is never overwritten: a file that stands there after
        // all (its attributes could not be read) has no backup.
        moved = journal.entries[i].hadTarget
                    ? patternfiles::Move(m_function, target, m_set.Path(names.backup)) &&
                          patternfiles::Move(m_function, staged, target)
                    : patternfiles::MoveToFree(m_function, staged, target);
    }
    // The former files stay aside until the new ones, in place, are known good.
    if (moved && installedGood) {
        moved = installedGood();
    }
    if (moved) {
        journal.state = ReplacementState::Replaced;
        moved = m_set.WriteJournal(m_function, journal);
    }
    // "replaced": the backups and the journal go; otherwise the current pair goes back.
    m_set.Recover(m_function);
    return moved;
}

void PatternCandidateFiles::DeleteCandidate() {
    for (const File& file : m_files) {
        patternfiles::Remove(m_function, file.source);
    }
}
