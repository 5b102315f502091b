// The pattern writer: the golden file pins the writer's bytes and the reader's records
// together; the description language; the XML it builds.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "PatternContainerWriter.h"
#include "PatternDescription.h"
#include "PatternTestSupport.h"

namespace {

// The folder macro has to expand to a wide string literal, since it goes straight into a
// std::wstring.
const std::wstring kGoldenFolder = std::wstring(KX_PATTERN_WRITER_TEST_DATA) + L"/golden";

// Builds the number from the highest byte down, because the container stores words with the low
// byte first: 6B 87 01 00 gives 0x0001876B, which is 100203. For complemented words each byte is
// inverted first, and the cast back to uint8_t drops the high bits that ~ sets when it promotes to
// int. The caller must make sure that four bytes exist at the offset.
uint32_t WordAt(const ptnwriter::Bytes& bytes, std::size_t offset, bool complemented) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        const uint8_t b = bytes[offset + i];
        value = (value << 8) | static_cast<uint8_t>(complemented ? ~b : b);
    }
    return value;
}

TEST(PatternWriterGolden, WriterStillProducesTheGoldenFileWordForWord) {
    const ptnwriter::Bytes golden = ptnwriter::ReadFileBytes(kGoldenFolder + L"/golden.ptn");
    const ptnwriter::Bytes written =
        ptnwriter::BuildPatternFile(ptnwriter::ReadDescriptionFile(kGoldenFolder + L"/golden.ptn.txt"));
    // This stops the test on a wrong size, since the fixed offsets below index the buffer
    // unchecked. 821 is 48 bytes of outer header, 40 of inner header and 733 of body.
    ASSERT_EQ(821u, golden.size());
    // The comparison covers the whole file but only says that something differs. The checks below
    // read the golden bytes field by field and print the index that is off.
    EXPECT_TRUE(golden == written);

    // The words of the format table, at their offsets.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(0x5A, golden[i]) << i;
    }
    // Six words from offset 16 to 36, stored plain, in the order major, minor, type, subtype,
    // version, language.
    const uint32_t outer[] = {1, 1, 4, 2, 100203, 3};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(outer[i], WordAt(golden, 16 + 4 * i, false)) << i;
    }
    // This gap still belongs to the plain outer header, so the fill byte shows up as 0x5A itself.
    for (std::size_t i = 40; i < 48; ++i) {
        EXPECT_EQ(0x5A, golden[i]) << i;
    }
    // Inner header, stored complemented: format 1, header length 40, body 733 bytes, method 0,
    // encrypt 0, CRC, XML size 733, 1 block, unread bytes.
    const uint32_t inner[] = {1, 40, 733, 0, 0, 0xC2496246, 733, 1};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(inner[i], WordAt(golden, 48 + 4 * i, true)) << i;
    }
    // The same fill lies in the complemented part here, so the file holds 0xA5 and the test
    // inverts it before comparing.
    for (std::size_t i = 80; i < 88; ++i) {
        EXPECT_EQ(0x5A, static_cast<uint8_t>(~golden[i])) << i;
    }
    const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The bound leaves out the literal's terminating null. The body starts at 88, right after both
    // headers, and is complemented even though method 0 leaves it uncompressed.
    for (std::size_t i = 0; i + 1 < sizeof(declaration); ++i) {
        EXPECT_EQ(static_cast<uint8_t>(declaration[i]), static_cast<uint8_t>(~golden[88 + i])) << i;
    }
}

TEST(PatternWriterGolden, ReaderStillReadsTheGoldenFile) {
    // The golden file's copy in the build folder (the writer's test reads the file itself).
    const ptntest::ParseResult r = ptntest::ParsePatternFile(KX_PATTERN_GOLDEN_READER_COPY);
    // Items, companies and groups are filled for complete parses only, so nothing below would mean
    // anything without this.
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(4u, r.header.ulFileType);
    EXPECT_EQ(1u, r.header.ulCategory);
    EXPECT_EQ(100203u, r.header.ulPatternVersion);
    EXPECT_EQ(3u, r.header.ulLanguage);
    // The expected names hold bare markup characters, so they match only if the writer's escaping
    // and the reader's unescaping cancel out.
    EXPECT_EQ(L"Golden & Co", r.header.strVenderID);
    ASSERT_EQ(2u, r.items.size());
    EXPECT_EQ(L"Golden Good <One>", r.items.front().text);
    EXPECT_EQ(2u, r.items.back().type);
    ASSERT_EQ(2u, r.companies.size());
    const CompanyPolicy& signer = r.companies.at(L"Golden Signer");
    EXPECT_EQ(1u, signer.signerOnly);
    ASSERT_EQ(1u, signer.keys.size());
    EXPECT_EQ(16u, signer.keys.front().length);
    // The last byte is checked along with the length, so a key that was shifted or cut short would
    // not pass. The digest below is checked at both ends for the same reason.
    EXPECT_EQ(0xFF, signer.keys.front().key[15]);
    SYSTEMTIME date{};
    ASSERT_TRUE(FileTimeToSystemTime(&signer.keys.front().validBefore, &date));
    EXPECT_EQ(2029, date.wYear);
    EXPECT_EQ(11, date.wMonth);
    EXPECT_EQ(30, date.wDay);
    ASSERT_EQ(1u, signer.blackSha1s.size());
    EXPECT_EQ(0xA9, signer.blackSha1s.front().sha1[0]);
    EXPECT_EQ(0x9D, signer.blackSha1s.front().sha1[19]);
    EXPECT_EQ(1u, r.companies.at(L"Golden Text Name").keys.size());
    EXPECT_EQ((policyGroupIDList{41, 42}), r.groups);
}

TEST(PatternWriterDescription, StatementsItCannotReadNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"type Whitelisting\nbogus 1\n", "line 2: unknown statement bogus"},
        {"# no company yet\nkey - 00\n", "line 2: no company before this statement"},
        {"method\n", "line 1: a number is missing after method"},
        {"cut 0x1FFFFFFFF\n", "line 1: not a 32-bit number: 0x1FFFFFFFF"},
        {"encoding latin-1\n", "line 1: encoding is utf-8 or utf-16"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ptnwriter::ParseDescription(text, L".");
            // Reached only when the parser did not throw, so a statement that is wrongly accepted
            // fails the test.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(message, failure.what());
        }
    }
}

TEST(PatternWriterDescription, EveryKindOfContentRoundTripsThroughTheReader) {
    const char* text =
        "root 1 0\nversion 77\ncategory LocalOEM\nlocale de\nvendor A\"B'C\n"
        "item GoodCompanyList Name with <markup>, \"quotes\"&more\n"
        "company X & Y\nkey 20200229 abcd\nblacksha1 0000000000000000000000000000000000000001\n"
        "company-text <Text>\nsignerontly\n";
    // "signerontly" is a typing error: refused.
    EXPECT_THROW(ptnwriter::ParseDescription(text, L"."), std::runtime_error);
    std::string fixed = text;
    fixed.replace(fixed.find("signerontly"), 11, "signeronly");
    // The first pass uses plain UTF-8, the second UTF-16 inside a zlib stream. The extra
    // statements can simply be appended because the text ends with a line break and container
    // statements do not depend on the current company.
    for (const char* extra : {"", "encoding utf-16\nmethod 1\nlevel 9\n"}) {
        ptnwriter::PatternDescription d = ptnwriter::ParseDescription(fixed + extra, L".");
        const ptntest::ParseResult r = ptntest::ParsePatternFile(
            ptntest::WriteScratchFile(ptnwriter::BuildPatternFile(d)));
        ASSERT_TRUE(r.complete) << extra;
        EXPECT_EQ(L"A\"B'C", r.header.strVenderID);
        EXPECT_EQ(7u, r.header.ulLanguage);
        EXPECT_EQ(L"Name with <markup>, \"quotes\"&more", r.items.front().text);
        // This name travels as an attribute and the next one as element text. The writer puts line
        // breaks around the text form, so the lookup by the bare name also needs the reader to
        // drop them.
        EXPECT_EQ(1u, r.companies.count(L"X & Y"));
        EXPECT_EQ(1u, r.companies.at(L"<Text>").signerOnly);
    }
}

TEST(PatternWriterDescription, GivenXmlTextIsSealedAsItIs) {
    const std::string xml = "<?xml version=\"1.0\"?><BehaviorMonitor major=\"1\" minor=\"0\"/>";
    const std::wstring xmlPath = ptntest::WriteScratchFile(ptntest::Bytes(xml.begin(), xml.end()), L"given.xml");
    // The relative name given.xml is resolved against the scratch folder, where the line above has
    // just written it.
    const ptnwriter::PatternDescription d =
        ptnwriter::ParseDescription("xml given.xml\nmethod 1\n", ptntest::ScratchFolder());
    const ptnwriter::Bytes file = ptnwriter::BuildPatternFile(d);
    // The word at 72 must be the size before compression, even though the body in this file is a
    // zlib stream. The word at 60 is the compress method.
    EXPECT_EQ(xml.size(), WordAt(file, 72, true));
    EXPECT_EQ(1u, WordAt(file, 60, true));
    EXPECT_EQ(wlstatus::kSuccess, ptntest::ParsePatternFile(ptntest::WriteScratchFile(file)).parse);
}

}  // namespace
