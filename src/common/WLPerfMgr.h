// Windows performance counter sets of the module (the user-mode counter interface: counter
// sets whose values the provider keeps in its own memory). One WLPerfMgr is one counter-set
// instance; the allowed-list provider runs while at least one set holds a reference on it.
#pragma once

#include <windows.h>
#include <perflib.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/RegistryKey.h"
#include "common/ScopedSeam.h"

// mingw's perflib.h lacks these two (documented values).
#ifndef PERF_COUNTERSET_SINGLE_INSTANCE
#define PERF_COUNTERSET_SINGLE_INSTANCE 0
#endif
#ifndef PERF_ATTRIB_BY_REFERENCE
#define PERF_ATTRIB_BY_REFERENCE 0x0000000000000001ULL
#endif

// The provider functions the sets call (the system's by default).
struct PerfProviderApi {
    ULONG(WINAPI* StartProviderEx)(LPGUID, PPERF_PROVIDER_CONTEXT, HANDLE*) = nullptr;
    ULONG(WINAPI* SetCounterSetInfo)(HANDLE, PPERF_COUNTERSET_INFO, ULONG) = nullptr;
    PPERF_COUNTERSET_INSTANCE(WINAPI* CreateInstance)(HANDLE, LPCGUID, PCWSTR, ULONG) = nullptr;
    ULONG(WINAPI* SetCounterRefValue)(HANDLE, PPERF_COUNTERSET_INSTANCE, ULONG, PVOID) = nullptr;
    ULONG(WINAPI* DeleteInstance)(HANDLE, PPERF_COUNTERSET_INSTANCE) = nullptr;
    ULONG(WINAPI* StopProvider)(HANDLE) = nullptr;
};

// {56C8D6E5-25E3-4132-A03C-A6A19D5379AA}: the allowed-list provider.
constexpr GUID kWLPerfProviderGuid = {
    0x56C8D6E5, 0x25E3, 0x4132, {0xA0, 0x3C, 0xA6, 0xA1, 0x9D, 0x53, 0x79, 0xAA}};

class WLPerfMgr {
public:
    WLPerfMgr(const wchar_t* instanceName, const GUID& counterSetGuid, uint64_t counterCount);
    ~WLPerfMgr() = default;
    WLPerfMgr(const WLPerfMgr&) = delete;
    WLPerfMgr& operator=(const WLPerfMgr&) = delete;

    // Reads "PerfEnableFlags" under HKLM\`registryKey` and, when non-zero, registers the set.
    void Init(const wchar_t* registryKey = kWLRegistryKey);
    void Deinit();

    // Provider state, for diagnostics.
    static int64_t ProviderReferences();
    static HANDLE ProviderHandle();
    // Replaces the provider functions for its own scope. For tests.
    class ScopedProviderApi {
    public:
        explicit ScopedProviderApi(const PerfProviderApi& api);

    private:
        ScopedSeam<PerfProviderApi> m_seam;
    };

    PPERF_COUNTERSET_INSTANCE m_hInstance = nullptr;
    std::atomic<uint64_t>* m_pCounters = nullptr;
    GUID m_counterSetGuid;
    uint64_t m_qwCounterCount;
    std::atomic<uint32_t> m_dwEnableFlags{0};
    std::wstring m_strInstanceName;

private:
    bool m_bProviderReferenced = false;
};

// The four counter-set objects (defined with the other process-wide objects).
extern WLPerfMgr g_WLPerfTime;
extern WLPerfMgr g_WLPerfEntry;
extern WLPerfMgr g_QuarnTime;
extern WLPerfMgr g_QuarnEntry;

// Counter-set GUIDs and sizes of the four objects.
constexpr GUID kWLPerfTimeGuid = {
    0x2555ADA8, 0xDB53, 0x4021, {0x88, 0x2E, 0x1A, 0xB9, 0x1E, 0x48, 0xCE, 0x70}};
constexpr GUID kWLPerfEntryGuid = {
    0x934A5519, 0xB888, 0x4E73, {0xB8, 0x24, 0xB5, 0x9E, 0x89, 0xF0, 0x14, 0xBA}};
constexpr GUID kQuarnTimeGuid = {
    0xB54E92A5, 0xA34C, 0x4DAD, {0xBF, 0x52, 0xDA, 0x86, 0x0A, 0x1B, 0xBD, 0x4C}};
constexpr GUID kQuarnEntryGuid = {
    0xFFCF2C9F, 0x0B28, 0x40A3, {0x9B, 0x90, 0xB1, 0xE5, 0x7A, 0x42, 0x2D, 0x88}};
constexpr uint64_t kWLPerfTimeCounters = 4;
constexpr uint64_t kWLPerfEntryCounters = 2;
constexpr uint64_t kQuarnTimeCounters = 86;
constexpr uint64_t kQuarnEntryCounters = 13;
