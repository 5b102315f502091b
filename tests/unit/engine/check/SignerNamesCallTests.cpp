// The signer-name call of the DSV and GCL steps: the retry into a larger buffer leaves in the
// info text only what the second call wrote, never the contents of a reused heap block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FailingAllocation.h"
#include "ResultInfoText.h"
#include "engine/check/SignerNamesCall.h"

namespace {

constexpr uint32_t kWantedChars = 600;
constexpr uint32_t kAgainStatus = 0xE0210006;   // a second call that states no size

// A verification whose first answer does not fit and whose second writes `written` (its
// terminators included), then `beyond` characters of junk past them, and states `stated`
// bytes (0: states nothing, as its failures do).
struct Retry {
    std::wstring written;
    std::size_t beyond = 0;
    uint32_t stated = 0;
    int calls = 0;

    WLStatus operator()(const DSVVerifyFileRequest*, DSVVerifyFileResult* verified) {
        if (calls++ == 0) {
            verified->companyBufSize = kWantedChars * sizeof(wchar_t);
            return wlstatus::kNamesDoNotFit;
        }
        EXPECT_EQ(kWantedChars * sizeof(wchar_t), verified->companyBufSize);
        std::memcpy(verified->companyBuf, written.data(), written.size() * sizeof(wchar_t));
        for (std::size_t i = 0; i < beyond; ++i) {
            verified->companyBuf[written.size() + i] = L'Z';
        }
        verified->status = 0x11;
        if (stated == 0) {
            return kAgainStatus;
        }
        verified->companyBufSize = stated;
        return wlstatus::kSuccess;
    }
};

}  // namespace

TEST(SignerNamesCall, TheRetryKeepsOnlyWhatTheSecondCallWrote) {
    const std::wstring names(L"Short Co\0\0", 10);
    struct Case {
        const char* what;
        std::size_t beyond;
        uint32_t stated;
        WLStatus status;
    };
    const Case cases[] = {
        {"the call states the size it wrote", 0, 20, wlstatus::kSuccess},
        {"the call wrote past the size it states", 40, 20, wlstatus::kSuccess},
        {"the call states no size", 0, 0, kAgainStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WLResultStructEx result;
        std::memset(&result, 0xA5, sizeof(result));
        Retry verify{names, c.beyond, c.stated};
        SignerNamesAnswer answer{};
        {
            // Every block handed out holds old contents, as a reused one may.
            ScopedPoisonedAllocations oldContents(0x5A);
            answer = CallWithSignerNames(L"SignerNamesCallTest", L"C:\\x.exe", nullptr, 0,
                                         &result, 255, verify);
        }
        EXPECT_EQ(2, verify.calls);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(0x11u, answer.dsvStatus);
        EXPECT_EQ(names + std::wstring(257 - names.size(), L'\0'), InfoChars(result));
    }
}
