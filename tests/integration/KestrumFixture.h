// Loads kestrum.dll through the reference host for one test and unloads it afterwards, so
// that every test starts from a freshly loaded module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ReferenceHost.h"
#include "common/WLStatus.h"

class KestrumTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    refhost::ReferenceHost& host() { return refhost::ReferenceHost::Instance(); }
    const refhost::KestrumApi& api() { return host().Api(); }

    // Registers the host and opens the gate (the status of KXWL_Initialize).
    uint32_t InitializeModule();
    // The same without the host's file-rating function: NFC cannot start.
    uint32_t InitializeModuleWithoutRating();
};
