/*
 * Answers host calls from one set of prepared values, taking no lock and ignoring which path is
 * asked about, so different files get the same answers. Prepare builds the set and puts it in
 * place, Register hands the entry points to the module, and CallFunc then picks the answer by
 * command. Threads read the shared set unguarded, so Prepare must not run while a call is in
 * progress.
 */
#include "LeanHost.h"

#include <algorithm>
#include <cstring>

#include "ReferenceHostHandle.h"
#include "common/PyrxHostRecords.h"

namespace leanhost {

namespace {

// The prepared answers in the form the calls copy out.
struct Prepared {
    FileStatQueryResult fileStat = {};
    uint64_t maxSha1Size = 0;
    std::vector<PyrxSignerEntry> slots;       // subject, sign time, serial, key length
    std::vector<std::vector<uint8_t>> keys;
};

Prepared g_prepared;
PyrxInterfaceData g_handle{kPyrxFileServicesModule, kPyrxFileServicesSubModule};

// Checks every size before copying, so a refused request has no signer written into it. With three
// signers and five slots of 512-byte keys, slotCount comes back as 3; were the second key 600
// bytes long, that slot's keyLength would become 600 and the answer would be
// kPyrxHostBufferTooSmall.
int32_t AnswerSigners(void* input, uint32_t inputSize) {
    if (input == nullptr || inputSize < sizeof(SignInfoQueryRequest)) {
        return kPyrxHostInvalidParameter;
    }
    auto* request = static_cast<SignInfoQueryRequest*>(input);
    const std::size_t count = g_prepared.slots.size();
    if (count > request->slotCount || (count != 0 && request->slots == nullptr)) {
        request->slotCount = count;
        return kPyrxHostBufferTooSmall;
    }
    bool keysFit = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (g_prepared.keys[i].size() > request->slots[i].keyLength) {
            request->slots[i].keyLength = g_prepared.keys[i].size();
            keysFit = false;
        }
    }
    if (!keysFit) {
        return kPyrxHostBufferTooSmall;
    }
    for (std::size_t i = 0; i < count; ++i) {
        PyrxSignerEntry& slot = request->slots[i];
        // The struct assignment replaces the caller's buffer pointer with the prepared entry's
        // null one, so the pointer is saved first and put back before the key is copied.
        uint8_t* keyBuffer = slot.key;
        slot = g_prepared.slots[i];
        slot.key = keyBuffer;
        if (keyBuffer != nullptr && !g_prepared.keys[i].empty()) {
            std::memcpy(keyBuffer, g_prepared.keys[i].data(), g_prepared.keys[i].size());
        }
    }
    request->slotCount = count;
    return kPyrxHostSuccess;
}

}  // namespace

void Prepare(const Answers& answers) {
    Prepared prepared;
    prepared.fileStat.size = answers.size;
    prepared.maxSha1Size = answers.maxSha1Size;
    std::memcpy(prepared.fileStat.sha1, answers.sha1, sizeof(prepared.fileStat.sha1));
    for (const Signer& signer : answers.signers) {
        PyrxSignerEntry slot;
        std::memset(&slot, 0, sizeof(slot));
        std::wcsncpy(slot.subject, signer.subject.c_str(), 255);
        slot.signTime = signer.signTime;
        slot.verified = 1;
        // A serial too long for its field is cut, while the key keeps its full length in keys, at
        // the same index as its slot.
        slot.serialLength = std::min<std::size_t>(signer.serial.size(), sizeof(slot.serial));
        std::memcpy(slot.serial, signer.serial.data(), slot.serialLength);
        slot.keyLength = signer.key.size();
        prepared.slots.push_back(slot);
        prepared.keys.push_back(signer.key);
    }
    g_prepared = std::move(prepared);
}

void Register(const refhost::KestrumApi& api) {
    api.RegisterCallbackFunction(4, reinterpret_cast<void*>(&QueryInterface));
    api.RegisterCallbackFunction(5, reinterpret_cast<void*>(&CallFunc));
    api.RegisterCallbackFunction(6, reinterpret_cast<void*>(&ReleaseInterface));
}

PyrxInterfaceData* QueryInterface(uint32_t, uint32_t) { return &g_handle; }

int32_t CallFunc(PyrxInterfaceData*, uint32_t command, void* input, uint32_t inputSize,
                 void* output, uint32_t* outputSize) {
    switch (command) {
    case kPyrxGetWlResult: {
        // Nothing stored for any file.
        if (input == nullptr || inputSize < sizeof(PyrxWlResultParams)) {
            return kPyrxHostInvalidParameter;
        }
        // The count stays zero even after a store for the same file, since kPyrxSetWlResult drops
        // what it is given.
        static_cast<PyrxWlResultParams*>(input)->count = 0;
        return kPyrxHostSuccess;
    }
    case kPyrxSetWlResult:
        return kPyrxHostSuccess;
    case fsc::kQueryFileStat:
        if (output == nullptr || outputSize == nullptr ||
            *outputSize < sizeof(FileStatQueryResult)) {
            return kPyrxHostInvalidParameter;
        }
        std::memcpy(output, &g_prepared.fileStat, sizeof(FileStatQueryResult));
        *outputSize = sizeof(FileStatQueryResult);
        return kPyrxHostSuccess;
    case fsc::kQuerySignInfo:
        return AnswerSigners(input, inputSize);
    case kPyrxQueryMaxSha1Size:
        if (output == nullptr || outputSize == nullptr || *outputSize < sizeof(uint64_t)) {
            return kPyrxHostInvalidParameter;
        }
        std::memcpy(output, &g_prepared.maxSha1Size, sizeof(uint64_t));
        return kPyrxHostSuccess;
    default:
        return kPyrxHostNotSupported;
    }
}

// Nothing to give back: QueryInterface hands out the one static g_handle to every caller.
void ReleaseInterface(PyrxInterfaceData*) {}

}  // namespace leanhost
