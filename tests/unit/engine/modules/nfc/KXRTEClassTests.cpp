// NFC: the module starts only with a rating function, its de-initialisation clears the slot,
// and the ratings map to result codes.
#include <gtest/gtest.h>

#include <cwchar>

#include "engine/modules/nfc/KXRTEClass.h"

namespace {

// Covers the start and stop rules of KXRTEClass and its mapping from ratings to outcomes.
// RateNormal only gives the module a function to hold; the tests do not expect a call to it, and
// the mapping is checked directly through the static MapRating.
uint32_t RateNormal(KXRTERateFileParams*) { return 1; }

}  // namespace

TEST(KXRTE, StartsOnlyWithARatingFunctionAndClearsItWhenStopped) {
    KXRTEClass nfc;
    EXPECT_EQ(0xE0210001u, nfc.init());
    EXPECT_FALSE(nfc.IsInitialised());
    // The failed start left nothing to stop, so stopping is an error too.
    EXPECT_EQ(0xE0210001u, nfc.deinit());

    nfc.SetRatingFunction(&RateNormal);
    EXPECT_EQ(0x20000000u, nfc.init());
    EXPECT_TRUE(nfc.IsInitialised());
    // Starting a running module again succeeds and leaves it running.
    EXPECT_EQ(0x20000000u, nfc.init());
    EXPECT_EQ(0x20000000u, nfc.deinit());
    EXPECT_FALSE(nfc.IsInitialised());
    EXPECT_EQ(nullptr, nfc.RatingFunction());
    // Started again only once the host registers the function again.
    EXPECT_EQ(0xE0210001u, nfc.init());
}

TEST(KXRTE, RatingTable) {
    struct Case {
        uint32_t rating;
        bool writes;
        uint32_t resultCode;
        bool verdict;
        const wchar_t* text;
    };
    // Only ratings 1 and 2 are verdicts. Errors 0xE0000004 to 0xE0000008 become 10000 plus their
    // last digit, but 0xE0000002 gives 10003 and 0xE0000003 gives 10009, so the codes cannot be
    // computed by one formula. Values just outside the known ones, such as 3 and 0xE0000009, fall
    // to the unmatched text and write nothing.
    const Case cases[] = {
        {1, true, 1, true, L"NFC Matched, normal "},
        {2, true, 0, true, L"NFC Matched, malicious "},
        {0xE0000002, true, 10003, false, L"NFC return invalid AC code "},
        {0xE0000004, true, 10004, false, L"NFC return  Client error "},
        {0xE0000005, true, 10005, false, L"NFC return connection error"},
        {0xE0000006, true, 10006, false, L"NFC return proxy error "},
        {0xE0000007, true, 10007, false, L"NFC return response error "},
        {0xE0000008, true, 10008, false, L"NFC return server error "},
        {0xE0000003, true, 10009, false, L"NFC time out %d"},
        {0xFFFFFFFF, false, 0, false, L"NFC return KXRQ_FR_UNKNOWN (0x%x)"},
        {0, false, 0, false, L"NFC Unmatched "},
        {3, false, 0, false, L"NFC Unmatched "},
        {0xE0000001, false, 0, false, L"NFC Unmatched "},
        {0xE0000009, false, 0, false, L"NFC Unmatched "},
    };
    for (const Case& c : cases) {
        const KXRTERatingOutcome outcome = KXRTEClass::MapRating(c.rating);
        EXPECT_EQ(c.writes, outcome.writesResult) << std::hex << c.rating;
        // For ratings that write no result, the code in the table is only a filler and is not
        // compared.
        if (c.writes) {
            EXPECT_EQ(c.resultCode, outcome.resultCode) << std::hex << c.rating;
        }
        EXPECT_EQ(c.verdict, outcome.isVerdict) << std::hex << c.rating;
        // Compared by content, blanks included; placeholders such as %d are still unformatted in
        // the outcome.
        EXPECT_STREQ(c.text, outcome.text) << std::hex << c.rating;
    }
}
