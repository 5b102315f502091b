// The allowed-list section: items, company policies and policy group ids from small
// documents (UTF-8 and UTF-16, methods 0 and 1), each drop and skip rule, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatternRecordText.h"
#include "PatternTestSupport.h"
#include "pattern/CPatternXmlWhiteList.h"

namespace {

// "type:text" per item.
std::vector<std::wstring> Render(const WhiteListItemList& items) {
    std::vector<std::wstring> out;
    for (const WhiteListItem& item : items) {
        out.push_back(std::to_wstring(item.type) + L":" + std::wstring(item.text));
    }
    return out;
}

std::wstring Hex(const uint8_t* bytes, std::size_t count) {
    return ptnwriter::HexText(bytes, count);
}

// "name|signer-only|key HEX @date|...|sha1 HEX|..." per company; long keys shown by length.
std::vector<std::wstring> Render(const PatternCompanyPolicyMap& companies) {
    std::vector<std::wstring> out;
    for (const auto& [name, policy] : companies) {
        std::wstring text = std::wstring(name) + L"|" + std::to_wstring(policy.signerOnly);
        for (const SignKeyEntry& key : policy.keys) {
            bool zeroTail = true;
            for (std::size_t i = key.length; i < sizeof(key.key); ++i) {
                zeroTail = zeroTail && key.key[i] == 0;
            }
            text += L"|key " +
                    (key.length <= 8 ? Hex(key.key, key.length)
                                     : std::to_wstring(key.length) + L" bytes " + Hex(key.key, 2)) +
                    L" @" + ptnwriter::DateText(key.validBefore) + (zeroTail ? L"" : L" DIRTY");
        }
        for (const BlackSha1Entry& digest : policy.blackSha1s) {
            text += L"|sha1 " + Hex(digest.sha1, sizeof(digest.sha1));
        }
        out.push_back(text);
    }
    return out;
}

// The three lists are compared for refused documents too, where the rows expect them empty.
struct SectionCase {
    const char* name;
    std::string body;  // inside <WhiteListing>
    bool complete;
    std::vector<std::wstring> items;
    std::vector<std::wstring> companies;
    std::vector<uint32_t> groups;
};

// 40 digits in both letter cases, which shows that either is accepted; the expected text below is
// upper case because the bytes are rendered that way.
const std::string kSha = "0123456789abcdef0123456789ABCDEF01234567";
const std::wstring kShaUpper = L"0123456789ABCDEF0123456789ABCDEF01234567";
// The parentheses matter: they ask for 40 zeros, while braces would build a string of just two
// characters.
const std::wstring kZeroSha(40, L'0');

// The attributes are joined directly to the tag name, so a non-empty text must begin with a blank.
std::string Company(const std::string& attributes, const std::string& inner) {
    return "<ZENTROVACOMPANY" + attributes + ">" + inner + "</ZENTROVACOMPANY>";
}
// An empty date leaves the attribute out altogether instead of writing it empty; such a key is
// rendered with "@none".
std::string Key(const std::string& date, const std::string& hex) {
    return "<KEY" + (date.empty() ? std::string() : " ValidBefore=\"" + date + "\"") + ">" + hex + "</KEY>";
}
std::string Item(const std::string& type, const std::string& text) {
    return "<Item type=\"" + type + "\">" + text + "</Item>";
}
// The ids are one text separated by semicolons. The element is closed at once because text inside
// it is refused.
std::string Groups(const std::string& ids) {
    return "<Config><DRAXIAdvanceFileInfo policyGroupID=\"" + ids + "\"/></Config>";
}

std::vector<SectionCase> Cases() {
    const std::string hex2048 = [] {
        std::string s;
        for (int i = 0; i < 1024; ++i) s += "A5";
        return s;
    }();
    return {
        {"items of both kinds", Item("GoodCompanyList", "Good") + Item("ResourceCompanyList", "Res"),
         true, {L"1:Good", L"2:Res"}, {}, {}},
        {"an item with an empty text or no type is not stored",
         Item("GoodCompanyList", "") + "<Item>NoType</Item>" + Item("GoodCompanyList", "  \n "),
         true, {}, {}, {}},
        {"an item of another type is dropped", Item("Other", "X") + Item("goodcompanylist", "Y"),
         true, {}, {}, {}},
        {"an item with a child element is dropped", "<Item type=\"GoodCompanyList\">A<b/>B</Item>",
         true, {}, {}, {}},
        {"an item name split by a reference and a line break",
         Item("GoodCompanyList", "A &amp; B\nC") + Item("GoodCompanyList", std::string(3000, 'n')),
         true, {L"1:A & BC", L"1:" + std::wstring(3000, L'n')}, {}, {}},
        {"a company name as attribute and text: the text wins",
         Company(" CompanyName=\"Attr\"", "Te&amp;xt"), true, {}, {L"Te&xt|0"}, {}},
        {"a company repeated: concatenated lists, the later signer-only flag",
         Company(" CompanyName=\"C\"", Key("", "0A0B") + "<BLACKSHA1>" + kSha + "</BLACKSHA1><SignerOnly/>") +
             Company(" CompanyName=\"C\"", Key("", "0C") + Key("", "0A0B") + "<BLACKSHA1/>"),
         true, {},
         {L"C|0|key 0A0B @none|key 0C @none|key 0A0B @none|sha1 " + kShaUpper + L"|sha1 " + kZeroSha},
         {}},
        {"ValidBefore dates",
         Company(" CompanyName=\"D\"", Key("20301231", "01") + Key("2030123", "02") +
                                          Key("20301301", "03") + Key("203012311", "04") +
                                          Key("19991x01", "05")),
         true, {}, {L"D|0|key 01 @2030-12-31 00:00|key 03 @none|key 05 @1999-01-01 00:00"}, {}},
        {"key texts: lower case, odd, not hexadecimal, empty, with a child, over 2048",
         Company(" CompanyName=\"K\"", Key("", "abcdef") + Key("", "ABC") + Key("", "0G") +
                                          Key("", "") + "<KEY>01<x/>02</KEY>" +
                                          Key("", hex2048 + "00")),
         true, {}, {L"K|0|key ABCDEF @none"}, {}},
        {"a 2048-character key gives 1024 bytes", Company(" CompanyName=\"L\"", Key("", hex2048)),
         true, {}, {L"L|0|key 1024 bytes A5A5 @none"}, {}},
        {"a key broken over lines keeps its pieces",
         Company(" CompanyName=\"M\"", Key("", "0102\n0304&#x30;5")), true, {},
         {L"M|0|key 0102030405 @none"}, {}},
        {"digests: 39 and 41 characters and a non-hex one are dropped, an empty one is zero",
         Company(" CompanyName=\"S\"", "<BLACKSHA1>" + kSha.substr(1) + "</BLACKSHA1><BLACKSHA1>" +
                                          kSha + "0</BLACKSHA1><BLACKSHA1>" +
                                          std::string(39, '0') + "g</BLACKSHA1><BLACKSHA1></BLACKSHA1>"),
         true, {}, {L"S|0|sha1 " + kZeroSha}, {}},
        {"SignerOnly counts whatever it holds",
         Company(" CompanyName=\"O\"", "<SignerOnly value=\"0\">0<x/></SignerOnly>"), true, {},
         {L"O|1"}, {}},
        {"policy group ids", Groups("12;x3;0;7"), true, {}, {}, {12, 7}},
        {"a later DRAXIAdvanceFileInfo replaces the ids", Groups("12") + Groups(";;5;99999999999;+6"),
         true, {}, {}, {5, 0xFFFFFFFF}},
        {"an empty id list empties the ids", Groups("4") + Groups(""), true, {}, {}, {}},
        {"elements of other names are skipped with their content",
         "<Other a=\"1\">text<Item type=\"GoodCompanyList\">Hidden</Item></Other>" +
             Company(" CompanyName=\"P\"", "<Unknown>x<KEY>01</KEY></Unknown>") +
             "<Config><Unknown>y</Unknown></Config>" + Item("GoodCompanyList", "Seen"),
         true, {L"1:Seen"}, {L"P|0"}, {}},
        {"names of the grammar out of their place are skipped like any other",
         "<KEY>0A</KEY><BLACKSHA1>" + kSha + "</BLACKSHA1><SignerOnly/>" +
             Company(" CompanyName=\"R\"", Item("GoodCompanyList", "Hidden") + "<Config/>") +
             "<Config><Item type=\"GoodCompanyList\">Hidden</Item></Config>" +
             Item("GoodCompanyList", "Seen"),
         true, {L"1:Seen"}, {L"R|0"}, {}},
        {"text directly in WhiteListing fails", "stray", false, {}, {}, {}},
        {"text in Config fails", "<Config>stray</Config>", false, {}, {}, {}},
        {"text in DRAXIAdvanceFileInfo fails",
         "<Config><DRAXIAdvanceFileInfo policyGroupID=\"1\">x</DRAXIAdvanceFileInfo></Config>", false,
         {}, {}, {}},
        {"a nested element of the same name ends the skip early",
         Company(" CompanyName=\"Q\"", "<KEY>01<KEY>02</KEY>03</KEY>"), false, {}, {}, {}},
    };
}

class PatternWhiteList : public ::testing::Test {
protected:
    ProcessLogCapture capture{20};
};

// Each row runs four times, with two encodings and two methods, against one set of expected
// values, so neither choice may influence the records.
TEST_F(PatternWhiteList, RecordsOfEachRule) {
    for (const auto encoding : {ptntest::Encoding::Utf8, ptntest::Encoding::Utf16}) {
        for (const uint32_t method : {0u, 1u}) {
            for (const SectionCase& c : Cases()) {
                // The encoding and method are part of the trace because the row's name alone would
                // not tell which of its four runs failed.
                SCOPED_TRACE(std::string(c.name) + (encoding == ptntest::Encoding::Utf8 ? " UTF-8" : " UTF-16") +
                             " method " + std::to_string(method));
                // Only the body is passed, so the header section is the same for every row and a
                // refusal comes from the body.
                const ptntest::ParseResult r = ptntest::ParseDocumentText(
                    ptntest::WhiteListDocument(c.body), encoding, method);
                // A refusal by the section has this one status. Broken XML gives a different one,
                // so a row with a mistyped tag fails here instead of passing as a refusal.
                EXPECT_EQ(c.complete ? wlstatus::kSuccess : wlstatus::kPatternIncomplete, r.parse);
                // No partial records for a refused document: the row with text in
                // DRAXIAdvanceFileInfo carries id 1 before the stray text, yet expects no ids.
                EXPECT_EQ(c.items, Render(r.items));
                EXPECT_EQ(c.companies, Render(r.companies));
                EXPECT_EQ(c.groups, r.groups);
            }
        }
    }
}

TEST_F(PatternWhiteList, FirstElementMustBeWhiteListing) {
    // Written out by hand because the helper puts its body inside WhiteListing. Declaration, root
    // and header are acceptable, which leaves the first body element as the reason for the
    // refusal.
    const std::string document = "<?xml version=\"1.0\"?><BehaviorMonitor major=\"1\" minor=\"0\">" +
                                 ptntest::DefaultHeader() + "<Items/></BehaviorMonitor>";
    EXPECT_EQ(wlstatus::kPatternIncomplete, ptntest::ParseDocumentText(document).parse);
}

// Calls the section directly to reach a state that a well-formed document cannot produce: an end
// tag that does not match the open element.
TEST_F(PatternWhiteList, ResetLeavesGroupIdsAndTheElementStack) {
    CPatternXmlWhiteList section;
    uint32_t finished = 0;
    ASSERT_TRUE(section.AddStartElement(L"WhiteListing", 1));
    ASSERT_TRUE(section.AddStartElement(L"Config", 1));
    ASSERT_TRUE(section.AddStartElement(L"DRAXIAdvanceFileInfo", 1));
    // Stored at once or at the end of this element; either way the id is in place before Reset.
    ASSERT_TRUE(section.AddAttribute(L"policyGroupID", L"9"));
    ASSERT_TRUE(section.AddEndElement(L"DRAXIAdvanceFileInfo", finished));
    ASSERT_TRUE(section.AddEndElement(L"Config", finished));
    // This item gets a type and text but is never closed, so it has not been stored when Reset is
    // called.
    ASSERT_TRUE(section.AddStartElement(L"Item", 1));
    ASSERT_TRUE(section.AddAttribute(L"type", L"ResourceCompanyList"));
    ASSERT_TRUE(section.AddCharacter(L"R"));
    EXPECT_FALSE(section.AddEndElement(L"WhiteListing", finished));  // Item is open
    // The refused end tag must not report the section as finished.
    EXPECT_EQ(0u, finished);
    section.Reset();
    EXPECT_TRUE(section.Items().empty());
    // The ids survive Reset, unlike the items. On a reused object they stay until a later
    // DRAXIAdvanceFileInfo replaces them.
    EXPECT_EQ(std::vector<uint32_t>{9}, section.PolicyGroupIds());
    EXPECT_EQ(L"", section.GetCurrentTagName());
    // After Reset the section starts again at WhiteListing.
    EXPECT_FALSE(section.AddStartElement(L"Item", 1));
    // The refused Item just before has left nothing behind: the section still waits for
    // WhiteListing and accepts it.
    EXPECT_TRUE(section.AddStartElement(L"WhiteListing", 1));
}

}  // namespace
