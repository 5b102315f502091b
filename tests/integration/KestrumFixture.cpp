#include "KestrumFixture.h"

void KestrumTest::SetUp() {
    host().Reset();
    ASSERT_TRUE(host().Load()) << testing::PrintToString(host().LastError());
}

void KestrumTest::TearDown() {
    if (host().IsLoaded()) {
        // The module's worker threads hold the DLL while they run: stopping the engine ends
        // them, so that the DLL is really unloaded (a closed gate answers 0xE0000002).
        api().DeInitialize();
        api().DeleteInstance();
        host().Unload();
    }
    host().Reset();
}

uint32_t KestrumTest::InitializeModule() {
    host().RegisterCallbacks();
    return api().Initialize(0);
}

uint32_t KestrumTest::InitializeModuleWithoutRating() {
    host().RegisterCallbacks(false);
    return api().Initialize(0);
}
