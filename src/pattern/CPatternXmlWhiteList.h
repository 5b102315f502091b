// The body section of an allowed-list pattern: the "WhiteListing" element. Written by hand on
// CPatternXmlBase (no schema): each event compares the element names itself.
//
//   element                where                   attributes             text
//   WhiteListing           first of the section    ignored                not allowed
//   Item                   in WhiteListing         type                   company name
//   ZENTROVACOMPANY        in WhiteListing         CompanyName            company name
//   Config                 in WhiteListing         ignored                not allowed
//   KEY                    in ZENTROVACOMPANY      ValidBefore=YYYYMMDD   key in hexadecimal
//   BLACKSHA1              in ZENTROVACOMPANY      ignored                40 hex characters
//   SignerOnly             in ZENTROVACOMPANY      ignored                ignored
//   DRAXIAdvanceFileInfo   in Config               policyGroupID=a;b;...  not allowed
//
// Malformed items, keys, digests, dates and ids are dropped; elements of other names are
// skipped with their content. Only a wrong first element, text where none is allowed and an
// end tag that does not match the current element fail the parse. After a complete parse the
// results are read through Items, Companies and PolicyGroupIds.
//
// Every node and string of the items and companies comes from the object's arena (a monotonic
// resource over the heap), so that a load of many companies makes a few large allocations in
// place of one or more per record; the arena is freed in one go when the object ends (a
// second parse of the same object reuses nothing of it).
//
// The open elements are kept as kinds, not names: an element of the grammar costs no string
// copy; only an element of another name keeps its name (to find the end tag that ends its
// skip). A key is read straight into the list node that its company's list takes over.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/CPatternXmlBase.h"
#include "pattern/PatternRecords.h"

class CPatternXmlWhiteList final : public CPatternXmlBase {
public:
    CPatternXmlWhiteList() = default;
    ~CPatternXmlWhiteList() override;

    bool AddStartElement(XmlText name, uint32_t line) override;
    bool AddAttribute(XmlText name, XmlText value) override;
    bool AddEndElement(XmlText name, uint32_t& finished) override;
    bool AddCharacter(XmlText text) override;
    // Empties the items, the companies and the current company's lists; clears the skip flag
    // and the current signer-only flag; no element is current afterwards. The policy group
    // ids and the element stack stay (each parse uses a new object).
    void Reset() override;
    // The name of the innermost open element; empty when none is current.
    std::wstring_view GetCurrentTagName() const override;

    // In the object's arena: valid while it lives.
    const WhiteListItemList& Items() const { return m_items; }
    const PatternCompanyPolicyMap& Companies() const { return m_companies; }
    const policyGroupIDList& PolicyGroupIds() const { return m_policyGroupIDList; }

private:
    // The elements of the grammar; kOther: any other name.
    enum class Element : uint8_t {
        kNone,
        kWhiteListing,
        kItem,
        kCompany,
        kConfig,
        kKey,
        kBlackSha1,
        kSignerOnly,
        kAdvanceFileInfo,
        kOther,
    };
    struct OpenElement {
        Element kind = Element::kNone;
        std::wstring otherName;  // the name of a kOther element; its buffer stays for the next
    };

    // `kind` becomes the current element, opened inside the current one.
    void PushElement(Element kind, XmlText name);
    // The enclosing element becomes current again.
    void PopElement();
    bool IsCurrentElement(XmlText name) const;
    // The current key is cleared (a new node, or the node of a key that was dropped).
    void StartKey();
    SignKeyEntry& CurrentKey();
    void CommitCompany();
    void ReadValidBefore(XmlText value);
    void ReadPolicyGroupIds(XmlText value);

    // First: it outlives every record made from it.
    std::pmr::monotonic_buffer_resource m_arena;
    WhiteListItemList m_items{&m_arena};
    WhiteListItem m_currentItem{0, std::pmr::wstring(&m_arena)};
    policyGroupIDList m_policyGroupIDList;
    uint32_t m_bSkip = 0;
    PatternCompanyPolicyMap m_companies{&m_arena};
    // The current company.
    std::pmr::list<SignKeyEntry> m_currentKeys{&m_arena};
    std::pmr::list<BlackSha1Entry> m_currentBlackSha1s{&m_arena};
    std::wstring m_strCurrentCompany;
    uint32_t m_dwCurrentSignerOnly = 0;
    // The current key: the one node of this list, spliced into the company's keys when the key
    // is stored; a dropped key's node is cleared and read into again by the next key.
    std::pmr::list<SignKeyEntry> m_pendingKey{&m_arena};
    BlackSha1Entry m_currentBlackSha1;
    // The open elements: the first m_openDepth entries, innermost last. Entries beyond keep
    // their name buffers for the next elements.
    std::vector<OpenElement> m_open;
    std::size_t m_openDepth = 0;
    Element m_current = Element::kNone;  // the innermost open element; kNone after Reset
};
