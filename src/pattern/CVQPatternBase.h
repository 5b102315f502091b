// The XML driver of a pattern document: loads and unloads the pattern through the handle
// functions, checks the root element "BehaviorMonitor" and its format version, feeds the
// events to the current section handler and hands over from one section to the next: the
// header section (held here) first, then the body section that the concrete driver supplies.
//
// Use, on one thread: LoadPattern, ParseXml, UnloadPattern, then GetPatternInfo and the body
// handler's records, which stay readable until destruction. The records count only when the
// parse state is complete (ParseXml succeeded); a refused document is not partly used.
//
// Text between two tags reaches the handler once, as the non-blank pieces that expat reports
// (it splits a text at line breaks, references and every 1024 characters of UTF-8) joined in
// order, before the next tag; each piece's blank test (only TAB, LF, SPACE) stays per piece.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/WLStatus.h"
#include "pattern/CPatternXmlHeader.h"
#include "pattern/PatternRecords.h"

struct PatternHandle;

class CVQPatternBase {
public:
    enum ParseState : uint32_t {
        kParseRunning = 0,
        kParseFailed = 1,    // final
        kParseComplete = 2,  // anything reported afterwards fails the parse
    };

    CVQPatternBase(const CVQPatternBase&) = delete;
    CVQPatternBase& operator=(const CVQPatternBase&) = delete;

    // kInvalidParameter for a null path; otherwise the status of opening the pattern. A
    // pattern loaded before is unloaded once the new one is stored.
    WLStatus LoadPattern(const wchar_t* path);
    // kNotReady without a pattern; the container's and the XML layer's statuses unchanged;
    // kPatternIncomplete when the document did not complete.
    WLStatus ParseXml();
    // kNotReady without a pattern, kInvalidParameter for an invalid handle.
    WLStatus UnloadPattern();
    // Copies the header record when the parse state is complete; otherwise
    // kPatternIncomplete and `out` is untouched.
    WLStatus GetPatternInfo(PatternInfo& out) const;
    // "%d.%03d.%02d" of the pattern version; kGeneralFailure and no text for version 0.
    WLStatus GetPatternVersionString(std::wstring& out) const;
    uint32_t GetParseState() const { return m_dwParseState; }
    uint32_t GetPatternVersion() const { return m_dwPatternVersion; }
    bool HasPattern() const { return m_pPatternHandle != nullptr; }

    // The event entry points handed to the XML layer; `context` is the driver.
    static void StartElementHandler(void* context, const wchar_t* name, const wchar_t** attributes);
    static void EndElementHandler(void* context, const wchar_t* name);
    static void CharacterDataHandler(void* context, const wchar_t* text, int length);
    // The line cell of this driver's parse: the XML layer writes each start tag's line here.
    uint32_t* LineCell() { return &m_dwLineCell; }

    // "%d.%03d.%02d" of (v / 100000, (v / 100) mod 1000, v mod 100).
    static std::wstring FormatPatternVersion(uint32_t version);

protected:
    CVQPatternBase() = default;
    // Not virtual: drivers live on the stack. Unloads a pattern still held.
    ~CVQPatternBase();

    // The pending list becomes [header, body]; both are reset; the header becomes current.
    virtual void InitHandlers();
    virtual void OnStartElement(const wchar_t* name, const wchar_t** attributes);
    virtual void OnEndElement(const wchar_t* name);
    // Collects a non-blank piece of the current text run.
    virtual void OnCharacterData(const wchar_t* text, int length);
    virtual bool CheckSupportedVersion() = 0;
    virtual bool OnSectionFinished();

    bool ParseFirstTag(const wchar_t* name, const wchar_t** attributes);
    bool ParseLastTag(const wchar_t* name);
    // wcstoul with base 10 over the whole text, not the overflow value; logs nothing.
    static bool StringToULong(const wchar_t* text, uint32_t& out);

    const CPatternXmlHeader& Header() const { return m_header; }
    void SetBodyHandler(CPatternXmlBase* handler) { m_pBodyHandler = handler; }
    uint32_t Major() const { return m_dwMajor; }
    uint32_t Minor() const { return m_dwMinor; }

private:
    // Before a tag: hands the text run collected so far to the current handler.
    void FlushCharacterData();
    // State rules shared by the tag entry points: false when the event must not be handled.
    bool BeginTagEvent();

    PatternHandle* m_pPatternHandle = nullptr;
    std::wstring m_strPatternPath;
    CPatternXmlHeader m_header;
    CPatternXmlBase* m_pCurrentHandler = nullptr;
    std::list<CPatternXmlBase*> m_pendingHandlers;
    CPatternXmlBase* m_pBodyHandler = nullptr;
    uint32_t m_dwMajor = 0;
    uint32_t m_dwMinor = 0;
    uint32_t m_dwFileType = 0;
    uint32_t m_dwPatternVersion = 0;
    uint32_t m_bFirstTag = 1;
    uint32_t m_bAllDone = 0;
    uint32_t m_dwParseState = kParseRunning;
    uint32_t m_dwLineCell = 0;
    std::wstring m_strPendingText;  // the current text run's non-blank pieces
    bool m_bTextPending = false;
};
