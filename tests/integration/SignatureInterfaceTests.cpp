// The signature interface as the host sees it through the DLL's exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"

namespace {

// The callbacks are registered but Initialize is never called, so these tests use the signature
// exports without the engine having been started.
class SignatureInterface : public KestrumTest {
protected:
    void SetUp() override {
        KestrumTest::SetUp();
        host().RegisterCallbacks();
    }
};

}  // namespace

TEST_F(SignatureInterface, EndingAFreshOwnerReportsBothModulesNotRunning) {
    EXPECT_EQ(0xE0210002u, api().DSVDeinit());
    // The repeated call must give the same answer: a refused end leaves nothing behind that would
    // change the next one.
    EXPECT_EQ(0xE0210002u, api().DSVDeinit());
}

TEST_F(SignatureInterface, PatternRecordsBeforeAnyPattern) {
    std::vector<uint8_t> buffer(612, 0xEE);
    // One byte too few. The call is refused but stores the needed 612 in `size`, and the next call
    // passes that same variable on as its buffer size.
    uint32_t size = 611;
    EXPECT_EQ(0xE000000Eu, api().DSVGetPatternVUId(buffer.data(), &size));
    EXPECT_EQ(612u, size);
    ASSERT_EQ(0x20000000u, api().DSVGetPatternVUId(buffer.data(), &size));
    uint32_t vuId = 0;
    // The third record starts at 2 x 204 = 408; its id is 4 bytes in and its text 12 bytes in.
    std::memcpy(&vuId, buffer.data() + 408 + 4, 4);
    EXPECT_EQ(0x48040242u, vuId);
    wchar_t text[32];
    std::memcpy(text, buffer.data() + 408 + 12, sizeof(text));
    EXPECT_EQ(std::wstring(L"0.000.00"), text);
}

// Run with the test root in the prefix's Root store (ctest fixture `signing_root`).
TEST_F(SignatureInterface, DISABLED_SignedFixturesVerifyWithTheirSignersAndSerials) {
    struct Case {
        const wchar_t* file;
        uint32_t status;
        const wchar_t* names;
        std::vector<uint8_t> serial;
    };
    const Case cases[] = {
        {L"signed-zentrova.exe", 0x20, L"Zentrova, Inc.", {0x10, 0x01}},
        {L"signed-other.exe", 0x20, L"Other Co", {0x10, 0x02}},
        {L"signed-untrusted.exe", 0, L"Success: invalid sign", {}},
        {L"unsigned.exe", 0, L"Success: no digital sign found", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        const std::wstring path = std::wstring(KX_SIGNING_FIXTURE_DIR) + L"/" + c.file;
        DSVVerifyFileRequest request{};
        request.path = path.c_str();
        // The buffers are made anew for each file, so a name or serial number left by the previous
        // file cannot satisfy the next check.
        wchar_t names[128] = {};
        uint8_t serial[20] = {};
        // The two sizes go in as the capacity of the buffers. For a signed file the serial size
        // comes back as the number of bytes written, which is why it is compared with the expected
        // length.
        DSVVerifyFileResult result{names, sizeof(names), 0, serial, sizeof(serial), 0xFFFF};
        ASSERT_EQ(0x20000000u, api().DSVVerifyFile(&request, &result));
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(std::wstring(c.names), names);
        if (c.status == 0x20) {
            EXPECT_EQ(c.serial.size(), result.serialBufSize);
            EXPECT_EQ(c.serial, std::vector<uint8_t>(serial, serial + c.serial.size()));
        } else {
            EXPECT_EQ(sizeof(serial), result.serialBufSize);  // not written
        }
    }
}
