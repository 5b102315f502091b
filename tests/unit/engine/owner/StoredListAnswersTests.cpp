// The clear of the host's stored list answers after a list change, on the reference host: the
// cleared generation is the list generation read before the clear began, published only when
// the host's clear succeeded, and never lowered by a clear that ends later.
#include <gtest/gtest.h>

#include <thread>

#include "SignatureFixture.h"
#include "engine/owner/StoredListAnswers.h"

namespace {

class StoredListAnswers : public SignatureTest {
protected:
    GCLClass& gcl() { return owner->m_GCL; }
    // A change of the list: the generation rises, nothing is cleared.
    void ChangeTheList() { gcl().ReplaceCompanies(GCLClass::DefaultCompanies()); }
};

}  // namespace

TEST_F(StoredListAnswers, AClearPublishesTheGenerationItBeganAt) {
    ChangeTheList();
    const uint64_t before = gcl().ListGeneration();
    ASSERT_NE(before, gcl().ClearedListGeneration());
    // A change made while the host holds the clear is not covered by it.
    host().HoldNextCall(kPyrxClearAllWlResult);
    std::thread clear([this] { ClearStoredListAnswers(*owner); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    EXPECT_NE(before, gcl().ClearedListGeneration());
    ChangeTheList();
    host().ReleaseHeldCall();
    clear.join();
    EXPECT_EQ(before, gcl().ClearedListGeneration());
    EXPECT_NE(gcl().ListGeneration(), gcl().ClearedListGeneration());
    ClearStoredListAnswers(*owner);
    EXPECT_EQ(gcl().ListGeneration(), gcl().ClearedListGeneration());
}

TEST_F(StoredListAnswers, AFailedClearPublishesNothing) {
    ClearStoredListAnswers(*owner);
    const uint64_t cleared = gcl().ClearedListGeneration();
    ChangeTheList();
    host().SetCommandHandler(kPyrxClearAllWlResult,
                             [](refhost::CallContext&) { return kPyrxHostNotFound; });
    ClearStoredListAnswers(*owner);
    EXPECT_EQ(cleared, gcl().ClearedListGeneration());
    host().ClearCommandHandlers();
    ClearStoredListAnswers(*owner);
    EXPECT_EQ(gcl().ListGeneration(), gcl().ClearedListGeneration());
}

// Two clears that end in the other order than they began: the later generation stays.
TEST_F(StoredListAnswers, TheClearedGenerationNeverFalls) {
    ChangeTheList();
    const uint64_t first = gcl().ListGeneration();
    ChangeTheList();
    const uint64_t second = gcl().ListGeneration();
    gcl().StoredListAnswersCleared(second);
    gcl().StoredListAnswersCleared(first);
    EXPECT_EQ(second, gcl().ClearedListGeneration());
}
