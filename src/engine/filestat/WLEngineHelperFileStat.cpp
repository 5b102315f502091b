// The host queries of the file-state cache front: size and digests, and signers.
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/Log.h"
#include "common/PyrxHostRecords.h"
#include "common/PYRXEngineHelper.h"
#include "common/FileStatRecords.h"
#include "engine/filestat/SignerInfoConversion.h"
#include "engine/filestat/WLEngineHelperFileStat.h"

namespace {

constexpr uint64_t kInitialSlots = 5;
constexpr uint64_t kInitialKeyBytes = 512;
constexpr uint64_t kSerialBytes = 20;
// Bounds on what a host may ask the module to allocate for one signer query.
constexpr uint64_t kMaxSignerSlots = 64;
constexpr uint64_t kMaxKeyBytes = 64 * 1024;
constexpr int kMaxSignerQueries = 3;

// The slots and key buffers offered to the host for one call.
struct SignerSlots {
    PyrxSignerEntry* slots = nullptr;
    uint64_t count = 0;
    OfferedKeys keys;
};

void PrepareSlot(PyrxSignerEntry& slot, uint8_t* key, uint64_t keyBytes) {
    std::memset(&slot, 0, sizeof(slot));
    slot.serialLength = kSerialBytes;
    slot.keyLength = keyBytes;
    slot.key = key;
}

// Lays out n slots followed by their key buffers in one block.
bool Regrow(const SignInfoQueryRequest& answered, SignerSlots& current,
            std::unique_ptr<uint8_t[]>& block) {
    const uint64_t wanted = answered.slotCount;
    if (wanted == 0 || wanted > kMaxSignerSlots) {
        return false;
    }
    std::vector<uint64_t> keyBytes(wanted, kInitialKeyBytes);
    std::vector<uint8_t*> keyBuffers(wanted, nullptr);
    if (wanted <= current.count) {
        // The slots suffice; a key buffer did not: offer each key the length the host wrote.
        for (uint64_t i = 0; i < wanted; ++i) {
            const uint64_t asked = current.slots[i].keyLength;
            if (asked > kMaxKeyBytes) {
                return false;
            }
            keyBytes[i] = asked;
        }
    }
    uint64_t total = wanted * sizeof(PyrxSignerEntry);
    for (uint64_t bytes : keyBytes) {
        total += bytes;  // at most 64 slots of 64 KiB: no overflow
    }
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[total]);
    if (!grown) {
        return false;
    }
    std::memset(grown.get(), 0, total);
    auto* slots = reinterpret_cast<PyrxSignerEntry*>(grown.get());
    uint8_t* key = grown.get() + wanted * sizeof(PyrxSignerEntry);
    for (uint64_t i = 0; i < wanted; ++i) {
        PrepareSlot(slots[i], key, keyBytes[i]);
        keyBuffers[i] = key;
        key += keyBytes[i];
    }
    block = std::move(grown);
    current.slots = slots;
    current.count = wanted;
    current.keys.buffers = std::move(keyBuffers);
    current.keys.capacities = std::move(keyBytes);
    return true;
}

}  // namespace

WLStatus WLEngineHelper::QJ_HelpQueryFileStatEx(const FileStatQueryRequest* request,
                                                FileStatQueryResult* result) {
    if (IsLogEnabled(40)) {
        KX_LOG(40, L"Query File State Cache, mask=[%ws], pid=%d, path=%ws",
               QueryMaskToString(request->mask).c_str(), request->pid, request->path);
    }
    PyrxInterfacePtr handle =
        PYRXEngineHelper::PYRXQueryInterface(kPyrxFileServicesModule, kPyrxFileServicesSubModule);
    if (!handle) {
        KX_LOG_AS(L"PYRXEngineHelper::QueryFileStatEx", 20, L"PYRXQueryInterface() failed.");
        return wlstatus::kGeneralFailure;
    }
    FileStatQueryInput input;
    std::memset(&input, 0, sizeof(input));
    input.path = request->path;
    input.mask = request->mask;
    input.reserved64 = request->reserved64;
    input.pid = request->pid;
    input.reserved32 = request->reserved32;
    input.switchInverted = request->noSwitch == 0 ? 1 : 0;
    uint32_t outputSize = sizeof(FileStatQueryResult);
    const int32_t status = PYRXEngineHelper::PYRXCallFunc(handle.get(), fsc::kQueryFileStat, &input,
                                                          sizeof(input), result, &outputSize);
    if (status >= 0) {
        return wlstatus::kSuccess;
    }
    return status == kPyrxHostFileTooLarge ? wlstatus::kFileTooLarge : wlstatus::kGeneralFailure;
}

WLStatus WLEngineHelper::QJ_HelpQuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                                    SignerInfoList* out, uint32_t* hostStatus) {
    if (path == nullptr) {
        KX_LOG(20, L"file path is empty");
        return wlstatus::kInvalidParameter;
    }
    KX_LOG(40, L"start query signer info for %s bCreateFileWOplock(%d)", path, bCreateFileWOplock);

    PyrxSignerEntry stackSlots[kInitialSlots];
    // Zeroed: the host fills only the keys of the signers it reports.
    uint8_t stackKeys[kInitialSlots][kInitialKeyBytes] = {};
    for (uint64_t i = 0; i < kInitialSlots; ++i) {
        PrepareSlot(stackSlots[i], stackKeys[i], kInitialKeyBytes);
    }
    SignerSlots current{stackSlots, kInitialSlots, OfferedKeys{}};
    for (uint64_t i = 0; i < kInitialSlots; ++i) {
        current.keys.buffers.push_back(stackKeys[i]);
        current.keys.capacities.push_back(kInitialKeyBytes);
    }
    std::unique_ptr<uint8_t[]> block;

    SignInfoQueryRequest request;
    std::memset(&request, 0, sizeof(request));
    request.two = 2;
    request.slotCount = current.count;
    request.slots = current.slots;
    request.one = 1;
    request.bCreateFileWOplock = bCreateFileWOplock != 0 ? 1 : 0;
    request.path = path;
    request.oneByte = 1;

    WLStatus status = PYRXEngineHelper::QuerySignInfoByPath(&request, hostStatus);
    for (int call = 1; call < kMaxSignerQueries && WLFailed(status) &&
                       static_cast<int32_t>(*hostStatus) == kPyrxHostBufferTooSmall;
         ++call) {
        if (!Regrow(request, current, block)) {
            KX_LOG(20, L"insufficient memory");
            break;
        }
        request.slotCount = current.count;
        request.slots = current.slots;
        status = PYRXEngineHelper::QuerySignInfoByPath(&request, hostStatus);
    }
    if (WLFailed(status)) {
        return status;
    }
    KX_LOG(40, L"Get signer info successfully, file path: %s", path);
    GetSignerInfoFromPyrxParam(&request, current.keys, current.count, out);
    return wlstatus::kSuccess;
}
