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
#pragma once

#include <cstdint>
#include <list>
#include <utility>

#include "pattern/CPatternXmlBase.h"
#include "pattern/PatternRecords.h"

class CPatternXmlWhiteList : public CPatternXmlBase {
public:
    CPatternXmlWhiteList() = default;
    ~CPatternXmlWhiteList() override;

    bool AddStartElement(XmlText name, uint32_t line) override;
    bool AddAttribute(XmlText name, XmlText value) override;
    bool AddEndElement(XmlText name, uint32_t& finished) override;
    bool AddCharacter(XmlText text) override;
    // Empties the items, the companies and the current company's lists; clears the skip flag
    // and the current signer-only flag; empties the current element name. The policy group
    // ids and the element stack stay (each parse uses a new object).
    void Reset() override;

    const std::list<WhiteListItem>& Items() const { return m_items; }
    // The items moved out; the section holds none afterwards.
    std::list<WhiteListItem> TakeItems() { return std::move(m_items); }
    const CompanyPolicyMap& Companies() const { return m_companies; }
    const policyGroupIDList& PolicyGroupIds() const { return m_policyGroupIDList; }

private:
    void CommitCompany();
    void ReadValidBefore(XmlText value);
    void ReadPolicyGroupIds(XmlText value);

    std::list<WhiteListItem> m_items;
    WhiteListItem m_currentItem;
    policyGroupIDList m_policyGroupIDList;
    uint32_t m_bSkip = 0;
    CompanyPolicyMap m_companies;
    // The current company.
    std::list<SignKeyEntry> m_currentKeys;
    std::list<BlackSha1Entry> m_currentBlackSha1s;
    std::wstring m_strCurrentCompany;
    uint32_t m_dwCurrentSignerOnly = 0;
    SignKeyEntry m_currentKey;
    BlackSha1Entry m_currentBlackSha1;
};
