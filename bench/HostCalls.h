// The host's own part of a module call, for the floor beside it: the host calls that the call
// makes, made straight into a host through its three functions, each under an interface handle
// of its own as the module holds one per host operation, with buffers laid out as the
// module's (five signer slots with 512-byte keys). One object per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceHost.h"
#include "common/FileStatRecords.h"

namespace kxbench {

struct HostFunctions {
    PyrxInterfaceData* (*queryInterface)(uint32_t module, uint32_t subModule);
    int32_t (*callFunc)(PyrxInterfaceData* handle, uint32_t command, void* input,
                        uint32_t inputSize, void* output, uint32_t* outputSize);
    void (*releaseInterface)(PyrxInterfaceData* handle);
};

HostFunctions ReferenceHostFunctions();
HostFunctions LeanHostFunctions();

class alignas(64) HostCalls {
public:
    HostCalls(const HostFunctions& host, std::wstring path);

    // Each answers whether the host answered success.
    bool ReadStoredResult(uint32_t moduleBit);
    bool StoreResult(uint32_t moduleBit, uint32_t resultCode);
    bool QueryFileStat(uint32_t mask);
    bool QueryMaxSha1Size();
    bool QuerySigners();

private:
    int32_t Call(uint32_t command, void* input, uint32_t inputSize, void* output,
                 uint32_t* outputSize);

    HostFunctions m_host;
    std::wstring m_path;
    std::vector<PyrxSignerEntry> m_slots;
    std::vector<uint8_t> m_keys;
};

}  // namespace kxbench
