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

bool PatternReplacementSet::RecoverJournaled(const wchar_t* function,
                                             const ReplacementJournal& journal) const {
    const std::vector<ReplacementJournal::Entry>& entries = journal.entries;
    if (journal.state == ReplacementState::Replaced) {
        // In the order of the moves (the catalog first), stopping at the first failure: while
        // backups are left, they are the last ones of the set (Recover's rule for a journal
        // that cannot be read).
        for (const ReplacementJournal::Entry& entry : entries) {
            const PatternSetFile& file = m_files[entry.file];
            if (!RemoveIfThere(function, file.backup, L"its replacement had ended") ||
                !RemoveIfThere(function, file.staged, L"its replacement is over")) {
                return false;
            }
        }
        return true;
    }
    // Backwards (the pattern first), stopping at the first failure: while files are left
    // aside, they are the first ones of the set.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const PatternSetFile& file = m_files[entry->file];
        if (patternfiles::Exists(Path(file.backup))) {
            if (!PutBack(function, file, L"its replacement had not ended")) {
                return false;
            }
        } else if (!entry->hadTarget && !patternfiles::Exists(Path(file.staged))) {
            // Its new file was moved onto the target, which had none before: that goes. While
            // the new file is still staged, whatever stands at the target is not the
            // replacement's and stays.
            if (!RemoveIfThere(function, file.target,
                               L"it had no former file and its replacement had not ended")) {
                return false;
            }
        }
        if (!RemoveIfThere(function, file.staged, L"its replacement is over")) {
            return false;
        }
    }
    return true;
}

bool PatternReplacementSet::Recover(const wchar_t* function) const {
    std::string text;
    unsigned long error = 0;
    const JournalRead read = ReadReplacementJournal(Path(m_journal), text, &error);
    if (read == JournalRead::Busy) {
        // What it says is unknown for now: nothing is touched until it can be read.
        KX_LOG_AS(function, 20,
                  L"Error!! Pattern recovery: journal [%s] cannot be read now, gle=%lu; the files "
                  L"it names stay as they are",
                  Path(m_journal).c_str(), error);
        return false;
    }
    // A journal still being written was never in force.
    bool done = RemoveIfThere(function, m_journalTemp, L"a journal never put in place");
    std::vector<bool> named(m_files.size(), false);
    if (read != JournalRead::Absent) {
        std::optional<ReplacementJournal> journal;
        if (read == JournalRead::Read) {
            journal = ParseReplacementJournal(m_files, text);
        }
        if (journal) {
            for (const ReplacementJournal::Entry& entry : journal->entries) {
                named[entry.file] = true;
            }
            done = RecoverJournaled(function, *journal) && done;
        } else if (patternfiles::Exists(Path(m_files.front().backup))) {
            // Backups are removed only once "replaced" is in force, the first file's first:
            // with it still aside, no backup is gone yet, and putting them all back brings
            // the former set back whole.
            KX_LOG_AS(function, 40,
                      L"Pattern recovery: journal [%s] cannot be read, [%s] is still aside: its "
                      L"replacement counts as unfinished",
                      Path(m_journal).c_str(), Path(m_files.front().backup).c_str());
            ReplacementJournal unfinished;
            for (std::size_t i = 0; i < m_files.size(); ++i) {
                unfinished.entries.push_back({i, true});
                named[i] = true;
            }
            done = RecoverJournaled(function, unfinished) && done;
        } else {
            // The first backup is gone: "replaced" was in force (or no move had begun), and a
            // backup left beside its target is a stale copy; putting it back would set a
            // former file beside the new ones.
            KX_LOG_AS(function, 40,
                      L"Pattern recovery: journal [%s] cannot be read, [%s] is not aside: its "
                      L"files count as unjournaled",
                      Path(m_journal).c_str(), Path(m_files.front().backup).c_str());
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

bool PatternReplacementSet::InOrder() const {
    if (patternfiles::Exists(Path(m_journal)) || patternfiles::Exists(Path(m_journalTemp))) {
        return false;
    }
    for (const PatternSetFile& file : m_files) {
        if (patternfiles::Exists(Path(file.backup)) || patternfiles::Exists(Path(file.staged))) {
            return false;
        }
    }
    return true;
}
