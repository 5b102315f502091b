#include "engine/patternmgr/PatternFileOperations.h"

#include "common/Log.h"
#include "common/UniqueHandle.h"

std::atomic<PatternFileStepWatcher*> g_patternFileStepWatcher{nullptr};

namespace {

void StepStarts(PatternFileStep step, const std::wstring& path) {
    PatternFileStepWatcher* watcher = g_patternFileStepWatcher.load();
    if (watcher != nullptr) {
        watcher->BeforeStep(step, path);
    }
}

void StepDone(PatternFileStep step, const std::wstring& path) {
    PatternFileStepWatcher* watcher = g_patternFileStepWatcher.load();
    if (watcher != nullptr) {
        watcher->AfterStep(step, path);
    }
}

// Clears the read-only attribute of an existing file, so that it can be deleted or replaced.
void ClearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
}

bool Failed(const wchar_t* function, const wchar_t* call, const std::wstring& path) {
    KX_LOG_AS(function, 40, L"Error!! %s [%s] failed, gle=%lu", call, path.c_str(),
              GetLastError());
    return false;
}

bool Failed(const wchar_t* function, const wchar_t* call, const std::wstring& from,
            const std::wstring& to) {
    KX_LOG_AS(function, 40, L"Error!! %s [%s] to [%s] failed, gle=%lu", call, from.c_str(),
              to.c_str(), GetLastError());
    return false;
}

bool MoveNamed(const wchar_t* function, const std::wstring& from, const std::wstring& to,
               DWORD flags) {
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        return Failed(function, L"MoveFileExW", from, to);
    }
    StepDone(PatternFileStep::Moved, to);
    return true;
}

}  // namespace

namespace patternfiles {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Copy(const wchar_t* function, const std::wstring& from, const std::wstring& to) {
    StepStarts(PatternFileStep::Copied, to);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return Failed(function, L"CopyFileW", from, to);
    }
    StepDone(PatternFileStep::Copied, to);
    return true;
}

bool FlushCopy(const wchar_t* function, const std::wstring& path) {
    // A copy keeps the source's attributes: a read-only one is opened for writing only once
    // that attribute is gone (the copy is removed or moved later, never kept read-only aside).
    StepStarts(PatternFileStep::Flushed, path);
    ClearReadOnly(path);
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Failed(function, L"CreateFileW", path);
    }
    if (!FlushFileBuffers(file.Get())) {
        return Failed(function, L"FlushFileBuffers", path);
    }
    file.Reset();
    StepDone(PatternFileStep::Flushed, path);
    return true;
}

bool WriteThrough(const wchar_t* function, const std::wstring& path, const std::string& bytes) {
    StepStarts(PatternFileStep::JournalWritten, path);
    ClearReadOnly(path);
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) {
        return Failed(function, L"CreateFileW", path);
    }
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size()) {
        return Failed(function, L"WriteFile", path);
    }
    if (!FlushFileBuffers(file.Get())) {
        return Failed(function, L"FlushFileBuffers", path);
    }
    file.Reset();
    StepDone(PatternFileStep::JournalWritten, path);
    return true;
}

bool Move(const wchar_t* function, const std::wstring& from, const std::wstring& to) {
    StepStarts(PatternFileStep::Moved, to);
    ClearReadOnly(to);
    return MoveNamed(function, from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool MoveToFree(const wchar_t* function, const std::wstring& from, const std::wstring& to) {
    StepStarts(PatternFileStep::Moved, to);
    return MoveNamed(function, from, to, MOVEFILE_WRITE_THROUGH);
}

bool Remove(const wchar_t* function, const std::wstring& path) {
    StepStarts(PatternFileStep::Removed, path);
    ClearReadOnly(path);
    if (!DeleteFileW(path.c_str())) {
        return Failed(function, L"DeleteFileW", path);
    }
    StepDone(PatternFileStep::Removed, path);
    return true;
}

}  // namespace patternfiles
