// The walk of the signature-policy iterator: what each step yields, the end, and the steps
// refused for a buffer that cannot hold the value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/modules/dsv/DSVPolicyCursor.h"

namespace {

// Preset in the output fields, so a field that a step did not write can be told from one it set to
// 0.
constexpr uint32_t kPoison = 0xA5A5A5A5;

// What one step left in the entry and the buffer, copied out because the next call to Next refills
// the buffer.
struct Step {
    uint32_t status;
    uint32_t size;
    uint32_t kind;
    uint32_t end;
    std::vector<uint8_t> value;   // the first `size` bytes of the buffer
};

class PolicyWalk : public ::testing::Test {
protected:
    // Each call offers a freshly filled buffer, so bytes from an earlier step cannot pass for new
    // ones. The entry's size goes in as the capacity and comes back as the size of the value, or
    // as the size needed when the step is refused.
    Step Next(uint32_t capacity = 1024, bool withData = true) {
        buffer.assign(1024, 0xEE);
        DSVListIteratorEntry entry;
        entry.data = withData ? buffer.data() : nullptr;
        entry.size = capacity;
        entry.kind = kPoison;
        entry.end = kPoison;
        entry.reserved = kPoison;
        Step step;
        step.status = cursor.Step(policies, &entry);
        step.size = entry.size;
        step.kind = entry.kind;
        step.end = entry.end;
        EXPECT_EQ(kPoison, entry.reserved);
        if (withData) {
            // A refused step can report more than the buffer holds, so the copy is limited to the
            // 1024 bytes that exist.
            step.value.assign(buffer.begin(), buffer.begin() + std::min<uint32_t>(entry.size, 1024));
        }
        return step;
    }
    static std::vector<uint8_t> Bytes(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    static std::vector<uint8_t> NameBytes(const std::wstring& name) {
        // Two bytes per character and one more character for the terminator: "A" gives (1 + 1) * 2
        // = 4 bytes.
        return Bytes(name.c_str(), (name.size() + 1) * 2);
    }

    CompanyPolicyMap policies;
    DSVPolicyCursor cursor;
    std::vector<uint8_t> buffer;
};

SignKeyEntry Key(std::vector<uint8_t> bytes, uint32_t dateLow) {
    SignKeyEntry key;
    std::memcpy(key.key, bytes.data(), bytes.size());
    key.length = static_cast<uint32_t>(bytes.size());
    key.validBefore.dwLowDateTime = dateLow;
    key.validBefore.dwHighDateTime = 0x01D9;
    return key;
}

}  // namespace

TEST_F(PolicyWalk, EachCompanyYieldsNameKeysSeparatorDigestsSeparator) {
    CompanyPolicy a;
    a.keys.push_back(Key({1, 2, 3}, 0x11));
    a.keys.push_back(Key({4, 5}, 0x22));
    BlackSha1Entry black;
    std::memset(black.sha1, 0x77, sizeof(black.sha1));
    a.blackSha1s.push_back(black);
    policies[L"A"] = a;
    policies[L"B"] = CompanyPolicy();   // no keys and no digests
    cursor.Start(policies);

    const FILETIME date1 = a.keys.front().validBefore;
    const FILETIME date2 = a.keys.back().validBefore;
    // The kinds are 1 for a name, 2 for a key, 3 for the date that follows its key, 4 for a digest
    // and 0 for a separator. A company without entries still yields its name and two separators,
    // so the keys and digests of neighbours stay apart. The end is not a step of its own: the last
    // company's second separator carries end 1.
    const std::vector<Step> expected = {
        {0x20000000, 4, 1, 0, NameBytes(L"A")},
        {0x20000000, 3, 2, 0, {1, 2, 3}},
        {0x20000000, 8, 3, 0, Bytes(&date1, 8)},
        {0x20000000, 2, 2, 0, {4, 5}},
        {0x20000000, 8, 3, 0, Bytes(&date2, 8)},
        {0x20000000, 0, 0, 0, {}},
        {0x20000000, 20, 4, 0, std::vector<uint8_t>(20, 0x77)},
        {0x20000000, 0, 0, 0, {}},
        {0x20000000, 4, 1, 0, NameBytes(L"B")},
        {0x20000000, 0, 0, 0, {}},
        {0x20000000, 0, 0, 1, {}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Step step = Next();
        EXPECT_EQ(expected[i].status, step.status);
        EXPECT_EQ(expected[i].size, step.size);
        EXPECT_EQ(expected[i].kind, step.kind);
        EXPECT_EQ(expected[i].end, step.end);
        EXPECT_EQ(expected[i].value, step.value);
    }
    // After the end nothing is written.
    const Step after = Next(1024);
    EXPECT_EQ(0x20000000u, after.status);
    // The size is still the capacity passed in, so a caller must stop at end 1; the status alone
    // does not tell a finished walk from a step.
    EXPECT_EQ(1024u, after.size);
    EXPECT_EQ(kPoison, after.kind);
}

TEST_F(PolicyWalk, ASeparatorClearsTheBuffersFirstSizeBytes) {
    policies[L"B"] = CompanyPolicy();
    cursor.Start(policies);
    Next();
    buffer.assign(1024, 0xEE);
    DSVListIteratorEntry entry{buffer.data(), 16, kPoison, kPoison, kPoison};
    // The separator reports size 0 but clears the 16 bytes the entry announced, and no more,
    // although the buffer is larger.
    ASSERT_EQ(0x20000000u, cursor.Step(policies, &entry));
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16));
    EXPECT_EQ(0xEE, buffer[16]);
    // Through a null buffer a separator clears nothing and the walk goes on.
    DSVListIteratorEntry none{nullptr, 16, kPoison, kPoison, kPoison};
    ASSERT_EQ(0x20000000u, cursor.Step(policies, &none));
    EXPECT_EQ(0u, none.size);
    EXPECT_EQ(1u, none.end);
}

TEST_F(PolicyWalk, ANameIsCutToTheBufferAndNeedsRoomForItsTerminator) {
    policies[L"Zentrova"] = CompanyPolicy();
    cursor.Start(policies);
    Step refused = Next(1);
    EXPECT_EQ(0xE000000Eu, refused.status);
    // Eight letters and the terminator take 9 * 2 = 18 bytes. A refusal writes the size only;
    // kind, end and the buffer stay as they were.
    EXPECT_EQ(18u, refused.size);            // the whole name with its terminator
    EXPECT_EQ(kPoison, refused.kind);
    EXPECT_EQ(kPoison, refused.end);
    EXPECT_EQ(0xEE, buffer[0]);
    refused = Next(1024, false);
    EXPECT_EQ(0xE000000Eu, refused.status);
    EXPECT_EQ(18u, refused.size);

    const Step cut = Next(8);                // four characters, terminator included
    EXPECT_EQ(0x20000000u, cut.status);
    EXPECT_EQ(8u, cut.size);
    EXPECT_EQ(1u, cut.kind);
    EXPECT_EQ(NameBytes(L"Zen"), cut.value);
    // A cut name counts as delivered: the cursor has moved on to the keys, and the rest of the
    // name is not offered again.
    EXPECT_EQ(DSVPolicyCursor::kKeyNext, cursor.State());
}

TEST_F(PolicyWalk, KeysDatesAndDigestsThatDoNotFitAreRefusedAndTheCursorStays) {
    CompanyPolicy a;
    a.keys.push_back(Key(std::vector<uint8_t>(300, 0x42), 0x11));
    BlackSha1Entry black;
    a.blackSha1s.push_back(black);
    policies[L"A"] = a;
    cursor.Start(policies);
    Next();
    // Unlike names, keys, dates and digests are not cut. One byte too few is refused with the size
    // needed, and the same item comes again on the next step: 299 then 300 for the key, 7 then 8
    // for the date, 19 then 20 for the digest.
    Step refused = Next(299);
    EXPECT_EQ(0xE000000Eu, refused.status);
    EXPECT_EQ(300u, refused.size);
    EXPECT_EQ(kPoison, refused.kind);
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_EQ(300u, Next(300).size);          // the same key, now it fits
    refused = Next(7);
    EXPECT_EQ(0xE000000Eu, refused.status);
    EXPECT_EQ(8u, refused.size);
    EXPECT_EQ(3u, Next(8).kind);
    EXPECT_EQ(0u, Next(0).kind);              // the separator needs no room
    refused = Next(19);
    EXPECT_EQ(0xE000000Eu, refused.status);
    EXPECT_EQ(20u, refused.size);
    // The capacity would do, but there is no buffer to write to; the digest is refused and still
    // comes with the next step.
    refused = Next(1024, false);
    EXPECT_EQ(0xE000000Eu, refused.status);
    EXPECT_EQ(4u, Next(20).kind);
    EXPECT_EQ(1u, Next().end);
}

TEST_F(PolicyWalk, AnEmptyMapZeroesTheEntryAndEndsAtOnce) {
    cursor.Start(policies);
    buffer.assign(64, 0xEE);
    // Built by hand because Next expects the reserved field to stay untouched, while an empty map
    // clears the whole entry, the data pointer included.
    DSVListIteratorEntry entry{buffer.data(), 64, kPoison, kPoison, kPoison};
    ASSERT_EQ(0x20000000u, cursor.Step(policies, &entry));
    EXPECT_EQ(nullptr, entry.data);
    EXPECT_EQ(0u, entry.size);
    EXPECT_EQ(0u, entry.kind);
    EXPECT_EQ(1u, entry.end);
    EXPECT_EQ(0u, entry.reserved);
}

// A cursor that was never started behaves like one that has ended: it reports success and leaves
// the entry as it is, even though the map has a company.
TEST_F(PolicyWalk, WithoutStartNothingIsWritten) {
    policies[L"A"] = CompanyPolicy();
    const Step step = Next(64);
    EXPECT_EQ(0x20000000u, step.status);
    EXPECT_EQ(64u, step.size);
    EXPECT_EQ(kPoison, step.kind);
}

TEST_F(PolicyWalk, TheWalkSurvivesTheMapBeingReplacedWhole) {
    CompanyPolicy a;
    a.keys.push_back(Key({1}, 0x11));
    policies[L"A"] = a;
    policies[L"C"] = CompanyPolicy();
    cursor.Start(policies);
    Next();  // A's name
    CompanyPolicyMap merged = policies;
    merged[L"A"].keys.push_back(Key({2}, 0x22));
    merged[L"B"] = CompanyPolicy();
    // Assigning the map would invalidate iterators kept from before, so the cursor has to look its
    // place up again at each step. It then finds the key added behind the first one, and company
    // B, which was not there at Start but sorts between A and C.
    policies = merged;   // a new map; the cursor keeps its place by name and count
    EXPECT_EQ(std::vector<uint8_t>{1}, Next().value);
    Next();
    EXPECT_EQ(std::vector<uint8_t>{2}, Next().value);
    Next();
    Next();  // separator
    Next();  // separator
    EXPECT_EQ(NameBytes(L"B"), Next().value);
}
