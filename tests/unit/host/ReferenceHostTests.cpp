// The reference host's benchmark mode, as the module's host calls see it: scripted answers
// with nothing counted or recorded, a held call, the result store that keeps nothing when told
// so, ratings without records.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "HostFixture.h"
#include "common/FileStatRecords.h"

namespace {

const std::wstring kPath = L"C:\\kxhost\\scripted.exe";

class ReferenceHostBenchmarkMode : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        refhost::FileStateScript script;
        script.overrideDigests = true;
        script.size = 4321;
        script.sha1[0] = 0xAB;
        host().FileState().Script(kPath, script);
    }

    static int32_t QueryFileStat(const std::wstring& path, FileStatQueryResult& result) {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(
            kPyrxFileServicesModule, kPyrxFileServicesSubModule);
        FileStatQueryInput input;
        std::memset(&input, 0, sizeof(input));
        input.path = path.c_str();
        input.mask = fsc::kMaskSHA1;
        std::memset(&result, 0, sizeof(result));
        uint32_t size = sizeof(result);
        return PYRXEngineHelper::PYRXCallFunc(handle.get(), fsc::kQueryFileStat, &input,
                                              sizeof(input), &result, &size);
    }

    static int32_t Store(const std::wstring& path, uint32_t command, WhiteListResultEntry* entries,
                         uint64_t& count) {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(
            kPyrxFileServicesModule, kPyrxFileServicesSubModule);
        PyrxWlResultParams params{path.c_str(), count, entries};
        uint32_t size = 0;
        const int32_t status = PYRXEngineHelper::PYRXCallFunc(handle.get(), command, &params,
                                                              sizeof(params), nullptr, &size);
        count = params.count;
        return status;
    }
};

}  // namespace

TEST_F(ReferenceHostBenchmarkMode, AnswersFileStateScriptsWithoutCountingThem) {
    host().SetBenchmarkMode(true);
    FileStatQueryResult result;
    // The script is found whatever the letter case of the path.
    ASSERT_EQ(kPyrxHostSuccess, QueryFileStat(L"c:\\KXHOST\\Scripted.EXE", result));
    host().SetBenchmarkMode(false);
    EXPECT_EQ(4321u, result.size);
    EXPECT_EQ(0xAB, result.sha1[0]);
    EXPECT_EQ(0u, host().FileState().FileStatQueries());
    EXPECT_TRUE(host().Calls().empty());

    ASSERT_EQ(kPyrxHostSuccess, QueryFileStat(kPath, result));
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
}

TEST_F(ReferenceHostBenchmarkMode, HoldsTheNextCallOfTheCommand) {
    host().SetBenchmarkMode(true);
    host().HoldNextCall(fsc::kQueryFileStat);
    std::atomic<bool> answered{false};
    int32_t heldStatus = 0;
    std::thread held([&] {
        FileStatQueryResult result;
        heldStatus = QueryFileStat(kPath, result);
        answered = true;
    });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    // Only the one call is held: another passes meanwhile.
    FileStatQueryResult other;
    EXPECT_EQ(kPyrxHostSuccess, QueryFileStat(kPath, other));
    Sleep(50);
    EXPECT_FALSE(answered.load());
    host().ReleaseHeldCall();
    held.join();
    EXPECT_EQ(kPyrxHostSuccess, heldStatus);
    host().SetBenchmarkMode(false);
}

TEST_F(ReferenceHostBenchmarkMode, StoredResultsAreDroppedWhileNotKept) {
    host().KeepStoredResults(false);
    WhiteListResultEntry entries[kMaxWhiteListResultEntries] = {{4, 1}};
    uint64_t count = 1;
    EXPECT_EQ(kPyrxHostSuccess, Store(kPath, kPyrxSetWlResult, entries, count));
    EXPECT_TRUE(host().StoredResults(kPath).empty());

    host().StoreResults(kPath, {{2, 1}});
    WhiteListResultEntry wanted[kMaxWhiteListResultEntries] = {{2, 0}};
    count = 1;
    EXPECT_EQ(kPyrxHostSuccess, Store(kPath, kPyrxGetWlResult, wanted, count));
    EXPECT_EQ(1u, count);

    host().Reset();  // keeps results again
    count = 1;
    EXPECT_EQ(kPyrxHostSuccess, Store(kPath, kPyrxSetWlResult, entries, count));
    EXPECT_EQ(1u, host().StoredResults(kPath).size());
}

TEST_F(ReferenceHostBenchmarkMode, RatesWithoutRecords) {
    host().SetRating(kPath, 1);
    host().SetBenchmarkMode(true);
    KXRTERateFileParams params;
    std::memset(&params, 0, sizeof(params));
    params.imagePath = kPath.c_str();
    EXPECT_EQ(1u, refhost::ReferenceHost::RateFile(&params));
    params.imagePath = L"C:\\kxhost\\other.exe";
    EXPECT_EQ(refhost::kRatingUndetermined, refhost::ReferenceHost::RateFile(&params));
    host().SetBenchmarkMode(false);
    EXPECT_EQ(0u, host().RatingCalls());
    EXPECT_TRUE(host().RatingRequests().empty());
}
