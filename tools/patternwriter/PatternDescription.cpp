/*
 * Reads the statement language into a PatternDescription and turns that into XML bytes and a
 * container. ParseDescription works line by line and keeps one piece of context, the latest
 * company, to which key, blacksha1 and signeronly statements attach. BuildPatternXml composes the
 * document as UTF-8 and converts it at the end if UTF-16 is wanted, unless the description brings
 * its own XML bytes. BuildPatternFile hands the result to SealPattern with the container options
 * gathered during parsing. Values go into the XML without a check of their meaning, so tests can
 * also describe documents that a reader should refuse.
 */
#include "PatternDescription.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace ptnwriter {

namespace {

// One pass over the source text, so the ampersands it adds are not escaped again: A"B'C becomes
// A&quot;B'C. Apostrophes can stay because attributes are written in double quotes. Working on
// single bytes is fine for UTF-8, where bytes of longer sequences are 0x80 or above and match no
// case.
void AppendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
}

// Only the text is escaped; the name goes out raw and must be a valid element name.
void AppendElement(std::string& out, const char* name, const std::string& text) {
    out += '<';
    out += name;
    out += '>';
    AppendEscaped(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

void AppendAttribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value);
    out += '"';
}

std::string BuildUtf8Xml(const PatternDescription& d) {
    std::string out;
    // The estimate only serves the reserve below. Escaping can make the text longer than counted,
    // which costs a reallocation and nothing else.
    std::size_t estimate = 512;
    for (const ItemDescription& item : d.items) {
        estimate += item.text.size() + 64;
    }
    for (const CompanyDescription& company : d.companies) {
        estimate += company.name.size() + 96;
        for (const KeyDescription& key : company.keys) {
            estimate += key.hex.size() + 48;
        }
        estimate += company.blackSha1s.size() * 72;
    }
    out.reserve(estimate);
    // The declaration already names the final encoding, although the string is still UTF-8 here;
    // BuildPatternXml has to convert it before the two agree.
    out += d.utf16 ? "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                   : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<BehaviorMonitor";
    AppendAttribute(out, "major", d.major);
    AppendAttribute(out, "minor", d.minor);
    out += ">\n<File";
    AppendAttribute(out, "type", d.fileType);
    out += ">\n";
    // An empty field leaves out its element altogether, so a description can produce a header with
    // missing children.
    if (!d.version.empty()) AppendElement(out, "Version", d.version);
    if (!d.category.empty()) AppendElement(out, "Category", d.category);
    if (!d.locale.empty()) AppendElement(out, "Locale", d.locale);
    if (!d.vendor.empty()) AppendElement(out, "VenderID", d.vendor);
    out += "</File>\n<WhiteListing>\n";
    for (const ItemDescription& item : d.items) {
        out += "<Item";
        AppendAttribute(out, "type", item.type);
        out += '>';
        AppendEscaped(out, item.text);
        out += "</Item>\n";
    }
    for (const CompanyDescription& company : d.companies) {
        out += "<ZENTROVACOMPANY";
        // The name is written in one of two places, as an attribute here or as text inside the
        // element below, never both.
        if (!company.nameAsText) {
            AppendAttribute(out, "CompanyName", company.name);
        }
        out += ">\n";
        if (company.nameAsText) {
            AppendEscaped(out, company.name);
            out += '\n';
        }
        for (const KeyDescription& key : company.keys) {
            out += "<KEY";
            // An empty date leaves out the attribute instead of writing an empty one.
            if (!key.validBefore.empty()) {
                AppendAttribute(out, "ValidBefore", key.validBefore);
            }
            out += '>';
            AppendEscaped(out, key.hex);
            out += "</KEY>\n";
        }
        for (const std::string& digest : company.blackSha1s) {
            AppendElement(out, "BLACKSHA1", digest);
        }
        if (company.signerOnly) {
            out += "<SignerOnly/>\n";
        }
        out += "</ZENTROVACOMPANY>\n";
    }
    // Each groups statement gets a Config element of its own, so several of them test how a reader
    // gathers ids.
    for (const std::string& ids : d.policyGroupIds) {
        out += "<Config><DRAXIAdvanceFileInfo";
        AppendAttribute(out, "policyGroupID", ids);
        out += "/></Config>\n";
    }
    out += "</WhiteListing>\n</BehaviorMonitor>\n";
    return out;
}

// Base 0 lets strtoull recognise the 0x prefix. The end pointer catches trailing characters, as in
// 12x, and the range check also catches numbers too large for 64 bits, for which strtoull returns
// its maximum.
uint32_t ParseNumber(const std::string& text, int line) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFull) {
        throw std::runtime_error("line " + std::to_string(line) + ": not a 32-bit number: " + text);
    }
    return static_cast<uint32_t>(value);
}

// Takes what is left of the line after the words already read, so names may contain spaces. Blanks
// before the text are dropped and blanks after it are kept; with nothing left the result is empty.
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const std::size_t first = rest.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : rest.substr(first);
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text has to be answered
    // before the call.
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures, and with the strict flag it fails on malformed input. The
    // length is passed explicitly, so no terminating null is counted or written.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        throw std::runtime_error("the text is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

Bytes BuildPatternXml(const PatternDescription& description) {
    // Given bytes pass through untouched, whatever the encoding statement says.
    if (!description.xmlText.empty()) {
        return description.xmlText;
    }
    const std::string utf8 = BuildUtf8Xml(description);
    if (!description.utf16) {
        return Bytes(utf8.begin(), utf8.end());
    }
    const std::wstring wide = Utf8ToWide(utf8);
    Bytes bytes;
    bytes.reserve(2 + 2 * wide.size());
    // The mark FF FE comes first, then each unit with its low byte first, so the letter A becomes
    // 41 00. Characters beyond the 16-bit range are already two units in the wide string and need
    // no special step.
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    for (const wchar_t c : wide) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

Bytes BuildPatternFile(const PatternDescription& description) {
    return SealPattern(BuildPatternXml(description), description.container);
}

PatternDescription ParseDescription(const std::string& text, const std::wstring& folder) {
    PatternDescription d;
    std::istringstream lines(text);
    std::string raw;
    int line = 0;
    // The line counter is captured by reference, so the message names the line being read when the
    // failure occurs.
    auto fail = [&line](const std::string& why) {
        throw std::runtime_error("line " + std::to_string(line) + ": " + why);
    };
    // The reference points into the vector and would dangle once another company is added, so
    // callers use it at once.
    auto company = [&]() -> CompanyDescription& {
        if (d.companies.empty()) {
            fail("no company before this statement");
        }
        return d.companies.back();
    };
    while (std::getline(lines, raw)) {
        ++line;
        // getline splits at the line feed only. Without this, files with CRLF endings would carry
        // a carriage return into names and values.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        std::istringstream in(raw);
        std::string word;
        // Skips blank lines as well as comments. Only a # at the start of the first word makes a
        // comment, so one later in a line stays part of the value.
        if (!(in >> word) || word[0] == '#') {
            continue;
        }
        ContainerOptions& c = d.container;
        // Each call takes the next word of the line, so the order of the calls is the order of the
        // arguments.
        auto number = [&]() {
            std::string value;
            if (!(in >> value)) {
                fail("a number is missing after " + word);
            }
            return ParseNumber(value, line);
        };
        if (word == "root") {
            in >> d.major >> d.minor;
        } else if (word == "type") {
            // A type statement without text replaces the default with an empty value.
            d.fileType = Rest(in);
        } else if (word == "version") {
            d.version = Rest(in);
        } else if (word == "category") {
            d.category = Rest(in);
        } else if (word == "locale") {
            d.locale = Rest(in);
        } else if (word == "vendor") {
            d.vendor = Rest(in);
        } else if (word == "item") {
            ItemDescription item;
            in >> item.type;
            // Runs after the type has been read, so it gets only the name: "item GoodCompanyList A
            // B" gives the name "A B".
            item.text = Rest(in);
            d.items.push_back(item);
        } else if (word == "company" || word == "company-text") {
            CompanyDescription entry;
            entry.name = Rest(in);
            entry.nameAsText = word == "company-text";
            // From here on this company is the latest one and receives the statements that follow.
            d.companies.push_back(entry);
        } else if (word == "key") {
            KeyDescription key;
            in >> key.validBefore >> key.hex;
            // The dash holds the date's place so that the hex digits remain the second word.
            if (key.validBefore == "-") {
                key.validBefore.clear();
            }
            company().keys.push_back(key);
        } else if (word == "blacksha1") {
            company().blackSha1s.push_back(Rest(in));
        } else if (word == "signeronly") {
            company().signerOnly = true;
        } else if (word == "groups") {
            d.policyGroupIds.push_back(Rest(in));
        } else if (word == "encoding") {
            const std::string value = Rest(in);
            if (value != "utf-8" && value != "utf-16") {
                fail("encoding is utf-8 or utf-16");
            }
            d.utf16 = value == "utf-16";
        } else if (word == "xml") {
            // The file is read during parsing, so the description holds its bytes and later
            // changes to the file have no effect.
            d.xmlText = ReadFileBytes(folder + L"\\" + Utf8ToWide(Rest(in)));
        } else if (word == "method") {
            c.method = number();
        } else if (word == "level") {
            c.zlibLevel = static_cast<int>(number());
        } else if (word == "outer") {
            // Separate statements fix the order in which the words are read. All six numbers are
            // required; the first one missing ends the parse with an error.
            c.majorVersion = number();
            c.minorVersion = number();
            c.fileType = number();
            c.fileSubtype = number();
            c.patternVersion = number();
            c.patternLanguage = number();
        } else if (word == "inner") {
            c.formatVersion = number();
            c.headerLength = number();
            c.encryptMethod = number();
            c.blockCount = number();
        } else if (word == "unread-fill") {
            c.unreadFill = static_cast<uint8_t>(number());
        } else if (word == "crc") {
            std::string value;
            in >> value;
            if (value == "pattern") {
                c.crc = CrcKind::Pattern;
            } else if (value == "standard") {
                c.crc = CrcKind::Standard;
            } else {
                c.crc = CrcKind::Given;
                // Any word other than the two names is taken as a number. A missing word arrives
                // here as empty text, which ParseNumber refuses.
                c.crcValue = ParseNumber(value, line);
            }
        } else if (word == "declared-method") {
            // Sets only the word in the header; the method statement alone decides how the body is
            // made.
            c.declaredMethod = number();
        } else if (word == "body-length") {
            c.bodyLength = number();
        } else if (word == "xml-size") {
            c.originalXmlSize = number();
        } else if (word == "cut") {
            c.cutTo = number();
        } else {
            // Unknown words are errors and not skipped, so a misspelt statement cannot quietly
            // weaken a test.
            fail("unknown statement " + word);
        }
    }
    return d;
}

PatternDescription ReadDescriptionFile(const std::wstring& path) {
    const Bytes bytes = ReadFileBytes(path);
    // Accepts both separators, since paths may mix them: C:\data/golden.ptn.txt gives the folder
    // C:\data. A bare file name falls back to the current directory.
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    return ParseDescription(std::string(bytes.begin(), bytes.end()), folder);
}

}  // namespace ptnwriter
