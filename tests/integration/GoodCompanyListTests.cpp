// The good-company commands through KXWL_ExecuteCommand as the host sends them: companies added
// and walked with an iterator, the walk restarted by a change, the iterator destroyed.
#include <cstring>
#include <string>
#include <vector>

#include "KestrumFixture.h"
#include "MachineHiveRedirect.h"

namespace {

// Takes the company list through adding, walking and destroying an iterator, then checks how the
// list settings read back. A walk starts with a handle from Create; Step hands it back to the
// module and unpacks the answer, and after kDestroy the same handle gives kEngineFailure. The
// module holds both the list and the position of the walk, so the first test empties the list
// before adding its own names.
constexpr uint32_t kAdd = 0x2100201, kRemoveAll = 0x2100203, kCreate = 0x2100204,
                   kNext = 0x2100205, kDestroy = 0x2100206;

// The header holds the buffer's size and the number 3, and the name follows at offset 8 with its
// terminator. The copy is not bounded, so the name has to fit in the remaining 576 bytes.
std::vector<uint8_t> NameInput(const std::wstring& name) {
    std::vector<uint8_t> input(584, 0);
    const uint32_t header[2] = {584, 3};
    std::memcpy(input.data(), header, sizeof(header));
    std::memcpy(input.data() + 8, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return input;
}

// Reuses the name layout with an empty name to get the same header, then puts the handle at offset
// 528.
std::vector<uint8_t> HandleInput(uint64_t handle) {
    std::vector<uint8_t> input = NameInput(L"");
    std::memcpy(input.data() + 528, &handle, sizeof(handle));
    return input;
}

// The fields status and ok answer different questions: a step past the end still has status
// kSuccess, with ok 0 and isLast 1, while a step after a list change has ok 0 and isLast 0.
struct Next {
    uint32_t status;
    std::wstring name;
    uint32_t hasName, isLast, ok;
};

}  // namespace

class GoodCompanyList : public KestrumTest {
protected:
    // For commands whose status is the whole answer: there is no output buffer, and the size left
    // in outSize is not looked at.
    uint32_t Command(uint32_t command, const std::vector<uint8_t>& input) {
        uint64_t outSize = 77;
        return api().ExecuteCommand(nullptr, command, input.data(), input.size(), nullptr,
                                    &outSize);
    }
    uint64_t Create() {
        std::vector<uint8_t> output(584, 0xEE);
        uint64_t outSize = output.size();
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_EQ(wlstatus::kSuccess,
                  api().ExecuteCommand(nullptr, kCreate, nullptr, 0, output.data(), &outSize));
        uint64_t handle = 0;
        std::memcpy(&handle, output.data() + 8, sizeof(handle));
        return handle;
    }
    Next Step(uint64_t handle) {
        const std::vector<uint8_t> input = HandleInput(handle);
        std::vector<uint8_t> output(584, 0xEE);
        uint64_t outSize = output.size();
        Next next{};
        next.status = api().ExecuteCommand(nullptr, kNext, input.data(), input.size(),
                                           output.data(), &outSize);
        // The record starts at offset 16. Its name takes 257 * 2 = 514 bytes, and two bytes of
        // padding bring the first flag to 516.
        wchar_t name[257];
        std::memcpy(name, output.data() + 16, sizeof(name));
        // A failed step may leave the 0xEE filling in place, without a terminator, so the length
        // is bounded.
        next.name.assign(name, wcsnlen(name, 257));
        std::memcpy(&next.hasName, output.data() + 16 + 516, 4);
        std::memcpy(&next.isLast, output.data() + 16 + 520, 4);
        std::memcpy(&next.ok, output.data() + 16 + 524, 4);
        return next;
    }
};

TEST_F(GoodCompanyList, CompaniesAreAddedWalkedAndTheWalkRestartsAfterAChange) {
    InitializeModule();
    ASSERT_EQ(wlstatus::kSuccess, Command(kRemoveAll, {}));
    // Added out of order, so that the sorted walk below cannot be mere insertion order.
    for (const wchar_t* name : {L"C Co", L"A Co", L"B Co"}) {
        ASSERT_EQ(wlstatus::kSuccess, Command(kAdd, NameInput(name)));
    }
    const uint64_t handle = Create();
    ASSERT_NE(0u, handle);
    std::vector<std::wstring> walked;
    for (int i = 0; i < 3; ++i) {
        const Next next = Step(handle);
        EXPECT_EQ(wlstatus::kSuccess, next.status);
        EXPECT_EQ(1u, next.ok);
        EXPECT_EQ(1u, next.hasName);
        // The last company itself carries the mark, so a caller must use the name before stopping
        // on isLast.
        EXPECT_EQ(i == 2 ? 1u : 0u, next.isLast);
        walked.push_back(next.name);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"A Co", L"B Co", L"C Co"}), walked);
    // Past the last company: nothing more, and the walk is over.
    Next end = Step(handle);
    EXPECT_EQ(wlstatus::kSuccess, end.status);
    EXPECT_EQ(0u, end.ok);
    EXPECT_EQ(1u, end.isLast);

    // A change of the list: one step with ok 0, then the first company again.
    ASSERT_EQ(wlstatus::kSuccess, Command(kAdd, NameInput(L"0 Co")));
    const Next stale = Step(handle);
    EXPECT_EQ(wlstatus::kSuccess, stale.status);
    EXPECT_EQ(0u, stale.ok);
    EXPECT_EQ(0u, stale.isLast);
    // The walk had already ended, yet the change starts it again; the new name comes first because
    // '0' sorts before 'A'.
    EXPECT_EQ(L"0 Co", Step(handle).name);

    ASSERT_EQ(wlstatus::kSuccess, Command(kDestroy, HandleInput(handle)));
    EXPECT_EQ(wlstatus::kEngineFailure, Step(handle).status);
    // A second destroy of the same handle is ignored.
    EXPECT_EQ(wlstatus::kSuccess, Command(kDestroy, HandleInput(handle)));
}

TEST_F(GoodCompanyList, TheListSettingsReadBackThroughTheirFlags) {
    InitializeModule();
    struct Case {
        uint32_t setId;
        uint32_t value;
        uint32_t getId;
        uint32_t reported;
    };
    // A capacity out of range is adjusted, not refused: 0 reads back as 10 and 5000 as 4096, while
    // setting it still answers kSuccess.
    const Case cases[] = {
        {0x2110003, 100, 0x2110004, 100},   // the list cache's capacity
        {0x2110003, 0, 0x2110004, 10},
        {0x2110003, 5000, 0x2110004, 4096},
        {0x2110001, 5, 0x2110002, 1},       // the revocation switch stores 1 for non-zero
        {0x2110001, 0, 0x2110002, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(wlstatus::kSuccess, api().SetFlagConfig(nullptr, c.setId, c.value));
        uint32_t value = 0xFFFF;
        EXPECT_EQ(wlstatus::kSuccess, api().GetFlagConfig(nullptr, c.getId, &value));
        EXPECT_EQ(c.reported, value) << std::hex << c.setId << " " << c.value;
    }
    // The load configuration is stored for the next initial run; the value in force stays.
    MachineHiveRedirect hive;
    // The redirect keeps the 9 written below out of the machine's own key.
    ASSERT_TRUE(hive.CreateKey(L"SOFTWARE\\Zentrova\\WL"));
    ASSERT_EQ(wlstatus::kSuccess, api().SetFlagConfig(nullptr, 0x2110013, 9));
    uint32_t inForce = 0;
    EXPECT_EQ(wlstatus::kSuccess, api().GetFlagConfig(nullptr, 0x2110014, &inForce));
    EXPECT_EQ(7u, inForce);
}
