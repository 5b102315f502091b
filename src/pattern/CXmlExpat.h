// One parse of one XML document with expat (wide XML_Char: names, values and texts arrive as
// UTF-16 whatever the document's encoding), forwarding its events to three callbacks.
//
// The document must declare version "1.0" before its first element: otherwise the parser is
// stopped there and the parse fails with kPatternXmlStopped, silently. A syntax error is
// logged with its line and expat's code and fails with kPatternXmlSyntaxError. The input is
// handed over in one XML_Parse call with isFinal false, so errors that only the end of the
// input reveals are left to the caller's own checks.
//
// No C++ exception crosses expat: an exception from a callback stops the parser, and the
// parse fails with kOutOfMemory (std::bad_alloc) or kGeneralFailure; nothing is forwarded
// after a stop.
#pragma once

#include <expat.h>

#include <cstdint>
#include <memory>

#include "common/WLStatus.h"

static_assert(sizeof(XML_Char) == sizeof(wchar_t), "expat must be built with wide XML_Char");

class CXmlExpat final {
public:
    using StartCallback = void (*)(void* context, const wchar_t* name, const wchar_t** attributes);
    using EndCallback = void (*)(void* context, const wchar_t* name);
    using CharacterCallback = void (*)(void* context, const wchar_t* text, int length);
    using ParserFactory = XML_Parser (*)(const XML_Char* encoding);

    // `lineCell` receives the line of each start element just before it is reported.
    CXmlExpat(StartCallback start, EndCallback end, CharacterCallback character, uint32_t* lineCell,
              void* context);
    virtual ~CXmlExpat();
    CXmlExpat(const CXmlExpat&) = delete;
    CXmlExpat& operator=(const CXmlExpat&) = delete;

    virtual void OnStartElement(const wchar_t* name, const wchar_t** attributes);
    virtual void OnEndElement(const wchar_t* name);
    virtual void OnCharacterData(const wchar_t* text, int length);
    virtual void OnXmlDecl(const wchar_t* version, const wchar_t* encoding, int standalone);

    // True when XML_Parse succeeded; otherwise Status() holds the reason.
    bool Parse(const uint8_t* data, uint32_t length);
    WLStatus Status() const { return m_status; }

    // Replaces the parser factory (XML_ParserCreate) for the life of the object.
    class ScopedParserFactory {
    public:
        explicit ScopedParserFactory(ParserFactory factory);
        ~ScopedParserFactory();
        ScopedParserFactory(const ScopedParserFactory&) = delete;
        ScopedParserFactory& operator=(const ScopedParserFactory&) = delete;

    private:
        ParserFactory m_previous;
    };

private:
    struct ParserFree {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };
    using ParserHolder = std::unique_ptr<XML_ParserStruct, ParserFree>;

    static void XMLCALL StartElementHandler(void* userData, const XML_Char* name,
                                            const XML_Char** attributes);
    static void XMLCALL EndElementHandler(void* userData, const XML_Char* name);
    static void XMLCALL CharacterDataHandler(void* userData, const XML_Char* text, int length);
    static void XMLCALL XmlDeclHandler(void* userData, const XML_Char* version,
                                       const XML_Char* encoding, int standalone);
    // Runs one event unless the parser was stopped; an exception stops it.
    template <typename Event>
    void Forward(Event&& event);
    void Stop(WLStatus status);

    static ParserFactory s_parserFactory;

    ParserHolder m_parser;  // null outside Parse
    StartCallback m_pfnStart;
    EndCallback m_pfnEnd;
    CharacterCallback m_pfnCharacter;
    uint32_t* m_pLineCell;
    void* m_pContext;
    WLStatus m_status = 0;
    bool m_bXmlDeclSeen = false;
    bool m_bStopped = false;
};
