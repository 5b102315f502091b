#include "common/QuarnEtw.h"

#include "common/BoundedWideString.h"
#include "common/Log.h"
#include "common/QuarnUtil.h"

std::atomic<uint32_t> g_bEtwEnabled{0};
REGHANDLE g_EtwHandle = 0;
int64_t g_qpcFrequency = 0;

namespace {

constexpr const wchar_t* kEtwValueName = L"EtwProvider";
constexpr const wchar_t* kAdvapiName = L"Advapi32";

// Resolved at most once and kept; written only at attach (or by a test before it).
EtwEntryPoints g_etw;
// True once a lookup has been tried, whatever its outcome; from then on g_etw is taken as final.
bool g_etwLookedUp = false;
HMODULE g_advapi = nullptr;

// Static storage, so a record can keep a pointer to it for its whole life.
const wchar_t kEmpty[] = L"";

// The is-enabled code of an enable notification (EVENT_CONTROL_CODE_ENABLE_PROVIDER).
constexpr ULONG kEnableProvider = 1;

// The descriptor holds the address, not the bytes: `data` must stay alive and unchanged until the
// event has been written.
EVENT_DATA_DESCRIPTOR Item(const void* data, ULONG size) {
    EVENT_DATA_DESCRIPTOR item{};
    item.Ptr = reinterpret_cast<ULONGLONG>(data);
    item.Size = size;
    return item;
}

// A string item: the text with its terminator, or a null item for no text.
EVENT_DATA_DESCRIPTOR TextItem(const wchar_t* text) {
    if (text == nullptr) {
        return Item(nullptr, 0);
    }
    // The size is in bytes and counts the terminator: with the 2-byte wchar_t of Windows, L"abc"
    // gives (3 + 1) * 2 = 8.
    return Item(text, static_cast<ULONG>((wcslen(text) + 1) * sizeof(wchar_t)));
}

}  // namespace

// A missing key, a value that can't be read and a value of 0 all count as disabled; they differ
// only in what is logged.
bool QuarnEtw::_IsQuarnEtwEnabledInRegistry(const wchar_t* registryKey) {
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, registryKey, KEY_READ) != ERROR_SUCCESS) {
        KX_LOG(30, L"RegOpenKeyExW(HKEY_LOCAL_MACHINE\\%ws, KEY_READ) failed", registryKey);
        return false;
    }
    const std::optional<uint32_t> value = key.ReadDword(kEtwValueName);
    key.Reset();
    if (!value.has_value()) {
        KX_LOG(40, L"RegQueryValueExW(%ws) failed", kEtwValueName);
        return false;
    }
    if (*value == 0) {
        KX_LOG(40, L"RegQueryValueExW(HKLM\\%ws\\%ws)=0", registryKey, kEtwValueName);
        return false;
    }
    return true;
}

bool QuarnEtw::_IsWindowsSupportEtw() {
    OSVERSIONINFOEXW version{};
    // GetVersionExW fails unless the structure's size is set first.
    version.dwOSVersionInfoSize = sizeof(version);
    const BOOL read = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    // Major version 6 is Windows Vista. Newer systems may report 6.2 to a program without a
    // matching manifest, which still passes. After a failed read the zeroed structure makes the
    // log show 0.0.
    if (!read || version.dwMajorVersion < 6) {
        KX_LOG(40, L"Windows Version=[%lu.%lu] not support ETW", version.dwMajorVersion,
               version.dwMinorVersion);
        return false;
    }
    return true;
}

bool QuarnEtw::_ResolveEntryPoints() {
    if (g_etwLookedUp) {
        // Repeated calls judge the stored pointers instead of searching again. A lookup that
        // stopped halfway left its later slots null, so it keeps giving false.
        return g_etw.EventRegister != nullptr && g_etw.EventUnregister != nullptr &&
               g_etw.EventActivityIdControl != nullptr && g_etw.EventWriteTransfer != nullptr;
    }
    // Set before the search, so that a failure is remembered too and not retried.
    g_etwLookedUp = true;
    // Finds Advapi32 only if the process has already loaded it, and takes no reference that would
    // have to be released.
    g_advapi = QuarnUtil::GetModuleHandleWithCheck(kAdvapiName);
    if (g_advapi == nullptr) {
        KX_LOG(20, L"GetModuleHandleW(%ws) failed, GetLastError()=[0x%08x]", kAdvapiName,
               GetLastError());
        return false;
    }
    // One function to find: GetProcAddress takes the narrow name, the wide log format takes the
    // wide one, and `slot` is the member of g_etw that receives the address.
    struct Lookup {
        const char* name;
        const wchar_t* wideName;
        FARPROC* slot;
    };
    const Lookup lookups[] = {
        {"EventRegister", L"EventRegister", reinterpret_cast<FARPROC*>(&g_etw.EventRegister)},
        {"EventUnregister", L"EventUnregister",
         reinterpret_cast<FARPROC*>(&g_etw.EventUnregister)},
        {"EventActivityIdControl", L"EventActivityIdControl",
         reinterpret_cast<FARPROC*>(&g_etw.EventActivityIdControl)},
        {"EventWriteTransfer", L"EventWriteTransfer",
         reinterpret_cast<FARPROC*>(&g_etw.EventWriteTransfer)},
    };
    for (const Lookup& lookup : lookups) {
        *lookup.slot = QuarnUtil::GetProcAddressWithCheck(g_advapi, lookup.name);
        // The first missing function ends the search, since the provider is registered only with
        // all four.
        if (*lookup.slot == nullptr) {
            KX_LOG(20, L"GetProcAddress(%s) failed, GetLastError()=[0x%08x]", lookup.wideName,
                   GetLastError());
            return false;
        }
    }
    return true;
}

int QuarnEtw::Initialize(const wchar_t* registryKey) {
    if (!_IsQuarnEtwEnabledInRegistry(registryKey)) {
        KX_LOG(40, L"ETW is not enabled in Registry");
        g_bEtwEnabled.store(0, std::memory_order_relaxed);
        return 0;
    }
    // An existing registration is kept: a second call neither replaces it nor reports success.
    if (g_EtwHandle != 0) {
        KX_LOG(40, L"g_EtwHandle is not NULL");
        return 0;
    }
    // The order matters: the lookup runs only on a supported Windows, and EventRegister below is
    // called without a null check because the lookup has succeeded.
    if (!_IsWindowsSupportEtw() || !_ResolveEntryPoints()) {
        return 0;
    }
    REGHANDLE handle = 0;
    const ULONG registered =
        g_etw.EventRegister(&kQuarnEtwProviderGuid, &QuarnEtw::_ProviderEnableCallback, nullptr,
                            &handle);
    if (registered != ERROR_SUCCESS) {
        KX_LOG(30, L"EventRegister() failed, ret=[0x%08x]", registered);
        return 0;
    }
    g_EtwHandle = handle;
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency)) {
        KX_LOG(30, L"QueryPerformanceFrequency() failed");
        return 0;
    }
    // Success leaves g_bEtwEnabled alone; it becomes 1 only when the callback reports that a
    // controller has enabled the provider.
    g_qpcFrequency = frequency.QuadPart;
    KX_LOG(40, L"QuarnEtw is enabled");
    return 1;
}

void QuarnEtw::Deinitialize() {
    if (g_EtwHandle == 0) {
        KX_LOG(40, L"g_EtwHandle is NULL");
        return;
    }
    const ULONG result = g_etw.EventUnregister != nullptr ? g_etw.EventUnregister(g_EtwHandle)
                                                          : ERROR_PROC_NOT_FOUND;
    // Cleared whatever the result, so the same handle is never unregistered twice and a later
    // Initialize can register again.
    g_EtwHandle = 0;
    if (result != ERROR_SUCCESS) {
        KX_LOG(30, L"EventUnregister() failed, ret=[0x%08x]", result);
    }
}

// Level, keywords and filter are ignored, so a controller can switch the events on or off but not
// select among them.
void NTAPI QuarnEtw::_ProviderEnableCallback(LPCGUID, ULONG isEnabled, UCHAR, ULONGLONG,
                                             ULONGLONG, PEVENT_FILTER_DESCRIPTOR, PVOID) {
    KX_LOG(40, L"ProviderEnableCallback(ulIsEnabled=0x%08x)", isEnabled);
    g_bEtwEnabled.store(isEnabled == kEnableProvider ? 1 : 0,
                        std::memory_order_relaxed);
}

ULONG QuarnEtw::GenerateGuid(GUID* activityId) {
    if (g_etw.EventActivityIdControl == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    return g_etw.EventActivityIdControl(EVENT_ACTIVITY_CTRL_CREATE_ID, activityId);
}

// Unlike GenerateGuid, a missing entry point counts as success here and leaves `activityId` as it
// was, so NewActivityIds logs that lack once, not twice.
ULONG QuarnEtw::GetTlsGuid(GUID* activityId) {
    if (g_etw.EventActivityIdControl == nullptr) {
        return ERROR_SUCCESS;
    }
    return g_etw.EventActivityIdControl(EVENT_ACTIVITY_CTRL_GET_ID, activityId);
}

// Gives a record a fresh id of its own and, as the related id, the one current on the calling
// thread, which links the event to the work around it. Failures are only logged; the records zero
// both ids beforehand, so an id that couldn't be obtained stays zero.
void QuarnEtw::NewActivityIds(GUID* activityId, GUID* relatedActivityId) {
    const ULONG created = GenerateGuid(activityId);
    if (created != ERROR_SUCCESS) {
        KX_LOG(30, L"EventActivityIdControl(EVENT_ACTIVITY_CTRL_CREATE_ID) failed, ret=[0x%08x]",
               created);
    }
    const ULONG current = GetTlsGuid(relatedActivityId);
    if (current != ERROR_SUCCESS) {
        KX_LOG(30, L"EventActivityIdControl(EVENT_ACTIVITY_CTRL_GET_ID) failed, ret=[0x%08x]",
               current);
    }
}

// Tells only whether the write function is known, not whether the provider is registered or a
// controller is listening.
bool QuarnEtw::CanWrite() { return g_etw.EventWriteTransfer != nullptr; }

void QuarnEtw::WriteTransfer(const EVENT_DESCRIPTOR& descriptor, const GUID& activityId,
                             const GUID& relatedActivityId, ULONG count,
                             EVENT_DATA_DESCRIPTOR* data) {
    if (g_etw.EventWriteTransfer != nullptr) {
        g_etw.EventWriteTransfer(g_EtwHandle, &descriptor, &activityId, &relatedActivityId, count,
                                 data);
    }
}

// With a frequency of 10,000,000 ticks per second, a difference of 25,000,000 ticks gives 2.5. The
// zero check avoids a division by zero before Initialize has read the frequency.
double QuarnEtw::Seconds(int64_t start, int64_t end) {
    if (g_qpcFrequency == 0) {
        return 0.0;
    }
    return static_cast<double>(end - start) / static_cast<double>(g_qpcFrequency);
}

int64_t QuarnEtw::ReadCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Marking the lookup as done makes _ResolveEntryPoints check the given pointers instead of
// overwriting them from Advapi32.
QuarnEtw::ScopedEntryPoints::ScopedEntryPoints(const EtwEntryPoints& entryPoints)
    : m_entryPoints(g_etw, entryPoints), m_lookedUp(g_etwLookedUp, true) {}

// The text is not copied, so it must outlive the record. A null text is replaced by kEmpty, so
// both text items of the event get a real string unless a holder sets them to null.
EtwActivityRecord::EtwActivityRecord(uint32_t command_, uint32_t a_, uint32_t b_,
                                     const wchar_t* text)
    : command(command_), a(a_), b(b_), text1(text != nullptr ? text : kEmpty), text2(kEmpty) {
    QuarnEtw::NewActivityIds(&activityId, &relatedActivityId);
    start = QuarnEtw::ReadCounter();
}

void EtwActivityRecord::WriteAndDelete(EtwActivityRecord* record) {
    if (record == nullptr) {
        return;
    }
    record->end = QuarnEtw::ReadCounter();
    const double seconds = QuarnEtw::Seconds(record->start, record->end);
    if (QuarnEtw::CanWrite()) {
        // The order of the items is the event's payload layout, so a consumer that decodes it
        // depends on it. The items point into `record` and at `seconds`, which is why the record
        // is freed only after the write.
        EVENT_DATA_DESCRIPTOR items[] = {
            Item(&seconds, sizeof(seconds)),
            Item(&record->command, sizeof(record->command)),
            Item(&record->result, sizeof(record->result)),
            Item(&record->a, sizeof(record->a)),
            Item(&record->b, sizeof(record->b)),
            TextItem(record->text1),
            TextItem(record->text2),
        };
        QuarnEtw::WriteTransfer(kHostCallEventDescriptor, record->activityId,
                                record->relatedActivityId, sizeof(items) / sizeof(items[0]), items);
    }
    // Runs whether or not the event was written; the private destructor keeps holders from
    // deleting a record themselves.
    delete record;
}

WLCheckEtwRecord::WLCheckEtwRecord(const wchar_t* imagePath_, uint32_t checkCode_,
                                   uint32_t flags_, const wchar_t* callerName_,
                                   std::size_t callerNameChars)
    : imagePath(imagePath_), checkCode(checkCode_), flags(flags_) {
    if (callerName_ != nullptr) {
        CopyWideWithin(callerName_, callerNameChars, callerNameText, kCallerNameChars + 1);
        callerName = callerNameText;
    }
    QuarnEtw::NewActivityIds(&activityId, &relatedActivityId);
    start = QuarnEtw::ReadCounter();
}

WLCheckEtwRecord::~WLCheckEtwRecord() {
    end = QuarnEtw::ReadCounter();
    const double seconds = QuarnEtw::Seconds(start, end);
    if (QuarnEtw::CanWrite()) {
        // 5 leading items, kStages durations and the caller's name: 5 + 9 + 1 = 15. The durations
        // fill indexes 5 to 13 and the name takes index 14.
        EVENT_DATA_DESCRIPTOR items[5 + kStages + 1] = {
            Item(&seconds, sizeof(seconds)), TextItem(imagePath),
            Item(&checkCode, sizeof(checkCode)), Item(&flags, sizeof(flags)),
            TextItem(stages.c_str()),
        };
        for (int i = 0; i < kStages; ++i) {
            // Sends stageSeconds as the holder left it; nothing here derives it from stageStart
            // and stageEnd, and a stage that was never filled in goes out as 0.0.
            items[5 + i] = Item(&stageSeconds[i], sizeof(stageSeconds[i]));
        }
        items[5 + kStages] = TextItem(callerName);
        QuarnEtw::WriteTransfer(kWLCheckEventDescriptor, activityId, relatedActivityId,
                                sizeof(items) / sizeof(items[0]), items);
    }
    stages.clear();
}

// "A" and then "B" give "A,B". A null name adds no text, but after an earlier stage it still adds
// the comma: "A" and then null give "A,".
void WLCheckEtwRecord::AddStage(const wchar_t* name) {
    if (!stages.empty()) {
        stages += L",";
    }
    if (name != nullptr) {
        stages += name;
    }
}
