// Status codes of every operation of the module. Failure is a negative value.
#pragma once

#include <cstdint>

using WLStatus = uint32_t;

namespace wlstatus {
constexpr WLStatus kSuccess = 0x20000000;
constexpr WLStatus kSignatureDeinitDone = 4;  // KXDSV_Deinit's success (not 0x20000000)
constexpr WLStatus kPartialSuccess = 0x60000001;
constexpr WLStatus kGeneralFailure = 0xE0000001;
constexpr WLStatus kNotReady = 0xE0000002;           // request gate closed
constexpr WLStatus kInvalidParameter = 0xE0000009;
constexpr WLStatus kOutOfMemory = 0xE000000D;
constexpr WLStatus kBufferTooSmall = 0xE000000E;
constexpr WLStatus kNotFound = 0xE000000F;
constexpr WLStatus kNotSupported = 0xE0000014;     // unknown or deprecated id
// Ratings of the host's file-rating function that are not verdicts.
constexpr WLStatus kRatingTimeOut = 0xE0000003;
constexpr WLStatus kRatingClientError = 0xE0000004;
constexpr WLStatus kRatingConnectionError = 0xE0000005;
constexpr WLStatus kEngineFailure = 0xE0210001;
constexpr WLStatus kTwoModulesFailed = 0xE0210002;   // NFC and GCL both failed
constexpr WLStatus kModuleNotInitialised = 0xE0210003;  // WFP, RCL or AFI asked before its start
constexpr WLStatus kZpqContextFailed = 0xE0210003;      // the host could not open a ZPQ context
constexpr WLStatus kFileCannotBeOpened = 0xE0210006;
constexpr WLStatus kBadEngineArgument = 0xE0210007;  // a name too long, a required argument missing
constexpr WLStatus kFileTooLarge = 0xE0210008;
constexpr WLStatus kNamesDoNotFit = 0xE0210009;          // the caller's name buffers are too small
constexpr WLStatus kUSLNotInitialised = 0xE0210040;
constexpr WLStatus kNFCInitFailed = 0xE0210080;
constexpr WLStatus kNFCDeinitFailed = 0xE0210081;
constexpr WLStatus kGCLNotInitialised = 0xE02100C0;
constexpr WLStatus kGCLDeinitFailed = 0xE02100C1;
constexpr WLStatus kGCLPatternLoadFailed = 0xE02100C5;
constexpr WLStatus kGCLPatternOpenFailed = 0xE02100C8;
constexpr WLStatus kGCLPatternEmpty = 0xE02100C9;
constexpr WLStatus kEFLTableFailed = 0xE02100D0;
constexpr WLStatus kCatalogCheckFailed = 0xE02100D1;
constexpr WLStatus kNoHostInterface = 0xE0FF0007;

// Pattern files.
constexpr WLStatus kPatternFileUnreadable = 0xE0230001;  // cannot be opened, sized or read
constexpr WLStatus kPatternXmlSyntaxError = 0xE0230010;
constexpr WLStatus kPatternXmlStopped = 0xE0230011;      // no XML declaration of version 1.0
constexpr WLStatus kPatternIncomplete = 0xE0230012;      // the document did not complete
constexpr WLStatus kPatternCrcMismatch = 0xE0230020;
constexpr WLStatus kPatternSizeMismatch = 0xE0230021;
constexpr WLStatus kPatternInflateFailed = 0xE0230022;
constexpr WLStatus kPatternMethodUnsupported = 0xE0230031;
}  // namespace wlstatus

constexpr bool WLFailed(WLStatus status) { return static_cast<int32_t>(status) < 0; }
constexpr bool WLSucceeded(WLStatus status) { return !WLFailed(status); }
