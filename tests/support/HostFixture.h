// The reference host registered directly with the module's callback table (no DLL is loaded:
// the unit tests link the module's code). Every test ends with every handle given back.
#pragma once

#include <gtest/gtest.h>

#include "ReferenceHost.h"
#include "common/PYRXEngineHelper.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host().Reset();
        Register(true, true, true);
    }
    void TearDown() override {
        EXPECT_EQ(0u, host().OpenHandles());
        EXPECT_EQ(host().HandlesGiven(), host().HandlesReleased());
        for (uint32_t id : {4u, 5u, 6u, 33u}) {
            PYRXEngineHelper::ResetPYRXCallFnCallback(id);
        }
        host().Reset();
    }

    static refhost::ReferenceHost& host() { return refhost::ReferenceHost::Instance(); }

    static void Register(bool query, bool call, bool release) {
        if (query) {
            PYRXEngineHelper::SetPYRXCallFnCallback(
                4, reinterpret_cast<void*>(&refhost::ReferenceHost::QueryInterface));
        }
        if (call) {
            PYRXEngineHelper::SetPYRXCallFnCallback(
                5, reinterpret_cast<void*>(&refhost::ReferenceHost::CallFunc));
        }
        if (release) {
            PYRXEngineHelper::SetPYRXCallFnCallback(
                6, reinterpret_cast<void*>(&refhost::ReferenceHost::ReleaseInterface));
        }
    }

    // The calls of `command` that reached the host.
    static std::vector<refhost::CallRecord> CallsOf(uint32_t command) {
        std::vector<refhost::CallRecord> calls;
        for (const refhost::CallRecord& call : host().Calls()) {
            if (call.command == command) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    template <typename T>
    static T At(const std::vector<uint8_t>& bytes, size_t offset) {
        T value{};
        if (offset + sizeof(T) <= bytes.size()) {
            std::memcpy(&value, bytes.data() + offset, sizeof(T));
        }
        return value;
    }
};
