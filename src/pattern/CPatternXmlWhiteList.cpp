#include "pattern/CPatternXmlWhiteList.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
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

constexpr std::size_t kMaxKeyChars = 2 * pattern::kMaxSignKeyBytes;
constexpr std::size_t kSha1Chars = 2 * pattern::kSha1Bytes;

// `_wtoi` of `length` characters of `text` from `first`.
int DecimalField(const wchar_t* text, std::size_t first, std::size_t length) {
    wchar_t field[5] = {};
    std::wmemcpy(field, text + first, length);
    return _wtoi(field);
}

bool AllDecimalDigits(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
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
    m_strCurrentTagName.clear();
}

bool CPatternXmlWhiteList::AddStartElement(XmlText name, uint32_t /*line*/) {
    if (m_bSkip != 0) {
        return true;
    }
    const std::wstring_view current = m_strCurrentTagName;
    if (current.empty()) {
        if (name != kWhiteListing) {
            return false;
        }
        PushElement(name);
    } else if (current == kWhiteListing) {
        PushElement(name);
        if (name == kItem) {
            m_currentItem.type = 0;
            m_currentItem.text.clear();
        } else if (name == kCompany) {
            m_strCurrentCompany.clear();
            m_dwCurrentSignerOnly = 0;
        } else if (name != kConfig) {
            m_bSkip = 1;
        }
    } else if (current == kCompany) {
        PushElement(name);
        if (name == kKey) {
            m_currentKey = SignKeyEntry();
        } else if (name == kBlackSha1) {
            m_currentBlackSha1 = BlackSha1Entry();
        } else if (name == kSignerOnly) {
            // Its attributes and content are not read: any SignerOnly element counts.
            m_dwCurrentSignerOnly = 1;
            m_bSkip = 1;
        } else {
            m_bSkip = 1;
        }
    } else if (current == kConfig) {
        PushElement(name);
        if (name == kAdvanceFileInfo) {
            m_policyGroupIDList.clear();
        } else {
            m_bSkip = 1;
        }
    } else {
        // A child of Item, KEY, BLACKSHA1 or DRAXIAdvanceFileInfo: not pushed, so the skip
        // ends at the enclosing element's end tag, whose own work does not run.
        m_bSkip = 1;
    }
    return true;
}

bool CPatternXmlWhiteList::AddAttribute(XmlText name, XmlText value) {
    if (m_bSkip != 0) {
        return true;
    }
    const std::wstring_view current = m_strCurrentTagName;
    if (current == kItem && name == L"type") {
        if (value == L"GoodCompanyList") {
            m_currentItem.type = pattern::kItemGoodCompany;
        } else if (value == L"ResourceCompanyList") {
            m_currentItem.type = pattern::kItemResourceCompany;
        } else {
            m_currentItem.type = 0;
            m_bSkip = 1;
        }
    } else if (current == kKey && name == L"ValidBefore") {
        ReadValidBefore(value);
    } else if (current == kCompany && name == L"CompanyName") {
        m_strCurrentCompany.assign(value.view());
    } else if (current == kAdvanceFileInfo && name == L"policyGroupID") {
        ReadPolicyGroupIds(value);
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
    m_currentKey.validBefore = SystemTimeToFileTime(&date, &converted) ? converted : FILETIME{};
}

void CPatternXmlWhiteList::ReadPolicyGroupIds(XmlText value) {
    if (value.empty()) {
        m_bSkip = 1;
        return;
    }
    const std::wstring_view ids = value.view();
    std::size_t start = 0;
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
    const std::wstring_view current = m_strCurrentTagName;
    if (current == kItem) {
        m_currentItem.text.append(text.view());
    } else if (current == kCompany) {
        m_strCurrentCompany.assign(text.view());
    } else if (current == kKey) {
        const std::size_t chars = text.size();
        if (chars % 2 != 0) {
            m_bSkip = 1;
        } else if (chars > kMaxKeyChars) {
            // Ignored: the key keeps what it had.
        } else {
            // A stored key is zero beyond its length, whatever an earlier text wrote.
            std::memset(m_currentKey.key, 0, sizeof(m_currentKey.key));
            if (HexStringToBytes(text.c_str(), chars, m_currentKey.key, chars / 2)) {
                m_currentKey.length = static_cast<uint32_t>(chars / 2);
            } else {
                m_bSkip = 1;
            }
        }
    } else if (current == kBlackSha1) {
        if (text.size() != kSha1Chars ||
            !HexStringToBytes(text.c_str(), kSha1Chars, m_currentBlackSha1.sha1,
                              sizeof(m_currentBlackSha1.sha1))) {
            m_bSkip = 1;
        }
    } else {
        return false;  // no text is allowed here
    }
    return true;
}

void CPatternXmlWhiteList::CommitCompany() {
    const std::wstring_view name = m_strCurrentCompany;
    auto found = m_companies.find(name);
    if (found == m_companies.end()) {
        // The new policy's lists are the arena's too: the current lists splice into them.
        CompanyPolicy policy{std::pmr::list<SignKeyEntry>(&m_arena),
                             std::pmr::list<BlackSha1Entry>(&m_arena), 0};
        found = m_companies.emplace(name, std::move(policy)).first;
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
        if (name == m_strCurrentTagName) {
            PopElement();
            m_bSkip = 0;
        }
        return true;
    }
    if (name != m_strCurrentTagName) {
        return false;
    }
    if (name == kItem) {
        if (m_currentItem.type != 0 && !m_currentItem.text.empty()) {
            m_items.push_back(std::move(m_currentItem));
        }
        m_currentItem.type = 0;
        m_currentItem.text.clear();
    } else if (name == kCompany) {
        CommitCompany();
    } else if (name == kKey) {
        if (m_currentKey.length != 0) {
            m_currentKeys.push_back(m_currentKey);
        }
    } else if (name == kBlackSha1) {
        m_currentBlackSha1s.push_back(m_currentBlackSha1);
    }
    PopElement();
    if (name == kWhiteListing) {
        finished = 1;
    }
    return true;
}
