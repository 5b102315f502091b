// The engine lifecycle: initialisation, de-initialisation and the pattern update.
#include <gtest/gtest.h>

#include <string>

#include "ProcessLogCapture.h"
#include "common/PYRXEngineHelper.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace {

// These tests only register this function and compare its address; its return value plays no part
// in their checks.
uint32_t FakeRating(KXRTERateFileParams*) { return 0; }

// Fills the whole array with 0xAAAA, so an entry that still holds it after a call was not written,
// while a 0 there was put there by the call.
WLSubModuleStatus Poisoned() {
    WLSubModuleStatus status;
    for (uint32_t& entry : status.entry) {
        entry = 0xAAAA;
    }
    return status;
}

}  // namespace

TEST(EngineLifecycle, InitialiseOnAFreshOwnerWithoutTheRatingFunction) {
    ProcessLogCapture log(40);
    WLSubModuleStatus status = Poisoned();
    // NFC cannot start without the host's rating function; the good-company module starts
    // with its built-in companies.
    EXPECT_EQ(0xE0210080u, KXWLIST_initEng(&status, 5));
    EXPECT_EQ(0xAAAAu, status.entry[0]);  // never written
    EXPECT_EQ(3u, status.entry[1]);
    EXPECT_EQ(7u, status.entry[2]);
    EXPECT_EQ(0u, status.entry[3]);
    EXPECT_EQ(3u, status.entry[4]);
    // The failing status does not undo the start: the owner stays published, and its hash object
    // is initialised.
    CWListModules* owner = g_pWListModules.load();
    ASSERT_NE(nullptr, owner);
    EXPECT_EQ(1u, owner->m_hash.initialised.load());
    EXPECT_EQ(0x4000000u, owner->m_hash.sizeLimit.load());
    EXPECT_EQ(5u, owner->bNeedCheckCatalog.load());  // stored unchanged
    for (const wchar_t* line :
         {L"start KXWLIST_initEng", L"Success Init hash object", L"Success init USL",
          L"Fail init NFC", L"Success init GCL", L"Success init AFI"}) {
        EXPECT_TRUE(log.HasMessage(line)) << testing::PrintToString(std::wstring(line));
    }
    // A module whose initialisation neither succeeds nor answers 0xE0210001 is not named.
    EXPECT_FALSE(log.HasMessage(L"Fail init RCL"));
    // Without a status array the same steps run.
    EXPECT_EQ(0xE0210080u, KXWLIST_initEng(nullptr, 0));
}

TEST(EngineLifecycle, DeInitialiseLeavesAFreshOwnerBehind) {
    // Registering comes before the initialisation and creates the owner itself, which is why the
    // pointer is already set here.
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::SetPYRXCallFnCallback(
                               33, reinterpret_cast<void*>(&FakeRating)));
    CWListModules* first = g_pWListModules.load();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(&FakeRating, first->m_NFC.RatingFunction());
    KXWLIST_initEng(nullptr, 1);
    // Switched off so that the 1 read after de-initialisation can only come from a new owner; a
    // surviving one would give 0.
    KXWLIST_SetModuleEnable(4, 0);

    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0x20000000u, KXWLIST_DeInitEng(&status));
    EXPECT_EQ(4u, status.entry[1]);
    EXPECT_EQ(7u, status.entry[2]);
    EXPECT_EQ(4u, status.entry[3]);
    EXPECT_EQ(4u, status.entry[4]);
    // This must be checked before the next engine call, because that call publishes a new owner.
    EXPECT_EQ(nullptr, g_pWListModules.load());

    // The next operation creates a fresh owner: switches on, nothing stored, nothing started.
    uint32_t value = 7;
    ASSERT_EQ(0x20000000u, KXWLIST_GetModuleEnable(4, &value));
    // The variable started at 7, so 1 shows that the call wrote it.
    EXPECT_EQ(1u, value);
    // The state is checked rather than the address, since a new owner may be allocated where the
    // deleted one was.
    CWListModules* fresh = g_pWListModules.load();
    ASSERT_NE(nullptr, fresh);
    // The registration ends with its owner, so a host has to register again after de-initialising.
    EXPECT_EQ(nullptr, fresh->m_NFC.RatingFunction());
    EXPECT_EQ(0u, fresh->m_hash.initialised.load());
    EXPECT_EQ(0u, fresh->bNeedCheckCatalog.load());
}

TEST(EngineLifecycle, DeInitialiseOnAFreshOwner) {
    ProcessLogCapture log(40);
    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0x20000000u, KXWLIST_DeInitEng(&status));
    for (const wchar_t* line :
         {L"start KXWLIST_DeInitEng", L"try to deinit hash object without proper deinit",
          L"Try to deinit USL without proper init", L"try to deinit NFC without proper init",
          L"try to deinit GCL without proper init", L"try to deinit RCL without proper init",
          L"try to deinit WFP without proper init", L"Try to deinit AFI without proper init"}) {
        EXPECT_TRUE(log.HasMessage(line)) << testing::PrintToString(std::wstring(line));
    }
    // These entries read 4 after a real initialisation too; only the log tells the two cases
    // apart.
    EXPECT_EQ(4u, status.entry[1]);
    EXPECT_EQ(4u, status.entry[3]);
    EXPECT_EQ(4u, status.entry[4]);
}

TEST(EngineLifecycle, UpdateBeforeInitialisation) {
    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0xE02100C0u, KXWLIST_UpdatePattern(&status, 0));
    // The refused update still fills these entries, so none of them keeps 0xAAAA.
    EXPECT_EQ(10u, status.entry[1]);
    EXPECT_EQ(0u, status.entry[2]);
    EXPECT_EQ(7u, status.entry[3]);
    EXPECT_EQ(7u, status.entry[4]);
}

TEST(EngineLifecycle, ClearingTheRatingFunctionCreatesTheOwnerToo) {
    // With an owner already present, the last check would pass without the reset having created
    // anything.
    ASSERT_EQ(nullptr, g_pWListModules.load());
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::ResetPYRXCallFnCallback(33));
    EXPECT_NE(nullptr, g_pWListModules.load());
}

