// Caller buffers of the simple commands of KXWL_ExecuteCommand (little-endian; offsets in
// bytes). Their fixed fields are read and written through these offsets (the host gives no
// alignment); the records behind them are handed to the engine operations in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/api/WLCommandIds.h"

namespace wlcmd {

// WLGCLCommandBuffer, input and output of the good-company commands.
constexpr std::size_t kGCLSizeOffset = 0;
constexpr std::size_t kGCLVersionOffset = 4;
constexpr std::size_t kGCLCompanyOffset = 8;
constexpr std::size_t kGCLCompanyChars = 260;
constexpr std::size_t kGCLInputHandleOffset = 528;
constexpr std::size_t kGCLNameInputSize = kGCLCompanyOffset + kGCLCompanyChars * 2;   // 528
constexpr std::size_t kGCLHandleInputSize = kGCLInputHandleOffset + 8;                // 536
constexpr std::size_t kGCLOutputHandleOffset = 8;
constexpr std::size_t kGCLOutputEntryOffset = 16;
constexpr uint32_t kGCLBufferVersion = 3;

// Every fixed-size output of the simple commands.
constexpr uint32_t kCommandBufferSize = 584;

// Essential-file check: path at input offset 8, at most 130 characters; verdict at output 8.
constexpr std::size_t kEFLPathOffset = 8;
constexpr std::size_t kEFLPathFieldChars = 260;
constexpr std::size_t kEFLMaxPathBytes = 260;
constexpr std::size_t kEFLVerdictOffset = 8;

// Signature verification: the request and result records of the signature interface.
constexpr uint64_t kDSVVerifyRequestSize = 48;
constexpr uint64_t kDSVVerifyResultSize = 32;

// SHA-1 size limit: a u64 at offset 8 of the input (set) or output (get).
constexpr std::size_t kSizeLimitOffset = 8;
constexpr std::size_t kSizeLimitBufferSize = kSizeLimitOffset + 8;

// Iterator steps: the entry at output offset 8.
constexpr std::size_t kIteratorEntryOffset = 8;
constexpr uint32_t kDSVIteratorOutputSize = 24;
constexpr uint32_t kEFLIteratorOutputSize = 16;

// The deprecated internal issuer command is recognised only with this input size.
constexpr uint64_t kGetFileIssuerInternalInputSize = 520;

// Blob 0xFF60001: four pattern version records, with these VU ids in this order.
constexpr std::size_t kPatternVUIdRecords = 4;
constexpr uint32_t kPatternVUIdBlobSize = 816;
constexpr uint32_t kVUIdTrustApplicationPattern = 0x20000001;
constexpr uint32_t kVUIdGlobalPattern = 0x40800000;
constexpr uint32_t kVUIdOEMVUPattern = 0x48000800;
constexpr uint32_t kVUIdOEMLocalPattern = 0x99999999;

}  // namespace wlcmd
