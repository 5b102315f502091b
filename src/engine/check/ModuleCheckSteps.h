// The module steps of the ordered check. Each takes the walk's check code (bit 0 clear) and the
// mask of module bits whose turn has started, its own bit included, and writes resultCode and
// the answer fields (SetAnswerFields) when its module answers.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

struct WLResultStructEx;
struct WLCheckFileExParams;

// WFP: the system's file protection. 0xE0210003 when not initialised.
WLStatus KXWLIST_CheckWFP(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits);
// RCL: the company name of the version resource. 0xE0210003 when not initialised.
WLStatus KXWLIST_CheckRCL(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits);
// USL: installed-software folders. 0xE0210040 when not initialised.
WLStatus KXWLIST_CheckUSL(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits);
// DSV: the signers against the signature policies. `flags` bit 0 no size limit, bit 1 create
// without oplock. 0xE000000D when memory runs out (the step never throws).
WLStatus KXWLIST_CheckDSV(const wchar_t* imagePath, const uint8_t* sha1, uint32_t checkCode,
                          uint32_t flags, WLResultStructEx* result, uint32_t performedBits);
// GCL: the signers against the good-company list. 0xE02100C0 when not initialised; 0xE000000D
// when memory runs out (the step never throws; a verdict whose cache entry cannot be made
// stands uncached).
WLStatus KXWLIST_CheckGCL(const wchar_t* imagePath, const uint8_t* sha1, uint32_t checkCode,
                          uint32_t flags, WLResultStructEx* result, uint32_t performedBits);
// NFC: the host's file-rating function over the whole request. 0xE0210080 when not initialised.
WLStatus KXWLIST_CheckKXRTE(WLCheckFileExParams* params, uint32_t performedBits);
// AFI: the policy groups of the host's policy component.
WLStatus KXWLIST_CheckAFI(const wchar_t* path, const uint8_t* sha1, uint32_t checkCode,
                          WLResultStructEx* result, uint32_t performedBits);
