// A host for the timing tools that answers the module's calls from answers prepared before a
// run: one handle for every interface, the same file state and signers for every path, a
// result store that holds nothing and drops what it is given; no records, no locks, no heap.
// Registered through KXWL_RegisterCallbackFunction in place of the reference host, it scales
// with the threads that call it, so that a figure over it is the module's own.
//
// Threads: Prepare and Register before the calls, never while they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceHost.h"
#include "common/FileStatRecords.h"

namespace leanhost {

struct Signer {
    std::wstring subject;
    std::vector<uint8_t> key;
    std::vector<uint8_t> serial;
    FILETIME signTime = {};
};

// What every call is answered: the file-state query (0x23200004) with `size` and `sha1`, the
// SHA-1 size limit (0x23200006) with `maxSha1Size`, the signer query (0x23200025) with
// `signers`, all verified.
struct Answers {
    uint64_t size = 1000;
    uint8_t sha1[20] = {};
    uint64_t maxSha1Size = 64ull * 1024 * 1024;
    std::vector<Signer> signers;
};

void Prepare(const Answers& answers);
// Registers callbacks 4, 5 and 6 (the file-rating function stays as it was).
void Register(const refhost::KestrumApi& api);

// The host's functions as the module sees them (also for the floor of a host's own part).
PyrxInterfaceData* QueryInterface(uint32_t module, uint32_t subModule);
int32_t CallFunc(PyrxInterfaceData* handle, uint32_t command, void* input, uint32_t inputSize,
                 void* output, uint32_t* outputSize);
void ReleaseInterface(PyrxInterfaceData* handle);

}  // namespace leanhost
