/*
 * Keeps the engine's entry points as process-wide function pointers and routes interface queries,
 * command calls and releases through them. The setters fill or clear the pointers one id at a time
 * under a write lock, while the calling paths load them atomically without that lock and check for
 * null. The query, call and release pointers must all be set before an interface can be obtained.
 * A command call then goes through that handle, wrapped in performance timing and, when tracing is
 * on, an activity record.
 */
#include "common/PYRXEngineHelper.h"

#include <cstring>
#include <map>
#include <new>

#include "common/Log.h"
#include "common/PerfTimingScope.h"
#include "common/QuarnEtw.h"
#include "common/RecursiveRWLock.h"

std::atomic<PyrxQueryInterfaceFn> g_pfnPyrxQueryInterface{nullptr};
std::atomic<PyrxCallFuncFn> g_pfnPyrxCallFunc{nullptr};
std::atomic<PyrxReleaseInterfaceFn> g_pfnPyrxReleaseInterface{nullptr};

namespace {

// Passed explicitly because KX_LOG would print the name of the internal helper. A reset goes
// through the same helper, so it also logs under this name, with "fn = 0".
constexpr const wchar_t* kSetCallbackName = L"PYRXEngineHelper::SetPYRXCallFnCallback";

std::atomic<RatingFunctionSink> g_ratingFunctionSink{nullptr};

// Shared by set and reset, where reset passes null. An id outside the four cases changes nothing,
// and the callers still report success.
void StoreCallback(uint32_t id, void* function) {
    WriteLockGuard lock(g_CallbackTableLock);
    switch (id) {
    case kPyrxQueryInterface:
        g_pfnPyrxQueryInterface.store(reinterpret_cast<PyrxQueryInterfaceFn>(function));
        break;
    case kPyrxCallFunc:
        g_pfnPyrxCallFunc.store(reinterpret_cast<PyrxCallFuncFn>(function));
        KX_LOG_AS(kSetCallbackName, 40, L"fn = %x", static_cast<unsigned>(
                                                        reinterpret_cast<uintptr_t>(function)));
        break;
    case kPyrxReleaseInterface:
        g_pfnPyrxReleaseInterface.store(reinterpret_cast<PyrxReleaseInterfaceFn>(function));
        break;
    case kPyrxRateFile:
        // The rating function is forwarded, not stored: without a sink at this moment it is
        // dropped, and a sink registered later does not receive it. The sink runs with the write
        // lock held and gets null on a reset.
        if (const RatingFunctionSink sink = g_ratingFunctionSink.load()) {
            sink(reinterpret_cast<KXRTERateFileFn>(function));
        }
        break;
    default:
        break;
    }
}

// Gives 0 for a null or too short input; offset 8, for example, needs at least 12 bytes. The copy
// through memcpy makes no demand on alignment.
uint32_t ReadU32(const void* input, uint32_t inputSize, uint32_t offset) {
    uint32_t value = 0;
    if (input != nullptr && inputSize >= offset + sizeof(value)) {
        std::memcpy(&value, static_cast<const uint8_t*>(input) + offset, sizeof(value));
    }
    return value;
}

// Reads the pointer stored in the first bytes of the input, not characters, and does not look at
// the text it points to.
const wchar_t* ReadText(const void* input, uint32_t inputSize) {
    const wchar_t* text = nullptr;
    if (input != nullptr && inputSize >= sizeof(text)) {
        std::memcpy(&text, input, sizeof(text));
    }
    return text;
}

}  // namespace

void SetRatingFunctionSink(RatingFunctionSink sink) { g_ratingFunctionSink.store(sink); }

WLStatus PYRXEngineHelper::SetPYRXCallFnCallback(uint32_t id, void* function) {
    StoreCallback(id, function);
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::ResetPYRXCallFnCallback(uint32_t id) {
    StoreCallback(id, nullptr);
    return wlstatus::kSuccess;
}

PyrxInterfacePtr PYRXEngineHelper::PYRXQueryInterface(uint32_t module, uint32_t subModule) {
    const PyrxQueryInterfaceFn query = g_pfnPyrxQueryInterface.load();
    // All three are required up front, so that a handle is only requested when it can also be
    // called and released.
    if (query == nullptr || g_pfnPyrxReleaseInterface.load() == nullptr ||
        g_pfnPyrxCallFunc.load() == nullptr) {
        KX_LOG(20, L"used without initialized, requested module=(%u, %u)", module, subModule);
        return PyrxInterfacePtr(nullptr, nullptr);
    }
    return PyrxInterfacePtr(query(module, subModule), &PYRXEngineHelper::ReleaseInterfaceData);
}

void PYRXEngineHelper::ReleaseInterfaceData(PyrxInterfaceData* handle) {
    if (handle == nullptr) {
        return;
    }
    // Loaded at release time, so a reset since the query means that no release call is made.
    const PyrxReleaseInterfaceFn release = g_pfnPyrxReleaseInterface.load();
    if (release != nullptr) {
        release(handle);
    }
}

std::pair<uint32_t, uint32_t> PYRXEngineHelper::GetCommandPerfCounterIndex(uint32_t command) {
    // Built once, on the first call. Ids are cast to signed both here and in the lookup, so the
    // two always agree.
    static const std::map<int32_t, std::pair<uint32_t, uint32_t>> table = [] {
        struct Row {
            uint32_t command;
            uint32_t count;
            uint32_t time;
        };
        static constexpr Row kRows[] = {
            {0x2E900003, 16, 17}, {0x23200001, 18, 19}, {0x23200023, 20, 21},
            {0x23200004, 22, 23}, {0x00000008, 24, 25}, {0x20F00505, 26, 27},
            {0x23200002, 28, 29}, {0x23200025, 28, 29}, {0x23300001, 30, 31},
            {0x23300005, 32, 33}, {0x000259F1, 34, 35}, {0x2360000C, 36, 37},
            {0x20F00506, 38, 39}, {0x2E900007, 40, 41}, {0x2EB00003, 42, 43},
            {0x2EB00004, 42, 43}, {0x00200005, 44, 45}, {0x00200006, 44, 45},
            {0x23200003, 46, 47}, {0x23200006, 48, 49}, {0x00005E27, 50, 51},
            {0x23B00001, 52, 53}, {0x23B00002, 52, 53}, {0x23B00003, 52, 53},
            {0x23B00104, 52, 53}, {0x20320005, 54, 55}, {0x00000003, 56, 57},
            {0x000259F2, 84, 85},
        };
        std::map<int32_t, std::pair<uint32_t, uint32_t>> rows;
        for (const Row& row : kRows) {
            rows.emplace(static_cast<int32_t>(row.command), std::make_pair(row.count, row.time));
        }
        return rows;
    }();
    const auto found = table.find(static_cast<int32_t>(command));
    // Commands without a row share the pair 66 and 67, whereas 0x23200004 gives 22 and 23.
    return found != table.end() ? found->second : std::make_pair(66u, 67u);
}

HostCallEtwFields PYRXEngineHelper::GetHostCallEtwFields(uint32_t command, const void* input,
                                                         uint32_t inputSize) {
    switch (command) {
    case 0x23200001:
        return {ReadU32(input, inputSize, 0), ReadU32(input, inputSize, 4), nullptr};
    case 0x23200002:
    case 0x23300005:
        return {ReadU32(input, inputSize, 0), 0, nullptr};
    case 0x23200004:
        // Matches FileStatQueryInput: the path pointer comes first and the mask is at offset 8.
        return {ReadU32(input, inputSize, 8), 0, ReadText(input, inputSize)};
    case 0x23200023:
        return {ReadU32(input, inputSize, 8), ReadU32(input, inputSize, 12), nullptr};
    case 0x23300001:
    case 0x2360000C:
        // The order is swapped here: the first field comes from offset 4 and the second from
        // offset 0.
        return {ReadU32(input, inputSize, 4), ReadU32(input, inputSize, 0), nullptr};
    case 0x2E900003:
        return {0, 0, ReadText(input, inputSize)};
    default:
        return {0, 0, nullptr};
    }
}

int32_t PYRXEngineHelper::PYRXCallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                                       uint32_t inputSize, void* output, uint32_t* outputSize) {
    if (handle == nullptr) {
        return static_cast<int32_t>(wlstatus::kNoHostInterface);
    }
    EtwActivityRecordPtr record;
    if (g_bEtwEnabled.load(std::memory_order_relaxed) != 0) {
        // The fields are taken before the call, while the input is still as the caller passed it.
        // If the allocation fails, the record stays empty and the command runs untraced.
        const HostCallEtwFields fields = GetHostCallEtwFields(command, input, inputSize);
        record.reset(
            new (std::nothrow) EtwActivityRecord(command, fields.a, fields.b, fields.text));
    }
    int32_t status;
    {
        // Both scopes end at the closing brace, so finishing the record falls outside the timed
        // part. Counters 14 and 15 cover every command, the second pair this one.
        PerfTimingScope anyCommand(1, 14, 15);
        const std::pair<uint32_t, uint32_t> counters = GetCommandPerfCounterIndex(command);
        PerfTimingScope thisCommand(1, counters.first, counters.second);
        const PyrxCallFuncFn call = g_pfnPyrxCallFunc.load();
        status = call != nullptr ? call(handle, command, input, inputSize, output, outputSize)
                                 : static_cast<int32_t>(wlstatus::kNoHostInterface);
    }
    if (record) {
        record->result = static_cast<uint32_t>(status);
        record.reset();  // written and freed
    }
    return status;
}
