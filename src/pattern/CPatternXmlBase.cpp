#include "pattern/CPatternXmlBase.h"

#include <cwchar>

#include "common/Log.h"

void CPatternXmlBase::Reset() {
    m_strCurrentTagName.clear();
}

std::wstring_view CPatternXmlBase::GetCurrentTagName() const {
    return m_strCurrentTagName;
}

bool CPatternXmlBase::ConvertStringToULong(XmlText text, uint32_t& out) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text.c_str(), &end, 10);
    // Parsing must stop at the terminator: "12a" is refused, while empty text passes as 0.
    if (end == nullptr || *end != L'\0') {
        KX_LOG(20, L"String \"%s\" contains non-numeric character(s).", text.c_str());
        return false;
    }
    // wcstoul returns this value on overflow, so a genuine 4294967295 is refused too and
    // 4294967294 is the largest accepted number.
    if (value == 0xFFFFFFFFul) {
        KX_LOG(20, L"String \"%s\" is too large to be converted.", text.c_str());
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}
