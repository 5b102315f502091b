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
    if (end == nullptr || *end != L'\0') {
        KX_LOG(20, L"String \"%s\" contains non-numeric character(s).", text.c_str());
        return false;
    }
    if (value == 0xFFFFFFFFul) {
        KX_LOG(20, L"String \"%s\" is too large to be converted.", text.c_str());
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

void CPatternXmlBase::PushElement(XmlText name) {
    if (m_tagDepth < m_tagStack.size()) {
        m_tagStack[m_tagDepth].assign(name.view());
    } else {
        m_tagStack.emplace_back(name.view());
    }
    ++m_tagDepth;
    m_strCurrentTagName.assign(name.view());
}

void CPatternXmlBase::PopElement() {
    if (m_tagDepth > 0) {
        --m_tagDepth;
    }
    if (m_tagDepth == 0) {
        m_strCurrentTagName.clear();
    } else {
        m_strCurrentTagName.assign(m_tagStack[m_tagDepth - 1]);
    }
}
