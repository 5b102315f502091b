// Pattern handles: an opened pattern file and its reader. Internal to the module (not
// exported); the XML driver (CVQPatternBase) and the pattern manager use them.
//
// A handle is valid from KXPTN_OpenPattern until it is freed. Validity is answered from the set
// of handles given out and not yet freed: a pointer outside that set (null, forged, freed) is
// never dereferenced. A handle is used by one thread at a time; the set itself is shared and
// guarded.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

class CPatternExtractor;
class CVQPatternBase;

namespace pattern {
constexpr uint32_t kPatternHandleMagic = 0xFEDCBA09;
}

struct PatternHandle {
    uint32_t magic;                 // pattern::kPatternHandleMagic while given out
    CPatternExtractor* extractor;   // the reader of this file, owned
};

// Opens and reads the file. On success `*handle` receives a new handle; on failure nothing is
// given out and `*handle` is untouched. kInvalidParameter for a null `handle`.
WLStatus KXPTN_OpenPattern(const wchar_t* path, PatternHandle** handle);
// Checks the headers and the body (once per successful pass), then parses the XML into
// `context`, the driver that receives the events.
WLStatus KXPTN_ParseXmlElement(PatternHandle* handle, CVQPatternBase* context);
// True for a handle given out and not yet freed whose magic is intact.
bool KXPTN_IsValidHandle(const PatternHandle* handle);
// Deletes the reader and frees the handle; a pointer that is not a handle given out and not
// yet freed is left alone.
void KXPTN_FreeHandle(PatternHandle* handle);
// Unloads the reader (its buffers and fields), deletes it and frees the handle; an invalid
// handle is left alone.
void UnloadPatternHandle(PatternHandle* handle);
