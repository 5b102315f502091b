// A downloaded pattern file (and, for the global pattern, the catalog beside it) moved over
// the current one in the patterns folder with every file operation checked:
//
//   PatternCandidateFiles files(L"KXWLIST_GCL_LoadPattern", candidate, target, true);
//   if (!files.Stage()) ...              // copies beside the targets: "<target>.tmp"
//   ... read and judge files.StagedPattern() ...
//   if (!files.Replace()) ...            // catalog first, pattern last; on failure the
//                                        // current pair is back in place
//   files.DeleteCandidate();
//
// The current files are kept aside as "<target>.bak" while they are replaced. No temporary
// file outlives the object; a backup stays only where putting it back failed (logged). Each
// failure is logged under `function` with the system error. One thread, under the pattern run
// lock.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class PatternCandidateFiles {
public:
    // `withCatalog`: the candidate's catalog (the same path ending in ".cat") goes with it onto
    // the target's catalog when it exists.
    PatternCandidateFiles(const wchar_t* function, const std::wstring& candidate,
                          const std::wstring& target, bool withCatalog);
    ~PatternCandidateFiles();
    PatternCandidateFiles(const PatternCandidateFiles&) = delete;
    PatternCandidateFiles& operator=(const PatternCandidateFiles&) = delete;

    // Copies the candidate (and its catalog) to the temporary files. False when a copy fails;
    // no temporary file is left then.
    bool Stage();
    const std::wstring& StagedPattern() const;
    // The staged catalog replaces its target, then the staged pattern replaces its target
    // (each current file's read-only attribute cleared first). False when a step fails: the
    // current pair is put back as it was, attributes included.
    bool Replace();
    // Deletes the candidate and its catalog; failures are logged only.
    void DeleteCandidate();

private:
    struct File {
        std::wstring source;
        std::wstring target;
        std::wstring staged;
        std::wstring backup;
        DWORD targetAttributes = INVALID_FILE_ATTRIBUTES;
        bool readOnlyCleared = false;
        bool backedUp = false;
        bool placed = false;
    };

    bool ReplaceOne(File& file);
    void PutBack(File& file);
    // A temporary or backup left by an earlier run: a temporary is removed, a backup put back
    // over its target.
    void ClearLeftovers(const File& file);
    bool RemoveFile(const std::wstring& path);
    bool Move(const std::wstring& from, const std::wstring& to);

    const wchar_t* m_function;
    std::vector<File> m_files;  // the catalog (when it goes too) first, the pattern last
};
