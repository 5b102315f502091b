// The NFC step: the rating request the host sees, what each rating writes, and the rating
// function called under the callback table's read lock while the host registers and clears
// it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CheckFixture.h"
#include "ProcessLogCapture.h"
#include "RatingHold.h"
#include "engine/check/ModuleCheckSteps.h"

using namespace checktest;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite of their own.
class NFCStep : public CheckTest {};

// Copies a T out of raw bytes with memcpy, because a byte vector promises no alignment for T. The
// offset is not checked: offset + sizeof(T) must stay within bytes, so at 84 a uint32_t just fits
// a request of 88.
template <typename T>
T At(const std::vector<uint8_t>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

TEST_F(NFCStep, TheRequestPointsIntoTheOutputAndCarriesTheCaller) {
    host().SetRating(file, 1);
    const std::wstring name = L"QUARN scanner";
    const std::wstring version = L"12.5";
    const std::wstring patterns = L"3.100.07";
    const std::wstring extra = L"scheduled";
    // The name's length is given as 2^32 + 13, so a request that kept all 64 bits would show a 1
    // in the upper half.
    WLCallerInfo caller{name.c_str(), 0x100000000ull + name.size(), version.c_str(), version.size(),
                        patterns.c_str(), patterns.size(), extra.c_str(),
                        static_cast<uint32_t>(extra.size())};
    CheckInput input;
    input.Path(file).Code(0x02).Digest(0x33).Caller(caller);
    // The MD5 gets a filling other than the SHA-1's 0x33, so that swapped digest pointers would
    // show.
    std::memset(input.bytes.data() + offsetof(WLCheckFileInput, md5), 0x44, 16);
    const ExOutput out = CheckPath(input);
    EXPECT_EQ(0x20000000u, out.status);
    const auto ratings = host().RatingRequests();
    ASSERT_EQ(1u, ratings.size());
    const refhost::RatingRecord& rated = ratings[0];
    // Fatal on purpose: the reads below go up to byte 88 and At checks no bounds.
    ASSERT_EQ(88u, rated.request.size());
    // The path and digests the host read through the request's pointers.
    EXPECT_EQ(file, rated.imagePath);
    EXPECT_EQ(std::vector<uint8_t>(16, 0x44), rated.md5);
    EXPECT_EQ(std::vector<uint8_t>(20, 0x33), rated.sha1);
    EXPECT_EQ(name, rated.callerName);
    EXPECT_EQ(version, rated.callerVersion);
    EXPECT_EQ(patterns, rated.callerPatternVersion);
    EXPECT_EQ(extra, rated.callerExtraInfo);
    // Lengths cut to their low 32 bits, reserved words zero.
    EXPECT_EQ(name.size(), At<uint32_t>(rated.request, 32));
    // On this little-endian platform offset 36 is the upper half of the word at 32, where the 2^32
    // of the given length would appear.
    EXPECT_EQ(0u, At<uint32_t>(rated.request, 36));
    EXPECT_EQ(version.size(), At<uint32_t>(rated.request, 48));
    EXPECT_EQ(patterns.size(), At<uint32_t>(rated.request, 64));
    EXPECT_EQ(extra.size(), At<uint32_t>(rated.request, 80));
    EXPECT_EQ(0u, At<uint32_t>(rated.request, 84));
    EXPECT_FALSE(rated.impersonating);
}

TEST_F(NFCStep, PointersOfTheRequestAreTheOutputsFields) {
    // The request's pointers point into the command's output.
    host().SetRating(file, 0xFFFFFFFF);
    CheckInput input;
    input.Path(file).Code(0x02).Digest(0x01);
    // The buffer is the test's own, since its address is compared with the recorded pointers. It
    // must not be resized between the command and the comparison.
    ExOutput out;
    out.bytes.assign(1232, 0);
    // Passed by address below: the command gets the capacity through it, so it must be set before
    // the call.
    out.outSize = 1232;
    out.status = Api().ExecuteCommand(0x2100005, input.bytes.data(), input.size,
                                      out.bytes.data(), &out.outSize);
    const auto ratings = host().RatingRequests();
    ASSERT_EQ(1u, ratings.size());
    const auto& request = ratings[0].request;
    const uint8_t* base = out.bytes.data();
    // The path starts at byte 4 and its field runs to 524, which is room for 260 two-byte
    // characters. The 16-byte MD5 follows at 524 and the SHA-1 at 524 + 16 = 540.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base + 4), At<uintptr_t>(request, 0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base + 524), At<uintptr_t>(request, 8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base + 540), At<uintptr_t>(request, 16));
    // No caller information came: every caller field is zero.
    for (std::size_t offset = 24; offset < 88; offset += 8) {
        // Eight words, from 24 to 80. Each is read whole, so a length and the reserved half beside
        // it are checked together.
        EXPECT_EQ(0u, At<uint64_t>(request, offset)) << offset;
    }
}

// Calls the step directly instead of through the command, so the result record holds only what
// this step writes.
TEST_F(NFCStep, EveryRatingAndWhatItWrites) {
    struct Case {
        uint32_t rating;
        // False when the rating must leave the record as it was; resultCode is then not compared.
        bool writes;
        uint32_t resultCode;
    };
    // The error ratings don't map evenly: 0xE0000004 to 0xE0000008 give 10000 plus their last
    // digit, but 0xE0000002 gives 10003 and 0xE0000003 gives 10009.
    const Case cases[] = {
        {1, true, 1},          {2, true, 0},          {0xE0000002, true, 10003},
        {0xE0000004, true, 10004}, {0xE0000005, true, 10005}, {0xE0000006, true, 10006},
        {0xE0000007, true, 10007}, {0xE0000008, true, 10008}, {0xE0000003, true, 10009},
        {0xFFFFFFFF, false, 0}, {7, false, 0},
    };
    for (const Case& c : cases) {
        host().SetRating(file, c.rating);
        WLResultStructEx result{};
        // A marker no rating produces. Zero would not do, because rating 2 writes 0 and could not
        // be told from a record left alone.
        result.resultCode = 0x5A5A;
        uint8_t md5[16] = {};
        uint8_t sha1[20] = {1};
        WLCallerInfo caller{};
        WLCheckFileExParams params{file.c_str(), nullptr, md5, sha1, 0x3E, 0, &caller, &result};
        EXPECT_EQ(0x20000000u, KXWLIST_CheckKXRTE(&params, 0x0E)) << std::hex << c.rating;
        if (c.writes) {
            EXPECT_EQ(c.resultCode, result.resultCode) << std::hex << c.rating;
            EXPECT_EQ(2u, result.matchedCheckCode);
            EXPECT_EQ(0u, result.unsupportedCheckCode);
            // 0x30 is what remains of the requested 0x3E once the bits of the second argument,
            // 0x0E, are taken out.
            EXPECT_EQ(0x30u, result.notPerformedCheckCode);
        } else {
            EXPECT_EQ(0x5A5Au, result.resultCode) << std::hex << c.rating;
            EXPECT_EQ(0u, result.matchedCheckCode);
        }
        // Without a result record the rating is made and nothing is written.
        params.result = nullptr;
        EXPECT_EQ(0x20000000u, KXWLIST_CheckKXRTE(&params, 0x0E));
    }
    // Two calls for each of the 11 cases make 22 requests: the direct call asks the host every
    // time and reuses no earlier answer.
    EXPECT_EQ(2 * (sizeof(cases) / sizeof(cases[0])), host().RatingRequests().size());
}

TEST_F(NFCStep, UnregisteringWaitsForARunningRating) {
    host().SetRating(file, 1);
    CheckInput input;
    input.Path(file).Code(0x02).Digest(0x01);
    // The output is dropped here, since this check only has to be inside the rating while the
    // function is being unregistered.
    ExpectUnregisteringWaitsForTheRating([&] { CheckPath(input); });
    // Cleared: the next check (with no stored answer) rates nothing and says so.
    host().StoreResults(file, {});
    ProcessLogCapture log(40);
    const ExOutput out = CheckPath(input);
    EXPECT_EQ(0x20000000u, out.status);
    EXPECT_EQ(2u, out.Result().resultCode);
    EXPECT_TRUE(log.HasMessage(L"NFC init fail"));
    EXPECT_TRUE(log.HasMessage(L"NFC unmatched"));
    // The one request is that of the check above; the check without a function added none,
    // although its status is success too.
    EXPECT_EQ(1u, host().RatingRequests().size());
}

TEST_F(NFCStep, ManyThreadsCheckWhileTheRatingFunctionComesAndGoes) {
    constexpr int kThreads = 6;
    constexpr int kChecksPerThread = 150;
    host().SetRating(file, 1);
    // The workers only set atomics; the expectations are evaluated on the main thread after the
    // joins.
    std::atomic<bool> wrong{false};
    std::atomic<int> rated{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // A file each: no check finds another thread's stored answer.
        const std::wstring path = file + std::to_wstring(t);
        host().SetRating(path, 1);
        // The path is captured by value because it ends with this loop pass, while the thread runs
        // on. What is captured by reference lives until after the joins.
        threads.emplace_back([&, path] {
            for (int i = 0; i < kChecksPerThread; ++i) {
                CheckInput input;
                input.Path(path).Code(0x02).Digest(0x01);
                const ExOutput out = CheckPath(input);
                const WLResultStructEx r = out.Result();
                // Rated (allowed by NFC) or not rated at all: nothing in between.
                const bool allowed = r.resultCode == 1 && r.matchedCheckCode == 2;
                const bool unrated = r.resultCode == 2 && r.matchedCheckCode == 0;
                if (out.status != 0x20000000u || !(allowed || unrated)) {
                    wrong = true;
                }
                rated += allowed ? 1 : 0;
                host().StoreResults(path, {});   // every check rates again
            }
            // Raised last, so the main thread keeps swapping the function until every worker has
            // made its 150 checks.
            ++finished;
        });
    }
    int flips = 0;
    while (finished.load() < kThreads) {
        // Clearing comes first and registering second, so each pass opens a gap in which a check
        // may find no function, and the loop ends with it registered.
        PYRXEngineHelper::ResetPYRXCallFnCallback(33);
        PYRXEngineHelper::SetPYRXCallFnCallback(
            33, reinterpret_cast<void*>(&refhost::ReferenceHost::RateFile));
        ++flips;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong.load());
    // Without this the test would also pass if no check had ever reached the rating function.
    EXPECT_GT(rated.load(), 0);
    EXPECT_GT(flips, 0);
    // Each allowed answer stands for exactly one request, and an unrated one for none. A stored
    // answer that was reused would raise the left side alone.
    EXPECT_EQ(static_cast<std::size_t>(rated.load()), host().RatingRequests().size());
}
