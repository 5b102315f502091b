// A file checked through KXWL_ExecuteCommand as the host does it: the first check asks the
// modules and stores their answers, the second is answered from the store.
#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"
#include "TestLogFiles.h"
#include "common/UniqueHandle.h"

namespace {

bool WriteSmallFile(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.Get(), "kestrum", 7, &written, nullptr) && written == 7;
}

// The 584-byte input of the check commands by path: the path and the check code.
std::vector<uint8_t> CheckInput(const std::wstring& path, uint32_t checkCode) {
    std::vector<uint8_t> input(584, 0);
    std::memcpy(input.data() + 16, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    std::memcpy(input.data() + 572, &checkCode, 4);
    return input;
}

}  // namespace

class CheckFile : public KestrumTest {};

TEST_F(CheckFile, SecondCheckIsAnsweredFromTheStore) {
    InitializeModule();
    testlog::ScratchPlace place(L"checkfile");
    const std::wstring path = place.Folder() + L"\\rated.exe";
    ASSERT_TRUE(WriteSmallFile(path));
    host().SetRating(path, 1);
    const uint32_t checkCode = 0x1A;    // WFP, RCL, NFC
    const std::vector<uint8_t> input = CheckInput(path, checkCode);

    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> output(1232, 0xEE);
        uint64_t outSize = output.size();
        EXPECT_EQ(wlstatus::kSuccess, api().ExecuteCommand(nullptr, 0x2100005, input.data(), input.size(),
                                                 output.data(), &outSize));
        EXPECT_EQ(1232u, outSize);
        uint32_t result[4] = {};
        std::memcpy(result, output.data() + 560, sizeof(result));
        EXPECT_EQ(1u, result[0]) << round;     // allowed
        EXPECT_EQ(2u, result[1]) << round;     // by NFC
        EXPECT_EQ(0u, result[3]) << round;
        // The first check stored WFP's and RCL's answers and NFC's rating; the second rated
        // nothing.
        const auto stored = host().StoredResults(path);
        ASSERT_EQ(3u, stored.size());
        EXPECT_EQ(8u, stored[0].checkCode);
        EXPECT_EQ(2u, stored[0].resultCode);
        EXPECT_EQ(16u, stored[1].checkCode);
        EXPECT_EQ(2u, stored[2].checkCode);
        EXPECT_EQ(1u, stored[2].resultCode);
        EXPECT_EQ(1u, host().RatingRequests().size()) << round;
    }
}

TEST_F(CheckFile, TheLegacyCheckByPathAnswersWithItsOwnResult) {
    InitializeModule();
    testlog::ScratchPlace place(L"legacycheck");
    const std::wstring path = place.Folder() + L"\\legacy.exe";
    ASSERT_TRUE(WriteSmallFile(path));
    host().SetRating(path, 1);
    std::vector<uint8_t> input = CheckInput(path, 0x27);   // the legacy option: everything

    std::vector<uint8_t> output(584, 0xEE);
    uint64_t outSize = output.size();
    EXPECT_EQ(wlstatus::kSuccess, api().ExecuteCommand(nullptr, 0x2100002, input.data(),
                                                       input.size(), output.data(), &outSize));
    uint32_t legacy[5] = {};
    std::memcpy(legacy, output.data() + 564, sizeof(legacy));
    EXPECT_EQ(6u, legacy[1]);   // NFC rated it normal
    EXPECT_EQ(6u, legacy[2]);   // WFP: not protected
    EXPECT_EQ(5u, legacy[3]);
    EXPECT_EQ(6u, legacy[4]);   // RCL and GCL: not matched
    // The SHA-1 that the check obtained is written back into the output.
    const std::vector<uint8_t> none(20, 0);
    EXPECT_NE(none, std::vector<uint8_t>(output.begin() + 544, output.begin() + 564));
    // The legacy check keeps nothing in the host's result store.
    EXPECT_TRUE(host().StoredResults(path).empty());
}
