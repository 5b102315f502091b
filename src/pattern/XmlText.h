// A view of a terminated wide string: the form in which element names, attribute names and
// values and texts reach the section handlers. It is made only from a terminated string (a
// pointer or a std::wstring), so `c_str()` always ends in a null character and can go to the
// C functions and "%s" log formats. It owns nothing: use it while the event lasts.
//
// Made from a pointer, its length is counted only when it is asked for (size, view, str):
// most names are only compared, and a comparison with a name stops at the first character
// that differs, never reading past the terminator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class XmlText {
public:
    XmlText(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}
    XmlText(const std::wstring& text) : m_text(text.c_str()), m_length(text.size()) {}

    const wchar_t* c_str() const { return m_text; }
    std::size_t size() const {
        if (m_length == kUncounted) {
            std::size_t length = 0;
            while (m_text[length] != L'\0') {
                ++length;
            }
            m_length = length;
        }
        return m_length;
    }
    bool empty() const { return m_text[0] == L'\0'; }
    std::wstring_view view() const { return std::wstring_view(m_text, size()); }
    std::wstring str() const { return std::wstring(view()); }

    // Equal to `b` as whole texts (the same length and characters).
    friend bool operator==(const XmlText& a, std::wstring_view b) {
        if (a.m_length != kUncounted) {
            return a.view() == b;
        }
        // Stops at the terminator at the latest: there the text ends shorter than `b`.
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (a.m_text[i] != b[i] || a.m_text[i] == L'\0') {
                return false;
            }
        }
        return a.m_text[b.size()] == L'\0';
    }
    friend bool operator!=(const XmlText& a, std::wstring_view b) { return !(a == b); }

private:
    static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);

    const wchar_t* m_text;
    mutable std::size_t m_length = kUncounted;
};
