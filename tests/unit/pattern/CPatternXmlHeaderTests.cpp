// The header section: the record, the three tables, the values each file type needs, the
// version text rules and what is skipped or ignored.
#include <gtest/gtest.h>

#include <string>

#include "PatternTestSupport.h"
#include "pattern/CPatternXmlHeader.h"

namespace {

// Expected header values, compared field by field with the parsed header in RecordAndRefusals. The
// cases fill it by position, so the order type, category, version, language, vendor must not
// change: swapping two of the numbers would still compile.
struct Record {
    uint32_t type, category, version, language;
    std::wstring vendor;
};

// One row of the table, filled by position. The record is compared even when the parse is refused,
// so it also states how far the header was read before the stop. An empty logged list means that
// no message is checked, not that the log must be empty.
struct HeaderCase {
    const char* name;
    std::string file;  // the header section
    WLStatus parse;
    Record record;
    std::vector<std::wstring> logged;
};

// The type and the children go in unescaped, which lets a case put attributes, stray text or
// further elements inside File. Text that needs escaping must arrive already escaped.
std::string File(const std::string& type, const std::string& children) {
    return "<File type=\"" + type + "\">" + children + "</File>";
}
std::string Child(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + text + "</" + name + ">";
}
// Children that satisfy a type with required elements; with Whitelisting they give the record 4,
// 1, 100001, 1, V. Version comes first on purpose of the version cases: when its text is refused,
// Category, Locale and VenderID have not been read yet, so those cases expect 4, 0, 0, 0 and an
// empty vendor.
std::string FullChildren(const std::string& version = "100001") {
    return Child("Version", version) + Child("Category", "Global") + Child("Locale", "EN-US") +
           Child("VenderID", "V");
}

// Missing elements are found only after the children have been read, so those records keep what
// was present: without Locale the row still expects 4, 1, 3, 0. A refused type or version stops at
// once. An unlisted category or locale is no refusal: it becomes 1000 and the parse succeeds,
// whereas an unlisted file type becomes 1000 and fails.
std::vector<HeaderCase> Cases() {
    // Shared tail of the refusal messages. It starts with a blank because it is appended straight
    // after the full stop of the first sentence.
    const std::wstring stop = L" Pattern loading will stop.";
    // The version rows fix both limits. 2147483647 is accepted; 2147483648 converts but is refused
    // as illegal and logged as 0x80000000; 4294967295 already fails in the conversion and gets
    // another message. A blank before the digits is accepted, one after them is not. Version 0
    // counts as a missing element.
    return {
        {"complete allowed-list header", File("Whitelisting", FullChildren()), wlstatus::kSuccess,
         {4, 1, 100001, 1, L"V"},
         {L"After parsing XML header ... ", L"file type: 4", L"file category: 1",
          L"pattern version: 100001", L"pattern language: 1"}},
        {"any order, repeated: the later value wins",
         File("Whitelisting", Child("Locale", "JA") + Child("VenderID", "First") +
                                  Child("Version", "5") + Child("Category", "Regional") +
                                  Child("Version", "7") + Child("Locale", "KO") +
                                  Child("VenderID", "Second")),
         wlstatus::kSuccess, {4, 2, 7, 21, L"Second"}, {}},
        {"no Locale", File("Whitelisting", Child("Version", "3") + Child("Category", "Global")),
         wlstatus::kPatternIncomplete, {4, 1, 3, 0, L""}, {L"<Locale> element is not present." + stop}},
        {"no Version", File("Whitelisting", Child("Category", "Global") + Child("Locale", "DE")),
         wlstatus::kPatternIncomplete, {4, 1, 0, 7, L""}, {L"<Version> element is not present." + stop}},
        {"Version 0", File("Policy", Child("Version", "0") + Child("Category", "Global") + Child("Locale", "DE")),
         wlstatus::kPatternIncomplete, {1, 1, 0, 7, L""}, {L"<Version> element is not present." + stop}},
        {"no Category, tested first", File("LocalPolicy", Child("Version", "3")),
         wlstatus::kPatternIncomplete, {13, 0, 3, 0, L""}, {L"<Category> element is not present." + stop}},
        {"no type", "<File>" + FullChildren() + "</File>", wlstatus::kPatternIncomplete,
         {0, 1, 100001, 1, L"V"}, {L"<File type=... > is not present." + stop}},
        {"Product needs nothing else", File("Product", ""), wlstatus::kSuccess, {3, 0, 0, 0, L""}, {}},
        {"PolicyConfig needs nothing else", File("PolicyConfig", ""), wlstatus::kSuccess,
         {2, 0, 0, 0, L""}, {}},
        {"type in another letter case", File("whitelisting", FullChildren()),
         wlstatus::kPatternIncomplete, {1000, 0, 0, 0, L""},
         {L"File type is unknown." + stop, L"Aborted while processing tag attribute <File type=whitelisting>."}},
        {"unnumbered type", File("Type6", ""), wlstatus::kPatternIncomplete, {1000, 0, 0, 0, L""},
         {L"File type is unknown." + stop}},
        {"another File attribute is ignored",
         "<File vendor=\"x\" type=\"Whitelisting\">" + FullChildren() + "</File>", wlstatus::kSuccess,
         {4, 1, 100001, 1, L"V"}, {L"Ignore unknown attribute <File vendor=x>."}},
        {"version 2147483648", File("Whitelisting", FullChildren("2147483648")),
         wlstatus::kPatternIncomplete, {4, 0, 0, 0, L""}, {L"Illegal pattern version number: 0x80000000"}},
        {"version 2147483647", File("Whitelisting", FullChildren("2147483647")), wlstatus::kSuccess,
         {4, 1, 2147483647, 1, L"V"}, {}},
        {"version 4294967295", File("Whitelisting", FullChildren("4294967295")),
         wlstatus::kPatternIncomplete, {4, 0, 0, 0, L""},
         {L"String \"4294967295\" is too large to be converted.", L"Parse pattern version failed."}},
        {"version with a letter", File("Whitelisting", FullChildren("12a")),
         wlstatus::kPatternIncomplete, {4, 0, 0, 0, L""},
         {L"String \"12a\" contains non-numeric character(s).", L"Parse pattern version failed."}},
        {"version with a trailing blank", File("Whitelisting", FullChildren("12 ")),
         wlstatus::kPatternIncomplete, {4, 0, 0, 0, L""},
         {L"String \"12 \" contains non-numeric character(s)."}},
        {"version with a leading blank", File("Whitelisting", FullChildren(" 12")), wlstatus::kSuccess,
         {4, 1, 12, 1, L"V"}, {}},
        {"category and locale in lower case",
         File("Whitelisting", Child("Version", "1") + Child("Category", "global") + Child("Locale", "zh-hk")),
         wlstatus::kSuccess, {4, 1000, 1, 22, L""}, {}},
        {"unlisted locale", File("Whitelisting", Child("Version", "1") + Child("Category", "VUOEM") + Child("Locale", "EN")),
         wlstatus::kSuccess, {4, 5, 1, 1000, L""}, {}},
        {"an unlisted element inside File is skipped with its content",
         File("Whitelisting", "<Extra a=\"1\">x<Version>9</Version></Extra>" + FullChildren()),
         wlstatus::kSuccess, {4, 1, 100001, 1, L"V"},
         {L"Unknown tag sequence: <File> -> <Extra>, skip later tag and its following tags."}},
        {"attributes of the children and text in File are ignored",
         File("Whitelisting", "text<Version x=\"1\">100001</Version><Category y=\"2\">Global</Category>"
                              "<Locale>FR-CA</Locale>"),
         wlstatus::kSuccess, {4, 1, 100001, 19, L""}, {}},
    };
}

class PatternHeader : public ::testing::Test {
protected:
    ProcessLogCapture capture{40};
};

// Runs each row once per encoding against the same expected values, so the encoding of the
// document must not show in the record, the status or the log.
TEST_F(PatternHeader, RecordAndRefusals) {
    for (const auto encoding : {ptntest::Encoding::Utf8, ptntest::Encoding::Utf16}) {
        for (const HeaderCase& c : Cases()) {
            SCOPED_TRACE(c.name);
            // Taken before the parse and renewed for each row. Several rows and both encodings
            // expect the same texts, so a search over the whole log could be satisfied by a line
            // from an earlier row.
            const ptntest::LogMark mark(capture);
            const ptntest::ParseResult r =
                ptntest::ParseDocumentText(ptntest::WhiteListDocument("", c.file), encoding);
            EXPECT_EQ(c.parse, r.parse);
            EXPECT_EQ(c.record.type, r.header.ulFileType);
            EXPECT_EQ(c.record.category, r.header.ulCategory);
            EXPECT_EQ(c.record.version, r.header.ulPatternVersion);
            EXPECT_EQ(c.record.language, r.header.ulLanguage);
            EXPECT_EQ(c.record.vendor, r.header.strVenderID);
            // Each listed message has to be present; their order and any further messages are not
            // checked.
            for (const std::wstring& message : c.logged) {
                EXPECT_TRUE(mark.Has(message)) << "missing: " << testing::PrintToString(message);
            }
        }
    }
}

TEST_F(PatternHeader, EveryListedTypeCategoryAndLocale) {
    // The numbers have gaps: 6, 7 and 9 are not in the list, and the row with Type6 above expects
    // a refusal.
    const std::pair<const char*, uint32_t> types[] = {
        {"Policy", 1},   {"PolicyConfig", 2}, {"Product", 3},   {"Whitelisting", 4},
        {"BMConfig", 5}, {"PolicyTD", 8},     {"PolicyTT", 10}, {"PolicyCD", 11},
        {"PolicyMST", 12}, {"LocalPolicy", 13}};
    for (const auto& [name, value] : types) {
        SCOPED_TRACE(name);
        // All children are supplied because most of these types are refused without them. Product
        // and PolicyConfig would complete with an empty File, and the extra children do them no
        // harm.
        const ptntest::ParseResult r =
            ptntest::ParseDocumentText(ptntest::WhiteListDocument("", File(name, FullChildren())));
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(value, r.header.ulFileType);
    }
    // Categories match by exact letter case, so GLOBAL gives 1000 just as an empty text does.
    const std::pair<const wchar_t*, uint32_t> categories[] = {
        {L"Global", 1}, {L"Regional", 2}, {L"Customized", 3}, {L"LocalOEM", 4}, {L"VUOEM", 5},
        {L"GLOBAL", 1000}, {L"", 1000}};
    for (const auto& [text, value] : categories) {
        EXPECT_EQ(value, CPatternXmlHeader::ConvertCategory(text));
    }
    // The position is the expected value: id = index + 1. EN-US at index 0 is 1, JA at index 4 is
    // 5 and ZH-HK at index 21 is 22. Inserting or sorting entries would shift the ids behind them.
    const wchar_t* locales[] = {L"EN-US", L"EN-GB", L"ZH-TW", L"ZH-CN", L"JA", L"FR",    L"DE",    L"ES",
                                L"IT",    L"NL",    L"SV",    L"DA",    L"NO", L"PT",    L"RU",    L"PL",
                                L"CS",    L"TR",    L"FR-CA", L"ES-SA", L"KO", L"ZH-HK"};
    // The bound has to equal the number of entries in locales, since id - 1 is used as an index
    // without a check.
    for (uint32_t id = 1; id <= 22; ++id) {
        std::wstring lower = locales[id - 1];
        // Lowers the copy in place. Unlike types and categories, locales are matched without
        // regard to letter case, so both spellings must give the same id.
        for (wchar_t& c : lower) {
            c = static_cast<wchar_t>(towlower(c));
        }
        EXPECT_EQ(id, CPatternXmlHeader::ConvertLocaleToId(locales[id - 1]));
        EXPECT_EQ(id, CPatternXmlHeader::ConvertLocaleToId(lower));
    }
    // Near misses: a text that is only the beginning of a listed locale does not match, and a
    // trailing blank in a type is not trimmed away.
    EXPECT_EQ(1000u, CPatternXmlHeader::ConvertLocaleToId(L"EN-U"));
    EXPECT_EQ(1000u, CPatternXmlHeader::ConvertFileType(L"Whitelisting "));
}

// Feeds the section by hand, without a document, in the order a parser would report the events:
// start, attribute or text, end.
TEST_F(PatternHeader, ResetZeroesTheNumbersAndKeepsTheVendor) {
    CPatternXmlHeader header;
    header.Reset();
    uint32_t finished = 0;
    ASSERT_TRUE(header.AddStartElement(L"File", 1));
    // Product is used because it needs no Version, Category or Locale; with a type that needs them
    // the end of File below would be refused.
    ASSERT_TRUE(header.AddAttribute(L"type", L"Product"));
    ASSERT_TRUE(header.AddStartElement(L"VenderID", 1));
    ASSERT_TRUE(header.AddCharacter(L"Kept"));
    ASSERT_TRUE(header.AddEndElement(L"VenderID", finished));
    ASSERT_TRUE(header.AddStartElement(L"Category", 1));
    ASSERT_TRUE(header.AddCharacter(L"Global"));
    ASSERT_TRUE(header.AddEndElement(L"Category", finished));
    ASSERT_TRUE(header.AddEndElement(L"File", finished));
    // Set to 1 by the end of File, which closes the section.
    EXPECT_EQ(1u, finished);
    EXPECT_EQ(3u, header.Info().ulFileType);
    header.Reset();
    EXPECT_EQ(0u, header.Info().ulFileType);
    EXPECT_EQ(0u, header.Info().ulCategory);
    // The vendor outlives Reset, so a reused object still shows the previous text until another
    // one is stored.
    EXPECT_EQ(L"Kept", header.Info().strVenderID);
}

}  // namespace
