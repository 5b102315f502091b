// The header section of every pattern document: one "File" element whose attribute "type"
// names the kind of pattern file and whose children "Version", "Category", "Locale" and
// "VenderID" (any order, repeatable, a later value replacing an earlier one) fill PatternInfo.
// The end tag of "File" finishes the section after the values that its type needs are
// checked. Refusals answer 2 and so fail the parse.
#pragma once

#include <cstdint>

#include "pattern/CPatternXmlBaseEx.h"
#include "pattern/PatternRecords.h"

class CPatternXmlHeader : public CPatternXmlBaseEx {
public:
    CPatternXmlHeader() = default;
    ~CPatternXmlHeader() override;

    // Sets the four numbers to 0 (the vendor id keeps its text) and rebuilds the schema.
    void Reset() override;
    TagMetaRoot BuildValidator() override;

    const PatternInfo& Info() const { return m_info; }

    // The id of the first of the 22 locale names equal to `text` without regard to letter
    // case, else 1000.
    static uint32_t ConvertLocaleToId(XmlText text);
    // The file type of a "type" value (exact), else 1000.
    static uint32_t ConvertFileType(XmlText text);
    // The category of a "Category" text (exact), else 1000.
    static uint32_t ConvertCategory(XmlText text);

private:
    static int OnTagFileEnterLeave(int entering, void* context);
    static int OnTagFileAttribute(XmlText name, XmlText value, void* context);
    static int OnTagVerstionText(XmlText text, void* context);
    static int OnTagCategoryText(XmlText text, void* context);
    static int OnTagLocaleText(XmlText text, void* context);
    static int OnTagVenderIDText(XmlText text, void* context);

    PatternInfo m_info;
};
