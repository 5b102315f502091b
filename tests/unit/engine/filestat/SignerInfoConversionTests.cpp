#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "engine/filestat/SignerInfoConversion.h"

// 0x43 is 0x40 + 0x02 + 0x01 and gives three names; 0x133C has seven bits set and gives seven.
// 0x80 has no name, so alone it gives the empty text, like 0.
TEST(QueryMaskToString, JoinsTheTextsOfKnownBits) {
    EXPECT_EQ(L"SHA1|MD5|NOSIZELIMIT", QueryMaskToString(0x43));
    EXPECT_EQ(L"", QueryMaskToString(0x80));
    EXPECT_EQ(L"", QueryMaskToString(0));
    EXPECT_EQ(L"PE|PACK|SHA1ONPE|MD5ONPE|IMPHASH|ICONHASH|SIGNER", QueryMaskToString(0x133C));
}

namespace {

// The request points into entries and each entry's key points into keys, so neither vector may be
// resized and a copy would still point at the original's storage. A fresh slot announces room for
// a 20-byte serial and a 512-byte key.
struct Slots {
    explicit Slots(std::size_t n) : entries(n), keys(n, std::vector<uint8_t>(512, 0)), capacities(n, 512) {
        std::memset(entries.data(), 0, n * sizeof(PyrxSignerEntry));
        for (std::size_t i = 0; i < n; ++i) {
            entries[i].serialLength = 20;
            entries[i].keyLength = 512;
            entries[i].key = keys[i].data();
        }
        std::memset(&request, 0, sizeof(request));
        request.slots = entries.data();
        request.slotCount = n;
    }
    // The whole 512-byte key buffer gets 0xA0 + i although keyLength defaults to 3, so a key read
    // too long or from another slot shows up in the result.
    void Signer(std::size_t i, const std::wstring& name, bool verified, uint64_t keyLength = 3) {
        std::wcsncpy(entries[i].subject, name.c_str(), 256);
        entries[i].verified = verified ? 1 : 0;
        entries[i].serialLength = 4;
        std::memcpy(entries[i].serial, "\x01\x02\x03\x04", 4);
        entries[i].keyLength = keyLength;
        std::memset(keys[i].data(), 0xA0 + static_cast<int>(i), keys[i].size());
    }
    std::vector<PyrxSignerEntry> entries;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint64_t> capacities;
    SignInfoQueryRequest request;

    // Built from keys and capacities, not from entries, so a test can spoil an entry's key pointer
    // and length while the offer stays as it was.
    OfferedKeys Offered() {
        OfferedKeys offered;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            offered.buffers.push_back(keys[i].data());
            offered.capacities.push_back(capacities[i]);
        }
        return offered;
    }
};

std::vector<std::wstring> Names(const SignerInfoList& list) {
    std::vector<std::wstring> names;
    for (const SignerInfo& signer : list.signers) {
        names.push_back(signer.subject);
    }
    return names;
}

}  // namespace

TEST(GetSignerInfoFromPyrxParam, FirstVerifiedSignerMovesToTheFront) {
    struct Case {
        std::vector<bool> verified;
        std::vector<std::wstring> order;
        uint8_t hasValidSign;
    };
    // The first verified signer trades places with the front record and the others are not
    // shifted: with only C verified, A B C becomes C B A, not C A B. With none verified the order
    // stays and hasValidSign is 0.
    const Case cases[] = {
        {{false, false, true}, {L"C", L"B", L"A"}, 1},
        {{true, true}, {L"A", L"B"}, 1},
        {{false, true, true}, {L"B", L"A", L"C"}, 1},
        {{false, false}, {L"A", L"B"}, 0},
        {{false}, {L"A"}, 0},
    };
    for (const Case& c : cases) {
        Slots slots(5);
        for (std::size_t i = 0; i < c.verified.size(); ++i) {
            slots.Signer(i, std::wstring(1, static_cast<wchar_t>(L'A' + i)), c.verified[i]);
        }
        slots.request.slotCount = c.verified.size();
        SignerInfoList list;
        // Stale content the conversion has to replace: record 0 is reused for slot 0, and the
        // status goes back to 0.
        list.signers.resize(1);
        list.signers[0].subject = L"old";
        list.status = 9;
        ASSERT_EQ(0x20000000u,
                  GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 5, &list));
        EXPECT_EQ(0u, list.status);
        EXPECT_EQ(c.hasValidSign, list.hasValidSign);
        EXPECT_EQ(c.order, Names(list));
    }
}

TEST(GetSignerInfoFromPyrxParam, KeepsTheCallersRecordsAndAppendsAfterThem) {
    Slots slots(5);
    slots.Signer(0, L"A", false);
    slots.Signer(1, L"B", true);
    slots.request.slotCount = 2;
    SignerInfoList list;
    list.signers.resize(3);
    GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 5, &list);
    // Slot 0 fills record 0; slot 1 is appended after the caller's three records, then moves
    // to the front.
    EXPECT_EQ((std::vector<std::wstring>{L"B", L"", L"", L"A"}), Names(list));
    EXPECT_EQ(1u, list.signers[0].verified);
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4}), list.signers[0].serialNumber);
    EXPECT_EQ(std::vector<uint8_t>(3, 0xA1), list.signers[0].publicKey);
}

TEST(GetSignerInfoFromPyrxParam, HostileCountsAndLengthsStayWithinWhatWasOffered) {
    Slots slots(5);
    slots.Signer(0, L"", true);
    // A name filling its whole field without a terminator.
    for (int i = 0; i < 256; ++i) {
        slots.entries[0].subject[i] = L'n';
    }
    // The field behind the name is not zero either, so the length has to come from the
    // 256-character bound and not from a terminator.
    slots.entries[0].terminator = L'x';
    slots.entries[0].serialLength = 1u << 30;
    slots.entries[0].keyLength = ~0ull;
    slots.entries[0].verified = 0x0101;  // the byte at 524 is 1
    slots.entries[0].key = reinterpret_cast<uint8_t*>(0x10);  // rewritten: never followed
    slots.request.slotCount = 1000000;
    SignerInfoList list;
    ASSERT_EQ(0x20000000u, GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 5, &list));
    // The count and the lengths are cut to the offer: 1000000 slots become 5, a serial length of
    // 2^30 becomes 20 bytes, and a key length of ~0 becomes the buffer's 512.
    ASSERT_EQ(5u, list.signers.size());
    EXPECT_EQ(std::wstring(256, L'n'), list.signers[0].subject);
    EXPECT_EQ(20u, list.signers[0].serialNumber.size());
    EXPECT_EQ(std::vector<uint8_t>(512, 0xA0), list.signers[0].publicKey);
    EXPECT_EQ(1u, list.signers[0].verified);
    // Nothing at all when no slot was offered.
    SignerInfoList none;
    EXPECT_EQ(0x20000000u, GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 0, &none));
    EXPECT_EQ(1u, none.signers.size());
}

TEST(GetSignerInfoFromPyrxParam, SlotNotReportedCarriesNoKeyAndNoSerial) {
    Slots slots(5);
    slots.Signer(0, L"A", false, 512);  // what an earlier answer or the stack left there
    slots.request.slotCount = 0;
    SignerInfoList list;
    ASSERT_EQ(0x20000000u, GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 5, &list));
    ASSERT_EQ(1u, list.signers.size());
    EXPECT_EQ(L"A", list.signers[0].subject);  // slot 0 fills the first record whatever the count
    // The slot says 512 key bytes and 4 serial bytes, yet both results are empty, because index 0
    // is not below the reported count of 0.
    EXPECT_TRUE(list.signers[0].publicKey.empty());
    EXPECT_TRUE(list.signers[0].serialNumber.empty());
    // Reported, the same slot gives both.
    slots.request.slotCount = 1;
    ASSERT_EQ(0x20000000u, GetSignerInfoFromPyrxParam(&slots.request, slots.Offered(), 5, &list));
    EXPECT_EQ(512u, list.signers[0].publicKey.size());
    EXPECT_EQ(4u, list.signers[0].serialNumber.size());
}

TEST(GetSignerInfoFromPyrxParam, AReusedListIsFilledAgainWithoutAllocating) {
    // Three signers with long names, then two, then three again, into one list made ready with
    // Reuse each time: once its records have grown, no answer allocates, though the records
    // change places (the verified signer goes first) and go to the spare ones and back.
    const std::wstring names[3] = {std::wstring(40, L'a'), std::wstring(250, L'b'),
                                   std::wstring(60, L'c')};
    Slots three(5);
    Slots two(5);
    for (int i = 0; i < 3; ++i) {
        three.Signer(i, names[i], i == 2, 300);
    }
    two.Signer(0, names[1], false, 500);
    two.Signer(1, names[0], true, 12);
    three.request.slotCount = 3;
    two.request.slotCount = 2;
    const OfferedKeys threeKeys = three.Offered();
    const OfferedKeys twoKeys = two.Offered();
    SignerInfoList list;
    list.Reuse();
    ASSERT_EQ(0x20000000u, GetSignerInfoFromPyrxParam(&three.request, threeKeys, 5, &list));
    struct Round {
        Slots* slots;
        const OfferedKeys* keys;
        std::vector<std::wstring> order;
        uint8_t hasValidSign;
    };
    const Round rounds[] = {
        {&two, &twoKeys, {names[0], names[1]}, 1},
        {&three, &threeKeys, {names[2], names[1], names[0]}, 1},
    };
    for (const Round& round : rounds) {
        list.Reuse();
        ASSERT_EQ(1u, list.signers.size());
        EXPECT_TRUE(list.signers[0].subject.empty());
        WLStatus status = 0;
        int allocations = 0;
        {
            ScopedFailingAllocations outOfMemory(1000);
            status = GetSignerInfoFromPyrxParam(&round.slots->request, *round.keys, 5, &list);
            allocations = outOfMemory.Failed();
        }
        ASSERT_EQ(0x20000000u, status);
        EXPECT_EQ(0, allocations) << "an answer allocated";
        EXPECT_EQ(round.order, Names(list));
        EXPECT_EQ(round.hasValidSign, list.hasValidSign);
        EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4}), list.signers[1].serialNumber);
    }
    EXPECT_EQ(300u, list.signers[0].publicKey.size());
}
