// Counter sets: the registry switch, one provider for both allowed-list sets, the templates
// handed to the system, failure paths (through recording provider functions) and the
// system's own functions under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <winperf.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "TestLogFiles.h"
#include "common/WLPerfMgr.h"

namespace {

// Keeps a byte copy of one template, so that a test can look at it after the call that passed it
// has returned.
struct CounterSetSeen {
    std::vector<uint8_t> layout;
};

// Holds both what the recording functions saw and the results they are told to give. A test sets
// startResult, setInfoResult and failReferenceId before Init; with the defaults every call
// succeeds.
struct PerfRecorder {
    int starts = 0;
    int stops = 0;
    std::vector<CounterSetSeen> sets;
    std::vector<std::wstring> instances;
    std::vector<GUID> instanceSets;
    int deletes = 0;
    std::vector<std::pair<ULONG, void*>> references;
    ULONG startResult = ERROR_SUCCESS;
    ULONG setInfoResult = ERROR_SUCCESS;
    // The counter ids here run from 0 to 3, so this default matches none of them and no reference
    // is refused.
    ULONG failReferenceId = 0xFFFFFFFF;
    DWORD providerContextSize = 0;
    // RecCreate returns this one block for every set, so the pointer cannot tell two sets apart;
    // instances and instanceSets do that.
    PERF_COUNTERSET_INSTANCE instance{};
};
// The recording functions get no pointer to a test object, so they reach their record through this
// global. SetUp replaces it before each PerfCounters case.
PerfRecorder g_perf;
// A marker that is only compared, never used as a real handle.
HANDLE const kProvider = reinterpret_cast<HANDLE>(0x5150);

// The attempt is counted before the result is chosen, so starts includes failed ones. The handle
// is written only on success.
ULONG WINAPI RecStart(LPGUID provider, PPERF_PROVIDER_CONTEXT context, HANDLE* handle) {
    ++g_perf.starts;
    EXPECT_TRUE(IsEqualGUID(kWLPerfProviderGuid, *provider));
    g_perf.providerContextSize = context->ContextSize;
    if (g_perf.startResult == ERROR_SUCCESS) {
        *handle = kProvider;
    }
    return g_perf.startResult;
}
// Copies all size bytes, because the counter entries follow the PERF_COUNTERSET_INFO header in the
// same block. A refused template is recorded too.
ULONG WINAPI RecSetInfo(HANDLE, PPERF_COUNTERSET_INFO info, ULONG size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(info);
    g_perf.sets.push_back({std::vector<uint8_t>(bytes, bytes + size)});
    return g_perf.setInfoResult;
}
PPERF_COUNTERSET_INSTANCE WINAPI RecCreate(HANDLE provider, LPCGUID set, PCWSTR name, ULONG) {
    // Without a provider nothing is recorded and the last error becomes 6, the number
    // ProviderThatFailsToStartKeepsTheReferences looks for in the log.
    if (provider == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    g_perf.instances.push_back(name);
    g_perf.instanceSets.push_back(*set);
    return &g_perf.instance;
}
// The pair is stored before the id is checked, so references counts attempts, refused ones
// included.
ULONG WINAPI RecReference(HANDLE, PPERF_COUNTERSET_INSTANCE, ULONG id, PVOID address) {
    g_perf.references.emplace_back(id, address);
    return id == g_perf.failReferenceId ? ERROR_NOT_FOUND : ERROR_SUCCESS;
}
ULONG WINAPI RecDelete(HANDLE, PPERF_COUNTERSET_INSTANCE) {
    ++g_perf.deletes;
    return ERROR_SUCCESS;
}
ULONG WINAPI RecStop(HANDLE handle) {
    EXPECT_EQ(kProvider, handle);
    ++g_perf.stops;
    return ERROR_SUCCESS;
}

// Filled by position, so the order here has to follow the members of PerfProviderApi.
const PerfProviderApi kRecorders = {&RecStart,  &RecSetInfo, &RecCreate, &RecReference,
                                     &RecDelete, &RecStop};

class PerfCounters : public ::testing::Test {
protected:
    // Each case starts and ends with both sets as the module loads them: stopped, with their
    // flags 0 (a set keeps its flags when a later read finds no number).
    void SetUp() override {
        SwitchOff();
        g_perf = PerfRecorder();
    }
    // Runs even when an ASSERT ended the case early, so references left over are released here.
    // The recorders member is destroyed only after this, so these Deinit calls still reach the
    // recording functions.
    void TearDown() override {
        DeinitBoth();
        SwitchOff();
    }
    static void SwitchOff() {
        g_WLPerfTime.m_dwEnableFlags.store(0);
        g_WLPerfEntry.m_dwEnableFlags.store(0);
    }
    // WLPerfTime goes first, and the cases rely on that order when they index sets, instances and
    // references.
    void InitBoth() {
        g_WLPerfTime.Init(place.Key().c_str());
        g_WLPerfEntry.Init(place.Key().c_str());
    }
    void DeinitBoth() {
        g_WLPerfTime.Deinit();
        g_WLPerfEntry.Deinit();
    }
    WLPerfMgr::ScopedProviderApi recorders{kRecorders};
    testlog::ScratchPlace place{L"perf"};
};

}  // namespace

TEST_F(PerfCounters, SwitchedOffRegistersNothing) {
    const uint64_t wide = 1;
    const uint32_t binary = 1;
    // Variant 0 has no value at all, 1 a DWORD of 0, and 2 and 3 a 1 stored under another registry
    // type.
    for (int variant = 0; variant < 4; ++variant) {
        testlog::DeleteValue(place.Key(), L"PerfEnableFlags");
        if (variant == 1) {
            testlog::SetDword(place.Key(), L"PerfEnableFlags", 0);
        } else if (variant == 2) {
            // Four bytes that would read as 1 if only the size were checked, so the type has to be
            // what turns it down.
            testlog::SetValue(place.Key(), L"PerfEnableFlags", REG_BINARY, &binary, 4);
        } else if (variant == 3) {
            testlog::SetValue(place.Key(), L"PerfEnableFlags", REG_QWORD, &wide, 8);
        }
        InitBoth();
        EXPECT_EQ(0, WLPerfMgr::ProviderReferences()) << variant;
        DeinitBoth();
        EXPECT_EQ(0, WLPerfMgr::ProviderReferences()) << variant;
    }
    EXPECT_EQ(0, g_perf.starts);
    EXPECT_EQ(0, g_perf.stops);
    EXPECT_TRUE(g_perf.instances.empty());
    EXPECT_EQ(nullptr, g_WLPerfTime.m_pCounters);
}

TEST_F(PerfCounters, MissingKeyIsLogged) {
    ProcessLogCapture log;
    const std::wstring missing = place.Key() + L"\\none";
    g_WLPerfTime.Init(missing.c_str());
    EXPECT_TRUE(log.HasMessage(L"RegOpenKeyExW fail in " + missing + L"\\PerfEnableFlags"));
    EXPECT_EQ(0, g_perf.starts);
}

TEST_F(PerfCounters, OneProviderForBothSetsStoppedWithTheLast) {
    ProcessLogCapture log;
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 1);
    InitBoth();
    EXPECT_EQ(1, g_perf.starts);
    // The size of PERF_PROVIDER_CONTEXT in a 64-bit build: two 4-byte fields and four pointers, 8
    // + 32.
    EXPECT_EQ(40u, g_perf.providerContextSize);
    // Each set holds one reference, though only the first of them started the provider.
    EXPECT_EQ(2, WLPerfMgr::ProviderReferences());
    EXPECT_EQ(kProvider, WLPerfMgr::ProviderHandle());

    // The two templates, in this order, byte for byte.
    ASSERT_EQ(2u, g_perf.sets.size());
    const struct {
        GUID set;
        ULONG counters;
    } expected[] = {{kWLPerfTimeGuid, 4}, {kWLPerfEntryGuid, 2}};
    for (int s = 0; s < 2; ++s) {
        const std::vector<uint8_t>& layout = g_perf.sets[s].layout;
        ASSERT_EQ(sizeof(PERF_COUNTERSET_INFO) + expected[s].counters * sizeof(PERF_COUNTER_INFO),
                  layout.size());
        PERF_COUNTERSET_INFO info{};
        std::memcpy(&info, layout.data(), sizeof(info));
        EXPECT_TRUE(IsEqualGUID(expected[s].set, info.CounterSetGuid));
        EXPECT_TRUE(IsEqualGUID(kWLPerfProviderGuid, info.ProviderGuid));
        EXPECT_EQ(expected[s].counters, info.NumCounters);
        EXPECT_EQ(0u, info.InstanceType);
        for (ULONG i = 0; i < expected[s].counters; ++i) {
            PERF_COUNTER_INFO counter{};
            std::memcpy(&counter, layout.data() + sizeof(info) + i * sizeof(counter),
                        sizeof(counter));
            EXPECT_EQ(i, counter.CounterId);
            EXPECT_EQ(static_cast<ULONG>(PERF_COUNTER_LARGE_RAWCOUNT), counter.Type);
            // Attribute 1 is PERF_ATTRIB_BY_REFERENCE: the counter is read through the address
            // registered for it, which must therefore stay valid while the instance exists.
            EXPECT_EQ(1u, counter.Attrib);
            EXPECT_EQ(8u, counter.Size);
            EXPECT_EQ(static_cast<ULONG>(PERF_DETAIL_NOVICE), counter.DetailLevel);
            EXPECT_EQ(0, counter.Scale);
            EXPECT_EQ(0u, counter.Offset);
        }
    }
    // The header takes 40 bytes and each counter 32, so four counters give 40 + 128 = 168 and two
    // give 40 + 64 = 104.
    EXPECT_EQ(168u, g_perf.sets[0].layout.size());
    EXPECT_EQ(104u, g_perf.sets[1].layout.size());

    ASSERT_EQ((std::vector<std::wstring>{L"WLPerfTime", L"WLPerfEntry"}), g_perf.instances);
    EXPECT_TRUE(IsEqualGUID(kWLPerfTimeGuid, g_perf.instanceSets[0]));
    EXPECT_TRUE(IsEqualGUID(kWLPerfEntryGuid, g_perf.instanceSets[1]));
    // Every counter by reference to its own value.
    ASSERT_EQ(6u, g_perf.references.size());
    for (ULONG id = 0; id < 4; ++id) {
        EXPECT_EQ(id, g_perf.references[id].first);
        EXPECT_EQ(static_cast<void*>(&g_WLPerfTime.m_pCounters[id]), g_perf.references[id].second);
        EXPECT_EQ(0u, g_WLPerfTime.m_pCounters[id].load());
    }
    // The first four entries belong to WLPerfTime, so index 5 is id 1 of WLPerfEntry.
    EXPECT_EQ(static_cast<void*>(&g_WLPerfEntry.m_pCounters[1]), g_perf.references[5].second);
    EXPECT_TRUE(log.HasMessage(L"Init Performance counter AllowedListPerf:[WLPerfTime]"));
    EXPECT_TRUE(log.HasMessage(L"Init Performance counter AllowedListPerf:[WLPerfEntry]"));

    // The set's own instance goes at once, but the count only falls from 2 to 1, so the provider
    // keeps running for the other set.
    g_WLPerfTime.Deinit();
    EXPECT_EQ(1, g_perf.deletes);
    EXPECT_EQ(0, g_perf.stops);
    EXPECT_EQ(1, WLPerfMgr::ProviderReferences());
    EXPECT_FALSE(log.HasMessage(L"AllowedList Performance counter cleanup."));
    g_WLPerfEntry.Deinit();
    EXPECT_EQ(2, g_perf.deletes);
    EXPECT_EQ(1, g_perf.stops);
    EXPECT_EQ(0, WLPerfMgr::ProviderReferences());
    EXPECT_EQ(nullptr, WLPerfMgr::ProviderHandle());
    EXPECT_EQ(nullptr, g_WLPerfEntry.m_pCounters);
    EXPECT_TRUE(log.HasMessage(L"AllowedList Performance counter cleanup."));
    EXPECT_TRUE(log.HasMessage(L"Deinit Performance counter AllowedListPerf:[WLPerfEntry]"));

    // A second de-initialisation only logs.
    g_WLPerfEntry.Deinit();
    EXPECT_EQ(2, g_perf.deletes);
    EXPECT_EQ(1, g_perf.stops);
    // The count stays at 0 instead of dropping below it, which would upset the next Init.
    EXPECT_EQ(0, WLPerfMgr::ProviderReferences());
}

TEST_F(PerfCounters, RegistersAgainAfterDeinitAndAfterTheSwitchTurnsOn) {
    // Off at the first start: nothing; then switched on between the rounds.
    InitBoth();
    DeinitBoth();
    EXPECT_EQ(0, g_perf.starts);
    // Any number but 0 will do as the switch here; 3 also shows that the value is kept whole and
    // not reduced to 1.
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 3);
    InitBoth();
    DeinitBoth();
    InitBoth();
    // Two rounds ran switched on and the second is still open, hence two starts but one stop. Each
    // round hands over both templates again, which makes four.
    EXPECT_EQ(2, g_perf.starts);
    EXPECT_EQ(1, g_perf.stops);
    EXPECT_EQ(4u, g_perf.sets.size());
    EXPECT_EQ(4u, g_perf.instances.size());
    EXPECT_EQ(3u, g_WLPerfTime.m_dwEnableFlags.load());
    DeinitBoth();
    EXPECT_EQ(2, g_perf.stops);
    // A value that is no longer a 32-bit number leaves the flags as they were.
    const uint64_t wide = 0;
    testlog::SetValue(place.Key(), L"PerfEnableFlags", REG_QWORD, &wide, sizeof(wide));
    g_WLPerfTime.Init(place.Key().c_str());
    EXPECT_EQ(3u, g_WLPerfTime.m_dwEnableFlags.load());
    g_WLPerfTime.Deinit();
}

TEST_F(PerfCounters, StartingTwiceKeepsOneInstanceAndOneReference) {
    // The engine may be initialised again while it runs.
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 1);
    InitBoth();
    InitBoth();
    EXPECT_EQ(1, g_perf.starts);
    EXPECT_EQ(2u, g_perf.instances.size());
    EXPECT_EQ(2, WLPerfMgr::ProviderReferences());
    // One Deinit for each set is enough after two Inits, because the repeated Init took no further
    // reference.
    DeinitBoth();
    EXPECT_EQ(1, g_perf.stops);
    EXPECT_EQ(2, g_perf.deletes);
    EXPECT_EQ(0, WLPerfMgr::ProviderReferences());
    EXPECT_EQ(nullptr, g_WLPerfEntry.m_pCounters);
}

TEST_F(PerfCounters, ProviderThatFailsToStartKeepsTheReferences) {
    ProcessLogCapture log;
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 1);
    g_perf.startResult = ERROR_ACCESS_DENIED;
    InitBoth();
    EXPECT_EQ(1, g_perf.starts);
    EXPECT_EQ(0, g_perf.stops);
    // 5 is ERROR_ACCESS_DENIED, the result set above.
    EXPECT_TRUE(log.HasMessage(L"CounterInitialize fail. lRet = 5"));
    // The second set does not try again; its instance cannot be created without a provider.
    EXPECT_EQ(2, WLPerfMgr::ProviderReferences());
    EXPECT_TRUE(log.HasMessage(L"PerfCreateInstance fail. err = 6"));
    EXPECT_TRUE(g_perf.instances.empty());
    DeinitBoth();
    EXPECT_EQ(0, WLPerfMgr::ProviderReferences());
    // No handle was obtained and no instance created, so releasing the references has nothing to
    // stop or delete.
    EXPECT_EQ(0, g_perf.stops);
    EXPECT_EQ(0, g_perf.deletes);
}

TEST_F(PerfCounters, TemplateRefusedStopsTheStartedProvider) {
    ProcessLogCapture log;
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 1);
    g_perf.setInfoResult = ERROR_INVALID_PARAMETER;
    // Has no effect on the first Init, which ends at the refused template before any counter is
    // referenced. It counts once setInfoResult is back to success.
    g_perf.failReferenceId = 1;
    g_WLPerfTime.Init(place.Key().c_str());
    EXPECT_EQ(1u, g_perf.sets.size());
    // This stop comes from Init itself: the start had succeeded, so the provider must be closed
    // when its template is refused. The Deinit below adds no second stop.
    EXPECT_EQ(1, g_perf.stops);
    EXPECT_EQ(nullptr, WLPerfMgr::ProviderHandle());
    EXPECT_TRUE(log.HasMessage(L"CounterInitialize fail. lRet = 87"));
    g_WLPerfTime.Deinit();
    EXPECT_EQ(1, g_perf.stops);

    // A counter that refuses its reference is logged and the others still get theirs.
    g_perf.setInfoResult = ERROR_SUCCESS;
    g_WLPerfTime.Init(place.Key().c_str());
    // The record was not cleared between the two Inits, so exactly four also shows that the first
    // one referenced nothing.
    EXPECT_EQ(4u, g_perf.references.size());
    // 1168 is ERROR_NOT_FOUND, which RecReference returns for the id chosen above.
    EXPECT_TRUE(log.HasMessage(L"PerfSetCounterRefValue fail. id = 1, lRet = 1168"));
    g_WLPerfTime.Deinit();
}

// Uses no fixture, so the recording functions are not installed and the calls reach the system.
// The flags stay at 1 afterwards; SetUp of PerfCounters clears them for its own cases.
TEST(PerfCountersOnWine, SystemFunctionsRegisterBothSets) {
    ProcessLogCapture log;
    testlog::ScratchPlace place(L"perfreal");
    testlog::SetDword(place.Key(), L"PerfEnableFlags", 1);
    g_WLPerfTime.Init(place.Key().c_str());
    g_WLPerfEntry.Init(place.Key().c_str());
    EXPECT_NE(nullptr, WLPerfMgr::ProviderHandle());
    EXPECT_NE(nullptr, g_WLPerfTime.m_hInstance);
    EXPECT_NE(nullptr, g_WLPerfEntry.m_hInstance);
    ASSERT_NE(nullptr, g_WLPerfEntry.m_pCounters);
    // Failures are only logged by Init, so the captured messages are searched for the word that
    // the failure lines share.
    for (const std::wstring& message : log.Messages()) {
        EXPECT_EQ(std::wstring::npos, message.find(L"fail")) << message;
    }
    g_WLPerfTime.Deinit();
    g_WLPerfEntry.Deinit();
    EXPECT_EQ(nullptr, WLPerfMgr::ProviderHandle());
    EXPECT_TRUE(log.HasMessage(L"AllowedList Performance counter cleanup."));
    // And once more: the system takes the sets again after the provider stopped.
    g_WLPerfTime.Init(place.Key().c_str());
    EXPECT_NE(nullptr, g_WLPerfTime.m_hInstance);
    g_WLPerfTime.Deinit();
}
