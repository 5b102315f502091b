// The driver of allowed-list pattern files (format versions 1.0 and 1.1): the header section,
// then the allowed-list section. What the pattern manager uses, per file, on its stack:
//
//   CWhiteListPattern pattern;
//   pattern.LoadPattern(path);  pattern.ParseXml();  pattern.UnloadPattern();
//   pattern.GetPatternInfo(info);  pattern.GetPatternVersionString(text);
//   if (const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords()) ...
//
// The records stay readable after UnloadPattern, until the object is destroyed.
#pragma once

#include "pattern/CPatternXmlWhiteList.h"
#include "pattern/CVQPatternBase.h"

class CWhiteListPattern : public CVQPatternBase {
public:
    CWhiteListPattern();
    ~CWhiteListPattern();

    // The allowed-list section's items, companies and policy group ids, read-only, after a
    // complete parse; null in any other parse state. They live in this object's arena: copy
    // what must outlast it.
    const CPatternXmlWhiteList* GetWhiteListRecords() const;

protected:
    // Major 1 with minor 0 or 1.
    bool CheckSupportedVersion() override;

private:
    CPatternXmlWhiteList m_whiteList;
};
