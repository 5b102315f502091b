// The essential-file commands through KXWL_ExecuteCommand: the check of one path and the
// iteration over the set built for Wine's default system.
#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"

using namespace wlstatus;

namespace {

// Drives two commands through ExecuteCommand with hand-packed byte buffers: one asks for the
// verdict on a path, the other hands out one key of the set per call. Verdict and Next keep the
// buffer offsets in one place, so the tests deal in plain values. Next sends no handle or index,
// so the module keeps the position between calls, and kInit has to come before the first step.
constexpr uint32_t kCheck = 0x2100213;
constexpr uint32_t kNext = 0x210A007;
constexpr uint32_t kInit = 0x210A008;

class EssentialFiles : public KestrumTest {
protected:
    // The verdict of the check command for `path`.
    uint32_t Verdict(const std::wstring& path) {
        // The path starts at offset 8 with room for 260 characters and the terminator; the copy
        // below is not bounded, so callers must stay within that.
        std::vector<uint8_t> input(8 + 261 * 2, 0);
        std::memcpy(input.data() + 8, path.c_str(), (path.size() + 1) * 2);
        std::vector<uint8_t> output(584, 0xEE);
        uint64_t outSize = output.size();
        EXPECT_EQ(kSuccess, api().ExecuteCommand(nullptr, kCheck, input.data(), input.size(),
                                                 output.data(), &outSize));
        EXPECT_EQ(584u, outSize);
        uint32_t verdict = 0;
        std::memcpy(&verdict, output.data() + 8, 4);
        return verdict;
    }

    struct Step {
        uint32_t status;
        std::wstring key;
        uint32_t size;
        uint32_t end;
        uint64_t outSize;
    };
    Step Next() {
        std::vector<wchar_t> buffer(260, L'#');
        std::vector<uint8_t> output(584, 0);
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer.data());
        const uint32_t size = 520;
        // The output buffer also carries input: the address of the text buffer and its size in
        // bytes, 260 * 2 = 520. The module replaces that size with the key's own.
        std::memcpy(output.data() + 8, &address, 8);
        std::memcpy(output.data() + 16, &size, 4);
        uint64_t outSize = output.size();
        Step step{};
        step.status = api().ExecuteCommand(nullptr, kNext, nullptr, 0, output.data(), &outSize);
        std::memcpy(&step.size, output.data() + 16, 4);
        std::memcpy(&step.end, output.data() + 20, 4);
        step.outSize = outSize;
        // At the end no key is written, and the '#' filling has no terminator to stop a read.
        if (step.end == 0) {
            step.key = buffer.data();
        }
        return step;
    }
};

TEST_F(EssentialFiles, CheckCommandAnswersTheVerdict) {
    InitializeModule();
    EXPECT_EQ(4u, Verdict(L"C:\\Windows\\System32\\KERNEL32.dll"));
    EXPECT_EQ(4u, Verdict(L"c:\\windows\\explorer.exe"));
    EXPECT_EQ(5u, Verdict(L"C:\\Windows\\notepad.exe"));
    EXPECT_EQ(5u, Verdict(L"kernel32.dll"));
}

TEST_F(EssentialFiles, IterationWalksTheSetInOrder) {
    InitializeModule();
    // Before the module's first use the step fails.
    EXPECT_EQ(kEFLTableFailed, Next().status);
    uint64_t outSize = 584;
    ASSERT_EQ(kSuccess, api().ExecuteCommand(nullptr, kInit, nullptr, 0, nullptr, &outSize));
    std::vector<std::wstring> keys;
    // The bound turns a missing end mark into a wrong key count instead of an endless loop.
    for (int guard = 0; guard < 200; ++guard) {
        const Step step = Next();
        ASSERT_EQ(kSuccess, step.status);
        EXPECT_EQ(16u, step.outSize);
        if (step.end == 1) {
            EXPECT_EQ(0u, step.size);
            break;
        }
        EXPECT_EQ((step.key.size() + 1) * 2, step.size);
        keys.push_back(step.key);
    }
    EXPECT_EQ(102u, keys.size());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // Strictly less, so a duplicate key fails as well as a misplaced one.
        EXPECT_LT(keys[i - 1], keys[i]);
    }
    const Step again = Next();
    EXPECT_EQ(1u, again.end);
    EXPECT_EQ(0u, again.size);
}

}  // namespace
