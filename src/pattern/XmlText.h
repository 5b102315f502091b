// A view of a terminated wide string: the form in which element names, attribute names and
// values and texts reach the section handlers. It is made only from a terminated string (a
// pointer or a std::wstring), so `c_str()` always ends in a null character and can go to the
// C functions and "%s" log formats. It owns nothing: use it while the event lasts.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

class XmlText {
public:
    XmlText(const wchar_t* text) : m_text(text != nullptr ? text : L""), m_length(std::wcslen(m_text)) {}
    XmlText(const std::wstring& text) : m_text(text.c_str()), m_length(text.size()) {}

    const wchar_t* c_str() const { return m_text; }
    std::size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    std::wstring_view view() const { return std::wstring_view(m_text, m_length); }
    std::wstring str() const { return std::wstring(m_text, m_length); }

    friend bool operator==(const XmlText& a, std::wstring_view b) { return a.view() == b; }
    friend bool operator!=(const XmlText& a, std::wstring_view b) { return a.view() != b; }

private:
    const wchar_t* m_text;
    std::size_t m_length;
};
