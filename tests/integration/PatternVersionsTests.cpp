// The pattern versions the host reads through the DLL's exports once the pattern manager has
// loaded pattern files: the signature interface's three records and the pattern information
// blob's four.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"
#include "PatternContainerWriter.h"
#include "PatternDescription.h"

namespace {

// Describes a pattern file with a single good-company item; language and vendor are the same in
// every one. The version is passed as a plain number and written as decimal text, which is the
// number the records must later report.
ptnwriter::PatternDescription Pattern(const std::string& category, uint32_t version,
                                      const std::string& company) {
    ptnwriter::PatternDescription d;
    d.version = std::to_string(version);
    d.category = category;
    d.locale = "EN-US";
    d.vendor = "Zentrova";
    d.items.push_back({"GoodCompanyList", company});
    return d;
}

struct Record {
    uint32_t vuId;
    uint32_t number;
    std::wstring text;
};

// Records are 204 bytes apart, so three fill 612 bytes and four fill 816. Within a record the id
// is at offset 4, the number at 8 and the text at 12. The caller has to pass a buffer that
// contains the record asked for.
Record RecordAt(const std::vector<uint8_t>& bytes, std::size_t index) {
    Record record{};
    const uint8_t* at = bytes.data() + index * 204;
    std::memcpy(&record.vuId, at + 4, 4);
    std::memcpy(&record.number, at + 8, 4);
    // The text field has 64 bytes, or 32 wide characters. The 33rd element stays zero and ends the
    // string even when the field is full.
    wchar_t text[33] = {};
    std::memcpy(text, at + 12, 64);
    record.text = text;
    return record;
}

class PatternVersions : public KestrumTest {
protected:
    void SetUp() override {
        KestrumTest::SetUp();
        host().RegisterCallbacks();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id in the name keeps runs that overlap in time out of each other's folders.
        m_root = std::wstring(temp) + L"kxversions_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_root.c_str(), nullptr);
        CreateDirectoryW((m_root + L"\\patterns").c_str(), nullptr);
        CreateDirectoryW((m_root + L"\\update").c_str(), nullptr);
    }
    void TearDown() override {
        // The files go first because RemoveDirectoryW removes only an empty folder. Results are
        // ignored, since a test need not have written every file.
        for (const wchar_t* name : {L"\\patterns\\Kestrum.ptn", L"\\patterns\\KxGOGCL.ptn",
                                    L"\\patterns\\KXLOGCL.ptn", L"\\update\\Kestrum.ptn"}) {
            DeleteFileW((m_root + name).c_str());
        }
        RemoveDirectoryW((m_root + L"\\patterns").c_str());
        RemoveDirectoryW((m_root + L"\\update").c_str());
        RemoveDirectoryW(m_root.c_str());
        KestrumTest::TearDown();
    }
    void Write(const std::wstring& relative, const ptnwriter::PatternDescription& d) {
        ptnwriter::WriteFileBytes(m_root + relative, ptnwriter::BuildPatternFile(d));
    }
    std::vector<uint8_t> SignatureRecords() {
        // The 0xEE fill makes a field that the export leaves unwritten stand out; with zeros it
        // could pass for an empty record.
        std::vector<uint8_t> bytes(612, 0xEE);
        uint32_t size = 612;
        EXPECT_EQ(0x20000000u, api().DSVGetPatternVUId(bytes.data(), &size));
        return bytes;
    }
    std::vector<uint8_t> Blob() {
        std::vector<uint8_t> bytes(816, 0xEE);
        uint32_t size = 816;
        EXPECT_EQ(0x20000000u, api().GetBlobConfig(nullptr, 0xFF60001, bytes.data(), &size));
        return bytes;
    }

    std::wstring m_root;
};

}  // namespace

TEST_F(PatternVersions, LoadedVersionsShowInTheRecordsAndTheBlob) {
    Write(L"\\patterns\\Kestrum.ptn", Pattern("Global", 100123, "Global Co"));
    Write(L"\\patterns\\KxGOGCL.ptn", Pattern("VUOEM", 500, "VU Co"));
    Write(L"\\patterns\\KXLOGCL.ptn", Pattern("LocalOEM", 205, "Local Co"));
    // The files and the folder setting both have to be in place before DSVInit, which is the call
    // that loads the patterns.
    ASSERT_EQ(0x20000000u, api().DSVSetDSVDLLFolder(m_root.c_str()));
    ASSERT_EQ(0x20000000u, api().DSVInit());

    std::vector<uint8_t> records = SignatureRecords();
    const Record global = RecordAt(records, 0);
    EXPECT_EQ(0x40800000u, global.vuId);
    // The text splits the number into its leading part, three digits and two digits: 100123
    // becomes 1.001.23, and 500 becomes 0.005.00.
    EXPECT_EQ(L"1.001.23", global.text);
    EXPECT_EQ(100123u, global.number);
    EXPECT_EQ(L"0.005.00", RecordAt(records, 1).text);
    EXPECT_EQ(500u, RecordAt(records, 1).number);
    EXPECT_EQ(L"0.002.05", RecordAt(records, 2).text);
    EXPECT_EQ(205u, RecordAt(records, 2).number);

    std::vector<uint8_t> blob = Blob();
    EXPECT_EQ(L"0", RecordAt(blob, 0).text);  // the trust application pattern: never loaded here
    // The blob has one more record at its front, so each pattern is one place later here than in
    // the signature records: the global one is at 1 instead of 0.
    EXPECT_EQ(L"1.001.23", RecordAt(blob, 1).text);
    EXPECT_EQ(100123u, RecordAt(blob, 1).number);
    EXPECT_EQ(L"0.005.00", RecordAt(blob, 2).text);
    EXPECT_EQ(0x99999999u, RecordAt(blob, 3).vuId);
    EXPECT_EQ(L"0.002.05", RecordAt(blob, 3).text);

    // A newer global pattern through the signature interface's update.
    Write(L"\\update\\Kestrum.ptn", Pattern("Global", 100200, "Newer Co"));
    EXPECT_EQ(0x20000000u, api().DSVUpdatePattern());
    EXPECT_EQ(L"1.002.00", RecordAt(SignatureRecords(), 0).text);
    // The same new version has to appear in both views, which shows that the blob is not a copy
    // kept from before the update.
    EXPECT_EQ(100200u, RecordAt(Blob(), 1).number);
    EXPECT_EQ(4u, api().DSVDeinit());
}
