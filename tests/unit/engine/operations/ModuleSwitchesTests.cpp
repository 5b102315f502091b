// The module switches and the catalog-check switch.
#include <gtest/gtest.h>

#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

// Writes the module switches by number, reads them back through the exports and then looks at the
// owner's own fields. Further tests cover numbers that have no module and the catalog switch,
// which is read directly from the owner.
TEST(ModuleSwitches, StoreTheValueUnchangedAndReadItBack) {
    struct Case {
        uint32_t module;
        uint32_t stored;
        uint32_t reported;
    };
    // Module 7 is the exception to plain storing: 5 reads back as 0, and 1 as 1. The others return
    // the value unchanged, even 0x12345.
    const Case cases[] = {{2, 0x12345, 0x12345}, {3, 0, 0},   {4, 2, 2}, {5, 0, 0},
                          {6, 9, 9},             {7, 5, 0},   {7, 1, 1}, {8, 3, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(0x20000000u, KXWLIST_SetModuleEnable(c.module, c.stored)) << c.module;
        uint32_t value = 0xFFFF;
        EXPECT_EQ(0x20000000u, KXWLIST_GetModuleEnable(c.module, &value)) << c.module;
        EXPECT_EQ(c.reported, value) << c.module;
    }
    OwnerRef owner = CWListModules::Acquire();
    EXPECT_EQ(0x12345u, owner->m_NFC.enabled.load());
    EXPECT_EQ(1u, owner->m_GCL.dsvEnabled.load());
}

TEST(ModuleSwitches, NumbersWithoutAModuleAreRefused) {
    for (uint32_t module : {0u, 1u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0xE0210001u, KXWLIST_SetModuleEnable(module, 0)) << module;
        // The filler must survive, since a refused call leaves its output unwritten.
        uint32_t value = 0x77;
        EXPECT_EQ(0xE0210001u, KXWLIST_GetModuleEnable(module, &value)) << module;
        EXPECT_EQ(0x77u, value);
    }
    uint32_t finished = 0x77;
    // Number 2 has a switch but no initialisation state to report.
    EXPECT_EQ(0xE0210001u, KXWLIST_GetModuleInitFinished(2, &finished));
    EXPECT_EQ(0x77u, finished);
    EXPECT_EQ(0x20000000u, KXWLIST_GetModuleInitFinished(6, &finished));
    EXPECT_EQ(0u, finished);
}

TEST(ModuleSwitches, CatalogCheckSwitchIsReducedToOneOrZero) {
    EXPECT_EQ(0x20000000u, KXWLIST_SetNeedCheckCatalog(7));
    EXPECT_EQ(1u, CWListModules::Acquire()->bNeedCheckCatalog.load());
    EXPECT_EQ(0x20000000u, KXWLIST_SetNeedCheckCatalog(0));
    EXPECT_EQ(0u, CWListModules::Acquire()->bNeedCheckCatalog.load());
}
