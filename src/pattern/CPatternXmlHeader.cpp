/*
 * Fills PatternInfo from the File element and decides at its end tag whether the header is
 * complete enough for its file type. BuildValidator ties element names to static callbacks, which
 * the base class calls as tags, attributes and texts arrive, passing the handler back as an
 * untyped context. The callbacks share m_info, where the number 0 means that a value has not been
 * seen, so Reset must zero the numbers before a parse. The type is judged at once, but the
 * presence of category, locale and version only when File closes, which allows them in any order.
 */
#include "pattern/CPatternXmlHeader.h"

#include <cwchar>
#include <string_view>

#include "common/Log.h"

namespace {

struct NamedValue {
    std::wstring_view name;
    uint32_t value;
};

// The numbers end up in ulFileType and are tested by NeedsFullHeader, so a new name here also
// needs a decision there.
constexpr NamedValue kFileTypes[] = {
    {L"Policy", 1},       {L"PolicyConfig", 2}, {L"Product", 3},   {L"Whitelisting", 4},
    {L"BMConfig", 5},     {L"PolicyTD", 8},     {L"PolicyTT", 10}, {L"PolicyCD", 11},
    {L"PolicyMST", 12},   {L"LocalPolicy", 13},
};

constexpr NamedValue kCategories[] = {
    {L"Global", 1}, {L"Regional", 2}, {L"Customized", 3}, {L"LocalOEM", 4}, {L"VUOEM", 5},
};

// Ids 1 to 22 in table order.
constexpr const wchar_t* kLocales[] = {
    L"EN-US", L"EN-GB", L"ZH-TW", L"ZH-CN", L"JA", L"FR", L"DE", L"ES",    L"IT",    L"NL", L"SV",
    L"DA",    L"NO",    L"PT",    L"RU",    L"PL", L"CS", L"TR", L"FR-CA", L"ES-SA", L"KO", L"ZH-HK",
};

uint32_t LookUpExact(const NamedValue* table, std::size_t count, XmlText text) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text == table[i].name) {
            return table[i].value;
        }
    }
    return pattern::kUnlistedValue;
}

// File types that need a category, a locale and a version.
bool NeedsFullHeader(uint32_t fileType) {
    // PolicyConfig (2) and Product (3) are the listed types that may finish with only a type.
    switch (fileType) {
    case 1: case 4: case 5: case 8: case 10: case 11: case 12: case 13:
        return true;
    default:
        return false;
    }
}

CPatternXmlHeader& HeaderOf(void* context) {
    // The cast is unchecked: it relies on BuildValidator having given the schema a
    // CPatternXmlHeader pointer as its context.
    return *static_cast<CPatternXmlHeader*>(context);
}

}  // namespace

CPatternXmlHeader::~CPatternXmlHeader() = default;

uint32_t CPatternXmlHeader::ConvertLocaleToId(XmlText text) {
    for (std::size_t i = 0; i < std::size(kLocales); ++i) {
        if (_wcsicmp(text.c_str(), kLocales[i]) == 0) {
            // Ids follow position, so JA at index 4 gives 5. A name inserted in the middle would
            // renumber all those after it.
            return static_cast<uint32_t>(i + 1);
        }
    }
    return pattern::kUnlistedValue;
}

uint32_t CPatternXmlHeader::ConvertFileType(XmlText text) {
    return LookUpExact(kFileTypes, std::size(kFileTypes), text);
}

uint32_t CPatternXmlHeader::ConvertCategory(XmlText text) {
    return LookUpExact(kCategories, std::size(kCategories), text);
}

void CPatternXmlHeader::Reset() {
    m_info.ulFileType = 0;
    m_info.ulCategory = 0;
    m_info.ulPatternVersion = 0;
    m_info.ulLanguage = 0;
    CPatternXmlBaseEx::Reset();
}

TagMetaRoot CPatternXmlHeader::BuildValidator() {
    // The tree holds a plain pointer to this object, so the handler must stay at its address for
    // as long as the schema is in use.
    TagMetaRoot root(new TagMeta(this, nullptr, nullptr, nullptr));
    TagMeta* file = root->AddChild(L"File", &OnTagFileEnterLeave, nullptr, &OnTagFileAttribute);
    file->AddChild(L"Version", nullptr, &OnTagVerstionText, nullptr);
    file->AddChild(L"Category", nullptr, &OnTagCategoryText, nullptr);
    file->AddChild(L"Locale", nullptr, &OnTagLocaleText, nullptr);
    file->AddChild(L"VenderID", nullptr, &OnTagVenderIDText, nullptr);
    return root;
}

int CPatternXmlHeader::OnTagFileAttribute(XmlText name, XmlText value, void* context) {
    if (name != L"type") {
        return tagmeta::kIgnoreAttribute;
    }
    PatternInfo& info = HeaderOf(context).m_info;
    info.ulFileType = ConvertFileType(value);
    // An unlisted type stops the parse here, so the check at the end tag meets either 0 or a
    // listed number.
    if (info.ulFileType == pattern::kUnlistedValue) {
        KX_LOG(20, L"File type is unknown. Pattern loading will stop.");
        return tagmeta::kAbort;
    }
    return tagmeta::kGoOn;
}

int CPatternXmlHeader::OnTagFileEnterLeave(int entering, void* context) {
    if (entering != 0) {
        return tagmeta::kGoOn;
    }
    const PatternInfo& info = HeaderOf(context).m_info;
    KX_LOG(40, L"After parsing XML header ... ");
    KX_LOG(40, L"file type: %d", info.ulFileType);
    KX_LOG(40, L"file category: %d", info.ulCategory);
    KX_LOG(40, L"pattern version: %d", info.ulPatternVersion);
    KX_LOG(40, L"pattern language: %d", info.ulLanguage);
    if (info.ulFileType == 0) {
        KX_LOG(20, L"<File type=... > is not present. Pattern loading will stop.");
        return tagmeta::kAbort;
    }
    // Only 0 fails the tests below. An unlisted category or locale was stored as 1000 and
    // therefore counts as present.
    if (NeedsFullHeader(info.ulFileType)) {
        if (info.ulCategory == 0) {
            KX_LOG(20, L"<Category> element is not present. Pattern loading will stop.");
            return tagmeta::kAbort;
        }
        if (info.ulLanguage == 0) {
            KX_LOG(20, L"<Locale> element is not present. Pattern loading will stop.");
            return tagmeta::kAbort;
        }
        if (info.ulPatternVersion == 0) {
            KX_LOG(20, L"<Version> element is not present. Pattern loading will stop.");
            return tagmeta::kAbort;
        }
    }
    // This answer makes AddEndElement report the section as finished, which lets the driver move
    // on to the next one.
    return tagmeta::kSectionFinished;
}

int CPatternXmlHeader::OnTagVerstionText(XmlText text, void* context) {
    uint32_t value = 0;
    if (!ConvertStringToULong(text, value)) {
        KX_LOG(20, L"Parse pattern version failed.");
        return tagmeta::kAbort;
    }
    // The upper half of the 32-bit range is refused: 2147483647 passes and 2147483648 does not. A
    // version of 0 passes here but counts as missing when File closes, if the file type needs one.
    if (value >= 0x80000000u) {
        KX_LOG(20, L"Illegal pattern version number: 0x%X", value);
        return tagmeta::kAbort;
    }
    HeaderOf(context).m_info.ulPatternVersion = value;
    return tagmeta::kGoOn;
}

int CPatternXmlHeader::OnTagCategoryText(XmlText text, void* context) {
    HeaderOf(context).m_info.ulCategory = ConvertCategory(text);
    return tagmeta::kGoOn;
}

int CPatternXmlHeader::OnTagLocaleText(XmlText text, void* context) {
    HeaderOf(context).m_info.ulLanguage = ConvertLocaleToId(text);
    return tagmeta::kGoOn;
}

int CPatternXmlHeader::OnTagVenderIDText(XmlText text, void* context) {
    HeaderOf(context).m_info.strVenderID.assign(text.view());
    return tagmeta::kGoOn;
}
