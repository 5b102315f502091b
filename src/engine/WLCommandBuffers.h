// Caller buffers of the simple commands of KXWL_ExecuteCommand (little-endian; offsets in
// bytes). Their fixed fields are read and written through these offsets (the host gives no
// alignment); the records behind them are handed to the engine operations in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wlcmd {

// Command ids.
constexpr uint32_t kCheckFileByPid = 0x2100001;
constexpr uint32_t kCheckFileByFullPath = 0x2100002;
constexpr uint32_t kGetFileIssuer = 0x2100003;
constexpr uint32_t kCheckFileByPidEx = 0x2100004;
constexpr uint32_t kCheckFileByFullPathEx = 0x2100005;
constexpr uint32_t kAddGoodCompany = 0x2100201;
constexpr uint32_t kRemoveGoodCompany = 0x2100202;
constexpr uint32_t kRemoveAllGoodCompanies = 0x2100203;
constexpr uint32_t kCreateGCLIterator = 0x2100204;
constexpr uint32_t kNextGoodCompany = 0x2100205;
constexpr uint32_t kDestroyGCLIterator = 0x2100206;
constexpr uint32_t kGetFileIssuer2 = 0x2100207;
constexpr uint32_t kDSVerifyFileByFullPath = 0x2100208;
constexpr uint32_t kGetIssuerNonSafe = 0x210020B;
constexpr uint32_t kGetSHA1FileSizeLimit = 0x210020C;
constexpr uint32_t kSetSHA1FileSizeLimit = 0x210020D;
constexpr uint32_t kGetFileIssuerInternal = 0x210020E;
constexpr uint32_t kCheckIntegrity = 0x2100210;
constexpr uint32_t kCheckEFLByFilePath = 0x2100213;
constexpr uint32_t kUSLReInit = 0x210A001;
constexpr uint32_t kUSLDumpToFiles = 0x210A002;
constexpr uint32_t kDSVListIteratorInit = 0x210A005;
constexpr uint32_t kDSVListIteratorFindNext = 0x210A006;
constexpr uint32_t kEFLIteratorFindNext = 0x210A007;
constexpr uint32_t kEFLIteratorInit = 0x210A008;
constexpr uint32_t kAllUpdatePattern = 0xFF00001;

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

// Blob 0xFF60001: four pattern version records.
constexpr uint32_t kBlobPatternVUId = 0xFF60001;
constexpr uint32_t kPatternVUIdBlobSize = 816;

}  // namespace wlcmd
