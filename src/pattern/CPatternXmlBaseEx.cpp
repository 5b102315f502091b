/*
 * Walks a section's element events down a schema tree and keeps a stack of records for the open
 * elements. A start tag looks its name up below the current record's node, or below the schema
 * root when nothing is open, and later attributes, texts and end tags go to the callbacks of the
 * node found. An answer can start a skip, held as one flag and one tag name, which silences
 * further callbacks until the matching end tag. Reset must run before the first event, because it
 * builds the schema and events without one are refused.
 */
#include "pattern/CPatternXmlBaseEx.h"

#include "common/Log.h"

CPatternXmlBaseEx::~CPatternXmlBaseEx() = default;

bool CPatternXmlBaseEx::IsAbortParsing() {
    return false;
}

uint32_t CPatternXmlBaseEx::GetCurrentTagLine() const {
    return m_pCurTagMeta != nullptr ? m_pCurTagMeta->line : 0;
}

std::wstring_view CPatternXmlBaseEx::GetCurrentTagName() const {
    return m_pCurTagMeta != nullptr ? std::wstring_view(m_pCurTagMeta->name) : std::wstring_view();
}

// Start tags pass false because the first element of a section has no current element yet. The
// other events pass true, so an attribute, text or end tag that arrives without a current element
// stops the parse.
bool CPatternXmlBaseEx::_IsAbortParsing(bool needCurrent) {
    if (IsAbortParsing()) {
        KX_LOG(20, L"Internal error! IsAbortParsing() == TRUE");
        return true;
    }
    if (!m_pValidator) {
        KX_LOG(20, L"Internal error! m_pValidator == NULL");
        return true;
    }
    if (needCurrent && m_pCurTagMeta == nullptr) {
        KX_LOG(20, L"Internal error! m_pCurTagMeta == NULL");
        return true;
    }
    return false;
}

bool CPatternXmlBaseEx::CanHandleEvent() {
    if (_IsAbortParsing(true)) {
        KX_LOG(20, L"Abort parsing!");
        return false;
    }
    return true;
}

void CPatternXmlBaseEx::SetSkip(XmlText name) {
    m_bSkip = 1;
    m_strSkipTag.assign(name.view());
}

bool CPatternXmlBaseEx::AddStartElement(XmlText name, uint32_t line) {
    if (_IsAbortParsing(false)) {
        KX_LOG(20, L"Abort parsing!");
        return false;
    }
    if (m_bSkip != 0) {
        return true;
    }
    const TagMeta* parent = m_pCurTagMeta != nullptr ? m_pCurTagMeta->node : m_pValidator.get();
    TagMeta* child = parent != nullptr ? parent->FindChild(name.view()) : nullptr;

    // Each record has its own heap block, so m_pCurTagMeta stays valid when the vector grows. The
    // name is copied because the end tag is compared with it much later.
    auto record = std::make_unique<TagRecord>();
    record->name.assign(name.view());
    record->line = line;
    record->node = child;
    m_records.push_back(std::move(record));

    if (child == nullptr) {
        // m_pCurTagMeta stays: the skipped element is recorded but never current.
        SetSkip(name);
        KX_LOG(20, L"Unknown tag sequence: <%s> -> <%s>, skip later tag and its following tags.",
               m_pCurTagMeta != nullptr ? m_pCurTagMeta->name.c_str() : L"empty", name.c_str());
        return true;
    }
    // The record becomes current before the callback runs, so a skip asked for on entering leaves
    // the element on the stack for its end tag to remove.
    m_pCurTagMeta = m_records.back().get();
    switch (child->CallEnterLeave(1)) {
    case tagmeta::kSkip:
        SetSkip(name);
        KX_LOG(20, L"Skip tag <%s> while entering <%s>.", m_strSkipTag.c_str(), name.c_str());
        return true;
    case tagmeta::kAbort:
        KX_LOG(20, L"Aborted while entering <%s>.", name.c_str());
        return false;
    default:
        return true;
    }
}

bool CPatternXmlBaseEx::AddAttribute(XmlText name, XmlText value) {
    if (!CanHandleEvent()) {
        return false;
    }
    if (m_bSkip != 0 || m_pCurTagMeta->node == nullptr) {
        return true;
    }
    const std::wstring& element = m_pCurTagMeta->name;
    switch (m_pCurTagMeta->node->CallAttribute(name, value)) {
    case tagmeta::kSkip:
        SetSkip(element);
        KX_LOG(20, L"Skip tag <%s> while processing attribute <%s %s=%s>.", m_strSkipTag.c_str(),
               element.c_str(), name.c_str(), value.c_str());
        return true;
    case tagmeta::kAbort:
        KX_LOG(20, L"Aborted while processing tag attribute <%s %s=%s>.", element.c_str(),
               name.c_str(), value.c_str());
        return false;
    case tagmeta::kIgnoreAttribute:
        KX_LOG(20, L"Ignore unknown attribute <%s %s=%s>.", element.c_str(), name.c_str(),
               value.c_str());
        return true;
    default:
        return true;
    }
}

bool CPatternXmlBaseEx::AddCharacter(XmlText text) {
    if (!CanHandleEvent()) {
        return false;
    }
    if (m_bSkip != 0 || m_pCurTagMeta->node == nullptr) {
        return true;
    }
    const std::wstring& element = m_pCurTagMeta->name;
    switch (m_pCurTagMeta->node->CallText(text)) {
    case tagmeta::kSkip:
        SetSkip(element);
        KX_LOG(20, L"Skip tag <%s> while processing text <%s> %s.", m_strSkipTag.c_str(),
               element.c_str(), text.c_str());
        return true;
    case tagmeta::kAbort:
        KX_LOG(20, L"Aborted while processing text <%s> %s.", element.c_str(), text.c_str());
        return false;
    default:
        return true;
    }
}

bool CPatternXmlBaseEx::AddEndElement(XmlText name, uint32_t& finished) {
    if (!CanHandleEvent()) {
        return false;
    }
    finished = 0;
    if (m_bSkip != 0) {
        _LeaveSkippedTag(name);
        return true;
    }
    if (name != m_pCurTagMeta->name) {
        KX_LOG(20, L"Tag mismatch <%s> ... </%s>", m_pCurTagMeta->name.c_str(), name.c_str());
        return false;
    }
    // The callback runs while the record is still on the stack, so GetCurrentTagName and
    // GetCurrentTagLine still describe the element being closed.
    const int answer =
        m_pCurTagMeta->node != nullptr ? m_pCurTagMeta->node->CallEnterLeave(0) : tagmeta::kGoOn;
    switch (answer) {
    case tagmeta::kSkip:
        SetSkip(name);
        KX_LOG(20, L"Skip tag <%s> while leaving <%s>.", m_strSkipTag.c_str(), name.c_str());
        break;
    case tagmeta::kAbort:
        KX_LOG(20, L"Aborted while leaving <%s>.", name.c_str());
        break;
    case tagmeta::kSectionFinished:
        finished = 1;
        break;
    default:
        break;
    }
    // Only a skip answer can have set the flag here, since an active skip returned above. It names
    // the tag being closed, so _LeaveSkippedTag ends it at once and the result is the same single
    // pop as in the other branch.
    if (m_bSkip != 0) {
        _LeaveSkippedTag(name);
    } else {
        PopRecordsTo(m_records.size() - 1);
    }
    return answer != tagmeta::kAbort;
}

void CPatternXmlBaseEx::_LeaveSkippedTag(XmlText name) {
    if (name != m_strSkipTag) {
        return;  // an end tag inside the skipped element
    }
    m_pCurTagMeta = nullptr;
    m_strSkipTag.clear();
    m_bSkip = 0;
    // Down to and including the innermost record of this name.
    std::size_t keep = m_records.size();
    // With File, Version and an unlisted Note on the stack, the end tag of Note stops at keep = 2,
    // Note is dropped and Version is current again. If no record has the name, keep reaches 0 and
    // the stack is emptied.
    while (keep > 0) {
        --keep;
        if (name == m_records[keep]->name) {
            break;
        }
    }
    PopRecordsTo(keep);
}

void CPatternXmlBaseEx::PopRecordsTo(std::size_t count) {
    while (m_records.size() > count) {
        m_records.pop_back();
    }
    m_pCurTagMeta = m_records.empty() ? nullptr : m_records.back().get();
}

// The records point into the schema tree, so both are dropped before a new tree is built.
// BuildValidator runs after the skip and the current element are cleared: if it throws,
// m_pValidator is null and later events are refused.
void CPatternXmlBaseEx::Reset() {
    m_pValidator.reset();
    m_strSkipTag.clear();
    m_pCurTagMeta = nullptr;
    m_bSkip = 0;
    m_records.clear();
    m_pValidator = BuildValidator();
    m_strCurrentTagName.clear();
}
