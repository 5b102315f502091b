#include "engine/patternmgr/PatternReplacementSet.h"

#include <utility>

#include "common/Log.h"
#include "common/catalog/CatalogSignInfo.h"
#include "engine/patternmgr/PatternFileOperations.h"

namespace {

constexpr wchar_t kBackupSuffix[] = L".bak";
constexpr wchar_t kStagedInfix[] = L".new";
constexpr wchar_t kJournalSuffix[] = L".journal";
constexpr wchar_t kTemporarySuffix[] = L".tmp";

PatternSetFile FileNamed(const std::wstring& target) {
    PatternSetFile file;
    file.target = target;
    file.backup = target + kBackupSuffix;
    const std::size_t dot = target.find_last_of(L'.');
    file.staged = dot == std::wstring::npos
                      ? target + kStagedInfix
                      : target.substr(0, dot) + kStagedInfix + target.substr(dot);
    return file;
}

}  // namespace

PatternReplacementSet::PatternReplacementSet(std::wstring folder, const std::wstring& patternName,
                                             bool withCatalog)
    : m_folder(std::move(folder)),
      m_journal(patternName + kJournalSuffix),
      m_journalTemp(patternName + kJournalSuffix + kTemporarySuffix) {
    if (withCatalog) {
        const std::wstring catalog = GetCatFilePathFromPtnPath(patternName);
        if (!catalog.empty()) {
            m_files.push_back(FileNamed(catalog));
        }
    }
    m_files.push_back(FileNamed(patternName));
}

bool PatternReplacementSet::WriteJournal(const wchar_t* function,
                                         const ReplacementJournal& journal) const {
    return patternfiles::WriteThrough(function, Path(m_journalTemp),
                                      EncodeReplacementJournal(m_files, journal)) &&
           patternfiles::Move(function, Path(m_journalTemp), Path(m_journal));
}

bool PatternReplacementSet::RemoveIfThere(const wchar_t* function, const std::wstring& name,
                                          const wchar_t* why) const {
    const std::wstring path = Path(name);
    if (!patternfiles::Exists(path)) {
        return true;
    }
    if (!patternfiles::Remove(function, path)) {
        return false;
    }
    KX_LOG_AS(function, 40, L"Pattern recovery: [%s] removed, %s", path.c_str(), why);
    return true;
}

bool PatternReplacementSet::PutBack(const wchar_t* function, const PatternSetFile& file,
                                    const wchar_t* why) const {
    const std::wstring backup = Path(file.backup);
    const std::wstring target = Path(file.target);
    if (!patternfiles::Move(function, backup, target)) {
        return false;
    }
    KX_LOG_AS(function, 40, L"Pattern recovery: [%s] put back over [%s], %s", backup.c_str(),
              target.c_str(), why);
    return true;
}

bool PatternReplacementSet::RecoverUnjournaled(const wchar_t* function,
                                               const PatternSetFile& file) const {
    bool done = RemoveIfThere(function, file.staged, L"staged for a replacement that never began");
    if (patternfiles::Exists(Path(file.backup))) {
        if (patternfiles::Exists(Path(file.target))) {
            done = RemoveIfThere(function, file.backup,
                                 L"a stale copy beside its target with no journal") &&
                   done;
        } else {
            done = PutBack(function, file, L"the only copy (no journal, no target)") && done;
        }
    }
    return done;
}

bool PatternReplacementSet::Recover(const wchar_t* function) const {
    // A journal still being written was never in force.
    bool done = RemoveIfThere(function, m_journalTemp, L"a journal never put in place");
    std::string text;
    const JournalRead read = ReadReplacementJournal(Path(m_journal), text);
    std::vector<bool> named(m_files.size(), false);
    if (read != JournalRead::Absent) {
        std::optional<ReplacementJournal> journal;
        if (read == JournalRead::Read) {
            journal = ParseReplacementJournal(m_files, text);
        }
        if (!journal) {
            KX_LOG_AS(function, 40,
                      L"Pattern recovery: journal [%s] cannot be read, its replacement counts "
                      L"as unfinished",
                      Path(m_journal).c_str());
            // Every target may have been moved: each backup goes back, no target is removed.
            journal.emplace();
            for (std::size_t i = 0; i < m_files.size(); ++i) {
                journal->entries.push_back({i, true});
            }
        }
        const bool replaced = journal->state == ReplacementState::Replaced;
        for (const ReplacementJournal::Entry& entry : journal->entries) {
            const PatternSetFile& file = m_files[entry.file];
            named[entry.file] = true;
            if (replaced) {
                done = RemoveIfThere(function, file.backup, L"its replacement had ended") && done;
            } else if (patternfiles::Exists(Path(file.backup))) {
                done = PutBack(function, file, L"its replacement had not ended") && done;
            } else if (!entry.hadTarget) {
                done = RemoveIfThere(function, file.target,
                                     L"it had no former file and its replacement had not ended") &&
                       done;
            }
            done = RemoveIfThere(function, file.staged, L"its replacement is over") && done;
        }
    }
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (!named[i]) {
            done = RecoverUnjournaled(function, m_files[i]) && done;
        }
    }
    if (read != JournalRead::Absent && done) {
        done = RemoveIfThere(function, m_journal, L"the files it names are in order");
    }
    return done;
}
