// The handle holders: what each kind takes for "none", and that a held handle is closed once,
// by whoever holds it last.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "common/UniqueHandle.h"

namespace {

// A handle kind of the tests' own whose close function records what it closes.
std::vector<int> g_closed;
// Appends in closing order, so one comparison of the list checks which handles were closed, how
// often and in what order.
void RecordClose(int handle) { g_closed.push_back(handle); }
using UniqueRecorded = UniqueAny<int, &RecordClose>;
using UniqueRecordedDescriptor = UniqueAny<int, &RecordClose, NegativeIsNone>;

// A kind closed with two values, the second issued by the first.
struct Pair {
    int issuer;
    int value;
};
struct NoPair {
    // Empty() is {0, 0}, but IsNone looks at value alone: {3, 0} counts as none although its
    // issuer is set.
    static Pair Empty() noexcept { return {}; }
    static bool IsNone(const Pair& held) noexcept { return held.value == 0; }
};
// Folds both numbers into one entry: issuer 3 and value 4 give 3 * 100 + 4 = 304, so losing either
// of them changes the result.
void ClosePair(Pair held) { g_closed.push_back(held.issuer * 100 + held.value); }
using UniquePair = UniqueAny<Pair, &ClosePair, NoPair>;

class HandleHolder : public ::testing::Test {
protected:
    // g_closed is shared by all tests of this fixture; without clearing it, closings from an
    // earlier test would appear in the next one's list.
    void SetUp() override { g_closed.clear(); }
};

// The call fails for a handle that is closed. The answer is about the number only, so it holds as
// long as the system has not given the same number to a new handle.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

}  // namespace

TEST_F(HandleHolder, ClosesWhatItHoldsOnceByItsLastHolder) {
    {
        UniqueRecorded first(7);
        UniqueRecorded second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(7, second.Get());
        UniqueRecorded third(8);
        third = std::move(second);  // 8 is closed, 7 moves on
        EXPECT_EQ(std::vector<int>{8}, g_closed);
        // Moving a holder onto itself through a reference must neither close 7 nor lose it.
        UniqueRecorded& same = third;
        third = std::move(same);
        EXPECT_EQ(7, third.Get());
        // Reset closes the old 7 at once and then holds 9, which is closed only when the scope
        // ends. The moved-from first and second add nothing to the list.
        third.Reset(9);
        EXPECT_EQ((std::vector<int>{8, 7}), g_closed);
    }
    EXPECT_EQ((std::vector<int>{8, 7, 9}), g_closed);
}

TEST_F(HandleHolder, TakeHandsTheHandleOverWithoutClosingIt) {
    UniqueRecorded holder(5);
    const int taken = holder.Take();
    EXPECT_EQ(5, taken);
    EXPECT_FALSE(holder);
    // After Take the holder is empty, so this Reset has nothing to close and 5 stays the caller's
    // to close.
    holder.Reset();
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(HandleHolder, EachKindClosesNothingItTakesForNone) {
    { UniqueRecorded none; EXPECT_EQ(0, none.Get()); }
    { UniqueRecorded zero(0); }
    { UniqueRecordedDescriptor fresh; EXPECT_EQ(-1, fresh.Get()); }
    { UniqueRecordedDescriptor negative(-1); }
    { UniqueRecordedDescriptor zero(0); EXPECT_TRUE(zero); }  // descriptor 0 is a descriptor
    // The single 0 comes from the descriptor kind. The plain kind was given 0 as well but takes it
    // for none, so a second 0 here would mean that it closed its empty value.
    EXPECT_EQ(std::vector<int>{0}, g_closed);
}

TEST_F(HandleHolder, KindOfTwoValuesIsClosedWithBoth) {
    {
        UniquePair none(Pair{3, 0});
        UniquePair held(Pair{3, 4});
        UniquePair moved(std::move(held));
        EXPECT_FALSE(held);
        EXPECT_EQ(3, moved.Get().issuer);
    }
    // Of the three pairs only moved closes anything: none has value 0 and held was emptied by the
    // move.
    EXPECT_EQ(std::vector<int>{304}, g_closed);
}

TEST(UniqueHandle, ZeroAndInvalidBothMeanNoHandle) {
    UniqueHandle fresh;
    EXPECT_EQ(INVALID_HANDLE_VALUE, fresh.Get());
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(UniqueHandle(nullptr));
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
    // A taken holder holds INVALID_HANDLE_VALUE again.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle holder(event);
    EXPECT_EQ(event, holder.Take());
    EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Get());
    EXPECT_TRUE(IsOpen(event));
    // Take left the event open and owned by nobody; handing it back lets the next Reset close it.
    holder.Reset(event);
    holder.Reset();
    EXPECT_FALSE(IsOpen(event));
}

TEST(UniqueHandle, KernelHandlesCloseWithTheirHolders) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        UniqueEvent first(event);
        UniqueEvent second(std::move(first));
        // This kind's empty value is nullptr, whereas an empty UniqueHandle holds
        // INVALID_HANDLE_VALUE.
        EXPECT_EQ(nullptr, first.Get());
        EXPECT_TRUE(IsOpen(event));
        UniqueHandle plain(other);
    }
    EXPECT_FALSE(IsOpen(event));
    EXPECT_FALSE(IsOpen(other));
}
