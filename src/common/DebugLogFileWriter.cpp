#include "common/DebugLogFileWriter.h"

#include <io.h>
#include <psapi.h>

#include <cwchar>
#include <vector>

#include "common/FunctionName.h"
#include "common/Log.h"
#include "common/ModuleVersion.h"
#include "common/ProcessExit.h"
#include "common/ProcessTokenScope.h"
#include "common/RegistryKey.h"
#include "common/UniqueHandle.h"
#include "common/WideFormat.h"

namespace {

// IsLogFileGone asks its questions through this table, so that ScopedFileQueries can put other
// answers in place of the system's.
DebugLogFileWriter::FileQueries g_fileQueries;

// Must stay in ascending order of level, because LookUpLogLevel takes the first row that is not
// below the level asked for.
constexpr LogLevelRow kLogLevels[] = {
    {10, L"F", L"Critical"}, {20, L"E", L"Error"}, {30, L"W", L"Alert"}, {40, L"D", L"Debug"},
    {41, L"D", L"Trace"},    {42, L"D", L"Trace"}, {60, L"I", L"Data"},
};

constexpr const wchar_t* kBannerMarker = L" -+-+-+ ";
// A first guess of 260 wide characters; ReadFolderValue grows the buffer when the value is longer.
constexpr DWORD kFolderValueFirstBytes = 520;

struct ModuleLogSettings {
    const wchar_t* baseName;
    const wchar_t* regKey;
    const wchar_t* folderValue;
};

// StartLogForModule starts a log just for modules named here, compared by file name without
// extension. The first two share a registry key, and so share its file count, next index and last
// error.
constexpr ModuleLogSettings kLoggedModules[] = {
    {L"kxquarn", kQuarnRegistryKey, L"BMLogFolder"},
    {L"kxvelm", kQuarnRegistryKey, L"BMLogFolder"},
    {L"kestrum", kWLRegistryKey, L"WLLogFolder"},
};

// Reads a value of any type and length whole, growing the buffer while the read asks for
// more; taken up to its first null character. Empty on any other failure.
std::wstring ReadFolderValue(const UniqueRegKey& key, const wchar_t* name) {
    DWORD bytes = kFolderValueFirstBytes;
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    for (;;) {
        DWORD size = bytes;
        const LONG result = RegQueryValueExW(key.Get(), name, nullptr, nullptr,
                                             reinterpret_cast<BYTE*>(buffer.data()), &size);
        // The test on size makes each round's buffer larger than the last. The value may grow
        // between two reads, hence a loop and not a single retry. A request for more data without
        // a larger size falls through to the failure below.
        if (result == ERROR_MORE_DATA && size > bytes) {
            bytes = size + sizeof(wchar_t);
            buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            continue;
        }
        if (result != ERROR_SUCCESS) {
            return std::wstring();
        }
        // The value need not be terminated: stop at the bytes that were read.
        const std::size_t chars = size / sizeof(wchar_t);
        return std::wstring(buffer.data(), wcsnlen(buffer.data(), chars));
    }
}

// The local date and time as the banners and the failure texts show them,
// "YYYY/MM/DD hh:mm:ss".
struct LocalTimeStamp {
    LocalTimeStamp() {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        kx::FormatWide(text, sizeof(text) / sizeof(text[0]),
                       L"%04hd/%02hd/%02hd %02hd:%02hd:%02hd", now.wYear, now.wMonth, now.wDay,
                       now.wHour, now.wMinute, now.wSecond);
    }
    // 19 characters, four for the year, ten for the other five fields and five separators, plus
    // the terminator.
    wchar_t text[20];
};

// A level-0 line of this file straight onto `stream` (its failures are ignored).
void WriteUnlockedLine(FILE* stream, const wchar_t* function, int line, const wchar_t* format,
                       ...) {
    va_list args;
    va_start(args, format);
    // Goes past WriteLogV because a failure there calls StopLog, and StopLog is what writes this
    // line.
    DebugLogFileWriter::WriteLineNoLock(stream, 0, line, function, GetFileNamePart(KX_WIDE_FILE),
                                        format, args);
    va_end(args);
}

// A "wb" stream over the file: the stream owns the handle then. Null, with the handle closed,
// when no descriptor or stream can be made over it.
FILE* OpenStreamOver(UniqueHandle file) {
    // Each owner lets go once the next layer has taken over, so on each way out exactly one of
    // file, descriptor and stream is left to close the handle.
    UniqueCrtDescriptor descriptor(_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), 0));
    if (!descriptor) {
        return nullptr;
    }
    static_cast<void>(file.Take());  // the descriptor owns the handle now
    FILE* stream = _fdopen(descriptor.Get(), "wb");
    if (stream == nullptr) {
        return nullptr;
    }
    static_cast<void>(descriptor.Take());  // and the stream the descriptor
    return stream;
}

// False for a path that does not exist, so a configured folder that has yet to be created is
// accepted.
bool IsExistingNonFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder up to (without) the last backslash of the module's file, or empty.
std::wstring ModuleFolder(HMODULE module) {
    wchar_t name[DebugLogFileWriter::kNameChars] = {};
    const DWORD length =
        GetModuleFileNameExW(GetCurrentProcess(), module, name, DebugLogFileWriter::kNameChars);
    // A length that fills the buffer means the name was cut, and its last backslash might then
    // belong to a folder further up.
    if (length == 0 || length >= DebugLogFileWriter::kNameChars) {
        return std::wstring();
    }
    const wchar_t* slash = wcsrchr(name, L'\\');
    if (slash == nullptr) {
        return std::wstring();
    }
    return std::wstring(name, static_cast<std::size_t>(slash - name));
}

// The last resort of StartLog when the module's own folder cannot be found. Empty on failure.
std::wstring CurrentFolder() {
    wchar_t folder[DebugLogFileWriter::kNameChars] = {};
    if (_wgetcwd(folder, DebugLogFileWriter::kNameChars) == nullptr) {
        return std::wstring();
    }
    return folder;
}

}  // namespace

// Drops the last extension alone: C:\app\my.mod.dll gives "my.mod". The name must not be null,
// since GetFileNamePart hands null back and a string cannot be built from it.
std::wstring LogModuleBaseName(const wchar_t* fullName) {
    std::wstring base(GetFileNamePart(fullName));
    const std::size_t dot = base.rfind(L'.');
    if (dot != std::wstring::npos) {
        base.resize(dot);
    }
    return base;
}

// Rounds up to the next known level: 0 gives the row of 10, 15 the row of 20. A level above the
// last row gets the last row, so there is a result for every value.
const LogLevelRow& LookUpLogLevel(uint32_t level) {
    for (const LogLevelRow& row : kLogLevels) {
        if (row.level >= level) {
            return row;
        }
    }
    return kLogLevels[sizeof(kLogLevels) / sizeof(kLogLevels[0]) - 1];
}

// Gives the code and the system's text, for example "(5) " followed by the message for 5. A code
// without a message leaves just the number in brackets and a space.
void FormatSystemErrorText(uint32_t code, std::wstring& output) {
    wchar_t number[16] = {};
    kx::FormatWide(number, 16, L"%u", code);
    output = L"(";
    output += number;
    output += L") ";
    wchar_t* allocated = nullptr;
    // The inserts are ignored because no arguments are passed: a message with a placeholder would
    // otherwise read some that do not exist.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
            FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0x400, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
    // The system allocated this text on the local heap; the holder takes it over even when nothing
    // came back.
    const UniqueLocalString text(allocated);
    if (length != 0 && text) {
        output.append(text.Get(), length);
    }
    // System messages end with a line break, which would split the log line or the registry value
    // that holds the text.
    while (!output.empty() && output.back() < 0x20) {
        output.pop_back();
    }
}

// Returns a pointer into `path`, not a copy, so it is valid as long as `path` is. Both separators
// count: a\b/c.cpp gives c.cpp. A path whose sole separator is its first character comes back
// whole, one that ends with a separator gives an empty name, and null gives null.
const wchar_t* GetFileNamePart(const wchar_t* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const wchar_t* last = nullptr;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            last = p;
        }
    }
    if (last == nullptr || last == path) {
        return path;
    }
    return last + 1;
}

// Splits the bias into the parts of the header line. A bias of -330 gives + 5 30, and 480 gives -
// 8 0. A bias of 0 gives a minus sign, while an unknown zone is written with a plus.
void ComputeLogZoneOffset(const TIME_ZONE_INFORMATION* zone, wchar_t& sign, short& hours,
                          short& minutes) {
    if (zone == nullptr) {
        sign = L'+';
        hours = 0;
        minutes = 0;
        return;
    }
    // UTC = local time + Bias: a zone east of UTC has a negative bias.
    sign = zone->Bias < 0 ? L'+' : L'-';
    // Widened before it is negated; the remainder keeps the result under a day, so hours stay
    // within 0 to 23.
    const long magnitude = (zone->Bias < 0 ? -static_cast<long>(zone->Bias) : zone->Bias) % 1440;
    hours = static_cast<short>(magnitude / 60);
    minutes = static_cast<short>(magnitude % 60);
}

DebugLogFileWriter::DebugLogFileWriter() = default;

// Writes the closing line and stores the next index if logging is still on.
DebugLogFileWriter::~DebugLogFileWriter() { StopLog(); }

void DebugLogFileWriter::StartLogForModule(HMODULE module) {
    wchar_t fullName[kNameChars] = {};
    const DWORD length = GetModuleFileNameExW(GetCurrentProcess(), module, fullName, kNameChars);
    if (length == 0 || length >= kNameChars) {
        return;
    }
    const std::wstring baseName = LogModuleBaseName(fullName);
    for (const ModuleLogSettings& settings : kLoggedModules) {
        if (_wcsicmp(baseName.c_str(), settings.baseName) == 0) {
            // Passes the name as the module's file spells it, not the table's spelling, so the log
            // files take their name from the module's file.
            StartLog(module, baseName.c_str(), settings.regKey, settings.folderValue);
            return;
        }
    }
}

void DebugLogFileWriter::StartLog(HMODULE module, const wchar_t* moduleName,
                                  const wchar_t* regKey, const wchar_t* folderValueName) {
    if (moduleName == nullptr || regKey == nullptr) {
        return;
    }
    // The token work is done before the mutex: it costs a server round trip, and other
    // threads' lines would wait for it.
    const ProcessTokenScope asProcess;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (g_logOn.load(std::memory_order_relaxed) == 1) {
        return;
    }
    m_strModuleName = moduleName;
    m_strRegKey = regKey;

    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, regKey, KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    const std::optional<uint32_t> debugLogFlags = key.ReadDword(L"DebugLogFlags");
    const std::optional<uint32_t> fileCount = key.ReadDword(L"FileCount");
    const std::optional<uint32_t> nextIndex = key.ReadDword(L"NextIndex");
    std::wstring folder;
    if (folderValueName != nullptr) {
        folder = ReadFolderValue(key, folderValueName);
    }
    key.Reset();

    g_logLevel.store(debugLogFlags.value_or(0), std::memory_order_relaxed);
    uint32_t count = fileCount.value_or(kDefaultFileCount);
    if (count < kMinFileCount) {
        count = kMinFileCount;
    } else if (count > kMaxFileCount) {
        count = kMaxFileCount;
    }
    m_dwFileCount = count;
    m_dwFileIndex = nextIndex.has_value() && *nextIndex < count ? *nextIndex : 0;
    m_bIndexFileCreated = false;

    if (!folder.empty()) {
        if (folder.back() == L'\\') {
            folder.pop_back();
        }
        if (IsExistingNonFolder(folder)) {
            folder.clear();
        }
    }
    if (folder.empty()) {
        folder = ModuleFolder(module);
        if (folder.empty()) {
            folder = CurrentFolder();
            if (folder.empty()) {
                SetLastErrorAndStop(L"No valid log folder path is found");
                return;
            }
        }
        folder += L"\\log";
    }

    m_strPathPrefix = folder + L"\\" + m_strModuleName;
    if (!CreateFolderTree(m_strPathPrefix)) {
        const std::wstring text =
            folder + L" create folder fail or non-directory file with same name as ancestor folder";
        SetLastOsErrorAndStop(text.c_str());
        return;
    }
    if (debugLogFlags.has_value()) {
        ResumeLogWithLevelLocked(g_logLevel.load(std::memory_order_relaxed));
    }
}

void DebugLogFileWriter::ResumeLogWithLevel(uint32_t level) {
    const ProcessTokenScope asProcess;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResumeLogWithLevelLocked(level);
}

void DebugLogFileWriter::ResumeLogWithLevelLocked(uint32_t level) {
    constexpr const wchar_t* kFunction = L"DebugLogFileWriter::ResumeLogWithLevel";
    if (m_strPathPrefix.empty()) {
        SetLastErrorAndStop(L"Prior call of StartLog() fail");
        return;
    }
    g_logOn.store(1, std::memory_order_relaxed);
    g_logLevel.store(level, std::memory_order_relaxed);
    if (m_pLogFile.load(std::memory_order_relaxed) == nullptr) {
        // Turned on again in this process: the file of the current index holds this
        // process's latest lines, so go on in the next one (as "NextIndex" already says).
        if (m_bIndexFileCreated) {
            m_dwFileIndex = (m_dwFileIndex + 1) % m_dwFileCount;
            m_bIndexFileCreated = false;
        }
        OpenLogFile();
    }
    // An open file is kept: the banner and version line follow its latest lines.
    if (m_pLogFile.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    const LocalTimeStamp now;
    WriteLogLocked(0, __LINE__, kFunction, KX_WIDE_FILE,
                   L"%ws %ws,%ws Turn ON logging with level %lu(%ws)%ws", kBannerMarker,
                   m_strModuleName.c_str(), now.text, static_cast<unsigned long>(level),
                   LookUpLogLevel(level).name, kBannerMarker);
    // The four-part version without its third part.
    WriteLogLocked(0, __LINE__, kFunction, KX_WIDE_FILE, L"Module Version: %d.%d.%d",
                   KESTRUM_VERSION_MAJOR, KESTRUM_VERSION_MINOR, KESTRUM_VERSION_REVISION);
}

void DebugLogFileWriter::TurnOffAtProcessExit() { g_logOn.store(0, std::memory_order_relaxed); }

void DebugLogFileWriter::StopLog() {
    if (processexit::Declared()) {
        return;
    }
    const ProcessTokenScope asProcess;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    StopLogLocked();
}

void DebugLogFileWriter::StopLogLocked() {
    constexpr const wchar_t* kFunction = L"DebugLogFileWriter::StopLog";
    uint32_t nextIndex = m_dwFileIndex;
    if (FILE* stream = m_pLogFile.load(std::memory_order_relaxed)) {
        nextIndex = (m_dwFileIndex + 1) % m_dwFileCount;
        const LocalTimeStamp now;
        WriteUnlockedLine(stream, kFunction, __LINE__, L"%ws %ws,%ws Turn OFF logging%ws",
                          kBannerMarker, m_strModuleName.c_str(), now.text, kBannerMarker);
        CloseLogFile();
    }
    if (g_logOn.load(std::memory_order_relaxed) == 1) {
        StoreNextIndex(nextIndex);
    }
    g_logOn.store(0, std::memory_order_relaxed);
}

void DebugLogFileWriter::WriteLog(uint32_t level, int line, const wchar_t* function,
                                  const wchar_t* file, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLogV(level, line, function, GetFileNamePart(file), format, args);
    va_end(args);
}

void DebugLogFileWriter::WriteLogV(uint32_t level, int line, const wchar_t* function,
                                   const wchar_t* file, const wchar_t* format, va_list args) {
    // Only the switch is tested before the mutex: the stream is briefly absent while a file is
    // rotated or created again, and a line that came then would be dropped; under the mutex it
    // waits for the new file (and is dropped only when none could be opened).
    if (g_logOn.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // The writer's own file and registry work (the attribute query, a new file, the rotation,
    // "NextIndex", "LastError") is done as the process, not as the user whom the logging thread
    // may be impersonating. The token is checked and reverted before the mutex is taken: that
    // costs server round trips, which other threads' lines would otherwise wait for.
    const ProcessTokenScope asProcess;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    WriteLogLockedV(level, line, function, file, format, args);
}

void DebugLogFileWriter::WriteLogLocked(uint32_t level, int line, const wchar_t* function,
                                        const wchar_t* file, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLogLockedV(level, line, function, GetFileNamePart(file), format, args);
    va_end(args);
}

void DebugLogFileWriter::WriteLogLockedV(uint32_t level, int line, const wchar_t* function,
                                         const wchar_t* file, const wchar_t* format,
                                         va_list args) {
    if (g_logOn.load(std::memory_order_relaxed) == 0) {
        return;
    }
    if (!m_bWritingHeader && IsLogFileGone()) {
        // Create it again under its index.
        OpenLogFile();
    }
    FILE* stream = m_pLogFile.load(std::memory_order_relaxed);
    if (stream == nullptr) {
        return;
    }
    const long position = ftell(stream);
    if (position == -1) {
        SetLastErrorAndStop(L"Read file size fail");
        return;
    }
    if (!m_bWritingHeader &&
        static_cast<unsigned long>(position) >= static_cast<unsigned long>(kMaxFileBytes)) {
        m_dwFileIndex = (m_dwFileIndex + 1) % m_dwFileCount;
        OpenLogFile();
        stream = m_pLogFile.load(std::memory_order_relaxed);
        if (stream == nullptr) {
            return;
        }
    }
    if (!WriteLineNoLock(stream, level, line, function, file, format, args)) {
        SetLastErrorAndStop(L"Write log file fail");
        return;
    }
    if (fflush(stream) != 0) {
        SetLastErrorAndStop(L"Flush log file fail");
    }
}

// Writes a line in three parts: the prefix, the message and the source position with the line
// break. It takes no lock itself, so the caller must keep other threads off the stream. A null
// format leaves the message out.
bool DebugLogFileWriter::WriteLineNoLock(FILE* stream, uint32_t level, int line,
                                         const wchar_t* function, const wchar_t* file,
                                         const wchar_t* format, va_list args) {
    if (stream == nullptr) {
        return false;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    kx::FormattedText part;
    // A part that cannot be formatted (an invalid format, no memory for a long text) is written
    // as the marker: only a failed write ends the line.
    const auto put = [stream, &part](bool formatted) {
        const wchar_t* text = formatted ? part.Text() : kUnformattableMarker;
        const std::size_t length = formatted ? part.Length() : wcslen(kUnformattableMarker);
        return std::fwrite(text, sizeof(wchar_t), length, stream) == length;
    };
    if (!put(part.Format(L"%02hd:%02hd:%02hd.%03hd\t%04u:%04u\t%ws\t[%ws]: ", now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds,
                         static_cast<unsigned>(GetCurrentProcessId()),
                         static_cast<unsigned>(GetCurrentThreadId()),
                         LookUpLogLevel(level).letter, function != nullptr ? function : L"n/a"))) {
        return false;
    }
    if (format != nullptr && !put(part.FormatV(format, args))) {
        return false;
    }
    return put(part.Format(L"\t[%ws(%u)]\r\n", file != nullptr ? file : L"n/a",
                           static_cast<unsigned>(line)));
}

// Creates each folder that ends at a backslash, from the top down. For D:\logs\kestrum it skips
// the backslash after the drive, creates D:\logs, and ignores "kestrum" because no backslash
// follows it. A file in the place of a folder ends the walk.
BOOL DebugLogFileWriter::CreateFolderTree(const std::wstring& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != L'\\' || path[i - 1] == L':') {
            continue;
        }
        const std::wstring folder = path.substr(0, i);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                return FALSE;
            }
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return FALSE;
        }
    }
    return TRUE;
}

DebugLogFileWriter::ScopedFileQueries::ScopedFileQueries(const FileQueries& queries)
    : m_seam(g_fileQueries, queries) {}

// Called with m_mutex held and a stream open.
bool DebugLogFileWriter::IsLogFileGone() const {
    if (g_fileQueries.attributes(m_wszLogFileName) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return true;
    }
    // Any other error says nothing about the file's absence, so writing goes on in the open one.
    if (error != ERROR_ACCESS_DENIED) {
        return false;
    }
    // Refused by name: a file being deleted is refused so, but so is one whose folder this
    // process may not list. Only the open file can tell which; lines of a file that is still
    // there are kept.
    FILE_STANDARD_INFO information{};
    FILE* stream = m_pLogFile.load(std::memory_order_relaxed);
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // If the handle cannot be queried, the file counts as still there and is kept.
    return file != INVALID_HANDLE_VALUE &&
           g_fileQueries.handleInformation(file, FileStandardInfo, &information,
                                           sizeof(information)) &&
           information.DeletePending;
}

void DebugLogFileWriter::OpenLogFile() {
    KX_DECLARE_FUNCTION_NAME(kFunction);
    CloseLogFile();
    StoreNextIndex((m_dwFileIndex + 1) % m_dwFileCount);
    kx::FormatWide(m_wszLogFileName, kNameChars, L"%ws_%03lu.log", m_strPathPrefix.c_str(),
                   static_cast<unsigned long>(m_dwFileIndex));

    m_bIndexFileCreated = false;
    UniqueHandle file(CreateFileW(m_wszLogFileName, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        SetLastOsErrorAndStop(L"Cannot open file");
        return;
    }
    m_bIndexFileCreated = true;
    FILE* stream = OpenStreamOver(std::move(file));
    if (stream == nullptr) {
        SetLastErrorAndStop(L"_fdopen fail");
        return;
    }
    m_pLogFile.store(stream, std::memory_order_relaxed);

    const wchar_t mark = 0xFEFF;
    if (std::fwrite(&mark, sizeof(mark), 1, stream) != 1) {
        SetLastErrorAndStop(L"Write header fail");
        return;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION zone{};
    const bool zoneRead = GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
    wchar_t sign = L'+';
    short hours = 0;
    short minutes = 0;
    ComputeLogZoneOffset(zoneRead ? &zone : nullptr, sign, hours, minutes);
    // A file whose attributes cannot be read even now must not be created again by its own
    // header line, and so on without end.
    m_bWritingHeader = true;
    WriteLogLocked(0, __LINE__, kFunction.text, KX_WIDE_FILE,
                   L"%04hd/%02hd/%02hd UTC%c%02hd:%02hd", now.wYear, now.wMonth, now.wDay, sign,
                   hours, minutes);
    m_bWritingHeader = false;
}

void DebugLogFileWriter::CloseLogFile() {
    // The pointer is cleared before the stream is closed, so the unlocked test in WriteLogV finds
    // nothing to write to. A second call does nothing.
    if (FILE* stream = m_pLogFile.exchange(nullptr, std::memory_order_relaxed)) {
        std::fclose(stream);
    }
}

void DebugLogFileWriter::SetLastErrorAndStop(const wchar_t* text) {
    RecordLastError(text, nullptr);
}

void DebugLogFileWriter::SetLastOsErrorAndStop(const wchar_t* text) {
    // Read first, since the calls below may overwrite the thread's last error.
    const DWORD code = GetLastError();
    std::wstring systemText;
    FormatSystemErrorText(code, systemText);
    RecordLastError(text, systemText.c_str());
}

void DebugLogFileWriter::RecordLastError(const wchar_t* text, const wchar_t* systemText) {
    const LocalTimeStamp now;
    if (systemText == nullptr) {
        kx::FormatWide(m_wszLastError, kNameChars, L"%ws %ws, file=[%ws]", now.text, text,
                       m_wszLogFileName);
    } else {
        kx::FormatWide(m_wszLastError, kNameChars, L"%ws %ws, error=[%ws], file=[%ws]", now.text,
                       text, systemText, m_wszLogFileName);
    }
    if (!m_strRegKey.empty()) {
        UniqueRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, m_strRegKey.c_str(), KEY_WRITE) == ERROR_SUCCESS) {
            key.WriteString(L"LastError", m_wszLastError);
        }
    }
    StopLogLocked();
}

// A best effort: if the key cannot be opened, the index is not stored and logging goes on. The
// key's path is empty until StartLog has set it.
void DebugLogFileWriter::StoreNextIndex(uint32_t index) const {
    if (m_strRegKey.empty()) {
        return;
    }
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, m_strRegKey.c_str(), KEY_WRITE) == ERROR_SUCCESS) {
        key.WriteDword(L"NextIndex", index);
    }
}

// Returns a copy made under the lock, because another thread may be moving to the next file. The
// name stays after the file is closed.
std::wstring DebugLogFileWriter::LogFileName() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_wszLogFileName;
}

// Kept after the log has stopped, so that the reason can still be read.
std::wstring DebugLogFileWriter::LastErrorText() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_wszLastError;
}

std::wstring DebugLogFileWriter::PathPrefix() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_strPathPrefix;
}

uint32_t DebugLogFileWriter::FileCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_dwFileCount;
}

// The index of the current file, not the "NextIndex" value in the registry, which is one ahead
// while a file is open.
uint32_t DebugLogFileWriter::FileIndex() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_dwFileIndex;
}
