// The fixed-layout records of the host commands, shared by the module and the reference host
// (little-endian, x64). Every size and offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

// The commands of the host's call-function that the module sends.
enum PyrxCommandId : uint32_t {
    CMD_SI_QUERY_PROCINFO = 0x23200001,     // process information by process id
    kPyrxQueryProcName = 0x23200002,        // process name by process id
    kPyrxQueryFileStat = 0x23200004,        // file-state query
    kPyrxQueryMaxSha1Size = 0x23200006,     // largest file size for SHA-1
    kPyrxSetWlResult = 0x23200011,          // store a file's module results
    kPyrxGetWlResult = 0x23200012,          // read a file's module results
    kPyrxClearWlResult = 0x23200013,        // clear a file's module results
    kPyrxClearAllWlResult = 0x23200014,     // clear module results of all files
    kPyrxQuerySignInfo = 0x23200025,        // signer information by path
    kPyrxZpqInitContext = 0x23B00001,       // open a ZPQ policy context for a policy group
    kPyrxZpqQueryPolicy = 0x23B00104,       // ZPQ policy query for one file
};

// The host's statuses, one name each (negative: failure). The module interprets
// kPyrxHostNotFound (the process queries answer 0xE000000F), kPyrxHostBufferTooSmall (the sizes
// needed are written back and the caller may ask again), kPyrxHostFileTooLarge and, for the
// signer query, kPyrxHostCannotOpenFile and kPyrxHostCannotVerifySignature; the reference host
// answers the others too.
constexpr int32_t kPyrxHostSuccess = 0;
constexpr int32_t kPyrxHostNotFound = static_cast<int32_t>(0xE0320001);
constexpr int32_t kPyrxHostInvalidHandle = static_cast<int32_t>(0xE0320002);
constexpr int32_t kPyrxHostBufferTooSmall = static_cast<int32_t>(0xE0320003);
constexpr int32_t kPyrxHostFileTooLarge = static_cast<int32_t>(0xE0320004);
constexpr int32_t kPyrxHostInvalidParameter = static_cast<int32_t>(0xE0320005);
constexpr int32_t kPyrxHostInvalidContext = static_cast<int32_t>(0xE0320006);
constexpr int32_t kPyrxHostFailure = static_cast<int32_t>(0xE0320007);   // no further meaning
constexpr int32_t kPyrxHostCannotOpenFile = static_cast<int32_t>(0xE032000A);
constexpr int32_t kPyrxHostCannotVerifySignature = static_cast<int32_t>(0xE032000B);
constexpr int32_t kPyrxHostNotSupported = static_cast<int32_t>(0xE03200FF);

// One stored module answer of a file.
struct WhiteListResultEntry {
    uint32_t checkCode;    // one check-code bit: the module that answered
    uint32_t resultCode;
};
static_assert(sizeof(WhiteListResultEntry) == 8, "entry stride");
static_assert(offsetof(WhiteListResultEntry, resultCode) == 4, "");

// At most this many answers per file in the host's result store.
constexpr uint64_t kMaxWhiteListResultEntries = 32;

// Input of 0x23200011, 0x23200012 and 0x23200013.
struct PyrxWlResultParams {
    const wchar_t* filePath;
    uint64_t count;                    // 0x23200012: in entries supplied, out entries written
    WhiteListResultEntry* entries;
};
static_assert(sizeof(PyrxWlResultParams) == 24, "");
static_assert(offsetof(PyrxWlResultParams, filePath) == 0, "");
static_assert(offsetof(PyrxWlResultParams, count) == 8, "");
static_assert(offsetof(PyrxWlResultParams, entries) == 16, "");

// Input of 0x23200014: each entry names a module bit whose results are cleared.
struct PyrxWlResultParamsAll {
    uint64_t count;
    WhiteListResultEntry* entries;
};
static_assert(sizeof(PyrxWlResultParamsAll) == 16, "");
static_assert(offsetof(PyrxWlResultParamsAll, count) == 0, "");
static_assert(offsetof(PyrxWlResultParamsAll, entries) == 8, "");

// Mask bits of a process query.
constexpr int32_t kProcInfoImagePath = 1;     // image path and image file size
constexpr int32_t kProcInfoSha1 = 2;
constexpr int32_t kProcInfoMd5 = 4;
constexpr int32_t kProcInfoName = static_cast<int32_t>(0x80000000);
constexpr uint32_t kProcInfoFlagExtra = 0x1000;  // added to the host mask for flag 1

// The caller's request of a process query.
struct ProcInfoQuery {
    uint64_t processId;
    uint32_t flag;
    int32_t mask;
};
static_assert(sizeof(ProcInfoQuery) == 16, "");
static_assert(offsetof(ProcInfoQuery, flag) == 8, "");
static_assert(offsetof(ProcInfoQuery, mask) == 12, "");

constexpr uint32_t kProcInfoPathChars = 260;
constexpr uint32_t kProcInfoNameChars = 257;

// The answer of a process query (zeroed by the caller).
struct ProcInfo {
    uint64_t processId;
    uint64_t secondProcessValue;
    wchar_t imagePath[kProcInfoPathChars];
    wchar_t processName[kProcInfoNameChars];
    uint8_t md5[16];
    uint8_t sha1[20];
    uint64_t imageFileSize;
};
static_assert(offsetof(ProcInfo, secondProcessValue) == 8, "");
static_assert(offsetof(ProcInfo, imagePath) == 16, "");
static_assert(offsetof(ProcInfo, processName) == 536, "");
static_assert(offsetof(ProcInfo, md5) == 1050, "");
static_assert(offsetof(ProcInfo, sha1) == 1066, "");
static_assert(offsetof(ProcInfo, imageFileSize) == 1088, "");
static_assert(sizeof(ProcInfo) == 1096, "");

// Input of 0x23200001.
struct ProcInfoHostInput {
    uint32_t processId;
    uint32_t hostMask;
};
static_assert(sizeof(ProcInfoHostInput) == 8, "");

// A text buffer the host fills; on 0xE0320003 the host writes the capacity it needs.
struct PyrxTextBufferDescriptor {
    wchar_t* buffer;
    uint32_t capacity;    // in characters
    uint32_t reserved;
};
static_assert(sizeof(PyrxTextBufferDescriptor) == 16, "");
static_assert(offsetof(PyrxTextBufferDescriptor, capacity) == 8, "");

// The process block of 0x23200001 (zeroed by the module).
struct ProcInfoHostBlock {
    uint32_t processId;
    uint32_t secondProcessValue;
    uint8_t md5[16];
    uint8_t sha1[20];
    uint32_t reserved;
    uint64_t imageFileSize;
};
static_assert(sizeof(ProcInfoHostBlock) == 56, "");
static_assert(offsetof(ProcInfoHostBlock, secondProcessValue) == 4, "");
static_assert(offsetof(ProcInfoHostBlock, md5) == 8, "");
static_assert(offsetof(ProcInfoHostBlock, sha1) == 24, "");
static_assert(offsetof(ProcInfoHostBlock, imageFileSize) == 48, "");

// Output of 0x23200001: the image path buffer and the process block.
struct ProcInfoHostDescriptor {
    PyrxTextBufferDescriptor path;
    ProcInfoHostBlock* block;
};
static_assert(sizeof(ProcInfoHostDescriptor) == 24, "");
static_assert(offsetof(ProcInfoHostDescriptor, block) == 16, "");

// Output of 0x23200002: the name buffer.
using ProcNameHostDescriptor = PyrxTextBufferDescriptor;

// Input of 0x23200025 (laid out with the file-state records).
struct SignInfoQueryRequest;
constexpr uint32_t kSignInfoQueryRequestSize = 48;

// The caller's request of the AFI policy query.
struct AFIPolicyQuery {
    const wchar_t* imagePath;
    const uint8_t* sha1;    // 20 bytes
    uint32_t policyGroupId;
};
static_assert(sizeof(AFIPolicyQuery) == 24, "");
static_assert(offsetof(AFIPolicyQuery, sha1) == 8, "");
static_assert(offsetof(AFIPolicyQuery, policyGroupId) == 16, "");

// The answer of the AFI policy query.
struct AFIPolicyAnswer {
    wchar_t afiText[64];
    uint32_t AFIInfo;
    uint32_t policyValue;
    uint32_t inAFI;
};
static_assert(sizeof(AFIPolicyAnswer) == 140, "");
static_assert(offsetof(AFIPolicyAnswer, AFIInfo) == 128, "");
static_assert(offsetof(AFIPolicyAnswer, policyValue) == 132, "");
static_assert(offsetof(AFIPolicyAnswer, inAFI) == 136, "");

// The AFI check's own result record.
struct AFIResult {
    uint32_t inAFI;
    uint32_t AFIInfo;
    uint32_t policyValue;
    wchar_t afiText[64];
};
static_assert(sizeof(AFIResult) == 140, "");
static_assert(offsetof(AFIResult, afiText) == 12, "");

// Input of 0x23B00001 (zeroed by the module; the host writes the context).
struct ZPQContextInitParams {
    uint64_t context;
    uint32_t policyGroupId;
    uint8_t zero[20];
};
static_assert(sizeof(ZPQContextInitParams) == 32, "");
static_assert(offsetof(ZPQContextInitParams, policyGroupId) == 8, "");
static_assert(offsetof(ZPQContextInitParams, zero) == 12, "");

// Input of 0x23B00104 (zeroed by the module).
struct ZPQPolicyQueryParams {
    uint64_t context;
    uint32_t one8;            // 1
    uint32_t reserved12;
    const wchar_t* imagePath;
    uint8_t sha1[20];
    uint8_t reserved44[36];
    uint32_t one80;           // 1
    uint8_t reserved84[92];
    uint32_t one176;          // 1
    uint32_t reserved180;
};
static_assert(sizeof(ZPQPolicyQueryParams) == 184, "");
static_assert(offsetof(ZPQPolicyQueryParams, one8) == 8, "");
static_assert(offsetof(ZPQPolicyQueryParams, imagePath) == 16, "");
static_assert(offsetof(ZPQPolicyQueryParams, sha1) == 24, "");
static_assert(offsetof(ZPQPolicyQueryParams, one80) == 80, "");
static_assert(offsetof(ZPQPolicyQueryParams, one176) == 176, "");

// Output of 0x23B00104 (zeroed by the module).
struct ZPQPolicyQueryResult {
    uint32_t reserved0;
    wchar_t resultSection[64];
    wchar_t policyText[40];
    uint8_t reserved212[524];
    wchar_t afiText[64];
    uint32_t AFIInfo;         // 1: the file is in the policy group
    uint32_t policyValue;
};
static_assert(sizeof(ZPQPolicyQueryResult) == 872, "");
static_assert(offsetof(ZPQPolicyQueryResult, resultSection) == 4, "");
static_assert(offsetof(ZPQPolicyQueryResult, policyText) == 132, "");
static_assert(offsetof(ZPQPolicyQueryResult, afiText) == 736, "");
static_assert(offsetof(ZPQPolicyQueryResult, AFIInfo) == 864, "");
static_assert(offsetof(ZPQPolicyQueryResult, policyValue) == 868, "");

// The request of the host's file-rating function (callback id 33), built on the caller's stack
// for one call. The caller fields are those of the check request's caller information (all
// zero when none came), each length cut to its low 32 bits.
struct KXRTERateFileParams {
    const wchar_t* imagePath;
    const uint8_t* md5;      // 16 bytes
    const uint8_t* sha1;     // 20 bytes
    const wchar_t* callerName;
    uint32_t callerNameLength;
    uint32_t reserved36;
    const wchar_t* callerVersion;
    uint32_t callerVersionLength;
    uint32_t reserved52;
    const wchar_t* callerPatternVersion;
    uint32_t callerPatternVersionLength;
    uint32_t reserved68;
    const wchar_t* callerExtraInfo;
    uint32_t callerExtraInfoLength;
    uint32_t reserved84;
};
static_assert(sizeof(KXRTERateFileParams) == 88, "");
static_assert(offsetof(KXRTERateFileParams, md5) == 8, "");
static_assert(offsetof(KXRTERateFileParams, sha1) == 16, "");
static_assert(offsetof(KXRTERateFileParams, callerName) == 24, "");
static_assert(offsetof(KXRTERateFileParams, callerNameLength) == 32, "");
static_assert(offsetof(KXRTERateFileParams, callerVersion) == 40, "");
static_assert(offsetof(KXRTERateFileParams, callerVersionLength) == 48, "");
static_assert(offsetof(KXRTERateFileParams, callerPatternVersion) == 56, "");
static_assert(offsetof(KXRTERateFileParams, callerPatternVersionLength) == 64, "");
static_assert(offsetof(KXRTERateFileParams, callerExtraInfo) == 72, "");
static_assert(offsetof(KXRTERateFileParams, callerExtraInfoLength) == 80, "");
