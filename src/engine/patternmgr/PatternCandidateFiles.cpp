/*
 * Replaces a pattern file, and optionally its catalog, by copy, rename and rollback. Stage settles
 * leftovers and copies the sources next to the targets; Replace then renames each target aside and
 * the staged file into its place, so Stage must have succeeded first. The flags in each File
 * record how far its replacement got: PutBack undoes those steps, and the destructor reads them to
 * decide which backup may go.
 */
#include "engine/patternmgr/PatternCandidateFiles.h"

#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

// Both suffixes extend the target's own path, so the moves stay in one folder; MoveFileExW without
// MOVEFILE_COPY_ALLOWED would fail across volumes.
constexpr wchar_t kStagedSuffix[] = L".tmp";
constexpr wchar_t kBackupSuffix[] = L".bak";

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Clears the read-only attribute of an existing file, so that it can be deleted or replaced.
void ClearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
}

}  // namespace

PatternCandidateFiles::PatternCandidateFiles(const wchar_t* function, const std::wstring& candidate,
                                             const std::wstring& target, bool withCatalog)
    : m_function(function) {
    if (withCatalog) {
        const std::wstring candidateCatalog = GetCatFilePathFromPtnPath(candidate);
        const std::wstring targetCatalog = GetCatFilePathFromPtnPath(target);
        if (!candidateCatalog.empty() && !targetCatalog.empty() &&
            IsFileExist(candidateCatalog.c_str())) {
            File catalog;
            catalog.source = candidateCatalog;
            catalog.target = targetCatalog;
            m_files.push_back(catalog);
        }
    }
    // The pattern must be pushed last: StagedPattern takes the back element, and Replace handles
    // the files in this order.
    File pattern;
    pattern.source = candidate;
    pattern.target = target;
    m_files.push_back(pattern);
    for (File& file : m_files) {
        file.staged = file.target + kStagedSuffix;
        file.backup = file.target + kBackupSuffix;
    }
}

PatternCandidateFiles::~PatternCandidateFiles() {
    for (const File& file : m_files) {
        if (Exists(file.staged)) {
            RemoveFile(file.staged);
        }
        // A backup still marked as such could not be put back: it is the last good file.
        if (!file.backedUp && Exists(file.backup) && Exists(file.target)) {
            RemoveFile(file.backup);
        }
    }
}

const std::wstring& PatternCandidateFiles::StagedPattern() const { return m_files.back().staged; }

bool PatternCandidateFiles::RemoveFile(const std::wstring& path) {
    // DeleteFileW refuses a read-only file, and a staged copy inherits that attribute from its
    // source through CopyFileW.
    ClearReadOnly(path);
    if (!DeleteFileW(path.c_str())) {
        KX_LOG_AS(m_function, 40, L"Error!! DeleteFileW [%s] failed, gle=%lu", path.c_str(),
                  GetLastError());
        return false;
    }
    return true;
}

bool PatternCandidateFiles::Move(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        KX_LOG_AS(m_function, 40, L"Error!! MoveFileExW [%s] to [%s] failed, gle=%lu",
                  from.c_str(), to.c_str(), GetLastError());
        return false;
    }
    return true;
}

void PatternCandidateFiles::ClearLeftovers(const File& file) {
    if (Exists(file.staged)) {
        RemoveFile(file.staged);
    }
    // A backup outlives a run only where putting it back failed (or the run did not end): it
    // holds the last good file, whatever the target holds now.
    if (Exists(file.backup)) {
        KX_LOG_AS(m_function, 40, L"[%s] was left aside by an earlier run, putting it back over [%s]",
                  file.backup.c_str(), file.target.c_str());
        ClearReadOnly(file.target);
        Move(file.backup, file.target);
    }
}

bool PatternCandidateFiles::Stage() {
    // All leftovers are settled before the first copy, since an old backup has to return to its
    // target before Replace uses the backup name again.
    for (File& file : m_files) {
        ClearLeftovers(file);
    }
    for (File& file : m_files) {
        if (!CopyFileW(file.source.c_str(), file.staged.c_str(), FALSE)) {
            KX_LOG_AS(m_function, 40, L"Error!! CopyFileW [%s] to [%s] failed, gle=%lu",
                      file.source.c_str(), file.staged.c_str(), GetLastError());
            // The whole list is walked, including the file that failed, in case its copy left
            // something behind; the existence test skips files never reached.
            for (const File& copied : m_files) {
                if (Exists(copied.staged)) {
                    RemoveFile(copied.staged);
                }
            }
            return false;
        }
    }
    return true;
}

bool PatternCandidateFiles::ReplaceOne(File& file) {
    file.targetAttributes = GetFileAttributesW(file.target.c_str());
    // With no current file there is nothing to set aside: backedUp stays false, and a rollback
    // deletes the placed file instead of restoring one.
    if (file.targetAttributes != INVALID_FILE_ATTRIBUTES) {
        if ((file.targetAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            if (!SetFileAttributesW(file.target.c_str(),
                                    file.targetAttributes & ~FILE_ATTRIBUTE_READONLY)) {
                KX_LOG_AS(m_function, 40, L"Error!! SetFileAttributesW [%s] failed, gle=%lu",
                          file.target.c_str(), GetLastError());
                return false;
            }
            file.readOnlyCleared = true;
        }
        if (!Move(file.target, file.backup)) {
            return false;
        }
        file.backedUp = true;
    }
    if (!Move(file.staged, file.target)) {
        return false;
    }
    file.placed = true;
    return true;
}

void PatternCandidateFiles::PutBack(File& file) {
    bool restored = true;
    // Moving the backup back also overwrites a new file already placed, so the second case matters
    // only where no target existed before. With neither flag set, only the read-only attribute may
    // need restoring.
    if (file.backedUp) {
        restored = Move(file.backup, file.target);
    } else if (file.placed) {
        restored = RemoveFile(file.target);
    }
    if (!restored) {
        KX_LOG_AS(m_function, 40, L"Error!! restoring [%s] failed", file.target.c_str());
        // Returning with backedUp still set keeps the destructor from deleting the backup.
        return;
    }
    if (file.readOnlyCleared) {
        SetFileAttributesW(file.target.c_str(), file.targetAttributes);
    }
    file.backedUp = false;
    file.placed = false;
    file.readOnlyCleared = false;
}

bool PatternCandidateFiles::Replace() {
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (!ReplaceOne(m_files[i])) {
            // The failing file is included, because it may already have lost its attribute or been
            // moved aside. With i = 1 the loop undoes file 1, then file 0; testing j before the
            // decrement lets the unsigned index stop at zero.
            for (std::size_t j = i + 1; j-- > 0;) {
                PutBack(m_files[j]);
            }
            return false;
        }
    }
    // Backups are deleted only once every file is in place, as a failure on a later file still
    // needs the earlier ones.
    for (File& file : m_files) {
        if (file.backedUp) {
            RemoveFile(file.backup);
            // Cleared even if the deletion failed, which lets the destructor try it once more.
            file.backedUp = false;
        }
    }
    return true;
}

void PatternCandidateFiles::DeleteCandidate() {
    for (const File& file : m_files) {
        if (!DeleteFileW(file.source.c_str())) {
            KX_LOG_AS(m_function, 40, L"Error!! DeleteFileW [%s] failed, gle=%lu",
                      file.source.c_str(), GetLastError());
        }
    }
}
