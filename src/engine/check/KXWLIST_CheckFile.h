// The legacy file check: the older of the two checks, behind the legacy check commands. It
// walks WFP, RCL and GCL, NFC and USL in this fixed order as its own option mask selects them,
// stops at the first module that decides, and reports through the legacy result
// (WLLegacyResult.h). It uses no host result store, only its own short-term memory: the WFP
// module's list of recent answers and the good-company module's list result cache.
//
// Runs on the caller's thread, concurrently with other checks; holds the module owner for its
// whole length. The two caches are each taken under their own lock for the look-up and again
// for the insertion, never across the signature or registry work; the file-rating function is
// called with g_CallbackTableLock held for reading.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

struct WLLegacyResult;

// The legacy option mask: its own bits, not those of the ordered check's WLCheckCode.
namespace wllegacyoption {
constexpr uint32_t kWFP = 0x01;
constexpr uint32_t kNFC = 0x02;
constexpr uint32_t kRCLAndGCL = 0x04;
constexpr uint32_t kUSL = 0x20;
constexpr uint32_t KXWLIST_CHECK_ALL = 0x27;
constexpr uint32_t KXWLIST_CHECK_IGNORE_ALL = 0;
}  // namespace wllegacyoption

// Engine slot 2. `imagePath` is required and not empty; `processName` may be null (then taken
// from the path); `md5` (16 bytes, handed to the rating only) and `sha1` (20 bytes) are
// required, and a SHA-1 of zeros is obtained from the file-state front and written back into
// `sha1`. An option with a bit outside 0x27 checks with 0x27. `result` may be null.
// 0xE0210001 bad input or the SHA-1 not available, 0xE0210007 a process name of 257
// characters or more, 0xE0210006 the file cannot be opened (for its SHA-1, or by GCL),
// 0xE0210008 too large for its SHA-1; every other outcome 0x20000000, the modules' own
// failures reported only through the three states.
WLStatus KXWLIST_CheckFile(const wchar_t* imagePath, const wchar_t* processName,
                           const uint8_t* md5, uint8_t* sha1, uint32_t option,
                           WLLegacyResult* result);
