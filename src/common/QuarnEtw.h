// The module's ETW provider: one event per file check and one per host call, each with
// its duration, parameters and activity ids, written while a controller enables tracing.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/RegistryKey.h"
#include "common/ScopedSeam.h"

// 1 while a tracing controller has the provider enabled; written by the system's callback
// thread, read by every producer of records before it makes one.
extern std::atomic<uint32_t> g_bEtwEnabled;
// The provider's registration handle, 0 while unregistered (written at attach and detach).
extern REGHANDLE g_EtwHandle;
// The performance-counter frequency read at initialisation; 0: every duration is 0.0.
extern int64_t g_qpcFrequency;

// The four entry points of Advapi32 that the provider uses, resolved at run time.
struct EtwEntryPoints {
    ULONG(WINAPI* EventRegister)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE) = nullptr;
    ULONG(WINAPI* EventUnregister)(REGHANDLE) = nullptr;
    ULONG(WINAPI* EventActivityIdControl)(ULONG, LPGUID) = nullptr;
    ULONG(WINAPI* EventWriteTransfer)(REGHANDLE, PCEVENT_DESCRIPTOR, LPCGUID, LPCGUID, ULONG,
                                      PEVENT_DATA_DESCRIPTOR) = nullptr;
};

// {23E5790A-9874-477D-96B4-41D2BEAF4A1D}
constexpr GUID kQuarnEtwProviderGuid = {
    0x23E5790A, 0x9874, 0x477D, {0x96, 0xB4, 0x41, 0xD2, 0xBE, 0xAF, 0x4A, 0x1D}};
// Event descriptors: id, version, channel, level, opcode, task, keyword.
constexpr EVENT_DESCRIPTOR kWLCheckEventDescriptor = {3, 0, 0, 0, 2, 3, 0};
constexpr EVENT_DESCRIPTOR kHostCallEventDescriptor = {10, 0, 0, 0, 1, 10, 0};

class QuarnEtw {
public:
    // Registers the provider when HKLM\`registryKey` value "EtwProvider" is non-zero; 1 when
    // registered and ready, else 0.
    static int Initialize(const wchar_t* registryKey = kQuarnRegistryKey);
    static void Deinitialize();
    static void NTAPI _ProviderEnableCallback(LPCGUID sourceId, ULONG isEnabled, UCHAR level,
                                              ULONGLONG matchAnyKeyword,
                                              ULONGLONG matchAllKeyword,
                                              PEVENT_FILTER_DESCRIPTOR filterData,
                                              PVOID callbackContext);
    // A new activity id; the system's result (0: done).
    static ULONG GenerateGuid(GUID* activityId);
    // The calling thread's current activity id; 0 and nothing done without the entry point.
    static ULONG GetTlsGuid(GUID* activityId);

    // Writes one event on the registration when EventWriteTransfer is known.
    static void WriteTransfer(const EVENT_DESCRIPTOR& descriptor, const GUID& activityId,
                              const GUID& relatedActivityId, ULONG count,
                              EVENT_DATA_DESCRIPTOR* data);
    static bool CanWrite();
    // (end - start) / g_qpcFrequency in seconds, 0.0 with a zero frequency.
    static double Seconds(int64_t start, int64_t end);
    static int64_t ReadCounter();

    // Takes these entry points as the resolved ones (no lookup follows) for its own scope; the
    // entry points and the lookup state of before come back at its end. For tests.
    class ScopedEntryPoints {
    public:
        explicit ScopedEntryPoints(const EtwEntryPoints& entryPoints);

    private:
        ScopedSeam<EtwEntryPoints> m_entryPoints;
        ScopedSeam<bool> m_lookedUp;
    };

private:
    static bool _IsQuarnEtwEnabledInRegistry(const wchar_t* registryKey);
    static bool _IsWindowsSupportEtw();
    static bool _ResolveEntryPoints();
    static void NewActivityIds(GUID* activityId, GUID* relatedActivityId);

    friend class EtwActivityRecord;
    friend class WLCheckEtwRecord;
};

// The record of one host call, written and freed when its holder lets it go.
class EtwActivityRecord {
public:
    EtwActivityRecord(uint32_t command, uint32_t a, uint32_t b, const wchar_t* text);
    EtwActivityRecord(const EtwActivityRecord&) = delete;
    EtwActivityRecord& operator=(const EtwActivityRecord&) = delete;

    // Ends, writes and frees `record`; null does nothing.
    static void WriteAndDelete(EtwActivityRecord* record);

    GUID activityId{};
    GUID relatedActivityId{};
    int64_t start = 0;
    int64_t end = 0;
    uint32_t command = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t result = 0;
    const wchar_t* text1 = nullptr;
    const wchar_t* text2 = nullptr;

private:
    ~EtwActivityRecord() = default;
};

struct EtwActivityRecordWriter {
    void operator()(EtwActivityRecord* record) const { EtwActivityRecord::WriteAndDelete(record); }
};
using EtwActivityRecordPtr = std::unique_ptr<EtwActivityRecord, EtwActivityRecordWriter>;

// The record of one file check: written as its event when it is destroyed.
class WLCheckEtwRecord {
public:
    static constexpr int kStages = 9;
    // The most characters of the caller's name that the record keeps; a longer name shows
    // its first kCallerNameChars characters.
    static constexpr std::size_t kCallerNameChars = 256;

    // The caller's name is read within its first `callerNameChars` characters, terminated
    // there or not, and kept in the record's own field (no allocation); null stays null.
    WLCheckEtwRecord(const wchar_t* imagePath, uint32_t checkCode, uint32_t flags,
                     const wchar_t* callerName, std::size_t callerNameChars);
    ~WLCheckEtwRecord();
    WLCheckEtwRecord(const WLCheckEtwRecord&) = delete;
    WLCheckEtwRecord& operator=(const WLCheckEtwRecord&) = delete;

    // Appends a stage that decided ("," between names).
    void AddStage(const wchar_t* name);

    int64_t start = 0;
    int64_t end = 0;
    GUID activityId{};
    GUID relatedActivityId{};
    int64_t stageStart[kStages] = {};
    int64_t stageEnd[kStages] = {};
    double stageSeconds[kStages] = {};
    const wchar_t* imagePath = nullptr;
    uint32_t checkCode = 0;
    uint32_t flags = 0;
    std::wstring stages;
    // Null, or the record's own copy of the caller's name in callerNameText.
    const wchar_t* callerName = nullptr;
    wchar_t callerNameText[kCallerNameChars + 1] = {};
};
using WLCheckEtwRecordPtr = std::unique_ptr<WLCheckEtwRecord>;
