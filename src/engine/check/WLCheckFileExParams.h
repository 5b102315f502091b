// The request of the ordered check, and the caller's self-description that travels with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/results/WLResultStructEx.h"

// WLCallerInfo: the caller's description of itself, as the extended check commands copy it
// from their input (64 bytes at input offset 584; all zero when the input carries none). The
// module logs it and hands it on to the ETW record and the file-rating request.
struct WLCallerInfo {
    const wchar_t* callerName;
    uint64_t callerNameLength;
    const wchar_t* callerVersion;
    uint64_t callerVersionLength;
    const wchar_t* callerPatternVersion;
    uint64_t callerPatternVersionLength;
    const wchar_t* callerExtraInfo;
    uint32_t callerExtraInfoLength;
};
static_assert(sizeof(WLCallerInfo) == 64, "caller layout");
static_assert(offsetof(WLCallerInfo, callerNameLength) == 8, "caller layout");
static_assert(offsetof(WLCallerInfo, callerVersion) == 16, "caller layout");
static_assert(offsetof(WLCallerInfo, callerVersionLength) == 24, "caller layout");
static_assert(offsetof(WLCallerInfo, callerPatternVersion) == 32, "caller layout");
static_assert(offsetof(WLCallerInfo, callerPatternVersionLength) == 40, "caller layout");
static_assert(offsetof(WLCallerInfo, callerExtraInfo) == 48, "caller layout");
static_assert(offsetof(WLCallerInfo, callerExtraInfoLength) == 56, "caller layout");

// The request that the extended check commands build over their output and hand to
// KXWLIST_CheckFile_Ex. The check reads everything and writes only the SHA-1 buffer and the
// result record.
struct WLCheckFileExParams {
    const wchar_t* imagePath;        // required, not empty
    const wchar_t* processName;      // null: taken from the image path
    const uint8_t* md5;              // 16 bytes, required
    uint8_t* sha1;                   // 20 bytes, required: the caller's digest or zeros
    uint32_t checkCode;              // WLCheckCode mask
    uint32_t flags;                  // WLCheckFlags
    const WLCallerInfo* callerInfo;  // always given by the commands
    WLResultStructEx* result;        // required
};

// WLCheckFlags: the request's flags, handed on to DSV and GCL.
namespace wlcheckflag {
constexpr uint32_t kNoSizeLimitWhenQueryFileStatCache = 1;
constexpr uint32_t kCreateFileWOplock = 2;
}  // namespace wlcheckflag
