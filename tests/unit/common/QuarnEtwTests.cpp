// The ETW provider: registry switch, registration, the enable callback and the exact payloads
// of both events. Wine drops events and never calls the callback, so the entry points are
// replaced with recorders and the tests call the callback themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "ProcessLogCapture.h"
#include "TestLogFiles.h"
#include "common/QuarnEtw.h"

namespace {

// One written event as the test sees it. The data items are copied because a record frees itself
// after writing, so pointers into it would dangle by the time a test looks. `items` and
// `nullItems` run in parallel: entry i of both describes the same data descriptor, and together
// they tell a null pointer from an empty string.
struct RecordedEvent {
    REGHANDLE handle = 0;
    EVENT_DESCRIPTOR descriptor{};
    GUID activityId{};
    GUID relatedActivityId{};
    std::vector<std::vector<uint8_t>> items;  // copies of the data
    std::vector<bool> nullItems;
};

// What the fake entry points saw, plus the results they are told to return. It has to be a global
// because the entry points are plain functions without a context argument. The fixture replaces it
// with a fresh one before each test, so counts start at zero and both results start as success.
struct Recorder {
    std::vector<RecordedEvent> events;
    std::vector<REGHANDLE> unregistered;
    int registrations = 0;
    GUID registeredProvider{};
    PENABLECALLBACK callback = nullptr;
    ULONG registerResult = ERROR_SUCCESS;
    ULONG activityResult = ERROR_SUCCESS;
    uint8_t nextIdByte = 1;
};
Recorder g_recorder;

// Must not be zero, because the provider takes a zero g_EtwHandle to mean that it is not
// registered.
constexpr REGHANDLE kFakeHandle = 0x1234;

ULONG WINAPI RecordRegister(LPCGUID provider, PENABLECALLBACK callback, PVOID, PREGHANDLE handle) {
    ++g_recorder.registrations;
    g_recorder.registeredProvider = *provider;
    g_recorder.callback = callback;
    // The handle is written on success only, so a test with a failing `registerResult` can see
    // whether g_EtwHandle stays zero.
    if (g_recorder.registerResult == ERROR_SUCCESS) {
        *handle = kFakeHandle;
    }
    return g_recorder.registerResult;
}

ULONG WINAPI RecordUnregister(REGHANDLE handle) {
    g_recorder.unregistered.push_back(handle);
    return ERROR_SUCCESS;
}

ULONG WINAPI RecordActivityIdControl(ULONG code, LPGUID id) {
    // On failure the caller's GUID is left untouched, so whatever a record then sends as its id is
    // what it put there itself.
    if (g_recorder.activityResult != ERROR_SUCCESS) {
        return g_recorder.activityResult;
    }
    std::memset(id, 0, sizeof(*id));
    id->Data1 = code;  // CREATE_ID gives 3, GET_ID gives 1
    // The last byte differs for each id handed out. It also makes `nextIdByte` a counter of
    // successful requests: if it has not moved, nobody asked for an id.
    id->Data4[7] = g_recorder.nextIdByte++;
    return ERROR_SUCCESS;
}

ULONG WINAPI RecordWriteTransfer(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor, LPCGUID activity,
                                 LPCGUID related, ULONG count, PEVENT_DATA_DESCRIPTOR data) {
    // Everything is copied out before returning, since the descriptor, the GUIDs and the data stay
    // with the caller and may be gone afterwards.
    RecordedEvent event;
    event.handle = handle;
    event.descriptor = *descriptor;
    event.activityId = *activity;
    event.relatedActivityId = *related;
    for (ULONG i = 0; i < count; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data[i].Ptr);
        event.nullItems.push_back(bytes == nullptr);
        // For a null pointer both iterators are null, which gives an empty vector without reading
        // anything.
        event.items.emplace_back(bytes, bytes == nullptr ? bytes : bytes + data[i].Size);
        if (bytes == nullptr) {
            // Keeps the declared size visible even for a null pointer: null with Size 4 becomes
            // four zero bytes, null with Size 0 stays empty. A null item that claims a length
            // therefore fails the size checks.
            event.items.back().resize(data[i].Size);
        }
    }
    g_recorder.events.push_back(event);
    return ERROR_SUCCESS;
}

// Fills all four entries. A default EtwEntryPoints, as RecordsWriteNothing uses it, stands for the
// opposite case in which nothing was resolved.
EtwEntryPoints Recorders() {
    EtwEntryPoints points;
    points.EventRegister = &RecordRegister;
    points.EventUnregister = &RecordUnregister;
    points.EventActivityIdControl = &RecordActivityIdControl;
    points.EventWriteTransfer = &RecordWriteTransfer;
    return points;
}

// Reads an item back as a T, which must be trivially copyable. The bytes are copied rather than
// cast because a byte vector promises neither alignment nor type for T. EXPECT_EQ does not stop
// the test, so the size is checked again before copying; a wrong size reports a failure and yields
// a zero value instead of reading past the item.
template <typename T>
T As(const std::vector<uint8_t>& item) {
    T value{};
    EXPECT_EQ(sizeof(T), item.size());
    if (item.size() == sizeof(T)) {
        std::memcpy(&value, item.data(), sizeof(T));
    }
    return value;
}

// The bytes a string item must have: UTF-16 text followed by its terminator. "abc" gives (3 + 1) *
// 2 = 8 bytes, the last two zero, and an empty string gives the 2 zero bytes alone.
std::vector<uint8_t> TextBytes(const std::wstring& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
    return bytes;
}

// Compares field by field because EVENT_DESCRIPTOR is a plain C struct without an equality
// operator.
bool SameDescriptor(const EVENT_DESCRIPTOR& a, const EVENT_DESCRIPTOR& b) {
    return a.Id == b.Id && a.Version == b.Version && a.Channel == b.Channel &&
           a.Level == b.Level && a.Opcode == b.Opcode && a.Task == b.Task &&
           a.Keyword == b.Keyword;
}

// The recorders in place of the system's entry points, and the provider's state as it was
// found, for each test.
class Etw : public ::testing::Test {
protected:
    // Runs after the members below are constructed, so the recorders are already installed when
    // their state is cleared.
    void SetUp() override { g_recorder = Recorder(); }
    // Runs before the members are destroyed, so the provider's globals are put back while the
    // recorders are still in place. Tests may therefore set the handle, the frequency and the
    // enable flag freely, without undoing it themselves.
    void TearDown() override {
        g_EtwHandle = savedHandle;
        g_qpcFrequency = savedFrequency;
        g_bEtwEnabled.store(savedEnabled);
    }
    const REGHANDLE savedHandle = g_EtwHandle;
    const int64_t savedFrequency = g_qpcFrequency;
    const uint32_t savedEnabled = g_bEtwEnabled.load();
    QuarnEtw::ScopedEntryPoints recorders{Recorders()};
    testlog::ScratchPlace place{L"etw"};
};

}  // namespace

TEST_F(Etw, RegistrySwitchKeepsTracingOff) {
    ProcessLogCapture log;
    // Key missing, value missing, 0, 8 bytes, 2 bytes, a 4-byte REG_BINARY and the string "1":
    // never registered.
    const std::wstring missingKey = place.Key() + L"\\missing";
    EXPECT_EQ(0, QuarnEtw::Initialize(missingKey.c_str()));
    EXPECT_TRUE(log.HasMessage(L"RegOpenKeyExW(HKEY_LOCAL_MACHINE\\" + missingKey +
                               L", KEY_READ) failed"));
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_TRUE(log.HasMessage(L"RegQueryValueExW(EtwProvider) failed"));
    testlog::SetDword(place.Key(), L"EtwProvider", 0);
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_TRUE(log.HasMessage(L"RegQueryValueExW(HKLM\\" + place.Key() + L"\\EtwProvider)=0"));
    // The number is 1 here and in the cases below, so a refusal can come only from the type or the
    // size of the value, not from a zero.
    const uint64_t wide = 1;
    testlog::SetValue(place.Key(), L"EtwProvider", REG_QWORD, &wide, sizeof(wide));
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    const uint16_t narrow = 1;
    testlog::SetValue(place.Key(), L"EtwProvider", REG_BINARY, &narrow, sizeof(narrow));
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    // Four bytes holding 1, just like a REG_DWORD: here the type alone must cause the refusal.
    const uint32_t binary = 1;
    testlog::SetValue(place.Key(), L"EtwProvider", REG_BINARY, &binary, sizeof(binary));
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    testlog::SetString(place.Key(), L"EtwProvider", L"1");
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_EQ(0, g_recorder.registrations);
    EXPECT_EQ(0u, g_EtwHandle);
    EXPECT_EQ(0u, g_bEtwEnabled.load());
    // Initialize ran seven times above, and each refusal, whatever its cause, has to end in this
    // same message.
    int notEnabled = 0;
    for (const std::wstring& m : log.Messages()) {
        notEnabled += m == L"ETW is not enabled in Registry" ? 1 : 0;
    }
    EXPECT_EQ(7, notEnabled);
}

TEST_F(Etw, RegistersOnceAndUnregistersAtTheEnd) {
    ProcessLogCapture log;
    // Any non-zero number turns it on.
    testlog::SetDword(place.Key(), L"EtwProvider", 7);
    EXPECT_EQ(1, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_EQ(1, g_recorder.registrations);
    EXPECT_TRUE(IsEqualGUID(kQuarnEtwProviderGuid, g_recorder.registeredProvider));
    // The tests call this function directly, so its address is checked here to show that it is
    // also the one handed to the system.
    EXPECT_EQ(&QuarnEtw::_ProviderEnableCallback, g_recorder.callback);
    EXPECT_EQ(kFakeHandle, g_EtwHandle);
    EXPECT_NE(0, g_qpcFrequency);
    EXPECT_TRUE(log.HasMessage(L"QuarnEtw is enabled"));
    // Registration does not enable tracing: only the controller does.
    EXPECT_EQ(0u, g_bEtwEnabled.load());

    // The result says whether this call registered the provider, not whether it is registered: a
    // repeated call returns 0, logs the reason and leaves the existing registration alone.
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_TRUE(log.HasMessage(L"g_EtwHandle is not NULL"));
    EXPECT_EQ(1, g_recorder.registrations);

    QuarnEtw::Deinitialize();
    ASSERT_EQ(1u, g_recorder.unregistered.size());
    EXPECT_EQ(kFakeHandle, g_recorder.unregistered[0]);
    EXPECT_EQ(0u, g_EtwHandle);
    // The first call cleared the handle, so the second finds nothing to unregister and only logs.
    // Without that, the same handle would be unregistered twice.
    QuarnEtw::Deinitialize();
    EXPECT_EQ(1u, g_recorder.unregistered.size());
    EXPECT_TRUE(log.HasMessage(L"g_EtwHandle is NULL"));
}

TEST_F(Etw, FailedRegistrationLeavesItOff) {
    ProcessLogCapture log;
    testlog::SetDword(place.Key(), L"EtwProvider", 1);
    // ERROR_ACCESS_DENIED is 5, which the log shows as 0x00000005.
    g_recorder.registerResult = ERROR_ACCESS_DENIED;
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_EQ(0u, g_EtwHandle);
    EXPECT_TRUE(log.HasMessage(L"EventRegister() failed, ret=[0x00000005]"));
}

TEST(EtwWithSystemEntryPoints, RegistersThroughAdvapi) {
    testlog::ScratchPlace place(L"etwreal");
    testlog::SetDword(place.Key(), L"EtwProvider", 1);
    EXPECT_EQ(1, QuarnEtw::Initialize(place.Key().c_str()));
    EXPECT_NE(0u, g_EtwHandle);
    // Wine drops the event; writing must still be harmless.
    const ScopedSeam<std::atomic<uint32_t>> tracing(g_bEtwEnabled, 1);
    EtwActivityRecord::WriteAndDelete(new EtwActivityRecord(1, 2, 3, L"text"));
    { WLCheckEtwRecord record(L"C:\\a.exe", 8, 0, nullptr, 0); }
    QuarnEtw::Deinitialize();
    EXPECT_EQ(0u, g_EtwHandle);
}

TEST_F(Etw, EnableCallbackFollowsTheIsEnabledCode) {
    ProcessLogCapture log;
    struct Case {
        ULONG code;
        uint32_t enabled;
    };
    // Each disabling code follows a 1, so 0, 2 and 3 are all tried from the enabled state and have
    // to switch it off. Of the codes tried, 1 alone enables: the callback must compare with 1, not
    // test for non-zero.
    const Case cases[] = {{1, 1}, {0, 0}, {1, 1}, {2, 0}, {1, 1}, {3, 0}};
    for (const Case& c : cases) {
        QuarnEtw::_ProviderEnableCallback(&kQuarnEtwProviderGuid, c.code, 0, 0, 0, nullptr,
                                          nullptr);
        EXPECT_EQ(c.enabled, g_bEtwEnabled.load()) << c.code;
    }
    EXPECT_TRUE(log.HasMessage(L"ProviderEnableCallback(ulIsEnabled=0x00000002)"));
    EXPECT_TRUE(log.HasMessage(L"ProviderEnableCallback(ulIsEnabled=0x00000001)"));
}

TEST_F(Etw, HostCallEventCarriesSevenItems) {
    // Item 0 is worked out from this frequency. Any non-zero value will do, since the test asks
    // only that the result is not negative.
    g_qpcFrequency = 1000;
    g_EtwHandle = kFakeHandle;
    // The arguments and the result all differ, so two items in swapped places would fail the
    // checks below.
    auto* record = new EtwActivityRecord(0x12, 0xA, 0xB, L"abc");
    record->result = 0x87654321;
    // Read before WriteAndDelete, which frees the record. 3 and 1 are the control codes the
    // recorder stores in Data1: the record's own id was created, while the related id was taken
    // from the thread.
    EXPECT_EQ(3u, record->activityId.Data1);
    EXPECT_EQ(1u, record->relatedActivityId.Data1);
    EtwActivityRecord::WriteAndDelete(record);
    // A null record is accepted and writes nothing: the event count below stays at 1.
    EtwActivityRecord::WriteAndDelete(nullptr);

    ASSERT_EQ(1u, g_recorder.events.size());
    const RecordedEvent& event = g_recorder.events[0];
    EXPECT_EQ(kFakeHandle, event.handle);
    EXPECT_TRUE(SameDescriptor(kHostCallEventDescriptor, event.descriptor));
    EXPECT_EQ(10, event.descriptor.Id);
    EXPECT_EQ(1, event.descriptor.Opcode);
    EXPECT_EQ(10, event.descriptor.Task);
    EXPECT_EQ(3u, event.activityId.Data1);
    EXPECT_EQ(1u, event.relatedActivityId.Data1);
    ASSERT_EQ(7u, event.items.size());
    EXPECT_GE(As<double>(event.items[0]), 0.0);
    EXPECT_EQ(0x12u, As<uint32_t>(event.items[1]));
    // The result, set after construction, comes between the first constructor number and the other
    // two. The order of the items is what a consumer of the event decodes, so it must not change.
    EXPECT_EQ(0x87654321u, As<uint32_t>(event.items[2]));
    EXPECT_EQ(0xAu, As<uint32_t>(event.items[3]));
    EXPECT_EQ(0xBu, As<uint32_t>(event.items[4]));
    EXPECT_EQ(TextBytes(L"abc"), event.items[5]);
    EXPECT_EQ(TextBytes(L""), event.items[6]);
}

TEST_F(Etw, HostCallWithoutTextAndZeroFrequency) {
    // A frequency of zero must not be divided by; the time is then exactly 0.0. The holder writes
    // the event as it goes out of scope.
    g_qpcFrequency = 0;
    { EtwActivityRecordPtr holder(new EtwActivityRecord(1, 0, 0, nullptr)); }
    ASSERT_EQ(1u, g_recorder.events.size());
    const RecordedEvent& event = g_recorder.events[0];
    ASSERT_EQ(7u, event.items.size());
    EXPECT_EQ(0.0, As<double>(event.items[0]));
    // A null text is sent as an empty string, a real pointer to the 2-byte terminator. The check
    // event below treats null strings differently.
    EXPECT_EQ(2u, event.items[5].size());
    EXPECT_FALSE(event.nullItems[5]);
    EXPECT_EQ(TextBytes(L""), event.items[5]);
    EXPECT_EQ(TextBytes(L""), event.items[6]);
}

TEST_F(Etw, CheckEventCarriesFifteenItemsInOrder) {
    g_qpcFrequency = 1000000;
    {
        WLCheckEtwRecordPtr record(
            new WLCheckEtwRecord(L"C:\\app\\a.exe", 0xFF, 0x10, L"host", 4));
        for (int i = 0; i < WLCheckEtwRecord::kStages; ++i) {
            EXPECT_EQ(0.0, record->stageSeconds[i]);
        }
        record->stageSeconds[3] = 0.25;
        record->stageSeconds[8] = 1.5;
        record->AddStage(L"WFP");
        record->AddStage(L"DSV");
    }
    ASSERT_EQ(1u, g_recorder.events.size());
    const RecordedEvent& event = g_recorder.events[0];
    EXPECT_TRUE(SameDescriptor(kWLCheckEventDescriptor, event.descriptor));
    EXPECT_EQ(3, event.descriptor.Id);
    EXPECT_EQ(2, event.descriptor.Opcode);
    EXPECT_EQ(3, event.descriptor.Task);
    ASSERT_EQ(15u, event.items.size());
    EXPECT_GE(As<double>(event.items[0]), 0.0);
    EXPECT_EQ(TextBytes(L"C:\\app\\a.exe"), event.items[1]);
    EXPECT_EQ(0xFFu, As<uint32_t>(event.items[2]));
    EXPECT_EQ(0x10u, As<uint32_t>(event.items[3]));
    EXPECT_EQ(TextBytes(L"WFP,DSV"), event.items[4]);
    for (int i = 0; i < 9; ++i) {
        const double expected = i == 3 ? 0.25 : i == 8 ? 1.5 : 0.0;
        EXPECT_EQ(expected, As<double>(event.items[5 + i])) << i;
    }
    EXPECT_EQ(TextBytes(L"host"), event.items[14]);
}

TEST_F(Etw, CheckEventWithNullStringsAndNoDecision) {
    g_qpcFrequency = 0;
    { WLCheckEtwRecord record(nullptr, 1, 0, nullptr, 0); }
    ASSERT_EQ(1u, g_recorder.events.size());
    const RecordedEvent& event = g_recorder.events[0];
    ASSERT_EQ(15u, event.items.size());
    EXPECT_EQ(0.0, As<double>(event.items[0]));
    EXPECT_TRUE(event.nullItems[1]);
    EXPECT_EQ(0u, event.items[1].size());
    // An empty stage list is the terminator alone.
    EXPECT_FALSE(event.nullItems[4]);
    EXPECT_EQ(TextBytes(L""), event.items[4]);
    EXPECT_TRUE(event.nullItems[14]);
    EXPECT_EQ(0u, event.items[14].size());
}

// The record keeps the caller's name in a field of its own, read within the length the caller
// gives (the unterminated names end at a no-access page) and within the field's capacity.
TEST_F(Etw, CheckEventCarriesTheCallersNameWithinItsLength) {
    GuardedBuffer unterminated = GuardedBuffer::Unterminated(L"host");
    const std::wstring longest(WLCheckEtwRecord::kCallerNameChars, L'n');
    GuardedBuffer tooLong = GuardedBuffer::Unterminated(longest + L"xyz");
    struct Case {
        const char* what;
        const wchar_t* name;
        std::size_t length;
        std::wstring expected;
    };
    const Case cases[] = {
        {"unterminated at its length", unterminated.Text(), 4, L"host"},
        {"within a shorter length", unterminated.Text(), 2, L"ho"},
        {"a length of 0", unterminated.Text(), 0, L""},
        {"terminated before its length", L"host", 100, L"host"},
        {"longer than the field", tooLong.Text(), longest.size() + 3, longest},
    };
    for (const Case& c : cases) {
        g_recorder.events.clear();
        { WLCheckEtwRecord record(L"x", 0, 0, c.name, c.length); }
        ASSERT_EQ(1u, g_recorder.events.size()) << c.what;
        EXPECT_FALSE(g_recorder.events[0].nullItems[14]) << c.what;
        EXPECT_EQ(TextBytes(c.expected), g_recorder.events[0].items[14]) << c.what;
    }
}

TEST_F(Etw, FailedActivityIdsAreLoggedAndTheEventStillWritten) {
    ProcessLogCapture log;
    // Makes both requests fail, for the new id and for the thread's current one.
    // ERROR_INVALID_PARAMETER is 87, logged as 0x00000057.
    g_recorder.activityResult = ERROR_INVALID_PARAMETER;
    EtwActivityRecord::WriteAndDelete(new EtwActivityRecord(2, 0, 0, L"t"));
    EXPECT_EQ(1u, g_recorder.events.size());
    EXPECT_TRUE(log.HasMessage(
        L"EventActivityIdControl(EVENT_ACTIVITY_CTRL_CREATE_ID) failed, ret=[0x00000057]"));
    EXPECT_TRUE(log.HasMessage(
        L"EventActivityIdControl(EVENT_ACTIVITY_CTRL_GET_ID) failed, ret=[0x00000057]"));
    // The failing recorder did not touch the GUID, so this zero shows that the record clears its
    // ids itself and sends no uninitialized memory.
    EXPECT_EQ(0u, g_recorder.events[0].activityId.Data1);
}

using EtwWithoutEntryPoints = Etw;

TEST_F(EtwWithoutEntryPoints, RecordsWriteNothing) {
    // With the recorders one record of each kind is written ...
    EtwActivityRecord::WriteAndDelete(new EtwActivityRecord(1, 0, 0, nullptr));
    { WLCheckEtwRecord record(L"x", 0, 0, nullptr, 0); }
    ASSERT_EQ(2u, g_recorder.events.size());
    const uint8_t idsAsked = g_recorder.nextIdByte;
    {
        // ... and with nothing resolved none, nor any activity id asked for; the records still
        // end and free themselves.
        const QuarnEtw::ScopedEntryPoints none{EtwEntryPoints{}};
        EXPECT_FALSE(QuarnEtw::CanWrite());
        auto* host = new EtwActivityRecord(2, 0, 0, L"t");
        EXPECT_EQ(0u, host->activityId.Data1);
        EtwActivityRecord::WriteAndDelete(host);
        WLCheckEtwRecordPtr check(new WLCheckEtwRecord(L"x", 0, 0, nullptr, 0));
        check->AddStage(L"GCL");
        EXPECT_EQ(L"GCL", check->stages);
        check.reset();
        EXPECT_EQ(2u, g_recorder.events.size());
        EXPECT_EQ(idsAsked, g_recorder.nextIdByte);
    }
    // The recorders are back with the end of the seam's scope.
    EtwActivityRecord::WriteAndDelete(new EtwActivityRecord(3, 0, 0, nullptr));
    EXPECT_EQ(3u, g_recorder.events.size());
}

// The three below run through ctest only: the first two set and remove the Windows version
// that Wine reports to the program kxunit_oldwin.exe (a copy of this one), the third runs
// as that program.
TEST(EtwOldWindows, DISABLED_ReportVersion5ToTheCopy) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\kxunit_oldwin.exe",
                              L"Version", REG_SZ, L"win2k", sizeof(L"win2k")));
}

// Results are not checked, so the cleanup passes even if the key is already gone.
TEST(EtwOldWindows, DISABLED_ForgetTheCopysVersion) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\kxunit_oldwin.exe");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\kxunit_oldwin.exe");
}

TEST(EtwOldWindows, DISABLED_Version5KeepsTracingOff) {
    OSVERSIONINFOW version{};
    // GetVersionExW fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExW(&version));
    // Stops the test at once when it runs under another program name, where the reported version
    // would make the rest meaningless.
    ASSERT_EQ(5u, version.dwMajorVersion) << "run as kxunit_oldwin.exe with its Wine version set";
    ProcessLogCapture log;
    const QuarnEtw::ScopedEntryPoints recorders(Recorders());
    testlog::ScratchPlace place(L"etwold");
    // The registry switch is on, so the Windows version is the one thing left that can keep the
    // provider unregistered.
    testlog::SetDword(place.Key(), L"EtwProvider", 1);
    EXPECT_EQ(0, QuarnEtw::Initialize(place.Key().c_str()));
    // Without the fixture the recorder is not reset, so this zero relies on no earlier test in the
    // same process having registered.
    EXPECT_EQ(0, g_recorder.registrations);
    EXPECT_EQ(0u, g_EtwHandle);
    EXPECT_TRUE(log.HasMessage(L"Windows Version=[5.0] not support ETW"));
}
