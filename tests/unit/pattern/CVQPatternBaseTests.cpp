// The XML driver: root element and format version, section hand-over and the parse state,
// the joined text runs, and the driver's own results. Each document runs as UTF-8 and UTF-16.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PatternTestSupport.h"

namespace {

using ptntest::Encoding;
using ptntest::ParseResult;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Holds exactly one item that is stored, so a test can tell from the items whether the body was
// read.
const std::string kBody = "<WhiteListing><Item type=\"GoodCompanyList\">G</Item></WhiteListing>";

// The attributes are passed as raw text, which lets the cases vary their order, number and letter
// case.
std::string Root(const std::string& attributes, const std::string& inner) {
    return kDecl + "<BehaviorMonitor " + attributes + ">" + inner + "</BehaviorMonitor>";
}

// Both texts are inserted unescaped, so a case can place references, CDATA sections, comments or
// line breaks inside the element. The remaining values are those of a complete header, so only the
// inserted text decides the result.
std::string Header(const std::string& vendorText, const std::string& version = "100001") {
    return "<File type=\"Whitelisting\"><Version>" + version +
           "</Version><Category>Global</Category><Locale>EN-US</Locale><VenderID>" + vendorText +
           "</VenderID></File>";
}

// One document with its expected result, filled by position. A null check means that the status
// and the log line are all that is compared.
struct DriverCase {
    const char* name;
    std::string document;
    WLStatus parse;
    std::wstring logged;  // a message that must be logged ("" for no check)
    std::function<void(const ParseResult&)> check;
};

void ExpectVendor(const ParseResult& r, const std::wstring& vendor) {
    EXPECT_EQ(vendor, r.header.strVenderID);
}

// Format versions 1.0 and 1.1 are accepted, 1.2 and 2.0 are not. The attributes may come in either
// order, and the failure message repeats them in document order. Major and major are two different
// names in XML, so the parser lets that row through and the refusal is the driver's own; the same
// name twice would already be a syntax error.
std::vector<DriverCase> RootAndSectionCases() {
    // A header and a body that are accepted as they stand, so in the root cases only the root
    // element decides the outcome.
    const std::string full = Header("V") + kBody;
    return {
        {"major then minor", Root("major=\"1\" minor=\"1\"", full), wlstatus::kSuccess, L"", nullptr},
        {"minor then major", Root("minor=\"0\" major=\"1\"", full), wlstatus::kSuccess, L"", nullptr},
        {"third attribute ignored", Root("major=\"1\" minor=\"0\" major2=\"x\"", full),
         wlstatus::kSuccess, L"", nullptr},
        {"empty minor is 0", Root("major=\"1\" minor=\"\"", full), wlstatus::kSuccess, L"", nullptr},
        {"blank before the major digit", Root("major=\" 1\" minor=\"1\"", full), wlstatus::kSuccess,
         L"", nullptr},
        {"version 1.2", Root("major=\"1\" minor=\"2\"", full), wlstatus::kPatternIncomplete,
         L"Unsupported version: [1.2]", nullptr},
        {"version 2.0", Root("major=\"2\" minor=\"0\"", full), wlstatus::kPatternIncomplete,
         L"Unsupported version: [2.0]", nullptr},
        {"major of minus two", Root("major=\"-2\" minor=\"0\"", full), wlstatus::kPatternIncomplete,
         L"Unsupported version: [-2.0]", nullptr},
        {"blank after the major digit", Root("major=\"1 \" minor=\"1\"", full),
         wlstatus::kPatternIncomplete, L"Parsing for <BehaviorMonitor major=1  minor=1> failed.",
         nullptr},
        {"overflowing minor, minor first", Root("minor=\"4294967295\" major=\"1\"", full),
         wlstatus::kPatternIncomplete,
         L"Parsing for <BehaviorMonitor minor=4294967295 major=1> failed.", nullptr},
        {"one attribute", Root("major=\"1\"", full), wlstatus::kPatternIncomplete,
         L"The attribute of first tag is invalid!", nullptr},
        {"no attributes", kDecl + "<BehaviorMonitor>" + full + "</BehaviorMonitor>",
         wlstatus::kPatternIncomplete, L"The attribute of first tag is invalid!", nullptr},
        {"one name twice", Root("major=\"1\" Major=\"1\"", full), wlstatus::kPatternIncomplete,
         L"The attribute of first tag is invalid!", nullptr},
        {"root name in another letter case",
         kDecl + "<behaviorMonitor major=\"1\" minor=\"1\">" + full + "</behaviorMonitor>",
         wlstatus::kPatternIncomplete, L"The first tag is invalid!", nullptr},
        {"empty root completes with a zero header",
         kDecl + "<BehaviorMonitor major=\"1\" minor=\"1\"/>", wlstatus::kSuccess, L"",
         [](const ParseResult& r) {
             // No section has run, so the header keeps its zeros. A caller cannot conclude from
             // success alone that a header was present.
             EXPECT_EQ(0u, r.header.ulFileType);
             EXPECT_EQ(0u, r.header.ulPatternVersion);
             EXPECT_TRUE(r.items.empty());
         }},
        {"header only completes", Root("major=\"1\" minor=\"1\"", Header("V")), wlstatus::kSuccess,
         L"", [](const ParseResult& r) {
             // The header was read, as type 4 for Whitelisting shows, and the missing body leaves
             // the items empty without a refusal.
             EXPECT_EQ(4u, r.header.ulFileType);
             EXPECT_TRUE(r.items.empty());
         }},
        {"element after the last section", Root("major=\"1\" minor=\"1\"", full + "<Extra/>"),
         wlstatus::kPatternIncomplete, L"", nullptr},
        {"text after the last section", Root("major=\"1\" minor=\"1\"", full + "junk"),
         wlstatus::kPatternIncomplete, L"", nullptr},
        {"CR between sections is content", Root("major=\"1\" minor=\"1\"", Header("V") + "&#13;" + kBody),
         wlstatus::kPatternIncomplete, L"", nullptr},
        {"blanks between sections", Root("major=\"1\" minor=\"1\"", Header("V") + "\n \t\n" + kBody),
         wlstatus::kSuccess, L"", nullptr},
        {"text in the root before the header", Root("major=\"1\" minor=\"1\"", "x" + full),
         wlstatus::kPatternIncomplete, L"Internal error! m_pCurTagMeta == NULL", nullptr},
        {"body before the header", Root("major=\"1\" minor=\"1\"", kBody + Header("V")),
         wlstatus::kPatternIncomplete,
         L"Unknown tag sequence: <empty> -> <WhiteListing>, skip later tag and its following tags.",
         nullptr},
        {"cut off before its end tags", kDecl + "<BehaviorMonitor major=\"1\" minor=\"1\">" +
                                            Header("V") + "<WhiteListing><Item",
         wlstatus::kPatternIncomplete, L"", nullptr},
        {"no declaration", "<BehaviorMonitor major=\"1\" minor=\"1\">" + full + "</BehaviorMonitor>",
         wlstatus::kPatternXmlStopped, L"XML parsing failed!", nullptr},
        {"an element after the root's end tag refuses the whole document",
         Root("major=\"1\" minor=\"1\"", full) + "<x/>", wlstatus::kPatternXmlSyntaxError,
         L" XML_Parse failed. Line = 2, Error = 9", nullptr},
        {"syntax error", Root("major=\"1\" minor=\"1\"", Header("V") + "\n<WhiteListing></Item>"),
         wlstatus::kPatternXmlSyntaxError, L" XML_Parse failed. Line = 3, Error = 7", nullptr},
    };
}

// The text between two tags reaches a handler once, joined from expat's pieces.
std::vector<DriverCase> TextRunCases() {
    // Two of these around one reference make 3001 characters, well over 1024. The check below
    // captures the string by copy because it runs after this function has returned.
    const std::string kilo(1500, 'k');
    const std::string root = "major=\"1\" minor=\"1\"";
    // A piece consisting only of blanks is dropped, while blanks within a piece stay. "C \n D"
    // arrives as "C ", a line break and " D"; the break falls out and two blanks remain. In "X
    // &lt; &gt; Y" the blank between the references is a piece of its own, so the result is "X <>
    // Y". The number row joins 100, 0, 0 and 1 to 100001.
    return {
        {"reference inside a name", Root(root, Header("X &amp; Y") + kBody), wlstatus::kSuccess, L"",
         [](const ParseResult& r) { ExpectVendor(r, L"X & Y"); }},
        {"line breaks inside a name: blank pieces drop out",
         Root(root, Header("A\nB\r\nC \n D") + kBody), wlstatus::kSuccess, L"",
         [](const ParseResult& r) { ExpectVendor(r, L"ABC  D"); }},
        {"text over 1024 characters", Root(root, Header(kilo + "&#x4E2D;" + kilo) + kBody),
         wlstatus::kSuccess, L"", [kilo](const ParseResult& r) {
             ExpectVendor(r, std::wstring(kilo.begin(), kilo.end()) + L"\u4E2D" +
                                 std::wstring(kilo.begin(), kilo.end()));
         }},
        {"character references inside a number",
         Root(root, Header("V", "100&#x30;0&#49;") + kBody), wlstatus::kSuccess, L"",
         [](const ParseResult& r) { EXPECT_EQ(100001u, r.header.ulPatternVersion); }},
        {"CDATA and a comment inside one run",
         Root(root, Header("<![CDATA[a<b]]>c<!-- note -->d") + kBody), wlstatus::kSuccess, L"",
         [](const ParseResult& r) { ExpectVendor(r, L"a<bcd"); }},
        {"a blank piece between two references drops out, as every blank piece does",
         Root(root, Header("X &lt; &gt; Y") + kBody), wlstatus::kSuccess, L"",
         [](const ParseResult& r) { ExpectVendor(r, L"X <> Y"); }},
        {"a carriage return reference is content", Root(root, Header("&#13;") + kBody),
         wlstatus::kSuccess, L"", [](const ParseResult& r) { ExpectVendor(r, L"\r"); }},
    };
}

class PatternDriver : public ::testing::Test {
protected:
    // Shared loop for both tables. It uses EXPECT checks only, so a failing row does not keep the
    // later ones from running.
    void RunCases(const std::vector<DriverCase>& cases) {
        for (const auto encoding : {Encoding::Utf8, Encoding::Utf16}) {
            for (const DriverCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) +
                             (encoding == Encoding::Utf8 ? " (UTF-8)" : " (UTF-16)"));
                // A mark per run, because the same message is expected by several rows and by both
                // encodings.
                const ptntest::LogMark mark(capture);
                const ParseResult r = ptntest::ParseDocumentText(c.document, encoding);
                // Loading has to succeed for the refused documents as well: the file itself is in
                // order, and the refusal belongs to the parse.
                EXPECT_EQ(wlstatus::kSuccess, r.load);
                EXPECT_EQ(c.parse, r.parse);
                // The completion flag and the parse state must both agree with the status, in both
                // directions: set on success and not set after any refusal.
                EXPECT_EQ(c.parse == wlstatus::kSuccess, r.complete);
                EXPECT_EQ(c.parse == wlstatus::kSuccess, r.state == CVQPatternBase::kParseComplete);
                if (!c.logged.empty()) {
                    EXPECT_TRUE(mark.Has(c.logged)) << "missing log line";
                }
                // Calling an empty std::function throws, so rows without a check have to be passed
                // over.
                if (c.check) {
                    c.check(r);
                }
            }
        }
    }
    ProcessLogCapture capture{40};
};

// Covers what the driver decides itself: the root element, its version, and which section may
// follow which.
TEST_F(PatternDriver, RootVersionAndSectionRules) {
    RunCases(RootAndSectionCases());
}

// The rows read the joined text back through the vendor and the version, since these show a lost,
// doubled or separately delivered piece directly.
TEST_F(PatternDriver, TextRunsReachTheHandlerWhole) {
    RunCases(TextRunCases());
}

// The first document lacks the declaration, so the driver stops it; the second breaks off inside
// the root's start tag. Neither may be logged as a syntax error.
TEST_F(PatternDriver, NoXmlErrorIsLoggedForADocumentThatStopsOrEndsEarly) {
    for (const char* document : {"<R/>", "<?xml version=\"1.0\"?><BehaviorMonitor major=\"1\""}) {
        const ptntest::LogMark mark(capture);
        // The status is not looked at, only what was logged since the mark.
        ptntest::ParseDocumentText(document);
        for (const std::wstring& message : mark.Messages()) {
            // Searches for a part of the text, because the full message also has a leading blank
            // and varying line and error numbers.
            EXPECT_EQ(std::wstring::npos, message.find(L"XML_Parse failed")) << message;
        }
    }
}

// Checks what the driver passes on to the body section once the header is finished.
TEST_F(PatternDriver, BodySectionReceivesFileTypeVersionTextAndPath) {
    // The file is sealed and written here, step by step, because the test must know its path to
    // compare it at the end.
    const ptntest::Bytes xml = ptntest::Document(Root("major=\"1\" minor=\"1\"", Header("V") + kBody));
    const std::wstring path = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(xml, ptnwriter::ContainerOptions()), L"handover.ptn");
    const ParseResult r = ptntest::ParsePatternFile(path);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(4u, r.bodyFileType);
    // 100001 split by its decimal digits: the last two are 01, the three before them 000, and the
    // rest is 1.
    EXPECT_EQ(L"1.000.01", r.bodyVersionText);
    EXPECT_EQ(path, r.bodyPatternPath);
}

// Follows one pattern object through load, parse, unload, a second load and a refused parse,
// asking for version and info in between.
TEST_F(PatternDriver, VersionTextAndInfoFollowTheParseState) {
    // The last two digits form the third part, the next three the second, and what is left the
    // first. The second and third parts are padded with zeros, so 99 becomes 0.000.99.
    EXPECT_EQ(L"1.000.00", CVQPatternBase::FormatPatternVersion(100000));
    EXPECT_EQ(L"0.000.99", CVQPatternBase::FormatPatternVersion(99));
    // The highest version the header accepts, 2147483647, splits into 21474, 836 and 47; the first
    // part has no fixed width.
    EXPECT_EQ(L"21474.836.47", CVQPatternBase::FormatPatternVersion(0x7FFFFFFF));

    // Version 99 is nonzero, so its text can be told apart from that of an object with no version.
    const std::wstring good = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(
            ptntest::Document(Root("major=\"1\" minor=\"1\"", Header("V", "99") + kBody)),
            ptnwriter::ContainerOptions()),
        L"good.ptn");
    // Version 1.9 is not supported, so the parse is refused at the root element, before a header
    // could set any value.
    const std::wstring bad = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(ptntest::Document(Root("major=\"1\" minor=\"9\"", kBody)),
                               ptnwriter::ContainerOptions()),
        L"bad.ptn");

    CWhiteListPattern pattern;
    PatternInfo info;
    // A marker text: if a failing call wrote to its output, the marker would be gone.
    info.strVenderID = L"untouched";
    std::wstring text = L"untouched";
    // Nothing is loaded yet. The info call reports an incomplete pattern, while the version call
    // further down fails with a general failure; callers have to expect both.
    EXPECT_EQ(wlstatus::kPatternIncomplete, pattern.GetPatternInfo(info));
    ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(good.c_str()));
    // Loading alone gives no version; it becomes available through ParseXml.
    EXPECT_EQ(wlstatus::kGeneralFailure, pattern.GetPatternVersionString(text));
    EXPECT_EQ(L"untouched", text);
    ASSERT_EQ(wlstatus::kSuccess, pattern.ParseXml());
    ASSERT_EQ(wlstatus::kSuccess, pattern.UnloadPattern());
    // Still readable after the unload.
    EXPECT_EQ(wlstatus::kSuccess, pattern.GetPatternInfo(info));
    EXPECT_EQ(99u, info.ulPatternVersion);
    EXPECT_EQ(L"V", info.strVenderID);
    EXPECT_EQ(wlstatus::kSuccess, pattern.GetPatternVersionString(text));
    EXPECT_EQ(L"0.000.99", text);
    // The records remain available after the unload, just like the header values.
    EXPECT_NE(nullptr, pattern.GetWhiteListRecords());

    // A refused document: no info, no records; a new load sets the version back to 0.
    ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(bad.c_str()));
    // The version 0.000.99 of the first file must not show through once another file has been
    // loaded, even before that file is parsed.
    EXPECT_EQ(wlstatus::kGeneralFailure, pattern.GetPatternVersionString(text));
    EXPECT_EQ(wlstatus::kPatternIncomplete, pattern.ParseXml());
    EXPECT_EQ(CVQPatternBase::kParseFailed, pattern.GetParseState());
    // The marker is set again because the successful call above replaced it with V.
    info.strVenderID = L"untouched";
    EXPECT_EQ(wlstatus::kPatternIncomplete, pattern.GetPatternInfo(info));
    EXPECT_EQ(L"untouched", info.strVenderID);
    // The first file's records are no longer handed out after the refused parse, although they
    // were available before it.
    EXPECT_EQ(nullptr, pattern.GetWhiteListRecords());
}

}  // namespace

// A driver with no body section of its own: the header section hands over to nothing, so a
// document with more than the header ends at the first element after it.
class HeaderOnlyPattern : public CVQPatternBase {
protected:
    // Accepts every root version, so the result depends only on the sections.
    bool CheckSupportedVersion() override { return true; }
};

TEST(PatternDriverWithoutBody, HeaderHandsOverToNothing) {
    // The same header both times, once alone and once followed by a body, so the different status
    // comes from the element after the header.
    for (const auto& [inner, parse] : std::vector<std::pair<std::string, WLStatus>>{
             {Header("V"), wlstatus::kSuccess},
             {Header("V") + kBody, wlstatus::kPatternIncomplete}}) {
        const std::wstring path = ptntest::WriteScratchFile(
            ptnwriter::SealPattern(ptntest::Document(Root("major=\"1\" minor=\"0\"", inner)),
                                   ptnwriter::ContainerOptions()),
            L"headeronly.ptn");
        // A new object for each document, so no parse state carries over from the first to the
        // second.
        HeaderOnlyPattern pattern;
        ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(path.c_str()));
        EXPECT_EQ(parse, pattern.ParseXml());
        // Unloading has to work after a refused parse as well as after a complete one.
        EXPECT_EQ(wlstatus::kSuccess, pattern.UnloadPattern());
    }
}
