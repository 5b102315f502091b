// The first failure's text of a signer record.
#include <gtest/gtest.h>

#include <string>

#include "engine/modules/dsv/SetFirstErrorText.h"

TEST(SetFirstErrorText, OnlyAnEmptyTextIsSetWithTheCodeInDecimal) {
    struct Case {
        std::wstring before;
        uint32_t code;
        std::wstring after;
    };
    // Code 0 adds no suffix. 0xE0210001 has its top bit set, so it must be printed unsigned: a
    // signed conversion would give -294708223.
    for (const Case& c : {Case{L"", 0, L"Fail: x"}, Case{L"", 3, L"Fail: x (3)"},
                          Case{L"", 0xE0210001, L"Fail: x (3760259073)"},
                          Case{L"Zentrova, Inc.", 2, L"Zentrova, Inc."}}) {
        // A mutable copy, because the call edits its first argument in place.
        std::wstring text = c.before;
        SetFirstErrorText(text, L"Fail: x", c.code);
        EXPECT_EQ(c.after, text);
    }
}
