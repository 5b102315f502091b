// A section handler driven by a schema: the section describes its elements as a tree of
// TagMeta nodes (BuildValidator), and this class checks the nesting against it, keeps the open
// elements as TagRecord entries, skips elements that the schema does not list together with
// their content, and turns the callbacks' answers into go on, skip, abort or finished.
//
// An element that the schema lists under the current one is recorded and becomes current; an
// unlisted element is recorded without a node and starts a skip; nothing inside a skipped
// element is recorded. A skip ends at the first end tag equal to the skipped element's name
// (nesting depth is not counted). Every message is logged at level 20.
#pragma once

#include <cstdint>
#include <vector>
#include <memory>
#include <string>

#include "pattern/CPatternXmlBase.h"
#include "pattern/TagMeta.h"
#include "pattern/TagRecord.h"

class CPatternXmlBaseEx : public CPatternXmlBase {
public:
    CPatternXmlBaseEx() = default;
    ~CPatternXmlBaseEx() override;

    bool AddStartElement(XmlText name, uint32_t line) override;
    bool AddAttribute(XmlText name, XmlText value) override;
    bool AddEndElement(XmlText name, uint32_t& finished) override;
    bool AddCharacter(XmlText text) override;
    // Releases the schema and every open record, then builds the schema anew. Throws
    // std::bad_alloc (with no schema) when memory runs out.
    void Reset() override;
    // The name of the innermost open element that the schema lists; empty when none.
    std::wstring_view GetCurrentTagName() const override;
    // A section may answer true to stop at its next event; none does.
    virtual bool IsAbortParsing();
    // A new schema root whose context is this handler and which has no callbacks.
    virtual TagMetaRoot BuildValidator() = 0;
    // The start-tag line of the innermost listed element; 0 when none.
    virtual uint32_t GetCurrentTagLine() const;

    std::size_t OpenRecordCount() const { return m_records.size(); }
    const TagMeta* Validator() const { return m_pValidator.get(); }

private:
    bool _IsAbortParsing(bool needCurrent);
    // For attributes, texts and end tags, which need a current element: false (logged) when
    // the parse must stop.
    bool CanHandleEvent();
    void _LeaveSkippedTag(XmlText name);
    void SetSkip(XmlText name);
    // Drops the innermost record; the record then innermost becomes current (none when none).
    void PopRecordsTo(std::size_t count);

    TagMetaRoot m_pValidator;
    uint32_t m_bSkip = 0;
    std::wstring m_strSkipTag;
    TagRecord* m_pCurTagMeta = nullptr;
    std::vector<std::unique_ptr<TagRecord>> m_records;
};
