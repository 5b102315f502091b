/*
 * Sends single host operations through three function pointers, so the same requests can be timed
 * against either of two hosts. Each operation fills a request from the object's own path and
 * signer buffers and passes it to Call, which brackets it with acquiring and releasing a handle
 * and returns the status. The answers themselves are dropped; a caller learns only whether the
 * host reported success.
 */
#include "HostCalls.h"

#include <cstring>
#include <utility>

#include "LeanHost.h"
#include "common/PyrxHostRecords.h"
#include "common/PyrxTypes.h"

namespace kxbench {

namespace {

constexpr std::size_t kSlots = 5;
constexpr std::size_t kKeyBytes = 512;

}  // namespace

HostFunctions ReferenceHostFunctions() {
    return HostFunctions{&refhost::ReferenceHost::QueryInterface,
                         &refhost::ReferenceHost::CallFunc,
                         &refhost::ReferenceHost::ReleaseInterface};
}

HostFunctions LeanHostFunctions() {
    return HostFunctions{&leanhost::QueryInterface, &leanhost::CallFunc,
                         &leanhost::ReleaseInterface};
}

HostCalls::HostCalls(const HostFunctions& host, std::wstring path)
    : m_host(host), m_path(std::move(path)), m_slots(kSlots), m_keys(kSlots * kKeyBytes) {}

int32_t HostCalls::Call(uint32_t command, void* input, uint32_t inputSize, void* output,
                        uint32_t* outputSize) {
    PyrxInterfaceData* handle =
        m_host.queryInterface(kPyrxFileServicesModule, kPyrxFileServicesSubModule);
    const int32_t status = m_host.callFunc(handle, command, input, inputSize, output, outputSize);
    m_host.releaseInterface(handle);
    return status;
}

// True means that the host accepted the query, not that it found an entry: the lean host answers
// success with a count of zero.
bool HostCalls::ReadStoredResult(uint32_t moduleBit) {
    WhiteListResultEntry entries[kMaxWhiteListResultEntries] = {{moduleBit, 0}};
    PyrxWlResultParams params{m_path.c_str(), 1, entries};
    uint32_t outputSize = 0;
    return Call(kPyrxGetWlResult, &params, sizeof(params), nullptr, &outputSize) ==
           kPyrxHostSuccess;
}

bool HostCalls::StoreResult(uint32_t moduleBit, uint32_t resultCode) {
    WhiteListResultEntry entries[kMaxWhiteListResultEntries] = {{moduleBit, resultCode}};
    PyrxWlResultParams params{m_path.c_str(), 1, entries};
    uint32_t outputSize = 0;
    return Call(kPyrxSetWlResult, &params, sizeof(params), nullptr, &outputSize) ==
           kPyrxHostSuccess;
}

bool HostCalls::QueryFileStat(uint32_t mask) {
    FileStatQueryInput input;
    std::memset(&input, 0, sizeof(input));
    input.path = m_path.c_str();
    input.mask = mask;
    FileStatQueryResult result;
    uint32_t size = sizeof(result);
    return Call(fsc::kQueryFileStat, &input, sizeof(input), &result, &size) == kPyrxHostSuccess;
}

bool HostCalls::QueryMaxSha1Size() {
    uint64_t size = 0;
    uint32_t outputSize = sizeof(size);
    return Call(kPyrxQueryMaxSha1Size, nullptr, 0, &size, &outputSize) == kPyrxHostSuccess;
}

bool HostCalls::QuerySigners() {
    // Set up again on every call, because the lean host overwrites the lengths with the signers'
    // real ones, and a shorter keyLength left behind would understate the buffer next time. Slot
    // 2, for example, gets its key at byte 1024 of the 2560 in m_keys.
    for (std::size_t i = 0; i < kSlots; ++i) {
        std::memset(&m_slots[i], 0, sizeof(PyrxSignerEntry));
        m_slots[i].serialLength = sizeof(m_slots[i].serial);
        m_slots[i].keyLength = kKeyBytes;
        m_slots[i].key = m_keys.data() + i * kKeyBytes;
    }
    SignInfoQueryRequest request;
    std::memset(&request, 0, sizeof(request));
    request.two = 2;
    request.slotCount = kSlots;
    request.slots = m_slots.data();
    request.one = 1;
    request.path = m_path.c_str();
    request.oneByte = 1;
    // No output buffer is passed: the signers come back in the slots that the request points to.
    return Call(fsc::kQuerySignInfo, &request, sizeof(request), nullptr, nullptr) ==
           kPyrxHostSuccess;
}

}  // namespace kxbench
