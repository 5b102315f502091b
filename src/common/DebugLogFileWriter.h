// The rotating UTF-16 debug log files of the module.
//
// One process-wide writer, g_DebugLogFileWriter, keeps "<folder>\<module>_NNN.log" files
// (byte-order mark, a header line, one line per message, rotated at 10 MiB over FileCount
// files) and is configured under the module's key in HKEY_LOCAL_MACHINE. Failures of the
// writer never reach its callers: the text goes to the value "LastError" and logging stops.
//
// Threads: any. One recursive mutex serialises the writer's state and each whole line, so a
// thread's lines stand in the file in its own order. Each public operation first makes the
// calling thread act as the process (ProcessTokenScope: a token query and a revert, server
// round trips) and only then takes the mutex; the work done under it calls the "...Locked"
// operations. No other lock of the module is taken inside.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/ScopedSeam.h"

// One row of the level table: the first row whose level is at least the looked-up level
// names it; levels above the last row take the last row.
struct LogLevelRow {
    uint32_t level;
    const wchar_t* letter;
    const wchar_t* name;
};
const LogLevelRow& LookUpLogLevel(uint32_t level);

// "(code) " and the system's text for it, without its trailing line break.
void FormatSystemErrorText(uint32_t code, std::wstring& output);

// The part of `path` behind its last backslash or slash (null gives null).
const wchar_t* GetFileNamePart(const wchar_t* path);

// The module file's base name: the file name part (see GetFileNamePart) cut before its last
// dot, in the letter case of the file name.
std::wstring LogModuleBaseName(const wchar_t* fullName);

// The header line's zone offset from the zone's Bias alone (null: the zone was not read).
void ComputeLogZoneOffset(const TIME_ZONE_INFORMATION* zone, wchar_t& sign, short& hours,
                          short& minutes);

class DebugLogFileWriter {
public:
    static constexpr std::size_t kNameChars = 512;
    static constexpr uint32_t kDefaultFileCount = 100;
    static constexpr uint32_t kMinFileCount = 10;
    static constexpr uint32_t kMaxFileCount = 1000;
    static constexpr long kMaxFileBytes = 0xA00000;  // 10 MiB

    DebugLogFileWriter();
    ~DebugLogFileWriter();
    DebugLogFileWriter(const DebugLogFileWriter&) = delete;
    DebugLogFileWriter& operator=(const DebugLogFileWriter&) = delete;

    // The call-site gate: logging on and `level` at most the configured level.
    bool IsLevelEnabled(uint32_t level) const {
        return g_logOn.load(std::memory_order_relaxed) != 0 &&
               level <= g_logLevel.load(std::memory_order_relaxed);
    }

    // Chooses key and folder value by the module file's base name, then StartLog.
    void StartLogForModule(HMODULE module);
    // Reads the settings under HKLM\`regKey`, prepares the folder, and turns logging on when
    // "DebugLogFlags" exists. Acts only while logging is off.
    void StartLog(HMODULE module, const wchar_t* moduleName, const wchar_t* regKey,
                  const wchar_t* folderValueName);
    void ResumeLogWithLevel(uint32_t level);
    void StopLog();
    // The process is ending (processexit::Declare; the system has ended its other threads, and
    // a mutex one of them held stays held): logging goes off without the mutex, and from now
    // on StopLog and the destructor leave the writer as it is (processexit::Declared). The file
    // is not closed: every line is on disk already, and "NextIndex" was stored when the file
    // was opened.
    void TurnOffAtProcessExit();

    // Writes one line whenever logging is on and a file is open (no level test).
    void WriteLog(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                  const wchar_t* format, ...);
    void WriteLogV(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                   const wchar_t* format, va_list args);

    // One line of the log's form on `stream`: no lock, no gate, no rotation; write failures
    // are ignored. False when a part could not be written.
    static bool WriteLineNoLock(FILE* stream, uint32_t level, int line, const wchar_t* function,
                                const wchar_t* file, const wchar_t* format, va_list args);
    // Creates every missing folder of `path` up to its last backslash.
    static BOOL CreateFolderTree(const std::wstring& path);

    // How the writer asks whether its log file is still there: by name (GetFileAttributesW)
    // and, when that is refused, through its open handle (GetFileInformationByHandleEx). A test
    // replaces them for its own scope.
    struct FileQueries {
        DWORD(WINAPI* attributes)(LPCWSTR path) = &GetFileAttributesW;
        BOOL(WINAPI* handleInformation)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                        LPVOID information, DWORD size) =
            &GetFileInformationByHandleEx;
    };
    class ScopedFileQueries {
    public:
        explicit ScopedFileQueries(const FileQueries& queries);

    private:
        ScopedSeam<FileQueries> m_seam;
    };

    // Written in place of a message whose format cannot be formatted.
    static constexpr const wchar_t* kUnformattableMarker = L"<message cannot be formatted>";

    // The writer's state, for diagnostics.
    std::wstring LogFileName() const;
    std::wstring LastErrorText() const;
    std::wstring PathPrefix() const;
    uint32_t FileCount() const;
    uint32_t FileIndex() const;

    // The gate words every call site reads (written only under the mutex).
    std::atomic<uint32_t> g_logOn{0};
    std::atomic<uint32_t> g_logLevel{0};

private:
    // Called with m_mutex held, as the process (ProcessTokenScope).
    void ResumeLogWithLevelLocked(uint32_t level);
    void StopLogLocked();
    void WriteLogLocked(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                        const wchar_t* format, ...);
    void WriteLogLockedV(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                         const wchar_t* format, va_list args);
    void OpenLogFile();
    void CloseLogFile();
    bool IsLogFileGone() const;
    void SetLastErrorAndStop(const wchar_t* text);
    void SetLastOsErrorAndStop(const wchar_t* text);
    void RecordLastError(const wchar_t* text, const wchar_t* systemText);
    void StoreNextIndex(uint32_t index) const;

    mutable std::recursive_mutex m_mutex;
    std::wstring m_strRegKey;  // empty until StartLog records it
    std::wstring m_strModuleName;
    uint32_t m_dwFileCount = kDefaultFileCount;
    uint32_t m_dwFileIndex = 0;
    // True once the file of m_dwFileIndex was created by this process: it then holds this
    // process's latest lines and is never created over again when logging is turned back on.
    bool m_bIndexFileCreated = false;
    // True while OpenLogFile writes the header of the file it has just created: that line
    // neither re-creates the file nor rotates it.
    bool m_bWritingHeader = false;
    std::wstring m_strPathPrefix;
    std::atomic<FILE*> m_pLogFile{nullptr};
    wchar_t m_wszLogFileName[kNameChars] = {};
    wchar_t m_wszLastError[kNameChars] = {};
};

extern DebugLogFileWriter g_DebugLogFileWriter;
