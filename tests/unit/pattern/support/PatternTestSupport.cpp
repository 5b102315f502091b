/*
 * Turns document text into pattern files in a scratch folder, parses them and collects records and
 * log lines for the tests. Document encodes the text, SealPattern wraps it, WriteScratchFile
 * stores it, and ParsePatternFile runs the driver and copies its results into a ParseResult.
 * LogMark remembers how many lines a capture held when it was made, and its queries work on the
 * later lines, split up by ParseLogLines.
 */
#include "PatternTestSupport.h"

#include <cstdlib>

#include "PatternRecordCompare.h"
#include "TestLogFiles.h"

namespace ptntest {

namespace {

class ScratchFolderHolder {
public:
    ScratchFolderHolder() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its path with a backslash, so the name is appended directly. The
        // process id keeps parallel runs apart, and the tick count a later run that gets the same
        // id.
        m_folder = std::wstring(temp) + L"kxptn_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   std::to_wstring(GetTickCount64());
        CreateDirectoryW(m_folder.c_str(), nullptr);
    }
    ~ScratchFolderHolder() { testlog::ScratchPlace::RemoveTree(m_folder); }
    const std::wstring& Folder() const { return m_folder; }

private:
    std::wstring m_folder;
};

}  // namespace

std::wstring Wide(const std::string& utf8) {
    return ptnwriter::Utf8ToWide(utf8);
}

Bytes Document(const std::string& utf8, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        return Bytes(utf8.begin(), utf8.end());
    }
    // The declaration has to agree with the bytes produced below; a text that does not declare
    // UTF-8 keeps what it says.
    std::string text = utf8;
    const std::string declared = "encoding=\"UTF-8\"";
    const std::size_t at = text.find(declared);
    if (at != std::string::npos) {
        text.replace(at, declared.size(), "encoding=\"UTF-16\"");
    }
    const std::wstring wide = ptnwriter::Utf8ToWide(text);
    // The byte order mark of little-endian UTF-16; the loop then writes the low byte first, so the
    // letter A becomes 41 00.
    Bytes bytes = {0xFF, 0xFE};
    for (const wchar_t c : wide) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

const std::wstring& ScratchFolder() {
    // Created at the first call and destroyed at program exit, so the paths handed out stay usable
    // for the whole run.
    static ScratchFolderHolder holder;
    return holder.Folder();
}

std::wstring WriteScratchFile(const Bytes& bytes, const std::wstring& name) {
    // The same name gives the same path, so a test that needs two files side by side has to pass
    // different names.
    const std::wstring path = ScratchFolder() + L"\\" + name;
    ptnwriter::WriteFileBytes(path, bytes);
    return path;
}

ParseResult ParsePatternFile(const std::wstring& path) {
    ParseResult result;
    InspectablePattern pattern;
    result.load = pattern.LoadPattern(path.c_str());
    if (WLFailed(result.load)) {
        return result;
    }
    result.parse = pattern.ParseXml();
    // Runs after a failed parse as well, so the file is not left loaded; the two statuses are kept
    // apart.
    result.unload = pattern.UnloadPattern();
    result.state = pattern.GetParseState();
    result.header = pattern.Header().Info();
    // Null unless a parse was completed, which is what decides complete. The records belong to the
    // local driver, so they are copied before it goes.
    if (const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords()) {
        result.complete = true;
        result.items = records->Items();
        result.companies = records->Companies();
        result.groups = records->PolicyGroupIds();
        result.bodyFileType = records->FileType();
        result.bodyVersionText = records->VersionText();
        result.bodyPatternPath = records->PatternPath();
    }
    return result;
}

bool SameRecords(const ParseResult& a, const ParseResult& b) {
    // Statuses, parse state and body texts are left out, so two readings that failed in different
    // ways can still be equal.
    return a.complete == b.complete && ptncompare::SameHeader(a.header, b.header) &&
           a.groups == b.groups && ptncompare::SameItems(a.items, b.items) &&
           ptncompare::SameCompanies(a.companies, b.companies);
}

// Tests replace parts of this text by exact match, such as "Good One" and the VenderID from
// DefaultHeader, so those strings have to survive a change.
std::string EveryElementDocument() {
    return WhiteListDocument(
        "<Item type=\"GoodCompanyList\">Good One</Item>"
        "<Item type=\"ResourceCompanyList\">Resource One</Item>"
        "<ZENTROVACOMPANY CompanyName=\"Signer A\"><KEY ValidBefore=\"20301231\">0A0B0C0D</KEY>"
        "<BLACKSHA1>0123456789abcdef0123456789ABCDEF01234567</BLACKSHA1><SignerOnly/>"
        "</ZENTROVACOMPANY>"
        "<Config><DRAXIAdvanceFileInfo policyGroupID=\"12;7\"/></Config>");
}

ParseResult ParseXmlText(const Bytes& xml, uint32_t method) {
    ptnwriter::ContainerOptions options;
    options.method = method;
    return ParsePatternFile(WriteScratchFile(ptnwriter::SealPattern(xml, options)));
}

ParseResult ParseDocumentText(const std::string& utf8, Encoding encoding, uint32_t method) {
    return ParseXmlText(Document(utf8, encoding), method);
}

std::string DefaultHeader() {
    return "<File type=\"Whitelisting\"><Version>100001</Version><Category>Global</Category>"
           "<Locale>EN-US</Locale><VenderID>V</VenderID></File>";
}

std::string WhiteListDocument(const std::string& bodyInner, const std::string& header) {
    // An empty header selects the default one, so passing an empty string cannot produce a
    // document without a header.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BehaviorMonitor major=\"1\" minor=\"1\">" +
           (header.empty() ? DefaultHeader() : header) + "<WhiteListing>" + bodyInner +
           "</WhiteListing></BehaviorMonitor>\n";
}

std::vector<LogLine> ParseLogLines(const std::vector<std::wstring>& lines) {
    std::vector<LogLine> parsed;
    for (const std::wstring& line : lines) {
        // "hh:mm:ss.mmm\tpid:tid\tL\t[function]: message\t[file(line)]"
        const std::size_t first = line.find(L'\t');
        // A missing first tab is passed on as npos; npos + 1 would wrap to 0 and search the line
        // again from its start.
        const std::size_t second = first == std::wstring::npos ? first : line.find(L'\t', first + 1);
        if (second == std::wstring::npos || second + 1 >= line.size()) {
            continue;
        }
        LogLine entry;
        entry.level = line[second + 1];
        const std::size_t open = line.find(L'[', second);
        const std::size_t close = line.find(L"]: ", second);
        if (open != std::wstring::npos && close != std::wstring::npos && close > open) {
            entry.function = line.substr(open + 1, close - open - 1);
        }
        entry.message = testlog::MessageOf(line);
        parsed.push_back(entry);
    }
    return parsed;
}

LogMark::LogMark(const ProcessLogCapture& capture)
    : m_capture(capture), m_start(capture.Lines().size()) {}

std::vector<LogLine> LogMark::Lines() const {
    std::vector<std::wstring> lines = m_capture.Lines();
    // With fewer lines than at the mark, begin() + m_start would lie past the end, so the answer
    // is empty.
    if (lines.size() < m_start) {
        return {};
    }
    return ParseLogLines(std::vector<std::wstring>(lines.begin() + m_start, lines.end()));
}

std::vector<std::wstring> LogMark::Messages() const {
    std::vector<std::wstring> messages;
    for (const LogLine& line : Lines()) {
        messages.push_back(line.message);
    }
    return messages;
}

bool LogMark::Has(const std::wstring& message) const {
    for (const LogLine& line : Lines()) {
        if (line.message == message) {
            return true;
        }
    }
    return false;
}

// An empty result means that no error was logged since the mark, and tests use it that way.
std::wstring LogMark::FirstError() const {
    for (const LogLine& line : Lines()) {
        if (line.level == L'E') {
            return line.message;
        }
    }
    return std::wstring();
}

}  // namespace ptntest
