/*
 * Publishes blocks of 64-bit counters to the Windows performance counter system. Init reads the
 * enable flags from the registry, starts the shared provider if no object has referenced it yet,
 * creates the counter-set instance and gives the system the address of each counter, so a later
 * update is just a write to m_pCounters. Deinit deletes the instance, drops the provider reference
 * and then frees the counters. The provider handle and its reference count are shared by the
 * objects, while instance and counter block belong to one object.
 */
#include "common/WLPerfMgr.h"

#include <winperf.h>

#include <new>

#include "common/Log.h"

namespace {

constexpr const wchar_t* kPerfEnableFlags = L"PerfEnableFlags";

// A counter set's template in the system's layout: the set, then one entry per counter.
template <std::size_t N>
struct CounterSetTemplate {
    PERF_COUNTERSET_INFO set;
    PERF_COUNTER_INFO counters[N];
};

// Fills the template at compile time. The counter ids are the indexes 0 to N-1, and Init passes
// the same indexes when it registers the counter addresses, so the two numberings must stay equal.
template <std::size_t N>
constexpr CounterSetTemplate<N> MakeTemplate(const GUID& counterSet, const GUID& provider) {
    CounterSetTemplate<N> layout{};
    layout.set.CounterSetGuid = counterSet;
    layout.set.ProviderGuid = provider;
    layout.set.NumCounters = N;
    layout.set.InstanceType = PERF_COUNTERSET_SINGLE_INSTANCE;
    for (std::size_t i = 0; i < N; ++i) {
        layout.counters[i].CounterId = static_cast<ULONG>(i);
        layout.counters[i].Type = PERF_COUNTER_LARGE_RAWCOUNT;
        // By reference means the system reads the value through a registered address, which is why
        // each counter needs a fixed place in memory for as long as the instance exists.
        layout.counters[i].Attrib = PERF_ATTRIB_BY_REFERENCE;
        layout.counters[i].Size = sizeof(uint64_t);
        layout.counters[i].DetailLevel = PERF_DETAIL_NOVICE;
        layout.counters[i].Scale = 0;
        layout.counters[i].Offset = 0;
    }
    return layout;
}

// Not const, because SetCounterSetInfo takes a pointer to non-const data.
CounterSetTemplate<kWLPerfTimeCounters> g_wlPerfTimeTemplate =
    MakeTemplate<kWLPerfTimeCounters>(kWLPerfTimeGuid, kWLPerfProviderGuid);
CounterSetTemplate<kWLPerfEntryCounters> g_wlPerfEntryTemplate =
    MakeTemplate<kWLPerfEntryCounters>(kWLPerfEntryGuid, kWLPerfProviderGuid);
// The system reads the template as one contiguous block: a 40-byte set header and 32 bytes per
// counter, so 40 + 4 * 32 = 168 here and 40 + 2 * 32 = 104 for the entry set. Padding between the
// two members would break that.
static_assert(sizeof(g_wlPerfTimeTemplate) == 168, "WLPerfTime template layout");
static_assert(sizeof(g_wlPerfEntryTemplate) == 104, "WLPerfEntry template layout");

// Provider calls go through this table so that ScopedProviderApi can swap it. It is a plain struct
// without synchronisation, so a swap must not overlap an Init or Deinit on another thread.
PerfProviderApi g_perfApi = {&PerfStartProviderEx,    &PerfSetCounterSetInfo, &PerfCreateInstance,
                             &PerfSetCounterRefValue, &PerfDeleteInstance,    &PerfStopProvider};

// The allowed-list provider, shared by its two sets.
std::atomic<int64_t> g_providerReferences{0};
HANDLE g_providerHandle = nullptr;

}  // namespace

WLPerfMgr::WLPerfMgr(const wchar_t* instanceName, const GUID& counterSetGuid,
                     uint64_t counterCount)
    : m_counterSetGuid(counterSetGuid),
      m_qwCounterCount(counterCount),
      m_strInstanceName(instanceName) {}

void WLPerfMgr::Init(const wchar_t* registryKey) {
    // Started already (the engine may be initialised again): one provider reference, one
    // instance and one counter block per object.
    if (m_bProviderReferenced) {
        return;
    }
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, registryKey, KEY_READ) != ERROR_SUCCESS) {
        KX_LOG(40, L"RegOpenKeyExW fail in %ws\\%ws", registryKey, kPerfEnableFlags);
        return;
    }
    // Only a REG_DWORD sets the flags; otherwise they keep their previous value.
    if (const std::optional<uint32_t> flags = key.ReadDword(kPerfEnableFlags)) {
        m_dwEnableFlags.store(*flags, std::memory_order_relaxed);
    }
    key.Reset();
    // With flags of 0 nothing is registered and m_pCounters stays null, so code that updates a
    // counter has to test the pointer first.
    if (m_dwEnableFlags.load(std::memory_order_relaxed) == 0) {
        return;
    }

    int64_t expected = 0;
    // Set before the provider is started, so that Deinit gives the reference back even when a
    // later step of Init fails.
    m_bProviderReferenced = true;
    // Only the object that moves the count from 0 to 1 starts the provider. If the time set comes
    // first it takes the count to 1 and registers both templates; the entry set then finds 1,
    // raises it to 2 and uses the existing handle.
    if (g_providerReferences.compare_exchange_strong(expected, 1)) {
        PERF_PROVIDER_CONTEXT context{};
        context.ContextSize = sizeof(context);
        GUID provider = kWLPerfProviderGuid;
        HANDLE handle = nullptr;
        ULONG result = g_perfApi.StartProviderEx(&provider, &context, &handle);
        const bool started = result == ERROR_SUCCESS;
        if (started) {
            result = g_perfApi.SetCounterSetInfo(handle, &g_wlPerfTimeTemplate.set,
                                                 sizeof(g_wlPerfTimeTemplate));
        }
        if (result == ERROR_SUCCESS) {
            result = g_perfApi.SetCounterSetInfo(handle, &g_wlPerfEntryTemplate.set,
                                                 sizeof(g_wlPerfEntryTemplate));
        }
        if (result != ERROR_SUCCESS) {
            // A failed start gave no handle to stop; a failed template registration did.
            if (started) {
                g_perfApi.StopProvider(handle);
            }
            g_providerHandle = nullptr;
            KX_LOG(20, L"CounterInitialize fail. lRet = %lu", result);
            return;
        }
        g_providerHandle = handle;
    } else {
        g_providerReferences.fetch_add(1);
    }

    m_hInstance =
        g_perfApi.CreateInstance(g_providerHandle, &m_counterSetGuid, m_strInstanceName.c_str(), 0);
    if (m_hInstance == nullptr) {
        KX_LOG(20, L"PerfCreateInstance fail. err = %u", GetLastError());
        return;
    }
    m_pCounters = new (std::nothrow) std::atomic<uint64_t>[m_qwCounterCount];
    if (m_pCounters == nullptr) {
        KX_LOG(20, L"Out of memory. m_pCounters = nullptr");
        return;
    }
    for (uint64_t id = 0; id < m_qwCounterCount; ++id) {
        // The array is allocated without initial values, so each counter is zeroed before its
        // address is handed over.
        m_pCounters[id].store(0, std::memory_order_relaxed);
        const ULONG result = g_perfApi.SetCounterRefValue(g_providerHandle, m_hInstance,
                                                          static_cast<ULONG>(id), &m_pCounters[id]);
        // A counter that cannot be registered is logged and the loop goes on, so the remaining
        // ones are still published.
        if (result != ERROR_SUCCESS) {
            KX_LOG(20, L"PerfSetCounterRefValue fail. id = %lu, lRet = %u",
                   static_cast<unsigned long>(id), result);
        }
    }
    KX_LOG(60, L"Init Performance counter AllowedListPerf:[%s]", m_strInstanceName.c_str());
}

// Safe to repeat: a second call finds nothing left to release and only logs. Threads that update
// counters must have stopped before, since the block is freed here.
void WLPerfMgr::Deinit() {
    if (m_hInstance != nullptr) {
        // The instance goes first, while the provider handle is still open and the counters it
        // refers to still exist.
        g_perfApi.DeleteInstance(g_providerHandle, m_hInstance);
        m_hInstance = nullptr;
    }
    if (m_bProviderReferenced) {
        m_bProviderReferenced = false;
        // fetch_sub returns the count before the decrement, so 1 identifies the last holder.
        if (g_providerReferences.fetch_sub(1) == 1) {
            if (g_providerHandle != nullptr) {
                g_perfApi.StopProvider(g_providerHandle);
            }
            g_providerHandle = nullptr;
            KX_LOG(60, L"AllowedList Performance counter cleanup.");
        }
    }
    delete[] m_pCounters;
    m_pCounters = nullptr;
    KX_LOG(60, L"Deinit Performance counter AllowedListPerf:[%s]", m_strInstanceName.c_str());
}

int64_t WLPerfMgr::ProviderReferences() { return g_providerReferences.load(); }

HANDLE WLPerfMgr::ProviderHandle() { return g_providerHandle; }

WLPerfMgr::ScopedProviderApi::ScopedProviderApi(const PerfProviderApi& api)
    : m_seam(g_perfApi, api) {}
