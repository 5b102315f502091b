#include "KestrumFixture.h"

void KestrumTest::SetUp() {
    host().Reset();
    ASSERT_TRUE(host().Load()) << testing::PrintToString(host().LastError());
}

void KestrumTest::TearDown() {
    if (host().IsLoaded()) {
        api().DeleteInstance();
        host().Unload();
    }
    host().Reset();
}

uint32_t KestrumTest::InitializeModule() {
    host().RegisterCallbacks();
    return api().Initialize(0);
}
