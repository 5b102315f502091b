#include "pattern/CPatternXmlWhiteList.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>

#include "pattern/HexStringToBytes.h"

namespace {

constexpr std::wstring_view kWhiteListing = L"WhiteListing";
constexpr std::wstring_view kItem = L"Item";
constexpr std::wstring_view kCompany = L"ZENTROVACOMPANY";
constexpr std::wstring_view kConfig = L"Config";
constexpr std::wstring_view kKey = L"KEY";
constexpr std::wstring_view kBlackSha1 = L"BLACKSHA1";
constexpr std::wstring_view kSignerOnly = L"SignerOnly";
constexpr std::wstring_view kAdvanceFileInfo = L"DRAXIAdvanceFileInfo";

constexpr std::wstring_view kTypeAttribute = L"type";
constexpr std::wstring_view kGoodCompanyList = L"GoodCompanyList";
constexpr std::wstring_view kResourceCompanyList = L"ResourceCompanyList";
constexpr std::wstring_view kValidBeforeAttribute = L"ValidBefore";
constexpr std::wstring_view kCompanyNameAttribute = L"CompanyName";
constexpr std::wstring_view kPolicyGroupIdAttribute = L"policyGroupID";

constexpr std::size_t kMaxKeyChars = 2 * pattern::kMaxSignKeyBytes;
constexpr std::size_t kSha1Chars = 2 * pattern::kSha1Bytes;

// An empty text passes, so the caller tests for that itself. Signs and leading spaces are refused
// here because wcstoul would accept them.
bool AllDecimalDigits(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

// `_wtoi` of `length` (at most 4) characters of `text` from `first`; digits alone, which it
// reads as they stand, are read here.
int DecimalField(const wchar_t* text, std::size_t first, std::size_t length) {
    const std::wstring_view digits(text + first, length);
    if (AllDecimalDigits(digits)) {
        int value = 0;
        for (const wchar_t c : digits) {
            value = value * 10 + (c - L'0');
        }
        return value;
    }
    wchar_t field[5] = {};
    std::wmemcpy(field, text + first, length);
    return _wtoi(field);
}

}  // namespace

CPatternXmlWhiteList::~CPatternXmlWhiteList() = default;

void CPatternXmlWhiteList::Reset() {
    m_items.clear();
    m_companies.clear();
    m_currentKeys.clear();
    m_currentBlackSha1s.clear();
    m_bSkip = 0;
    m_dwCurrentSignerOnly = 0;
    m_current = Element::kNone;
}

std::wstring_view CPatternXmlWhiteList::GetCurrentTagName() const {
    switch (m_current) {
    case Element::kNone: return {};
    case Element::kWhiteListing: return kWhiteListing;
    case Element::kItem: return kItem;
    case Element::kCompany: return kCompany;
    case Element::kConfig: return kConfig;
    case Element::kKey: return kKey;
    case Element::kBlackSha1: return kBlackSha1;
    case Element::kSignerOnly: return kSignerOnly;
    case Element::kAdvanceFileInfo: return kAdvanceFileInfo;
    case Element::kOther: return m_open[m_openDepth - 1].otherName;
    }
    return {};
}

bool CPatternXmlWhiteList::IsCurrentElement(XmlText name) const {
    return name == GetCurrentTagName();
}

void CPatternXmlWhiteList::PushElement(Element kind, XmlText name) {
    if (m_openDepth == m_open.size()) {
        m_open.emplace_back();
    }
    OpenElement& entry = m_open[m_openDepth];
    entry.kind = kind;
    if (kind == Element::kOther) {
        entry.otherName.assign(name.view());
    }
    ++m_openDepth;
    m_current = kind;
}

void CPatternXmlWhiteList::PopElement() {
    if (m_openDepth > 0) {
        --m_openDepth;
    }
    m_current = m_openDepth > 0 ? m_open[m_openDepth - 1].kind : Element::kNone;
}

void CPatternXmlWhiteList::StartKey() {
    // The node of a key that was dropped is read into again: a file of many bad keys costs
    // the arena one node.
    if (m_pendingKey.empty()) {
        m_pendingKey.emplace_back();
    } else {
        m_pendingKey.front() = SignKeyEntry();
    }
}

SignKeyEntry& CPatternXmlWhiteList::CurrentKey() {
    if (m_pendingKey.empty()) {
        m_pendingKey.emplace_back();
    }
    return m_pendingKey.front();
}

bool CPatternXmlWhiteList::AddStartElement(XmlText name, uint32_t /*line*/) {
    if (m_bSkip != 0) {
        return true;
    }
    switch (m_current) {
    case Element::kNone:
        if (name != kWhiteListing) {
            return false;
        }
        PushElement(Element::kWhiteListing, name);
        break;
    case Element::kWhiteListing:
        if (name == kItem) {
            PushElement(Element::kItem, name);
            m_currentItem.type = 0;
            m_currentItem.text.clear();
        } else if (name == kCompany) {
            PushElement(Element::kCompany, name);
            m_strCurrentCompany.clear();
            m_dwCurrentSignerOnly = 0;
        } else if (name == kConfig) {
            PushElement(Element::kConfig, name);
        } else {
            PushElement(Element::kOther, name);
            m_bSkip = 1;
        }
        break;
    case Element::kCompany:
        if (name == kKey) {
            PushElement(Element::kKey, name);
            StartKey();
        } else if (name == kBlackSha1) {
            PushElement(Element::kBlackSha1, name);
            m_currentBlackSha1 = BlackSha1Entry();
        } else if (name == kSignerOnly) {
            // Its attributes and content are not read: any SignerOnly element counts.
            PushElement(Element::kSignerOnly, name);
            m_dwCurrentSignerOnly = 1;
            m_bSkip = 1;
        } else {
            PushElement(Element::kOther, name);
            m_bSkip = 1;
        }
        break;
    case Element::kConfig:
        if (name == kAdvanceFileInfo) {
            PushElement(Element::kAdvanceFileInfo, name);
            m_policyGroupIDList.clear();
        } else {
            PushElement(Element::kOther, name);
            m_bSkip = 1;
        }
        break;
    default:
        // A child of Item, KEY, BLACKSHA1 or DRAXIAdvanceFileInfo: not pushed, so the skip
        // ends at the enclosing element's end tag, whose own work does not run.
        m_bSkip = 1;
        break;
    }
    return true;
}

bool CPatternXmlWhiteList::AddAttribute(XmlText name, XmlText value) {
    if (m_bSkip != 0) {
        return true;
    }
    switch (m_current) {
    case Element::kItem:
        if (name == kTypeAttribute) {
            if (value == kGoodCompanyList) {
                m_currentItem.type = pattern::kItemGoodCompany;
            } else if (value == kResourceCompanyList) {
                m_currentItem.type = pattern::kItemResourceCompany;
            } else {
                m_currentItem.type = 0;
                m_bSkip = 1;
            }
        }
        break;
    case Element::kKey:
        if (name == kValidBeforeAttribute) {
            ReadValidBefore(value);
        }
        break;
    case Element::kCompany:
        if (name == kCompanyNameAttribute) {
            m_strCurrentCompany.assign(value.view());
        }
        break;
    case Element::kAdvanceFileInfo:
        if (name == kPolicyGroupIdAttribute) {
            ReadPolicyGroupIds(value);
        }
        break;
    default:
        break;
    }
    return true;
}

void CPatternXmlWhiteList::ReadValidBefore(XmlText value) {
    if (value.size() != 8) {
        m_bSkip = 1;  // the key is dropped
        return;
    }
    SYSTEMTIME date = {};
    date.wYear = static_cast<WORD>(DecimalField(value.c_str(), 0, 4));
    date.wMonth = static_cast<WORD>(DecimalField(value.c_str(), 4, 2));
    date.wDay = static_cast<WORD>(DecimalField(value.c_str(), 6, 2));
    FILETIME converted = {};
    // A date that does not convert leaves 0: a key without a date never matches.
    CurrentKey().validBefore = SystemTimeToFileTime(&date, &converted) ? converted : FILETIME{};
}

void CPatternXmlWhiteList::ReadPolicyGroupIds(XmlText value) {
    if (value.empty()) {
        m_bSkip = 1;
        return;
    }
    const std::wstring_view ids = value.view();
    std::size_t start = 0;
    // For "12;;x7;0;34" the ids 12 and 34 are stored; the empty piece, x7 and 0 are passed over
    // without affecting the others. A trailing semicolon only yields one more empty piece.
    while (start <= ids.size()) {
        std::size_t end = ids.find(L';', start);
        if (end == std::wstring_view::npos) {
            end = ids.size();
        }
        const std::wstring_view piece = ids.substr(start, end - start);
        if (!piece.empty() && AllDecimalDigits(piece)) {
            const std::wstring digits(piece);
            const unsigned long id = std::wcstoul(digits.c_str(), nullptr, 10);
            if (id != 0) {
                m_policyGroupIDList.push_back(static_cast<uint32_t>(id));
            }
        }
        start = end + 1;
    }
}

bool CPatternXmlWhiteList::AddCharacter(XmlText text) {
    if (m_bSkip != 0) {
        return true;
    }
    switch (m_current) {
    case Element::kItem:
        m_currentItem.text.append(text.view());
        break;
    case Element::kCompany:
        m_strCurrentCompany.assign(text.view());
        break;
    case Element::kKey: {
        const std::size_t chars = text.size();
        SignKeyEntry& key = CurrentKey();
        if (chars % 2 != 0) {
            m_bSkip = 1;
        } else if (chars > kMaxKeyChars) {
            // Ignored: the key keeps what it had.
        } else {
            // A stored key is zero beyond its length, whatever an earlier text wrote (the
            // node is zero from the start tag on until a text is stored).
            if (key.length != 0) {
                std::memset(key.key, 0, sizeof(key.key));
            }
            if (HexStringToBytes(text.c_str(), chars, key.key, chars / 2)) {
                key.length = static_cast<uint32_t>(chars / 2);
            } else {
                m_bSkip = 1;
            }
        }
        break;
    }
    case Element::kBlackSha1:
        if (text.size() != kSha1Chars ||
            !HexStringToBytes(text.c_str(), kSha1Chars, m_currentBlackSha1.sha1,
                              sizeof(m_currentBlackSha1.sha1))) {
            m_bSkip = 1;
        }
        break;
    default:
        return false;  // no text is allowed here
    }
    return true;
}

void CPatternXmlWhiteList::CommitCompany() {
    const std::wstring_view name = m_strCurrentCompany;
    // Companies mostly come in name order: a name after the last entry's goes at the end
    // without a search; any other name is looked up.
    auto found = m_companies.end();
    if (!m_companies.empty() && !(std::wstring_view(std::prev(found)->first) < name)) {
        found = m_companies.lower_bound(name);
    }
    if (found == m_companies.end() || std::wstring_view(found->first) != name) {
        // The new policy's lists are the arena's too: the current lists splice into them.
        CompanyPolicy policy{std::pmr::list<SignKeyEntry>(&m_arena),
                             std::pmr::list<BlackSha1Entry>(&m_arena), 0};
        found = m_companies.emplace_hint(found, name, std::move(policy));
    }
    // A name used again in one file appends without a duplicate test, and the later
    // element's signer-only flag wins. Splicing moves the entries: the current lists are empty
    // afterwards.
    CompanyPolicy& policy = found->second;
    policy.keys.splice(policy.keys.end(), m_currentKeys);
    policy.blackSha1s.splice(policy.blackSha1s.end(), m_currentBlackSha1s);
    policy.signerOnly = m_dwCurrentSignerOnly;
}

bool CPatternXmlWhiteList::AddEndElement(XmlText name, uint32_t& finished) {
    finished = 0;
    if (m_bSkip != 0) {
        if (IsCurrentElement(name)) {
            PopElement();
            m_bSkip = 0;
        }
        return true;
    }
    if (!IsCurrentElement(name)) {
        return false;
    }
    const Element closed = m_current;
    switch (closed) {
    case Element::kItem:
        if (m_currentItem.type != 0 && !m_currentItem.text.empty()) {
            m_items.push_back(std::move(m_currentItem));
        }
        m_currentItem.type = 0;
        m_currentItem.text.clear();
        break;
    case Element::kCompany:
        CommitCompany();
        break;
    case Element::kKey:
        if (CurrentKey().length != 0) {
            m_currentKeys.splice(m_currentKeys.end(), m_pendingKey);
        }
        break;
    case Element::kBlackSha1:
        m_currentBlackSha1s.push_back(m_currentBlackSha1);
        break;
    default:
        break;
    }
    PopElement();
    if (closed == Element::kWhiteListing) {
        finished = 1;
    }
    return true;
}
