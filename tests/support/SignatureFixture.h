// A module owner of the test's own over the reference host, with signers and digests scripted
// per path, for the tests of the good-company module, the signature policies and the
// signature interface. The owner is deleted (as the engine deletes it) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "FailingAllocation.h"
#include "HostFixture.h"
#include "TlsSlotsTaken.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/GCLPatternManager.h"

namespace signtest {

// Starts GCL on `owner` as the engine does, with its initial pattern run (which needs AFI
// running).
inline WLStatus StartGCL(CWListModules& owner) {
    owner.m_AFI.init();
    if (!owner.m_AFI.IsInitialised()) {
        // AFI cannot start itself in this build: its running state is set as its
        // initialisation would leave it.
        owner.m_AFI.initialised = 1;
    }
    return owner.m_GCL.initialize(owner.m_signatureProvider.get(), &KXWLIST_GCL_LoadPatternMgr);
}

inline refhost::HostSigner Signer(const std::wstring& subject, bool verified = true,
                                  std::vector<uint8_t> key = {}, FILETIME signTime = FILETIME{},
                                  std::vector<uint8_t> serial = {0x10, 0x01}) {
    refhost::HostSigner signer;
    signer.subject = subject;
    signer.verified = verified;
    signer.key = std::move(key);
    signer.signTime = signTime;
    signer.serial = std::move(serial);
    return signer;
}

// The host answers `signers` and, for the file's SHA-1, `sha1` (the file need not exist).
inline void Script(const std::wstring& path, std::vector<refhost::HostSigner> signers,
                   const uint8_t* sha1) {
    refhost::FileStateScript script;
    script.signers = std::move(signers);
    script.overrideDigests = true;
    script.size = 1000;
    std::memcpy(script.sha1, sha1, sizeof(script.sha1));
    refhost::ReferenceHost::Instance().FileState().Script(path, std::move(script));
}

}  // namespace signtest

class SignatureTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
    }
    void TearDown() override {
        CWListModules::Delete(std::move(owner));
        HostTest::TearDown();
    }

    WLStatus StartGCL() { return signtest::StartGCL(*owner); }

    // Replaces the test's owner by one made while no TLS slot was left: the good-company list
    // lock keeps its hold counts in a map, so a thread's first hold allocates (and can be made
    // to fail).
    void RenewOwnerWithoutTlsSlots() {
        CWListModules::Delete(std::move(owner));
        {
            const ScopedTlsSlotsTaken taken;
            owner = CWListModules::Acquire();
        }
        ASSERT_TRUE(owner);
        ASSERT_FALSE(owner->m_GCL.ListLock().Snapshot().countsInThreadSlot);
    }

    // A change that gives a company of a new name a policy in both policy maps, swept over its
    // allocations: `prepare(name)` builds it (its allocations succeed), `change()` makes it
    // with one allocation failing. Each failing attempt throws std::bad_alloc and leaves both
    // maps, the list generation and what `alsoChanged(name)` (when given) tells as they were; the attempt in
    // which nothing fails changes them all. Returns the sweep's count (see
    // SweepFailingAllocations).
    int SweepPolicyChange(const std::function<void(const std::wstring& name)>& prepare,
                          const std::function<void()>& change,
                          const std::function<bool(const std::wstring& name)>& alsoChanged) {
        std::wstring name;
        uint64_t generation = 0;
        return SweepFailingAllocations(
            50,
            [&] {
                generation = owner->m_GCL.ListGeneration();
                name = L"Changed Co " + std::to_wstring(generation);
                prepare(name);
            },
            [&] {
                try {
                    change();
                    return true;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            },
            [&](bool changed, bool failed, int n) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                EXPECT_EQ(!failed, changed);
                EXPECT_EQ(changed, owner->m_dsvPolicies.Snapshot().count(name) == 1);
                EXPECT_EQ(changed, owner->m_GCL.CopyPolicies().count(name) == 1);
                EXPECT_EQ(changed, owner->m_GCL.ListGeneration() > generation);
                if (alsoChanged) {
                    EXPECT_EQ(changed, alsoChanged(name));
                }
            });
    }

    static refhost::HostSigner Signer(const std::wstring& subject, bool verified = true,
                                      std::vector<uint8_t> key = {},
                                      FILETIME signTime = FILETIME{},
                                      std::vector<uint8_t> serial = {0x10, 0x01}) {
        return signtest::Signer(subject, verified, std::move(key), signTime, std::move(serial));
    }

    void Script(const std::wstring& path, std::vector<refhost::HostSigner> signers,
                const uint8_t* sha1 = kFileSha1) {
        signtest::Script(path, std::move(signers), sha1);
    }
    // The host answers that the file is too large for its SHA-1.
    void ScriptTooLarge(const std::wstring& path, std::vector<refhost::HostSigner> signers) {
        refhost::FileStateScript script;
        script.signers = std::move(signers);
        script.fileStatStatus = kPyrxHostFileTooLarge;
        host().FileState().Script(path, std::move(script));
    }

    static FILETIME Time(uint64_t value) {
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(value);
        time.dwHighDateTime = static_cast<DWORD>(value >> 32);
        return time;
    }
    static uint64_t Value(const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }

    static constexpr uint8_t kFileSha1[20] = {0x5a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                              0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                                              0xee, 0xff, 0x01, 0x02, 0x03, 0x04};
    const std::wstring kPath = L"C:\\kxsigned\\app.exe";

    OwnerRef owner;
};
