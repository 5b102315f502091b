// The file-rating function is called under g_CallbackTableLock held for reading: while a
// rating is held inside the reference host, the host's unregistering of the function waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ReferenceHost.h"
#include "common/PYRXEngineHelper.h"

// Runs `rate` (a check that calls the rating function) on a thread of its own, holds its rating
// inside the host, and expects the unregistering of callback 33 to pass only once the rating
// has been released.
inline void ExpectUnregisteringWaitsForTheRating(const std::function<void()>& rate) {
    refhost::ReferenceHost& host = refhost::ReferenceHost::Instance();
    host.HoldNextCall(refhost::kRateFileCall);
    std::thread check(rate);
    ASSERT_TRUE(host.WaitForHeldCall(10000));
    std::atomic<bool> cleared{false};
    std::thread unregister([&] {
        PYRXEngineHelper::ResetPYRXCallFnCallback(33);
        cleared = true;
    });
    // The rating is still inside the host: the clearing cannot have passed the read lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(cleared.load());
    host.ReleaseHeldCall();
    check.join();
    unregister.join();
    EXPECT_TRUE(cleared.load());
}
