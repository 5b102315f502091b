// The interface between the XML driver (CVQPatternBase) and a section handler: each section of
// a pattern document is read by one handler, event by event.
//
// Contract, as the driver keeps it:
// - Reset is called once before each parse, before any event.
// - AddStartElement receives each element of the section (not the root element) with the line
//   of its start tag; then AddAttribute once per attribute in document order, unless
//   AddStartElement answered false.
// - AddCharacter receives the text between two tags: the non-blank pieces of that run joined
//   in order (a piece made only of TAB, LF and SPACE never reaches it), once, before the next
//   tag is reported.
// - AddEndElement receives each end tag and sets `finished` non-zero when the section is
//   complete; the driver then hands over to the next section.
// - Any false answer fails the whole parse; the driver sends the handler nothing more.
// - GetCurrentTagName answers an empty name whenever no element of the section is open.
// - FileType, VersionText and PatternPath are filled by the driver before the first event
//   when the handler follows another section (the first section receives none of them).
// Every XmlText handed over lasts for the call only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pattern/XmlText.h"

class CPatternXmlBase {
public:
    CPatternXmlBase() = default;
    virtual ~CPatternXmlBase() = default;
    CPatternXmlBase(const CPatternXmlBase&) = delete;
    CPatternXmlBase& operator=(const CPatternXmlBase&) = delete;

    virtual bool AddStartElement(XmlText name, uint32_t line) = 0;
    virtual bool AddAttribute(XmlText name, XmlText value) = 0;
    virtual bool AddEndElement(XmlText name, uint32_t& finished) = 0;
    virtual bool AddCharacter(XmlText text) = 0;
    // Empties the current element name and nothing else.
    virtual void Reset();
    // The current element name; empty while no element of the section is open. The view
    // lasts until the handler's next event.
    virtual std::wstring_view GetCurrentTagName() const;

    // Filled by the driver when the handler becomes current after another section.
    void SetFileType(uint32_t fileType) { m_dwFileType = fileType; }
    void SetVersionText(const std::wstring& text) { m_strVersion = text; }
    void SetPatternPath(const std::wstring& path) { m_strPatternPath = path; }
    uint32_t FileType() const { return m_dwFileType; }
    const std::wstring& VersionText() const { return m_strVersion; }
    const std::wstring& PatternPath() const { return m_strPatternPath; }

    // wcstoul with base 10 over the whole text: true with `out` set, or false with a log line
    // (a character left over, trailing blanks included; the overflow value 0xFFFFFFFF).
    // Leading white space and a sign are taken as wcstoul takes them.
    static bool ConvertStringToULong(XmlText text, uint32_t& out);

protected:
    std::wstring m_strCurrentTagName;
    uint32_t m_dwFileType = 0;
    std::wstring m_strVersion;
    std::wstring m_strPatternPath;
};
