// Loads kestrum.dll through the reference host for one test and unloads it afterwards, so
// that every test starts from a freshly loaded module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ReferenceHost.h"

namespace wlstatus_test {
constexpr uint32_t kSuccess = 0x20000000;
constexpr uint32_t kPartialSuccess = 0x60000001;
constexpr uint32_t kGeneralFailure = 0xE0000001;
constexpr uint32_t kNotReady = 0xE0000002;
constexpr uint32_t kInvalidParameter = 0xE0000009;
constexpr uint32_t kBufferTooSmall = 0xE000000E;
constexpr uint32_t kNotSupported = 0xE0000014;
constexpr uint32_t kEngineFailure = 0xE0210001;
constexpr uint32_t kTwoModulesFailed = 0xE0210002;
constexpr uint32_t kGCLNotInitialised = 0xE02100C0;
}  // namespace wlstatus_test

class KestrumTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    refhost::ReferenceHost& host() { return refhost::ReferenceHost::Instance(); }
    const refhost::KestrumApi& api() { return host().Api(); }

    // Registers the host and opens the gate (the status of KXWL_Initialize).
    uint32_t InitializeModule();
};
