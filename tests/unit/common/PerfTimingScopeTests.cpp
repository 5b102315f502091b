// Timing scopes: counted and timed into the timing sets only when the set enables the scope's
// bit. The sets are started through provider functions that accept everything.
#include <gtest/gtest.h>

#include <windows.h>

#include "TestLogFiles.h"
#include "common/PerfTimingScope.h"
#include "common/WLPerfMgr.h"

namespace {

PERF_COUNTERSET_INSTANCE g_instance{};

ULONG WINAPI Start(LPGUID, PPERF_PROVIDER_CONTEXT, HANDLE* handle) {
    *handle = reinterpret_cast<HANDLE>(0x7157);
    return ERROR_SUCCESS;
}
ULONG WINAPI SetInfo(HANDLE, PPERF_COUNTERSET_INFO, ULONG) { return ERROR_SUCCESS; }
PPERF_COUNTERSET_INSTANCE WINAPI Create(HANDLE, LPCGUID, PCWSTR, ULONG) { return &g_instance; }
ULONG WINAPI Reference(HANDLE, PPERF_COUNTERSET_INSTANCE, ULONG, PVOID) { return ERROR_SUCCESS; }
ULONG WINAPI Delete(HANDLE, PPERF_COUNTERSET_INSTANCE) { return ERROR_SUCCESS; }
ULONG WINAPI Stop(HANDLE) { return ERROR_SUCCESS; }

const PerfProviderApi kAcceptEverything = {&Start,  &SetInfo, &Create, &Reference,
                                            &Delete, &Stop};

class TimingScope : public ::testing::Test {
protected:
    // The module never starts the timing sets: they are left stopped and disabled again.
    void TearDown() override {
        for (WLPerfMgr* set : {&g_QuarnTime, &g_QuarnEntry}) {
            set->Deinit();
            set->m_dwEnableFlags.store(0);
        }
    }
    WLPerfMgr::ScopedProviderApi provider{kAcceptEverything};
    testlog::ScratchPlace place{L"timing"};
};

}  // namespace

TEST_F(TimingScope, CountsOnlyWhenItsBitIsEnabled) {
    // The module's state: the sets never started, so a scope has nothing to count into.
    { PerfTimingScope scope(1, 14, 15); }
    EXPECT_EQ(nullptr, g_QuarnTime.m_pCounters);
    EXPECT_EQ(nullptr, g_QuarnEntry.m_pCounters);

    testlog::SetDword(place.Key(), L"PerfEnableFlags", 2);
    g_QuarnTime.Init(place.Key().c_str());
    g_QuarnEntry.Init(place.Key().c_str());
    ASSERT_NE(nullptr, g_QuarnTime.m_pCounters);
    ASSERT_NE(nullptr, g_QuarnEntry.m_pCounters);
    // Disabled with its counters in place: neither the count at entry nor the time at exit.
    g_QuarnTime.m_dwEnableFlags.store(0);
    for (uint32_t mask : {1u, 2u, 0xFFFFFFFFu}) {
        PerfTimingScope scope(mask, 82, 83);
        Sleep(2);
    }
    EXPECT_EQ(0u, g_QuarnTime.m_pCounters[82].load());
    EXPECT_EQ(0u, g_QuarnTime.m_pCounters[83].load());
    EXPECT_EQ(0u, g_QuarnEntry.m_pCounters[12].load());

    // Enabled for bit 2 only.
    g_QuarnTime.m_dwEnableFlags.store(2);
    { PerfTimingScope scope(1, 14, 15); }
    EXPECT_EQ(0u, g_QuarnTime.m_pCounters[14].load());
    EXPECT_EQ(0u, g_QuarnEntry.m_pCounters[12].load());

    { PerfTimingScope scope(2, 82, 83); }
    {
        PerfTimingScope scope(2, 82, 83);
        Sleep(20);
    }
    EXPECT_EQ(2u, g_QuarnTime.m_pCounters[82].load());
    EXPECT_EQ(2u, g_QuarnEntry.m_pCounters[12].load());
    EXPECT_GE(g_QuarnTime.m_pCounters[83].load(), 10000u);  // at least the sleep
    // Indexes beyond the set are left alone.
    { PerfTimingScope scope(2, 200, 300); }
    EXPECT_EQ(3u, g_QuarnEntry.m_pCounters[12].load());
}
