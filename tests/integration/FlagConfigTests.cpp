// KXWL_SetFlagConfig and KXWL_GetFlagConfig: which ids each side knows, and the value rules.
#include <algorithm>
#include <vector>

#include "KestrumFixture.h"

using namespace wlstatus_test;

namespace {

const std::vector<uint32_t> kSetIds = {0x2110001, 0x2110003, 0x2110005, 0x2110007, 0x2110009,
                                       0x2110011, 0x2110013, 0x2110015, 0x2110017, 0x211001A,
                                       0x211001C, 0x211001F};
const std::vector<uint32_t> kGetIds = {0x2110002, 0x2110004, 0x2110006, 0x2110008, 0x211000A,
                                       0x2110012, 0x2110014, 0x2110016, 0x2110018, 0x211001A,
                                       0x211001B, 0x211001D};

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

class FlagConfig : public KestrumTest {};

TEST_F(FlagConfig, SetSideKnowsOnlyItsIds) {
    for (uint32_t id = 0x2110000; id <= 0x2110020; ++id) {
        const uint32_t status = api().SetFlagConfig(nullptr, id, 1);
        if (Contains(kSetIds, id)) {
            // Every engine operation behind a set id is missing from this build.
            EXPECT_EQ(kEngineFailure, status) << std::hex << id;
        } else {
            EXPECT_EQ(kNotSupported, status) << std::hex << id;
        }
    }
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFF10005, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFFFFFFFF, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0, 1));
    EXPECT_EQ(kNotSupported, api().SetFlagConfig(nullptr, 0xFF10003, 1));
}

TEST_F(FlagConfig, DebugLogLevelIsAlwaysAccepted) {
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 0));
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 40));
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, 0xFF10004, 0));
    uint32_t value = 9;
    EXPECT_EQ(kNotSupported, api().GetFlagConfig(nullptr, 0xFF10004, &value));
    EXPECT_EQ(9u, value);
}

TEST_F(FlagConfig, GetSideKnowsOnlyItsIdsAndZeroesFirst) {
    for (uint32_t id = 0x2110000; id <= 0x2110020; ++id) {
        uint32_t value = 0x55;
        const uint32_t status = api().GetFlagConfig(nullptr, id, &value);
        if (!Contains(kGetIds, id)) {
            EXPECT_EQ(kNotSupported, status) << std::hex << id;
            EXPECT_EQ(0x55u, value) << std::hex << id;
        } else if (id == 0x2110014) {
            // Handed the caller's own pointer: the missing operation leaves it alone.
            EXPECT_EQ(kEngineFailure, status);
            EXPECT_EQ(0x55u, value);
        } else {
            EXPECT_EQ(kEngineFailure, status) << std::hex << id;
            EXPECT_EQ(0u, value) << std::hex << id;
        }
    }
}

TEST_F(FlagConfig, NullValuePointerIsRefused) {
    for (uint32_t id : kGetIds) {
        EXPECT_EQ(kInvalidParameter, api().GetFlagConfig(nullptr, id, nullptr)) << std::hex << id;
    }
    EXPECT_EQ(kNotSupported, api().GetFlagConfig(nullptr, 0x2110001, nullptr));
}

TEST_F(FlagConfig, WorksWithTheGateClosed) {
    // Neither side needs initialisation.
    uint32_t value = 1;
    EXPECT_EQ(kEngineFailure, api().GetFlagConfig(nullptr, 0x2110008, &value));
    EXPECT_EQ(kEngineFailure, api().SetFlagConfig(nullptr, 0x2110007, 0));
    EXPECT_EQ(kNotReady, api().DeInitialize());
}
