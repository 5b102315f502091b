// The container: every fault the writer can build, as one table of writer knobs and the
// status and first error line that each gives; the file access failures; the header logs.
#include <gtest/gtest.h>

#include <functional>

#include "AllocationFailure.h"
#include "PatternTestSupport.h"
#include "common/UniqueHandle.h"

namespace {

using ptntest::Bytes;
using ptnwriter::ContainerOptions;

// Seals XML into pattern files with chosen faults, loads and parses them, and compares the status,
// the first error line and the resulting records. A table row adjusts the writer's default
// options, the sealed bytes go to a scratch file, and a log mark set just before the parse limits
// the checks to that run. The other tests cover files that cannot be opened or are too large, the
// exact order of the header log lines, the largest allocation made for a false declared size, and
// a second parse on one handle.
struct ContainerCase {
    const char* name;
    // Receives default options and changes only what the row is about, so an empty function stands
    // for a valid stored file.
    std::function<void(ContainerOptions&)> knobs;
    WLStatus parse;             // the load succeeds in every case of this table
    // The bracketed number after a failed decompression is zlib's return code: -3 for corrupt
    // data, -5 when the output buffer has no room left.
    const wchar_t* firstError;  // message of the first level-20 line, "" for none
    // Seals zero bytes instead of the 600-byte document, which leaves a file of exactly the two
    // headers.
    bool emptyXml = false;
};

void Method1(ContainerOptions& o) { o.method = 1; }

// A file is a 48-byte outer header, a 40-byte inner header and the body, so the stored 600-byte
// document gives 688 bytes. The cuts lie around these borders: 47 and 87 are one byte short of a
// complete header, 88 has both headers but none of the body, and 88 + 599 = 687 lacks just the
// last byte. Rows with two faults pin the order of the checks: length before CRC, and method
// before declared size.
const ContainerCase kCases[] = {
    {"valid, stored", [](ContainerOptions&) {}, wlstatus::kSuccess, L""},
    {"valid, zlib", Method1, wlstatus::kSuccess, L""},
    {"0 bytes", [](ContainerOptions& o) { o.cutTo = 0; }, wlstatus::kPatternSizeMismatch,
     L"Outer header size is too small"},
    {"47 bytes", [](ContainerOptions& o) { o.cutTo = 47; }, wlstatus::kPatternSizeMismatch,
     L"Outer header size is too small"},
    {"48 bytes", [](ContainerOptions& o) { o.cutTo = 48; }, wlstatus::kPatternSizeMismatch,
     L"Inner header size is too small"},
    {"87 bytes", [](ContainerOptions& o) { o.cutTo = 87; }, wlstatus::kPatternSizeMismatch,
     L"Inner header size is too small"},
    {"88 bytes of a file with a body", [](ContainerOptions& o) { o.cutTo = 88; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"88 bytes, empty body and XML", [](ContainerOptions&) {}, wlstatus::kPatternIncomplete, L"",
     true},
    {"the last body byte cut off", [](ContainerOptions& o) { o.cutTo = 88 + 599; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"Body length one more", [](ContainerOptions& o) { o.bodyLength = 601; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"wrong length and wrong CRC: the size decides",
     [](ContainerOptions& o) { o.bodyLength = 1; o.crc = ptnwriter::CrcKind::Standard; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"common CRC-32 stored", [](ContainerOptions& o) { o.crc = ptnwriter::CrcKind::Standard; },
     wlstatus::kPatternCrcMismatch, L"CRC check failed!"},
    {"CRC 0", [](ContainerOptions& o) { o.crc = ptnwriter::CrcKind::Given; },
     wlstatus::kPatternCrcMismatch, L"CRC check failed!"},
    {"method 2", [](ContainerOptions& o) { o.declaredMethod = 2; },
     wlstatus::kPatternMethodUnsupported, L"compression method is not supported."},
    {"method 0xFFFFFFFF with a huge size",
     [](ContainerOptions& o) { o.declaredMethod = 0xFFFFFFFF; o.originalXmlSize = 0xFFFFFFFF; },
     wlstatus::kPatternMethodUnsupported, L"compression method is not supported."},
    {"stored, size one more", [](ContainerOptions& o) { o.originalXmlSize = 601; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"stored, size 0xFFFFFFFF", [](ContainerOptions& o) { o.originalXmlSize = 0xFFFFFFFF; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"stored text declared zlib", [](ContainerOptions& o) { o.declaredMethod = 1; },
     wlstatus::kPatternInflateFailed, L"decompression failed. [-3]"},
    {"zlib, size one less: the stream inflates to more",
     [](ContainerOptions& o) { o.method = 1; o.originalXmlSize = 599; },
     wlstatus::kPatternInflateFailed, L"decompression failed. [-5]"},
    {"zlib, size one more: inflates to fewer",
     [](ContainerOptions& o) { o.method = 1; o.originalXmlSize = 601; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"zlib, size beyond deflate's limit",
     [](ContainerOptions& o) { o.method = 1; o.originalXmlSize = 1032 * 1000; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"zlib, size 2 GiB", [](ContainerOptions& o) { o.method = 1; o.originalXmlSize = 0x80000000; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"zlib, size 0xFFFFFFFF",
     [](ContainerOptions& o) { o.method = 1; o.originalXmlSize = 0xFFFFFFFF; },
     wlstatus::kPatternSizeMismatch, L"size check failed!"},
    {"values in every unread field", [](ContainerOptions& o) { o.unreadFill = 0xA5; },
     wlstatus::kSuccess, L""},
    {"outer header all zero",
     [](ContainerOptions& o) {
         // The parse must succeed with these at zero, so none of them may become a condition for
         // accepting a file.
         o.majorVersion = o.minorVersion = o.fileType = o.fileSubtype = 0;
         o.patternVersion = o.patternLanguage = 0;
     },
     wlstatus::kSuccess, L""},
    {"outer header disagreeing with the XML",
     [](ContainerOptions& o) { o.patternVersion = 999999; o.fileType = 77; o.patternLanguage = 9; },
     wlstatus::kSuccess, L""},
    {"logged-only inner fields set",
     [](ContainerOptions& o) {
         o.method = 1;
         o.formatVersion = 9;
         // A header length of 0 would move the start of the body if the parser relied on it.
         // Success shows that the body is found without this field.
         o.headerLength = 0;
         o.encryptMethod = 5;
         o.blockCount = 1000;
     },
     wlstatus::kSuccess, L""},
};

// The table's XML text is exactly 600 bytes, so that sizes can be written as numbers.
Bytes SixHundredByteDocument() {
    std::string text = ptntest::EveryElementDocument();
    // The padding goes in front of the last character, which therefore still ends the document: a
    // text of 580 bytes would get 20 spaces. The source text must not exceed 600 bytes, because
    // the unsigned subtraction would wrap to a huge count.
    text.insert(text.size() - 1, 600 - text.size(), ' ');
    return Bytes(text.begin(), text.end());
}

class PatternContainer : public ::testing::Test {
protected:
    ProcessLogCapture capture{40};
};

TEST_F(PatternContainer, EachWriterKnobGivesItsStatusAndFirstErrorLine) {
    const Bytes xml = SixHundredByteDocument();
    ASSERT_EQ(600u, xml.size());
    // The records of this one parse are the yardstick for each row that succeeds, whatever its
    // compression method or header values.
    const ptntest::ParseResult reference = ptntest::ParseXmlText(xml);
    ASSERT_TRUE(reference.complete);
    for (const ContainerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ContainerOptions options;
        c.knobs(options);
        const Bytes file = ptnwriter::SealPattern(c.emptyXml ? Bytes() : xml, options);
        // Set after sealing and before the parse, so that lines of earlier rows cannot be taken
        // for this row's first error.
        const ptntest::LogMark mark(capture);
        const ptntest::ParseResult result = ptntest::ParsePatternFile(ptntest::WriteScratchFile(file));
        // Even a file of 0 bytes loads: loading only reads the bytes, and the container is judged
        // when the parse starts.
        EXPECT_EQ(wlstatus::kSuccess, result.load);
        EXPECT_EQ(c.parse, result.parse);
        EXPECT_EQ(std::wstring(c.firstError), mark.FirstError());
        if (c.parse == wlstatus::kSuccess) {
            EXPECT_TRUE(ptntest::SameRecords(reference, result));
        } else {
            EXPECT_FALSE(result.complete);
            // The handle step names the status it passes on.
            if (WLFailed(c.parse) && c.parse != wlstatus::kPatternIncomplete) {
                // An incomplete pattern is left out because its headers were accepted and the row
                // expects no error line. The formatted text takes 34 characters plus the
                // terminator, so it fits the buffer.
                wchar_t expected[64];
                swprintf(expected, 64, L"ParseHeader() failed! [0x%08x]", c.parse);
                EXPECT_TRUE(mark.Has(expected));
            }
        }
    }
}

TEST_F(PatternContainer, FileThatCannotBeOpenedIsRefusedAtLoad) {
    const std::wstring path = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(SixHundredByteDocument(), ContainerOptions()), L"held.ptn");
    struct Case {
        const char* name;
        std::wstring path;
        bool holdOpen;
        const wchar_t* error;
    } cases[] = {
        {"missing file", ptntest::ScratchFolder() + L"\\absent.ptn", false,
         L"CreateFile() failed! [0x00000002]"},
        // Read with share mode 0: any other open of the file blocks it.
        {"held open elsewhere", path, true, L"CreateFile() failed! [0x00000020]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This handle shares both reading and writing, so the clash comes from the loader's own
        // share mode. It has to stay open across LoadPattern and closes at the end of the pass,
        // which lets the last check of the test load the same file.
        UniqueHandle other(c.holdOpen ? CreateFileW(c.path.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)
                                      : INVALID_HANDLE_VALUE);
        // Also makes sure that the second case really holds the file, since otherwise the load
        // would succeed for the wrong reason.
        ASSERT_EQ(c.holdOpen, other.IsValid());
        const ptntest::LogMark mark(capture);
        CWhiteListPattern pattern;
        EXPECT_EQ(wlstatus::kPatternFileUnreadable, pattern.LoadPattern(c.path.c_str()));
        EXPECT_EQ(std::wstring(c.error), mark.FirstError());
        EXPECT_TRUE(mark.Has(L"OpenPattern() failed! [0xe0230001]"));
        EXPECT_FALSE(pattern.HasPattern());
        // A refused load leaves nothing to parse, so the parse answers that it is not ready
        // instead of repeating the file error.
        EXPECT_EQ(wlstatus::kNotReady, pattern.ParseXml());
    }
    // Released again, the same file loads.
    EXPECT_TRUE(ptntest::ParsePatternFile(path).complete);
}

TEST_F(PatternContainer, FilesOf2GiBOrMoreAreRefusedUnread) {
    // Sized, never written (the file system keeps them sparse).
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0x80000000ull, L"File is too large! [high:0x00000000, low:0x80000000]"},
        {0x100000010ull, L"File is too large! [high:0x00000001, low:0x00000010]"},
    };
    // The first size is exactly 2 GiB, the lowest that is refused. The second is 4 GiB + 16, whose
    // low half is only 0x10: a check of the low 32 bits alone would take it for a 16-byte file.
    for (const auto& [size, message] : cases) {
        const std::wstring path = ptntest::ScratchFolder() + L"\\large.ptn";
        {
            // Opened with share mode 0, so it must be closed by the end of this block. If it were
            // still open, the load would fail with a sharing error and not with the size message.
            UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(file.IsValid());
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(size);
            // Moving the pointer beyond the end does not change the file; SetEndOfFile then makes
            // that position its length.
            ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
            ASSERT_TRUE(SetEndOfFile(file.Get()));
        }
        const ptntest::LogMark mark(capture);
        CWhiteListPattern pattern;
        EXPECT_EQ(wlstatus::kPatternFileUnreadable, pattern.LoadPattern(path.c_str()));
        EXPECT_EQ(std::wstring(message), mark.FirstError());
        DeleteFileW(path.c_str());
    }
}

TEST_F(PatternContainer, LogsBothHeadersAndTheReadSizes) {
    ContainerOptions options;
    options.method = 1;
    // The outer fields get the different values 3 to 8, so two fields swapped in the header layout
    // or in the log would show up.
    options.majorVersion = 3;
    options.minorVersion = 4;
    options.fileType = 5;
    options.fileSubtype = 6;
    options.patternVersion = 7;
    options.patternLanguage = 8;
    options.formatVersion = 9;
    options.headerLength = 40;
    options.encryptMethod = 2;
    options.blockCount = 11;
    const Bytes xml = SixHundredByteDocument();
    const Bytes file = ptnwriter::SealPattern(xml, options);
    // Built a second time from the same XML and options to learn the body length and CRC that the
    // sealed file declares. It must match the body inside the file byte for byte, so compression
    // has to give the same result both times.
    const Bytes body = ptnwriter::MakeBody(xml, options);
    const std::wstring path = ptntest::WriteScratchFile(file);
    const ptntest::LogMark mark(capture);
    ASSERT_TRUE(ptntest::ParsePatternFile(path).complete);
    wchar_t crcLine[32];
    swprintf(crcLine, 32, L"Body CRC: 0x%X", ptnwriter::PatternBodyCrc(body.data(), body.size()));
    const std::wstring size = std::to_wstring(file.size());
    const std::vector<std::wstring> expected = {
        L"Ready to load pattern: " + path,
        L"File size:" + size + L", Read count:" + size,
        L"Ready to parse header: " + path,
        L"=== Pattern outer header ===",
        L"Major Version: 3", L"Minor Version: 4", L"File Type: 5", L"File Subtype: 6",
        L"Pattern Version: 7", L"Pattern Language: 8",
        L"=== Pattern inner header ===",
        L"Format version: 9", L"Header length: 40",
        L"Body length: " + std::to_wstring(body.size()), L"Compress method: 1",
        L"Encrypt method: 2", crcLine, L"Original XML size: 600", L"Block count: 11",
        L"Ready to parse xml content: " + path,
    };
    std::vector<std::wstring> messages = mark.Messages();
    // Only the leading lines are compared, as later ones belong to the XML parse. Taking the
    // smaller count keeps resize from adding empty strings when too few lines were logged; the
    // comparison then fails on the real messages.
    messages.resize(std::min(messages.size(), expected.size()));
    EXPECT_EQ(expected, messages);
    // Checked apart from the list because unloading comes after the XML parse, beyond the part
    // that was compared.
    EXPECT_TRUE(mark.Has(L"Ready to unload pattern: " + path));
}

TEST_F(PatternContainer, DeclaredSizesNeverAllocateBeyondWhatTheBodyCanHold) {
    // Refused before a buffer of the declared size exists: no allocation is larger than a
    // small multiple of the file.
    const Bytes xml = SixHundredByteDocument();
    // Deflate expands at most about 1032 to 1, so 1,032,000 bytes would need a body of some 1,000
    // bytes, more than 600 bytes of XML can give. 0x7FFFFFFF and 0x80000000 lie on either side of
    // the signed 32-bit limit.
    for (const uint32_t declared : {1032u * 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        for (const uint32_t method : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", size " << declared);
            ContainerOptions options;
            // The writer compresses with zlib and only the header claims method 2, so the
            // unsupported method is the field at fault besides the size.
            options.method = method == 2 ? 1 : method;
            options.declaredMethod = method;
            options.originalXmlSize = declared;
            const std::wstring path = ptntest::WriteScratchFile(ptnwriter::SealPattern(xml, options));
            // Reset after the file is sealed and written, so that the writer's own buffers do not
            // count towards the largest request.
            allocfail::ResetLargest();
            const ptntest::ParseResult result = ptntest::ParsePatternFile(path);
            EXPECT_EQ(method == 2 ? wlstatus::kPatternMethodUnsupported : wlstatus::kPatternSizeMismatch,
                      result.parse);
            // The smallest declared size, 1,032,000, is far above 65,536, so a buffer allocated
            // from any of these sizes would break the bound.
            EXPECT_LT(allocfail::LargestRequest(), 64u * 1024u);
        }
    }
}

TEST_F(PatternContainer, SecondParseOfAParsedHandleReadsTheSameXmlAgain) {
    const std::wstring path = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(SixHundredByteDocument(), ContainerOptions()));
    ptntest::InspectablePattern pattern;
    ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(path.c_str()));
    ASSERT_EQ(wlstatus::kSuccess, pattern.ParseXml());
    const ptntest::LogMark mark(capture);
    // The content was complemented once: a second pass would garble it.
    EXPECT_EQ(wlstatus::kSuccess, pattern.ParseXml());
    EXPECT_TRUE(mark.Has(L"Ready to parse header: " + path));
    // Together with the line above, this shows that the header step is entered again but returns
    // before it decodes and logs the headers a second time.
    EXPECT_FALSE(mark.Has(L"=== Pattern outer header ==="));
    EXPECT_EQ(100001u, pattern.Header().Info().ulPatternVersion);
    ASSERT_NE(nullptr, pattern.GetWhiteListRecords());
    // The count must still be that of one document; a second parse that added to the earlier
    // records would raise it.
    EXPECT_EQ(2u, pattern.GetWhiteListRecords()->Items().size());
}

}  // namespace
