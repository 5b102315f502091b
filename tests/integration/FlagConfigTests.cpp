// KXWL_SetFlagConfig and KXWL_GetFlagConfig: which ids each side knows, and the value rules.
#include <cstddef>

#include "KestrumFixture.h"
#include "MachineHiveRedirect.h"

using namespace wlstatus;

namespace {

struct FlagCase {
    uint32_t id;
    uint32_t status;
    uint32_t value;  // what a read reports (kKeep: the caller's value stays)
};
constexpr uint32_t kKeep = 0x55;

// What the module answers before initialisation: the module switches, the catalog switch,
// the revocation switch and the load configuration work; the cache size needs GCL running;
// module 1 has no switch.
const FlagCase kSetCases[] = {
    {0x2110001, kSuccess, 0},       {0x2110003, kGCLNotInitialised, 0}, {0x2110005, kEngineFailure, 0},
    {0x2110007, kSuccess, 0},       {0x2110009, kSuccess, 0},       {0x2110011, kSuccess, 0},
    {0x2110013, kSuccess, 0},       {0x2110015, kSuccess, 0},       {0x2110017, kSuccess, 0},
    {0x211001A, kSuccess, 0},       {0x211001C, kSuccess, 0},       {0x211001F, kSuccess, 0},
};
const FlagCase kGetCases[] = {
    {0x2110002, kSuccess, 0},       {0x2110004, kGCLNotInitialised, 0}, {0x2110006, kEngineFailure, 0},
    {0x2110008, kSuccess, 1},       {0x211000A, kSuccess, 1},       {0x2110012, kSuccess, 1},
    {0x2110014, kSuccess, 7},       {0x2110016, kSuccess, 1},
    {0x2110018, kSuccess, 1},       {0x211001A, kSuccess, 0},       {0x211001B, kSuccess, 1},
    {0x211001D, kSuccess, 1},
};

template <std::size_t N>
const FlagCase* Find(const FlagCase (&cases)[N], uint32_t id) {
    for (const FlagCase& c : cases) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

class FlagConfig : public KestrumTest {};

TEST_F(FlagConfig, SetSideKnowsOnlyItsIds) {
    // The load configuration is stored under the module's key: here in a hive of the test's
    // own, so that the machine's key keeps its value.
    MachineHiveRedirect hive;
    ASSERT_TRUE(hive.Active());
    ASSERT_TRUE(hive.CreateKey(L"SOFTWARE\\Zentrova\\WL"));
    for (uint32_t id = 0x2110000; id <= 0x2110020; ++id) {
        const FlagCase* c = Find(kSetCases, id);
        const uint32_t status = api().SetFlagConfig(nullptr, id, 1);
        EXPECT_EQ(c != nullptr ? c->status : kNotSupported, status) << std::hex << id;
    }
    DWORD stored = 0;
    EXPECT_TRUE(hive.ReadDword(L"SOFTWARE\\Zentrova\\WL", L"GCLLoadCfg", stored));
    EXPECT_EQ(1u, stored);
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFF10005, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFFFFFFFF, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFF10003, 1));
}

TEST_F(FlagConfig, GetSideKnowsOnlyItsIdsAndZeroesFirst) {
    for (uint32_t id = 0x2110000; id <= 0x2110020; ++id) {
        const FlagCase* c = Find(kGetCases, id);
        uint32_t value = kKeep;
        const uint32_t status = api().GetFlagConfig(nullptr, id, &value);
        EXPECT_EQ(c != nullptr ? c->status : kNotSupported, status) << std::hex << id;
        EXPECT_EQ(c != nullptr ? c->value : kKeep, value) << std::hex << id;
    }
}

TEST_F(FlagConfig, SwitchesReadBackThroughTheirGetIds) {
    struct Case {
        uint32_t setId;
        uint32_t value;
        uint32_t getId;
        uint32_t reported;
    };
    const Case cases[] = {
        {0x2110007, 7, 0x2110008, 7},   {0x2110009, 0, 0x211000A, 0},
        {0x2110011, 2, 0x2110012, 2},   {0x2110015, 0, 0x2110016, 0},
        {0x2110017, 3, 0x2110018, 3},   {0x211001C, 0, 0x211001D, 0},
        // 0x211001A switches DSV; reading 0x211001A tells whether USL has finished.
        {0x211001A, 0, 0x211001B, 0},   {0x211001A, 5, 0x211001B, 0},
        {0x211001A, 1, 0x211001B, 1},   {0x211001A, 1, 0x211001A, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(kSuccess, api().SetFlagConfig(nullptr, c.setId, c.value)) << std::hex << c.setId;
        uint32_t value = 0xFFFF;
        EXPECT_EQ(kSuccess, api().GetFlagConfig(nullptr, c.getId, &value)) << std::hex << c.getId;
        EXPECT_EQ(c.reported, value) << std::hex << c.setId << " -> " << c.getId;
    }
    // A get id is not a set id.
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0x2110002, 1));
}

TEST_F(FlagConfig, DebugLogLevelIsAlwaysAccepted) {
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 0));
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 40));
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 0));
    uint32_t value = 9;
    EXPECT_EQ(kNotSupported, api().GetFlagConfig(nullptr, 0xFF10004, &value));
    EXPECT_EQ(9u, value);
}

TEST_F(FlagConfig, NullValuePointerIsRefused) {
    for (const FlagCase& c : kGetCases) {
        EXPECT_EQ(kInvalidParameter, api().GetFlagConfig(nullptr, c.id, nullptr)) << std::hex << c.id;
    }
    EXPECT_EQ(kNotSupported, api().GetFlagConfig(nullptr, 0x2110001, nullptr));
}

TEST_F(FlagConfig, WorksWithTheGateClosed) {
    // Neither side needs initialisation.
    uint32_t value = 1;
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0x2110007, 0));
    EXPECT_EQ(kSuccess, api().GetFlagConfig(nullptr, 0x2110008, &value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(kNotReady, api().DeInitialize());
}
