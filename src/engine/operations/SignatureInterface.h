// The signature interface: nine exports beside the instance interface, for signature
// verification, the good-company test of a file's signers, the SHA-1 size limit, the module
// folder, the pattern versions and pattern updates. They pass no request gate and take no
// instance handle: each holds the module owner for the length of its call (so the owner outlives
// every call that uses it), on the caller's thread. KXDSV_Init and KXDSV_Deinit take the
// engine's lifecycle lock; after KXDSV_Deinit the next call works on a fresh owner.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"
#include "engine/modules/dsv/DSVRecords.h"

extern "C" {
// Starts AFI and GCL and loads the patterns (a second time once GCL has started).
WLStatus KXDSV_Init();
// Ends GCL and AFI and deletes the module owner. 4 when both ended; 0xE02100C1 or 0xE0210002
// when one or both were not running.
WLStatus KXDSV_Deinit();
WLStatus KXDSV_VerifyFile(const DSVVerifyFileRequest* request, DSVVerifyFileResult* result);
WLStatus KXDSV_CheckGCLByFile(const DSVVerifyFileRequest* request, DSVVerifyFileResult* result);
WLStatus KXDSV_SetFileSizeLimitation(uint64_t bytes);
WLStatus KXDSV_GetFileSizeLimitation(uint64_t* bytes);
WLStatus KXDSV_SetDSVDLLFolder(const wchar_t* folder);
// Three pattern version records (612 bytes): 0xE000000E with 612 in *size when the buffer is
// missing or smaller; 0xE0210007 without a size.
WLStatus KXDSV_GetPatternVUId(void* buffer, uint32_t* size);
WLStatus KXDSV_UpdatePattern();
}

namespace dsvinterface {
constexpr uint32_t kPatternVUIdSize = 612;
constexpr uint32_t kVUIdGlobalPattern = 0x40800000;
constexpr uint32_t kVUIdOEMVUPattern = 0x48000800;
constexpr uint32_t kVUIdOEMLocalPattern = 0x48040242;
}  // namespace dsvinterface
