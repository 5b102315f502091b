// The third-party libraries link and behave as the pattern reader needs them.
#include <gtest/gtest.h>

#include <expat.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

// The handler below assigns expat's strings straight to std::wstring, which compiles and reads
// correctly only with 2-byte characters.
static_assert(sizeof(XML_Char) == 2, "expat must be built with wide XML_Char");

TEST(Dependencies, ZlibRoundTripsThroughUncompress2) {
    const std::string text(5000, 'k');
    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> packed(packedSize);
    // packedSize goes in as the buffer's capacity and comes out as the packed length. That length
    // is what uncompress2 gets, so the unused rest of the buffer is not read as input.
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize,
                             reinterpret_cast<const Bytef*>(text.data()), text.size()));
    std::vector<Bytef> unpacked(text.size());
    uLongf unpackedSize = static_cast<uLongf>(unpacked.size());
    uLong consumed = packedSize;
    ASSERT_EQ(Z_OK, uncompress2(unpacked.data(), &unpackedSize, packed.data(), &consumed));
    EXPECT_EQ(text.size(), unpackedSize);
    EXPECT_EQ(0, std::memcmp(text.data(), unpacked.data(), text.size()));
}

TEST(Dependencies, ExpatParsesIntoWideCharacters) {
    struct Seen {
        std::wstring element;
        std::wstring attribute;
    } seen;
    XML_Parser parser = XML_ParserCreate(nullptr);
    ASSERT_NE(nullptr, parser);
    XML_SetUserData(parser, &seen);
    // A lambda without captures converts to expat's C callback, so the results travel through the
    // user data pointer. Attributes arrive as name and value pairs ended by a null, which makes
    // atts[1] the first value.
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<Seen*>(data);
        s->element = name;
        if (atts[0] != nullptr) {
            s->attribute = atts[1];
        }
    });
    const char document[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R n=\"\xC3\xA9t\xC3\xA9\"/>";
    // The terminator is left out of the length, and the final 1 marks this as the last piece of
    // the document.
    EXPECT_EQ(XML_STATUS_OK, XML_Parse(parser, document, sizeof(document) - 1, 1));
    XML_ParserFree(parser);
    EXPECT_EQ(L"R", seen.element);
    EXPECT_EQ(L"\u00E9t\u00E9", seen.attribute);
}
