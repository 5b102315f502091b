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
#include "common/ThreadScratch.h"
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

constexpr const wchar_t* kQuerySignInfo = L"WLEngineHelper::QJ_HelpQuerySignInfoByPath";

// What one thread's signer queries reuse: the key buffers offered, a grown block and its
// layout. Only the grown block's first use on a thread, or a block larger than any before on
// it, allocates; a block beyond kKeptBlockBytes is freed when its query ends.
struct SignerQueryWork {
    OfferedKeys keys;
    std::vector<uint64_t> keyBytes;       // a regrow's key lengths, one per slot
    std::unique_ptr<uint8_t[]> block;     // grown slots, then their key buffers
    uint64_t blockBytes = 0;
};

ThreadScratch<SignerQueryWork> g_signerQueryWork;

// The grown block that a thread keeps for its next query: slots and keys for what a common file
// carries (SignerInfoList's kept records). A larger one, grown for an unusual file, goes back
// when its query ends.
constexpr uint64_t kKeptBlockBytes =
    SignerInfoList::kKeptRecords * (sizeof(PyrxSignerEntry) + SignerInfoList::kKeptKeyBytes);

void GiveBackUnusual(SignerQueryWork& work) noexcept {
    if (work.blockBytes > kKeptBlockBytes) {
        work.block.reset();
        work.blockBytes = 0;
    }
}

// The slots offered to the host for one call.
struct SignerSlots {
    PyrxSignerEntry* slots = nullptr;
    uint64_t count = 0;
};

void PrepareSlot(PyrxSignerEntry& slot, uint8_t* key, uint64_t keyBytes) {
    std::memset(&slot, 0, sizeof(slot));
    slot.serialLength = kSerialBytes;
    slot.keyLength = keyBytes;
    slot.key = key;
}

enum class Regrowth { Grown, Refused, OutOfMemory };

// Lays out the n slots the host asked for, followed by their key buffers, in the work's block.
// Throws std::bad_alloc when the layout's lengths cannot be kept.
Regrowth Regrow(const SignInfoQueryRequest& answered, SignerSlots& current,
                SignerQueryWork& work) {
    const uint64_t wanted = answered.slotCount;
    if (wanted == 0 || wanted > kMaxSignerSlots) {
        return Regrowth::Refused;
    }
    std::vector<uint64_t>& keyBytes = work.keyBytes;
    keyBytes.assign(wanted, kInitialKeyBytes);
    if (wanted <= current.count) {
        // The slots suffice; a key buffer did not: offer each key the length the host wrote.
        // Read before the block is laid out again: the current slots may lie in it.
        for (uint64_t i = 0; i < wanted; ++i) {
            const uint64_t asked = current.slots[i].keyLength;
            if (asked > kMaxKeyBytes) {
                return Regrowth::Refused;
            }
            keyBytes[i] = asked;
        }
    }
    uint64_t total = wanted * sizeof(PyrxSignerEntry);
    for (uint64_t bytes : keyBytes) {
        total += bytes;  // at most 64 slots of 64 KiB: no overflow
    }
    work.keys.buffers.resize(wanted);
    work.keys.capacities.resize(wanted);
    if (total > work.blockBytes) {
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[total]);
        if (!grown) {
            return Regrowth::OutOfMemory;
        }
        work.block = std::move(grown);
        work.blockBytes = total;
    }
    std::memset(work.block.get(), 0, total);
    auto* slots = reinterpret_cast<PyrxSignerEntry*>(work.block.get());
    uint8_t* key = work.block.get() + wanted * sizeof(PyrxSignerEntry);
    for (uint64_t i = 0; i < wanted; ++i) {
        PrepareSlot(slots[i], key, keyBytes[i]);
        work.keys.buffers[i] = key;
        work.keys.capacities[i] = keyBytes[i];
        key += keyBytes[i];
    }
    current.slots = slots;
    current.count = wanted;
    return Regrowth::Grown;
}

WLStatus QuerySigners(const wchar_t* path, uint32_t bCreateFileWOplock, SignerInfoList* out,
                      uint32_t* hostStatus, SignerQueryWork& work) {
    PyrxSignerEntry stackSlots[kInitialSlots];
    // Zeroed: the host fills only the keys of the signers it reports.
    uint8_t stackKeys[kInitialSlots][kInitialKeyBytes] = {};
    work.keys.buffers.resize(kInitialSlots);
    work.keys.capacities.resize(kInitialSlots);
    for (uint64_t i = 0; i < kInitialSlots; ++i) {
        PrepareSlot(stackSlots[i], stackKeys[i], kInitialKeyBytes);
        work.keys.buffers[i] = stackKeys[i];
        work.keys.capacities[i] = kInitialKeyBytes;
    }
    SignerSlots current{stackSlots, kInitialSlots};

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
        const Regrowth regrowth = Regrow(request, current, work);
        if (regrowth != Regrowth::Grown) {
            KX_LOG_AS(kQuerySignInfo, 20, L"insufficient memory");
            // The module's own memory, not the host's answer, ended the query.
            if (regrowth == Regrowth::OutOfMemory) {
                return wlstatus::kOutOfMemory;
            }
            break;
        }
        request.slotCount = current.count;
        request.slots = current.slots;
        status = PYRXEngineHelper::QuerySignInfoByPath(&request, hostStatus);
    }
    if (WLFailed(status)) {
        return status;
    }
    KX_LOG_AS(kQuerySignInfo, 40, L"Get signer info successfully, file path: %s", path);
    GetSignerInfoFromPyrxParam(&request, work.keys, current.count, out);
    return wlstatus::kSuccess;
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
    ScratchLease<SignerQueryWork> work = g_signerQueryWork.Lease();
    try {
        if (work) {
            const WLStatus status = QuerySigners(path, bCreateFileWOplock, out, hostStatus, *work);
            GiveBackUnusual(*work);
            return status;
        }
    } catch (const std::bad_alloc&) {
        GiveBackUnusual(*work);
    }
    KX_LOG(20, L"insufficient memory");
    return wlstatus::kOutOfMemory;
}
