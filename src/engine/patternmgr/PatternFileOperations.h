// The file operations of a pattern replacement and of its recovery (PatternReplacementSet.h):
// each one checked, its failure logged at level 40 under the caller's function name with the
// system error, and each one followed by the step seam, through which a test watches a
// replacement or stops it after any step.
//
// Moves are written through (MOVEFILE_WRITE_THROUGH); Move replaces an existing destination (its
// read-only attribute cleared first), MoveToFree never does; a removed file's read-only
// attribute is cleared first; a copy keeps the source's attributes and is flushed to the disk
// by FlushCopy.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// What the step just done was.
enum class PatternFileStep : uint32_t {
    Copied,           // a candidate file copied beside its target
    Flushed,          // that copy flushed to the disk
    JournalWritten,   // a journal's temporary file written through and flushed
    Moved,            // a file moved (renamed) onto its new name
    Removed,          // a file deleted
};

// A test's (or a benchmark's) view of the steps: BeforeStep runs as each step begins and
// AfterStep after each step that succeeded, both with the path it makes or changes (a move's
// destination). AfterStep may throw to stop the run right there, as a process that ends
// would: nothing is tidied up afterwards.
class PatternFileStepWatcher {
public:
    virtual void BeforeStep(PatternFileStep, const std::wstring&) {}
    virtual void AfterStep(PatternFileStep step, const std::wstring& path) = 0;

protected:
    ~PatternFileStepWatcher() = default;
};

// Null in the module; set only through a ScopedSeam.
extern std::atomic<PatternFileStepWatcher*> g_patternFileStepWatcher;

namespace patternfiles {

// Attributes can be read: a file (or anything else) stands at `path`.
bool Exists(const std::wstring& path);
// CopyFileW over an existing `to`.
bool Copy(const wchar_t* function, const std::wstring& from, const std::wstring& to);
// Opens `path` for writing and flushes it (its bytes on the disk before a journal names it).
bool FlushCopy(const wchar_t* function, const std::wstring& path);
// Writes `bytes` as the whole file at `path` (created or truncated) with
// FILE_FLAG_WRITE_THROUGH, then flushes it.
bool WriteThrough(const wchar_t* function, const std::wstring& path, const std::string& bytes);
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
bool Move(const wchar_t* function, const std::wstring& from, const std::wstring& to);
// MoveFileExW(MOVEFILE_WRITE_THROUGH): onto a name where nothing stands; fails (the file that
// stands there untouched) when something does.
bool MoveToFree(const wchar_t* function, const std::wstring& from, const std::wstring& to);
// DeleteFileW.
bool Remove(const wchar_t* function, const std::wstring& path);

}  // namespace patternfiles
