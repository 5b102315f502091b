// Helpers of the pattern library's tests: a scratch folder of this process, pattern files
// written there with the pattern writer, a whole load of a pattern through CWhiteListPattern
// with its statuses and records, and the log lines of the process's own log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PatternContainerWriter.h"
#include "PatternDescription.h"
#include "ProcessLogCapture.h"
#include "common/WLStatus.h"
#include "pattern/CWhiteListPattern.h"
#include "pattern/PatternRecords.h"

namespace ptntest {

using ptnwriter::Bytes;

enum class Encoding { Utf8, Utf16 };

// The document's bytes: UTF-8 as given, or UTF-16LE with a byte-order mark (an
// encoding="UTF-8" in the declaration becomes "UTF-16").
Bytes Document(const std::string& utf8, Encoding encoding = Encoding::Utf8);
// Wide text of a UTF-8 literal (for expected names).
std::wstring Wide(const std::string& utf8);

// This process's scratch folder (created on first use, removed at exit).
const std::wstring& ScratchFolder();
// Writes `bytes` to a file of that name in the scratch folder and gives its path.
std::wstring WriteScratchFile(const Bytes& bytes, const std::wstring& name = L"case.ptn");

// The driver with its header record visible.
class InspectablePattern : public CWhiteListPattern {
public:
    using CVQPatternBase::Header;
};

struct ParseResult {
    WLStatus load = 0;
    WLStatus parse = 0;
    WLStatus unload = 0;
    uint32_t state = 0;
    PatternInfo header;  // the header record, whatever the state
    bool complete = false;
    // The body's records (complete parses only) and what the driver handed to it.
    // Copies on the heap: they outlive the pattern object and its arena.
    WhiteListItemList items;
    PatternCompanyPolicyMap companies;
    policyGroupIDList groups;
    uint32_t bodyFileType = 0;
    std::wstring bodyVersionText;
    std::wstring bodyPatternPath;
};

ParseResult ParsePatternFile(const std::wstring& path);
// Same header record, items, companies (keys byte for byte) and group ids.
bool SameRecords(const ParseResult& a, const ParseResult& b);
// A document with every element kind of the allowed-list format (UTF-8).
std::string EveryElementDocument();
// Seals the XML text (method 0 or 1) into a scratch file and parses it.
ParseResult ParseXmlText(const Bytes& xml, uint32_t method = 0);
ParseResult ParseDocumentText(const std::string& utf8, Encoding encoding = Encoding::Utf8,
                              uint32_t method = 0);

// A document of the allowed-list format around a body section's inner XML (UTF-8).
std::string WhiteListDocument(const std::string& bodyInner, const std::string& header = "");
// The default header section: type Whitelisting, version 100001, Global, EN-US, vendor V.
std::string DefaultHeader();

struct LogLine {
    wchar_t level = 0;  // "F", "E", "W", "D", "I"
    std::wstring function;
    std::wstring message;
};
std::vector<LogLine> ParseLogLines(const std::vector<std::wstring>& lines);

// The lines the process logged since the mark was taken.
class LogMark {
public:
    explicit LogMark(const ProcessLogCapture& capture);
    std::vector<LogLine> Lines() const;
    std::vector<std::wstring> Messages() const;
    bool Has(const std::wstring& message) const;
    // The message of the first level-20 line, or empty.
    std::wstring FirstError() const;

private:
    const ProcessLogCapture& m_capture;
    std::size_t m_start;
};

}  // namespace ptntest
