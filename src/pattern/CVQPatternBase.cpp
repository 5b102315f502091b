/*
 * Opens a pattern file and drives its XML parse, handing events to one section handler at a time.
 * LoadPattern must come before ParseXml, which clears the state, queues the header and then the
 * body, and starts the parser with this object as context. The static handlers cannot return an
 * error, so m_dwParseState carries it: running, complete once the root closes, or failed, which
 * later events do not undo. Text is collected and delivered just before the next tag. When a
 * section reports that it is finished, the next one in the queue takes over.
 */
#include "pattern/CVQPatternBase.h"

#include <cwchar>
#include <new>
#include <string_view>

#include "common/Log.h"
#include "common/WideFormat.h"
#include "pattern/PatternHandle.h"

namespace {

constexpr std::wstring_view kRootName = L"BehaviorMonitor";

// A piece made only of TAB, LF and SPACE; other white space (CR included) is content.
bool IsBlankPiece(const wchar_t* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (text[i] != L'\t' && text[i] != L'\n' && text[i] != L' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

CVQPatternBase::~CVQPatternBase() {
    if (m_pPatternHandle != nullptr) {
        UnloadPattern();
    }
}

std::wstring CVQPatternBase::FormatPatternVersion(uint32_t version) {
    wchar_t text[20] = {};
    // 123456 becomes 1.234.56. The largest 32-bit value gives 42949.672.95, which is 12 characters
    // and fits the buffer.
    kx::FormatWide(text, 20, L"%d.%03d.%02d", version / 100000, (version / 100) % 1000,
                   version % 100);
    return text;
}

WLStatus CVQPatternBase::LoadPattern(const wchar_t* path) {
    if (path == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    PatternHandle* handle = nullptr;
    // The new file is opened before the old one is closed, so a failed open leaves the earlier
    // pattern loaded.
    const WLStatus status = KXPTN_OpenPattern(path, &handle);
    if (WLFailed(status)) {
        return status;
    }
    try {
        // The path is copied while the old handle is still in place. When the copy fails, only the
        // new handle has to be given back.
        m_strPatternPath = path;
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        UnloadPatternHandle(handle);
        return wlstatus::kOutOfMemory;
    }
    // One pattern at a time: an earlier one is not left open.
    if (m_pPatternHandle != nullptr) {
        UnloadPattern();
    }
    m_pPatternHandle = handle;
    m_dwPatternVersion = 0;
    return wlstatus::kSuccess;
}

WLStatus CVQPatternBase::ParseXml() {
    if (m_pPatternHandle == nullptr) {
        return wlstatus::kNotReady;
    }
    m_pCurrentHandler = nullptr;
    m_pendingHandlers.clear();
    m_dwMajor = 0;
    m_dwMinor = 0;
    m_dwFileType = 0;
    m_dwPatternVersion = 0;
    m_bFirstTag = 1;
    m_bAllDone = 0;
    m_dwParseState = kParseRunning;
    m_strPendingText.clear();
    m_bTextPending = false;
    try {
        InitHandlers();
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        m_dwParseState = kParseFailed;
        return wlstatus::kOutOfMemory;
    }
    const WLStatus status = KXPTN_ParseXmlElement(m_pPatternHandle, this);
    if (WLFailed(status)) {
        // A document refused after its root closed (junk after it) is not partly used either.
        m_dwParseState = kParseFailed;
        return status;
    }
    // The handlers report a refused event only through this state, so it is tested even when the
    // parser itself succeeded.
    if (m_dwParseState != kParseComplete) {
        return wlstatus::kPatternIncomplete;
    }
    // OnEndElement sets the version only when it hands over to a following section, so a driver
    // with just the header gets it here.
    m_dwPatternVersion = m_header.Info().ulPatternVersion;
    return wlstatus::kSuccess;
}

WLStatus CVQPatternBase::UnloadPattern() {
    if (m_pPatternHandle == nullptr) {
        return wlstatus::kNotReady;
    }
    // A handle that fails this test is neither released nor forgotten.
    if (!KXPTN_IsValidHandle(m_pPatternHandle)) {
        return wlstatus::kInvalidParameter;
    }
    UnloadPatternHandle(m_pPatternHandle);
    m_pPatternHandle = nullptr;
    return wlstatus::kSuccess;
}

WLStatus CVQPatternBase::GetPatternInfo(PatternInfo& out) const {
    if (m_dwParseState != kParseComplete) {
        return wlstatus::kPatternIncomplete;
    }
    try {
        out = m_header.Info();
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        return wlstatus::kOutOfMemory;
    }
    return wlstatus::kSuccess;
}

WLStatus CVQPatternBase::GetPatternVersionString(std::wstring& out) const {
    if (m_dwPatternVersion == 0) {
        return wlstatus::kGeneralFailure;
    }
    try {
        out = FormatPatternVersion(m_dwPatternVersion);
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"new operator failed!");
        return wlstatus::kOutOfMemory;
    }
    return wlstatus::kSuccess;
}

void CVQPatternBase::InitHandlers() {
    // A driver without a body section has only the header to hand over to.
    m_pendingHandlers = {&m_header};
    m_header.Reset();
    if (m_pBodyHandler != nullptr) {
        m_pendingHandlers.push_back(m_pBodyHandler);
        m_pBodyHandler->Reset();
    }
    // The header runs first because the file type and version it reads are passed to the section
    // after it.
    m_pCurrentHandler = m_pendingHandlers.front();
    m_pendingHandlers.pop_front();
}

// The default accepts every section. An override that answers false fails the parse before the
// next section is given anything.
bool CVQPatternBase::OnSectionFinished() {
    return true;
}

bool CVQPatternBase::BeginTagEvent() {
    if (m_dwParseState == kParseFailed) {
        return false;
    }
    // A tag after the root has closed turns a complete parse into a failed one.
    if (m_dwParseState == kParseComplete) {
        m_dwParseState = kParseFailed;
        return false;
    }
    // Collected text belongs before this tag, so it is delivered first. The section may refuse it,
    // which is why the state is tested again afterwards.
    FlushCharacterData();
    return m_dwParseState != kParseFailed;
}

void CVQPatternBase::StartElementHandler(void* context, const wchar_t* name,
                                         const wchar_t** attributes) {
    auto* self = static_cast<CVQPatternBase*>(context);
    if (self->BeginTagEvent()) {
        self->OnStartElement(name, attributes);
    }
}

void CVQPatternBase::EndElementHandler(void* context, const wchar_t* name) {
    auto* self = static_cast<CVQPatternBase*>(context);
    if (self->BeginTagEvent()) {
        self->OnEndElement(name);
    }
}

void CVQPatternBase::CharacterDataHandler(void* context, const wchar_t* text, int length) {
    auto* self = static_cast<CVQPatternBase*>(context);
    if (self->m_dwParseState == kParseFailed) {
        return;
    }
    if (self->m_dwParseState == kParseComplete) {
        self->m_dwParseState = kParseFailed;
        return;
    }
    self->OnCharacterData(text, length);
}

void CVQPatternBase::OnStartElement(const wchar_t* name, const wchar_t** attributes) {
    if (m_bFirstTag != 0) {
        // The root's attributes go nowhere else.
        if (ParseFirstTag(name, attributes) && CheckSupportedVersion()) {
            m_bFirstTag = 0;
        } else {
            m_dwParseState = kParseFailed;
        }
        return;
    }
    if (m_bAllDone != 0 || m_pCurrentHandler == nullptr) {
        m_dwParseState = kParseFailed;
        return;
    }
    // The element must be opened before its attributes are passed on, since the sections judge an
    // attribute by the current element.
    if (!m_pCurrentHandler->AddStartElement(name, m_dwLineCell)) {
        m_dwParseState = kParseFailed;
        return;
    }
    // Names and values alternate, and a null in a name's place ends the array.
    for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
        if (!m_pCurrentHandler->AddAttribute(attributes[i], attributes[i + 1])) {
            m_dwParseState = kParseFailed;
            return;
        }
    }
}

void CVQPatternBase::OnEndElement(const wchar_t* name) {
    if (m_bFirstTag != 0) {
        m_dwParseState = kParseFailed;
        return;
    }
    if (m_bAllDone != 0) {
        m_dwParseState = ParseLastTag(name) ? kParseComplete : kParseFailed;
        return;
    }
    if (m_pCurrentHandler == nullptr) {
        m_dwParseState = kParseFailed;
        return;
    }
    // The root may close while the current section has no element open; sections still
    // pending then stay empty.
    if (m_pCurrentHandler->GetCurrentTagName().empty() && ParseLastTag(name)) {
        m_dwParseState = kParseComplete;
        return;
    }
    uint32_t finished = 0;
    if (!m_pCurrentHandler->AddEndElement(name, finished)) {
        m_dwParseState = kParseFailed;
        return;
    }
    if (finished == 0) {
        return;
    }
    // The header is the first section to finish, so the type is taken from it at that point and
    // kept for the later sections.
    if (m_dwFileType == 0) {
        m_dwFileType = m_header.Info().ulFileType;
    }
    if (!OnSectionFinished()) {
        m_dwParseState = kParseFailed;
        return;
    }
    // After the last section only the end tag of the root is accepted; another start tag or
    // non-blank text fails the parse.
    if (m_pendingHandlers.empty()) {
        m_pCurrentHandler = nullptr;
        m_bAllDone = 1;
        return;
    }
    CPatternXmlBase* next = m_pendingHandlers.front();
    m_pendingHandlers.pop_front();
    m_pCurrentHandler = next;
    // The next section gets these values before its first event. The version text is empty when
    // the version is 0, which the header allows for PolicyConfig and Product.
    next->SetFileType(m_dwFileType);
    m_dwPatternVersion = m_header.Info().ulPatternVersion;
    next->SetVersionText(m_dwPatternVersion != 0 ? FormatPatternVersion(m_dwPatternVersion)
                                                  : std::wstring());
    next->SetPatternPath(m_strPatternPath);
}

void CVQPatternBase::OnCharacterData(const wchar_t* text, int length) {
    // Each piece is tested by itself, so a blank piece vanishes even between two others: "AB", a
    // line feed and "CD" join to "ABCD", while a piece " CD" keeps its space.
    if (length < 1 || IsBlankPiece(text, length)) {
        return;
    }
    // expat cuts one text at line breaks, references and every 1024 characters of UTF-8: the
    // pieces are joined so that every rule judges the whole text, not its last piece.
    m_strPendingText.append(text, static_cast<std::size_t>(length));
    m_bTextPending = true;
}

void CVQPatternBase::FlushCharacterData() {
    if (!m_bTextPending) {
        return;
    }
    m_bTextPending = false;
    // Text has no receiver before the root's start tag is accepted or after the last section has
    // finished, so it fails the parse there.
    if (m_bFirstTag != 0 || m_bAllDone != 0 || m_pCurrentHandler == nullptr) {
        m_dwParseState = kParseFailed;
    } else if (!m_pCurrentHandler->AddCharacter(m_strPendingText)) {
        m_dwParseState = kParseFailed;
    }
    m_strPendingText.clear();
}

bool CVQPatternBase::ParseFirstTag(const wchar_t* name, const wchar_t** attributes) {
    if (name == nullptr || attributes == nullptr) {
        KX_LOG(20, L"Parameter is null.");
        return false;
    }
    if (std::wstring_view(name) != kRootName) {
        KX_LOG(20, L"The first tag is invalid!");
        return false;
    }
    // Only the first two pairs count, read only as far as the array goes.
    if (attributes[0] != nullptr && attributes[2] != nullptr) {
        const std::wstring_view first = attributes[0];
        const std::wstring_view second = attributes[2];
        const wchar_t* firstValue = attributes[1];
        const wchar_t* secondValue = attributes[3];
        // Indexes 0 and 2 hold names, 1 and 3 their values. Either order is accepted, but another
        // attribute before or between the two is not; later ones are ignored.
        if (first == L"major" && second == L"minor") {
            if (!StringToULong(firstValue, m_dwMajor) || !StringToULong(secondValue, m_dwMinor)) {
                KX_LOG(20, L"Parsing for <BehaviorMonitor major=%s minor=%s> failed.", firstValue,
                       secondValue);
                return false;
            }
            return true;
        }
        if (first == L"minor" && second == L"major") {
            if (!StringToULong(secondValue, m_dwMajor) || !StringToULong(firstValue, m_dwMinor)) {
                KX_LOG(20, L"Parsing for <BehaviorMonitor minor=%s major=%s> failed.", firstValue,
                       secondValue);
                return false;
            }
            return true;
        }
    }
    KX_LOG(20, L"The attribute of first tag is invalid!");
    return false;
}

bool CVQPatternBase::ParseLastTag(const wchar_t* name) {
    if (name == nullptr) {
        KX_LOG(20, L"Parameter is null.");
        return false;
    }
    if (std::wstring_view(name) == kRootName) {
        return true;
    }
    KX_LOG(20, L"The last tag is invalid!");
    return false;
}

bool CVQPatternBase::StringToULong(const wchar_t* text, uint32_t& out) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    // "12a" fails because the conversion stops at the letter. With a 32-bit long, wcstoul returns
    // 0xFFFFFFFF on overflow, so 4294967295 itself is refused as well. On failure out keeps its
    // value.
    if (end == nullptr || *end != L'\0' || value == 0xFFFFFFFFul) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}
