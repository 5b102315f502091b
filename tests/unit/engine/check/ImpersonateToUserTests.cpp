// The "ImpersonateToUser" setting is read once per process, so each of its cases runs in a
// process of its own (registered by name in tests/CMakeLists.txt, holding the lock of the
// module's registry key).
#include <gtest/gtest.h>

#include "ImpersonateToUserValue.h"
#include "ProcessLogCapture.h"
#include "engine/check/ImpersonateToUser.h"

TEST(ImpersonateToUser, DISABLED_AbsentValueReadsZeroAndIsKept) {
    ImpersonateToUserValue setting;
    uint32_t value = 0xFF;
    uint64_t size = 0;
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(4u, size);
    // Written afterwards: this process keeps what it read.
    setting.Set(1);
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(0u, value);
}

TEST(ImpersonateToUser, DISABLED_PresentValueIsReadOnce) {
    ImpersonateToUserValue setting;
    setting.Set(1);
    ProcessLogCapture log(40);
    uint32_t value = 0xFF;
    uint64_t size = 0;
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(4u, size);
    EXPECT_TRUE(log.HasMessage(L"lRetVal=[0], data=[1]"));
    EXPECT_TRUE(log.HasMessage(L"dwImpersonateToUser=[1] by query Registry"));
    // Removed afterwards: the value read is kept, and the registry is not asked again.
    setting.Remove();
    value = 0xFF;
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(1u, value);
    int reads = 0;
    for (const std::wstring& message : log.Messages()) {
        reads += message.rfind(L"lRetVal=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, reads);
}
