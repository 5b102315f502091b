// WFP: the path handed to the system, and the list of recent answers kept for the legacy check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "common/ScopedSeam.h"
#include "engine/modules/wfp/CWLPlugInWFP.h"

namespace {

// Stands in for the system's SfcIsFileProtected: records the path handed over and answers
// protected for the paths listed.
struct SfcStandIn {
    static std::vector<std::wstring>& Asked() {
        static std::vector<std::wstring> asked;
        return asked;
    }
    static std::vector<std::wstring>& Protected() {
        static std::vector<std::wstring> paths;
        return paths;
    }
    // Paths are compared whole and with case, so a prefix left in front of a listed path gives
    // FALSE.
    static BOOL WINAPI IsFileProtected(HANDLE rpcHandle, LPCWSTR path) {
        EXPECT_EQ(nullptr, rpcHandle);
        Asked().push_back(path);
        for (const std::wstring& p : Protected()) {
            if (p == path) {
                return TRUE;
            }
        }
        return FALSE;
    }
};

// Members are built in declaration order and destroyed in reverse, so the seam is set up before
// wfp and outlives it. Keep sfc above wfp.
class WFP : public ::testing::Test {
protected:
    void SetUp() override {
        SfcStandIn::Asked().clear();
        SfcStandIn::Protected().clear();
    }
    ScopedSeam<std::atomic<SfcIsFileProtectedFn>> sfc{g_pfnSfcIsFileProtected,
                                                      &SfcStandIn::IsFileProtected};
    CWLPlugInWFP wfp;
};

// Fills the whole digest with one byte, so a single number tells items apart. For a path of 259
// characters or more wcsncpy writes no terminator, and the zeroes from item{} have to supply it.
WFPCacheItem Item(const std::wstring& path, uint8_t digestByte, uint32_t isProtected) {
    WFPCacheItem item{};
    std::wcsncpy(item.path, path.c_str(), 259);
    std::memset(item.sha1, digestByte, sizeof(item.sha1));
    item.isProtected = isProtected;
    return item;
}

}  // namespace

TEST_F(WFP, OnlyAnExactLongPathPrefixIsStripped) {
    SfcStandIn::Protected() = {L"C:\\windows\\system32\\kernel32.dll"};
    struct Case {
        const wchar_t* given;
        const wchar_t* asked;
        BOOL isProtected;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\windows\\system32\\kernel32.dll", L"C:\\windows\\system32\\kernel32.dll", TRUE},
        {L"C:\\windows\\system32\\kernel32.dll", L"C:\\windows\\system32\\kernel32.dll", TRUE},
        {L"//?/C:\\windows\\system32\\kernel32.dll", L"//?/C:\\windows\\system32\\kernel32.dll", FALSE},
        {L"\\\\.\\C:\\windows\\system32\\kernel32.dll", L"\\\\.\\C:\\windows\\system32\\kernel32.dll", FALSE},
        {L"\\\\?", L"\\\\?", FALSE},
        {L"\\\\?\\", L"", FALSE},
    };
    ProcessLogCapture log(40);
    for (const Case& c : cases) {
        // Emptied for each case, so that a size of 1 means this call asked exactly once and entry
        // 0 is its path.
        SfcStandIn::Asked().clear();
        EXPECT_EQ(c.isProtected, wfp.IsFileProtected(c.given)) << c.given;
        ASSERT_EQ(1u, SfcStandIn::Asked().size());
        EXPECT_EQ(std::wstring(c.asked), SfcStandIn::Asked()[0]);
    }
    // The line shows the caller's path, prefix included.
    EXPECT_TRUE(log.HasMessage(
        L"[\\\\?\\C:\\windows\\system32\\kernel32.dll] query ::SfcIsFileProtected return [1]"));
    EXPECT_TRUE(log.HasMessage(L"[//?/C:\\windows\\system32\\kernel32.dll] query "
                               L"::SfcIsFileProtected return [0]"));
}

// Run from the folder of the stand-in sfc.dll, which a Wine DLL override loads in place of the
// system's (tests/CMakeLists.txt): the module asks the system's SfcIsFileProtected, through its
// import, about the path after an exact long-path prefix, and answers what it answered.
TEST(WFPSystem, DISABLED_TheSystemIsAskedAboutThePathAndAnswers) {
    const HMODULE sfc = GetModuleHandleW(L"sfc.dll");
    ASSERT_NE(nullptr, sfc);
    using AskedFn = DWORD(WINAPI*)(wchar_t* path, DWORD capacity);
    const auto asked = reinterpret_cast<AskedFn>(
        reinterpret_cast<void*>(GetProcAddress(sfc, "StandInSfcAsked")));
    ASSERT_NE(nullptr, asked) << "the system's sfc.dll is loaded, not the stand-in";
    struct Case {
        const wchar_t* given;
        const wchar_t* asked;   // null: the system is not asked
        BOOL isProtected;
    };
    const wchar_t* kernel32 = L"C:\\windows\\system32\\kernel32.dll";
    const wchar_t* notepad = L"C:\\windows\\system32\\notepad.exe";
    const wchar_t* slashes = L"//?/C:\\windows\\system32\\kernel32.dll";
    const std::wstring prefixed = L"\\\\?\\" + std::wstring(kernel32);
    ASSERT_TRUE(SetEnvironmentVariableW(L"KX_PROTECTED_FILES", kernel32));
    const Case cases[] = {
        {prefixed.c_str(), kernel32, TRUE},
        {notepad, notepad, FALSE},
        {slashes, slashes, FALSE},
        {nullptr, nullptr, FALSE},
    };
    CWLPlugInWFP wfp;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.asked != nullptr ? c.asked : L"(null)"));
        const DWORD before = asked(nullptr, 0);
        EXPECT_EQ(c.isProtected, wfp.IsFileProtected(c.given));
        wchar_t last[MAX_PATH] = {};
        const DWORD after = asked(last, MAX_PATH);
        if (c.asked == nullptr) {
            EXPECT_EQ(before, after);
        } else {
            EXPECT_EQ(before + 1, after);
            EXPECT_EQ(std::wstring(c.asked), std::wstring(last));
        }
    }
    SetEnvironmentVariableW(L"KX_PROTECTED_FILES", nullptr);
}

TEST_F(WFP, AFullCacheLosesItsTenOldest) {
    for (int i = 0; i < 49; ++i) {
        wfp.updateCache(Item(L"C:\\f" + std::to_wstring(i), static_cast<uint8_t>(i), 0));
    }
    // The fiftieth item still fits without a trim. It is the only one marked protected, so the
    // look-up at the end can't confuse it with another.
    wfp.updateCache(Item(L"C:\\f49", 49, 1));
    EXPECT_EQ(50u, wfp.CacheSize());
    ProcessLogCapture log(40);
    // The fifty-first item finds the cache full: ten go, then this one is added, 50 - 10 + 1 = 41.
    wfp.updateCache(Item(L"C:\\f50", 50, 0));
    EXPECT_EQ(41u, wfp.CacheSize());
    EXPECT_TRUE(log.HasMessage(L"Cache full, delete item out of WFP cache"));
    EXPECT_TRUE(log.HasMessage(L"After update cache, now have [41] items in WFP cache"));
    uint8_t digest[20];
    // No item holds 7, so finding it unchanged after the ten misses shows that a miss leaves the
    // caller's value alone.
    uint32_t isProtected = 7;
    for (int i = 0; i < 10; ++i) {
        std::memset(digest, i, sizeof(digest));
        EXPECT_FALSE(wfp.LookupCache((L"C:\\f" + std::to_wstring(i)).c_str(), digest, &isProtected));
    }
    EXPECT_EQ(7u, isProtected);
    std::memset(digest, 49, sizeof(digest));
    EXPECT_TRUE(wfp.LookupCache(L"C:\\f49", digest, &isProtected));
    EXPECT_EQ(1u, isProtected);
}

TEST_F(WFP, AHitBecomesTheNewestAndIsTrimmedLast) {
    for (int i = 0; i < 50; ++i) {
        wfp.updateCache(Item(L"C:\\g" + std::to_wstring(i), static_cast<uint8_t>(i), 0));
    }
    uint8_t oldest[20];
    std::memset(oldest, 0, sizeof(oldest));
    uint32_t isProtected = 9;
    // The hit overwrites the 9 with the stored 0. The count stays at 50 afterwards, so the item is
    // moved and not copied.
    ASSERT_TRUE(wfp.LookupCache(L"C:\\g0", oldest, &isProtected));
    EXPECT_EQ(0u, isProtected);
    EXPECT_EQ(50u, wfp.CacheSize());
    wfp.updateCache(Item(L"C:\\g50", 50, 0));
    // g0 moved to the newest end: g1 to g10 went instead.
    EXPECT_TRUE(wfp.LookupCache(L"C:\\g0", oldest, &isProtected));
    uint8_t second[20];
    std::memset(second, 1, sizeof(second));
    // With g0 moved away, g1 was the oldest when g50 came in, so it is the first to go.
    EXPECT_FALSE(wfp.LookupCache(L"C:\\g1", second, &isProtected));
}

TEST_F(WFP, LookUpComparesDigestAndTheFirst256Characters) {
    // "C:\" gives 3 characters and the p's 253. The AAA and BBB added later start at index 256,
    // just past the compared part, and 256 + 3 = 259 still fits what Item copies.
    const std::wstring base = L"C:\\" + std::wstring(253, L'p');   // 256 characters
    wfp.updateCache(Item(base + L"AAA", 3, 1));
    uint8_t digest[20];
    std::memset(digest, 3, sizeof(digest));
    uint32_t isProtected = 0;
    EXPECT_TRUE(wfp.LookupCache((base + L"BBB").c_str(), digest, &isProtected));
    EXPECT_EQ(1u, isProtected);
    // One character earlier the paths differ; another digest is another file.
    std::wstring differs = base;
    // Index 255 is the last character compared, so this one change must turn the hit into a miss.
    differs[255] = L'q';
    EXPECT_FALSE(wfp.LookupCache(differs.c_str(), digest, &isProtected));
    // Only the last of the 20 bytes changes, which shows that the digest is compared to its end.
    digest[19] = 4;
    EXPECT_FALSE(wfp.LookupCache((base + L"AAA").c_str(), digest, &isProtected));
    // The case counts.
    wfp.updateCache(Item(L"C:\\Case.exe", 5, 1));
    std::memset(digest, 5, sizeof(digest));
    // The digest matches the stored item here, so the miss comes from the small c alone.
    EXPECT_FALSE(wfp.LookupCache(L"C:\\case.exe", digest, &isProtected));
}

TEST_F(WFP, AnItemPathIsKeptTerminatedWithinItsField) {
    WFPCacheItem item{};
    for (wchar_t& c : item.path) {
        c = L'x';    // the caller's field without a terminator
    }
    std::memset(item.sha1, 8, sizeof(item.sha1));
    item.isProtected = 1;
    wfp.updateCache(item);
    uint32_t isProtected = 0;
    // The look-up compares 256 characters, so the stored copy must keep at least that many of the
    // x's for this hit.
    EXPECT_TRUE(wfp.LookupCache(std::wstring(259, L'x').c_str(), item.sha1, &isProtected));
}

TEST_F(WFP, InitStartsOnceAndAlwaysSucceeds) {
    EXPECT_FALSE(wfp.IsInitialised());
    EXPECT_EQ(0x20000000u, wfp.init());
    // A second call gives the same success status and leaves the module initialised.
    EXPECT_EQ(0x20000000u, wfp.init());
    EXPECT_TRUE(wfp.IsInitialised());
}
