/*
 * Runs one XML document through an expat parser that exists only during Parse, and passes its
 * events to the callbacks given at construction. The static handlers recover the object from
 * expat's user data and call its virtual methods inside Forward, which drops events after a stop
 * and turns exceptions into a status. When Parse fails, that status takes precedence over expat's
 * own error code.
 */
#include "pattern/CXmlExpat.h"

#include <new>
#include <string_view>

#include "common/Log.h"

CXmlExpat::ParserFactory CXmlExpat::s_parserFactory = &XML_ParserCreate;

// The factory is one static shared by all CXmlExpat objects, so nested scopes must end in reverse
// order for each to restore what it found.
CXmlExpat::ScopedParserFactory::ScopedParserFactory(ParserFactory factory)
    : m_previous(s_parserFactory) {
    s_parserFactory = factory;
}

CXmlExpat::ScopedParserFactory::~ScopedParserFactory() {
    s_parserFactory = m_previous;
}

CXmlExpat::CXmlExpat(StartCallback start, EndCallback end, CharacterCallback character,
                     uint32_t* lineCell, void* context)
    : m_pfnStart(start),
      m_pfnEnd(end),
      m_pfnCharacter(character),
      m_pLineCell(lineCell),
      m_pContext(context) {}

CXmlExpat::~CXmlExpat() = default;

bool CXmlExpat::Parse(const uint8_t* data, uint32_t length) {
    // Cleared per call, so a declaration seen in one document does not count for the next one
    // parsed by the same object.
    m_status = 0;
    m_bXmlDeclSeen = false;
    m_bStopped = false;
    m_parser.reset(s_parserFactory(nullptr));
    if (!m_parser) {
        m_status = wlstatus::kOutOfMemory;
        KX_LOG(20, L"Insufficient resource for creating XML parser");
        return false;
    }
    XML_Parser parser = m_parser.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &StartElementHandler, &EndElementHandler);
    XML_SetCharacterDataHandler(parser, &CharacterDataHandler);
    XML_SetXmlDeclHandler(parser, &XmlDeclHandler);

    const bool parsed = XML_Parse(parser, reinterpret_cast<const char*>(data),
                                  static_cast<int>(length), XML_FALSE) == XML_STATUS_OK;
    // A nonzero status was set by Stop and names the real cause of the abort, so it is kept. With
    // status 0, an abort comes from the declaration check in OnStartElement.
    if (!parsed && m_status == 0) {
        const XML_Error code = XML_GetErrorCode(parser);
        if (code == XML_ERROR_ABORTED) {
            m_status = wlstatus::kPatternXmlStopped;
        } else {
            KX_LOG(20, L" XML_Parse failed. Line = %d, Error = %d",
                   static_cast<int>(XML_GetCurrentLineNumber(parser)), static_cast<int>(code));
            m_status = wlstatus::kPatternXmlSyntaxError;
        }
    }
    // Freed only here, because the error code and line above are read from the parser.
    m_parser.reset();
    return parsed;
}

// The first stop wins: a later one cannot replace its status. XML_FALSE makes the stop final, so
// XML_Parse returns an error instead of a suspended state.
void CXmlExpat::Stop(WLStatus status) {
    if (!m_bStopped) {
        m_bStopped = true;
        m_status = status;
        XML_StopParser(m_parser.get(), XML_FALSE);
    }
}

template <typename Event>
void CXmlExpat::Forward(Event&& event) {
    // Expat may still deliver an event after XML_StopParser, such as the end tag of an empty
    // element.
    if (m_bStopped) {
        return;
    }
    try {
        event();
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        Stop(wlstatus::kOutOfMemory);
    } catch (...) {
        KX_LOG(20, L"Unexpected exception while reading the XML content");
        Stop(wlstatus::kGeneralFailure);
    }
}

void CXmlExpat::OnXmlDecl(const wchar_t* version, const wchar_t* /*encoding*/, int /*standalone*/) {
    // Any other version leaves the flag false, and the first start element then stops the parse.
    if (version != nullptr && std::wstring_view(version) == L"1.0") {
        m_bXmlDeclSeen = true;
    }
}

void CXmlExpat::OnStartElement(const wchar_t* name, const wchar_t** attributes) {
    if (!m_bXmlDeclSeen) {
        // Stopped without a status of ours: Parse reads expat's "aborted".
        m_bStopped = true;
        XML_StopParser(m_parser.get(), XML_FALSE);
        return;
    }
    *m_pLineCell = static_cast<uint32_t>(XML_GetCurrentLineNumber(m_parser.get()));
    m_pfnStart(m_pContext, name, attributes);
}

void CXmlExpat::OnEndElement(const wchar_t* name) {
    m_pfnEnd(m_pContext, name);
}

void CXmlExpat::OnCharacterData(const wchar_t* text, int length) {
    m_pfnCharacter(m_pContext, text, length);
}

void XMLCALL CXmlExpat::StartElementHandler(void* userData, const XML_Char* name,
                                            const XML_Char** attributes) {
    auto* self = static_cast<CXmlExpat*>(userData);
    self->Forward([&] { self->OnStartElement(name, attributes); });
}

void XMLCALL CXmlExpat::EndElementHandler(void* userData, const XML_Char* name) {
    auto* self = static_cast<CXmlExpat*>(userData);
    self->Forward([&] { self->OnEndElement(name); });
}

void XMLCALL CXmlExpat::CharacterDataHandler(void* userData, const XML_Char* text, int length) {
    auto* self = static_cast<CXmlExpat*>(userData);
    self->Forward([&] { self->OnCharacterData(text, length); });
}

void XMLCALL CXmlExpat::XmlDeclHandler(void* userData, const XML_Char* version,
                                       const XML_Char* encoding, int standalone) {
    auto* self = static_cast<CXmlExpat*>(userData);
    self->Forward([&] { self->OnXmlDecl(version, encoding, standalone); });
}
