// The ids of the exported interface: the command ids of KXWL_ExecuteCommand, the flag ids of
// KXWL_SetFlagConfig and KXWL_GetFlagConfig, and the blob id of KXWL_GetBlobConfig.
#pragma once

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

// Blob ids.
constexpr uint32_t kBlobPatternVUId = 0xFF60001;

}  // namespace wlcmd

// WLFlagConfigId: setting and reading one setting use different ids, and 0x211001A means one
// thing when set (the DSV switch) and another when read (USL initialisation finished).
namespace wlflag {

// Set ids.
constexpr uint32_t kSetRevocationCheck = 0x2110001;
constexpr uint32_t kSetCacheSize = 0x2110003;
constexpr uint32_t kSetModuleWithoutSwitch = 0x2110005;
constexpr uint32_t kSetNFC = 0x2110007;
constexpr uint32_t kSetGCL = 0x2110009;
constexpr uint32_t kSetWFP = 0x2110011;
constexpr uint32_t kSetRegLoadPatternConfig = 0x2110013;
constexpr uint32_t kSetRCL = 0x2110015;
constexpr uint32_t kSetUSL = 0x2110017;
constexpr uint32_t kSetDSV = 0x211001A;
constexpr uint32_t kSetAFI = 0x211001C;
constexpr uint32_t kSetNeedCheckCatalog = 0x211001F;
// The debug log level: 0 stops the log, any other value turns it on at that level. The
// highest id of all: every id above it is refused.
constexpr uint32_t kSetDebugLogLevel = 0xFF10004;

// Get ids.
constexpr uint32_t kGetRevocationCheck = 0x2110002;
constexpr uint32_t kGetCacheSize = 0x2110004;
constexpr uint32_t kGetModuleWithoutSwitch = 0x2110006;
constexpr uint32_t kGetNFC = 0x2110008;
constexpr uint32_t kGetGCL = 0x211000A;
constexpr uint32_t kGetWFP = 0x2110012;
constexpr uint32_t kGetRegLoadPatternConfig = 0x2110014;
constexpr uint32_t kGetRCL = 0x2110016;
constexpr uint32_t kGetUSL = 0x2110018;
constexpr uint32_t kGetUSLInitFinished = 0x211001A;
constexpr uint32_t kGetDSV = 0x211001B;
constexpr uint32_t kGetAFI = 0x211001D;

}  // namespace wlflag
