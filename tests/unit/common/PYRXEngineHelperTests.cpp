// The host callback table, interface handles and the host call sequence, against the
// reference host.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "HostFixture.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "common/QuarnEtw.h"
#include "common/RecursiveRWLock.h"
#include "common/ScopedSeam.h"
#include "engine/owner/CWListModules.h"

namespace {

// The tests tell these two apart by address. Their different return values keep a linker that
// merges identical functions from giving both the same one.
uint32_t RateNothing(KXRTERateFileParams*) { return 0; }
uint32_t RateOther(KXRTERateFileParams*) { return 1; }

using CallbackTable = HostTest;

TEST_F(CallbackTable, InterfaceNeedsAllThreeHostFunctions) {
    ProcessLogCapture log;
    // Id 5 is one of the three host functions. With it gone the request ends in the helper: the
    // holder is empty and the host hands out nothing.
    PYRXEngineHelper::ResetPYRXCallFnCallback(5);
    {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
        EXPECT_EQ(nullptr, handle.get());
    }
    EXPECT_EQ(0u, host().HandlesGiven());
    EXPECT_TRUE(log.HasMessage(L"used without initialized, requested module=(40002, 400021)"));
}

// Two modules are held at the same time, and leaving the block returns both. Equal counts of
// handles given and released show that no handle is returned twice or kept.
TEST_F(CallbackTable, HolderGivesItsHandleBackOnce) {
    {
        PyrxInterfacePtr files = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
        PyrxInterfacePtr policy = PYRXEngineHelper::PYRXQueryInterface(10014, 100141);
        ASSERT_NE(nullptr, files.get());
        ASSERT_NE(nullptr, policy.get());
        EXPECT_EQ(2u, host().OpenHandles());
    }
    EXPECT_EQ(2u, host().HandlesGiven());
    EXPECT_EQ(2u, host().HandlesReleased());
}

TEST_F(CallbackTable, RefusedInterfaceIsAnEmptyHolderWithNoRelease) {
    host().RefuseInterface(40002, 400021);
    {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
        EXPECT_EQ(nullptr, handle.get());
    }
    // The holder's destructor has already run here; it must not pass the null handle to the host.
    EXPECT_EQ(0u, host().HandlesReleased());
}

TEST_F(CallbackTable, HandleIsDroppedWhenReleaseIsNoLongerRegistered) {
    PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
    ASSERT_NE(nullptr, handle.get());
    // Kept aside because reset() empties the holder, and the handle is still needed for the
    // release at the end.
    PyrxInterfaceData* raw = handle.get();
    // Id 6 is the release function. It is cleared after the handle was taken, which shows that the
    // holder looks the function up when it lets go and copes with its absence.
    PYRXEngineHelper::ResetPYRXCallFnCallback(6);
    handle.reset();
    EXPECT_EQ(0u, host().HandlesReleased());
    EXPECT_EQ(1u, host().OpenHandles());
    // The host takes it back itself, to keep its books even.
    refhost::ReferenceHost::ReleaseInterface(raw);
}

TEST_F(CallbackTable, RatingFunctionIsStoredAndClearedOtherIdsIgnored) {
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::SetPYRXCallFnCallback(
                               33, reinterpret_cast<void*>(&RateNothing)));
    // The rating function is read back from the module that uses it, so this covers the way from
    // the callback id to the module and not just the return code.
    EXPECT_EQ(&RateNothing, CWListModules::Acquire()->m_NFC.RatingFunction());
    // Another id with another function, and clearing other ids, leave the slot alone.
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::SetPYRXCallFnCallback(
                               7, reinterpret_cast<void*>(&RateOther)));
    // An id without a slot is answered with success too; the caller cannot tell from the result
    // that it was ignored.
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::ResetPYRXCallFnCallback(99));
    EXPECT_EQ(&RateNothing, CWListModules::Acquire()->m_NFC.RatingFunction());
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::ResetPYRXCallFnCallback(33));
    EXPECT_EQ(nullptr, CWListModules::Acquire()->m_NFC.RatingFunction());
}

// The rating thread holds the read lock as a running rating would, and the second thread tries to
// clear the function meanwhile. It has to wait, or a function could be taken away while it is
// being called.
TEST_F(CallbackTable, StoringWaitsForRunningRatingsAndLeavesTheLockIdle) {
    LockTestThread rating, unregister;
    ASSERT_TRUE(rating.Run([] { g_CallbackTableLock.ReadLock(); }));
    // Post does not wait for the work to end. Run would block here, since the lock is only given
    // up further down.
    unregister.Post([] { PYRXEngineHelper::ResetPYRXCallFnCallback(33); });
    // A waiting writer is already counted. Waiting for that count makes sure the second thread has
    // reached the lock, so the idle check below cannot pass merely because it has not started.
    ASSERT_TRUE(WaitUntil([] { return g_CallbackTableLock.Snapshot().writerCount == 1; }));
    EXPECT_FALSE(unregister.IsIdle());
    ASSERT_TRUE(rating.Run([] { g_CallbackTableLock.ReadUnlock(); }));
    ASSERT_TRUE(unregister.WaitIdle());
    const RecursiveRWLock::State state = g_CallbackTableLock.Snapshot();
    EXPECT_EQ(0u, state.writerCount);
    EXPECT_EQ(0u, state.threadsHolding);
}

TEST(CommandPerfCounterIndex, TableRowsAndTheDefaultPair) {
    struct Row {
        uint32_t command, count, time;
    };
    // The time index is the count index plus 1 in each row. Commands may share a pair, as
    // 0x23200002 and 0x23200025 do with 28 and 29. The rows with 66 and 67 are commands without an
    // entry of their own, including 0 and 0xFFFFFFFF.
    const Row rows[] = {
        {0x2E900003, 16, 17}, {0x23200001, 18, 19}, {0x23200004, 22, 23},
        {0x23200002, 28, 29}, {0x23200025, 28, 29}, {0x2EB00004, 42, 43},
        {0x00200006, 44, 45}, {0x23200006, 48, 49}, {0x23B00001, 52, 53},
        {0x23B00104, 52, 53}, {0x00000003, 56, 57}, {0x000259F2, 84, 85},
        {0x23200011, 66, 67}, {0x23200014, 66, 67}, {0x00000000, 66, 67},
        {0xFFFFFFFF, 66, 67},
    };
    for (const Row& row : rows) {
        const auto pair = PYRXEngineHelper::GetCommandPerfCounterIndex(row.command);
        EXPECT_EQ(row.count, pair.first) << std::hex << row.command;
        EXPECT_EQ(row.time, pair.second) << std::hex << row.command;
    }
}

TEST(HostCallEtwFields, ReadFromTheInputWithinItsSize) {
    uint32_t words[4] = {0x11, 0x22, 0x33, 0x44};
    const wchar_t* path = L"C:\\file.exe";
    // The input of command 0x23200004 begins with a pointer to the path, followed by the mask.
    struct {
        const wchar_t* text;
        uint32_t mask;
        uint32_t more;
    } fileStat{path, 0x7, 0};
    struct Case {
        uint32_t command;
        const void* input;
        uint32_t size;
        uint32_t a, b;
        const wchar_t* text;
    };
    // Where a and b come from depends on the command: 0x23200001 reads words 0 and 1, 0x23300001
    // the same two swapped, 0x23200023 words 2 and 3. A field outside the given size is 0: with 12
    // bytes, word 2 at offset 8 still fits and word 3 at offset 12 does not. An unlisted command
    // or a null input gives no fields at all.
    const Case cases[] = {
        {0x23200001, words, 8, 0x11, 0x22, nullptr},
        {0x23200002, words, 4, 0x11, 0, nullptr},
        {0x23200023, words, 16, 0x33, 0x44, nullptr},
        {0x23200023, words, 12, 0x33, 0, nullptr},  // b lies past the input
        {0x23300001, words, 8, 0x22, 0x11, nullptr},
        {0x2360000C, words, 8, 0x22, 0x11, nullptr},
        {0x23300005, words, 4, 0x11, 0, nullptr},
        {0x23200004, &fileStat, sizeof(fileStat), 0x7, 0, path},
        {0x23200011, words, 16, 0, 0, nullptr},
        {0x23200001, nullptr, 8, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        const HostCallEtwFields fields =
            PYRXEngineHelper::GetHostCallEtwFields(c.command, c.input, c.size);
        EXPECT_EQ(c.a, fields.a) << std::hex << c.command;
        EXPECT_EQ(c.b, fields.b) << std::hex << c.command;
        // Compares the pointers, not the characters: the field refers to the caller's own path.
        EXPECT_EQ(c.text, fields.text) << std::hex << c.command;
    }
}

using HostCall = HostTest;

TEST_F(HostCall, WithoutAHandleAnswersNoInterfaceAndCallsNothing) {
    uint32_t size = 0;
    EXPECT_EQ(static_cast<int32_t>(0xE0FF0007),
              PYRXEngineHelper::PYRXCallFunc(nullptr, 0x23200006, nullptr, 0, nullptr, &size));
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(HostCall, PassesItsArgumentsAndTheHostStatusUnchanged) {
    host().SetCommandHandler(0x23200004, [](refhost::CallContext& call) {
        // The handler fills the output and shortens the size although it returns an error. All
        // three have to reach the caller, so the call layer may not drop output because of the
        // status.
        static_cast<uint8_t*>(call.output)[0] = 0xAB;
        *call.outputSize = 3;
        return kPyrxHostFileTooLarge;
    });
    PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
    uint8_t input[40] = {1, 2, 3};
    uint8_t output[104] = {};
    uint32_t outputSize = sizeof(output);
    EXPECT_EQ(kPyrxHostFileTooLarge,
              PYRXEngineHelper::PYRXCallFunc(handle.get(), 0x23200004, input, sizeof(input),
                                             output, &outputSize));
    EXPECT_EQ(0xAB, output[0]);
    EXPECT_EQ(3u, outputSize);
    const auto calls = CallsOf(0x23200004);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<uint8_t>(input, input + sizeof(input)), calls[0].input);
    // The capacity is the one at entry, 104, and not the 3 the handler wrote later.
    EXPECT_EQ(104u, calls[0].outputCapacity);
    EXPECT_EQ(40002u, calls[0].module);
}

// While tracing is enabled each host call writes one host-call event with the command, the
// host status as the host answered it and the fields of its input; otherwise none.
TEST_F(HostCall, WritesOneEventPerCallWhileTracingIsEnabled) {
    struct Written {
        uint16_t id;
        uint32_t command, result, a, b;
    };
    static std::vector<Written> written;
    written.clear();
    EtwEntryPoints points;
    points.EventActivityIdControl = [](ULONG, LPGUID id) -> ULONG {
        std::memset(id, 0, sizeof(*id));
        return 0;
    };
    points.EventWriteTransfer = [](REGHANDLE, PCEVENT_DESCRIPTOR descriptor, LPCGUID, LPCGUID,
                                   ULONG count, PEVENT_DATA_DESCRIPTOR data) -> ULONG {
        Written event{descriptor->Id, 0, 0, 0, 0};
        if (count >= 5) {
            std::memcpy(&event.command, reinterpret_cast<const void*>(data[1].Ptr), 4);
            std::memcpy(&event.result, reinterpret_cast<const void*>(data[2].Ptr), 4);
            std::memcpy(&event.a, reinterpret_cast<const void*>(data[3].Ptr), 4);
            std::memcpy(&event.b, reinterpret_cast<const void*>(data[4].Ptr), 4);
        }
        written.push_back(event);
        return 0;
    };
    const QuarnEtw::ScopedEntryPoints recorders(points);
    host().SetProcess(4242, refhost::ScriptedProcess{L"C:\\p.exe", L"p.exe"});
    PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
    ProcInfoQuery query{4242, 1, 3};
    ProcInfo info{};

    {
        const ScopedSeam<std::atomic<uint32_t>> tracingOff(g_bEtwEnabled, 0);
        EXPECT_EQ(0x20000000u, PYRXEngineHelper::_QueryProcInfo(handle.get(), &query, &info));
        EXPECT_TRUE(written.empty());
    }
    uint8_t fileQuery[40] = {};
    fileQuery[8] = 0x05;   // the query mask, field a of the file-state query
    {
        const ScopedSeam<std::atomic<uint32_t>> tracingOn(g_bEtwEnabled, 1);
        EXPECT_EQ(0x20000000u, PYRXEngineHelper::_QueryProcInfo(handle.get(), &query, &info));
        // A failing host status reaches the event as the host gave it, also where the command
        // answers a status of its own.
        host().SetCommandHandler(0x23200001,
                                 [](refhost::CallContext&) { return kPyrxHostNotFound; });
        EXPECT_EQ(0xE000000Fu, PYRXEngineHelper::_QueryProcInfo(handle.get(), &query, &info));
        host().SetCommandHandler(0x23200004,
                                 [](refhost::CallContext&) { return kPyrxHostFileTooLarge; });
        uint8_t output[104] = {};
        uint32_t outputSize = sizeof(output);
        EXPECT_EQ(kPyrxHostFileTooLarge,
                  PYRXEngineHelper::PYRXCallFunc(handle.get(), 0x23200004, fileQuery,
                                                 sizeof(fileQuery), output, &outputSize));
        uint32_t size = 0;
        EXPECT_EQ(static_cast<int32_t>(0xE0FF0007),
                  PYRXEngineHelper::PYRXCallFunc(nullptr, 0x23200001, nullptr, 0, nullptr, &size));
    }

    struct Expected {
        uint32_t command, result, a, b;
    };
    const Expected expected[] = {
        {0x23200001, 0, 4242, 0x1003},   // b: the host mask with the flag's 0x1000
        {0x23200001, 0xE0320001, 4242, 0x1003},
        {0x23200004, 0xE0320004, 5, 0},
    };
    ASSERT_EQ(3u, written.size());
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kHostCallEventDescriptor.Id, written[i].id);
        EXPECT_EQ(expected[i].command, written[i].command);
        EXPECT_EQ(expected[i].result, written[i].result) << std::hex << written[i].result;
        EXPECT_EQ(expected[i].a, written[i].a);
        EXPECT_EQ(expected[i].b, written[i].b);
    }
}

}  // namespace
