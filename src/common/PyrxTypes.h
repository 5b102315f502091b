// The host platform's callback ids and function types.
#pragma once

#include <cstdint>

struct PyrxInterfaceData;       // opaque host interface handle
struct KXRTERateFileParams;     // the file-rating request

enum PyrxCallbackId : uint32_t {
    kPyrxQueryInterface = 4,
    kPyrxCallFunc = 5,
    kPyrxReleaseInterface = 6,
    kPyrxRateFile = 33,
};

using PyrxQueryInterfaceFn = PyrxInterfaceData* (*)(uint32_t module, uint32_t subModule);
using PyrxCallFuncFn = int32_t (*)(PyrxInterfaceData* handle, uint32_t command, void* input,
                                   uint32_t inputSize, void* output, uint32_t* outputSize);
using PyrxReleaseInterfaceFn = void (*)(PyrxInterfaceData* handle);
using KXRTERateFileFn = uint32_t (*)(KXRTERateFileParams* params);

// The interface pairs the module asks for.
constexpr uint32_t kPyrxFileServicesModule = 40002;
constexpr uint32_t kPyrxFileServicesSubModule = 400021;
constexpr uint32_t kPyrxPolicyModule = 10014;
constexpr uint32_t kPyrxPolicySubModule = 100141;
