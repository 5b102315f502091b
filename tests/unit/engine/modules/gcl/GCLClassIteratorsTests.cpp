// The good-company list iterators: a walk in the list's order, staleness after every kind of
// change, names of 256 and 257 characters, handles the iterator map does not hold, the step at
// the end, creation without memory, and the end of the module freeing every iterator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/modules/gcl/GCLClass.h"

namespace {

constexpr uint8_t kPoison = 0xEE;

// One step's entry as the caller sees it; poisoned before the step, so that a field the step
// does not write keeps the poison.
struct Step {
    WLStatus status = 0;
    uint8_t bytes[sizeof(GCLIteratorEntry)];

    uint32_t Field(std::size_t offset) const {
        uint32_t value = 0;
        std::memcpy(&value, bytes + offset, sizeof(value));
        return value;
    }
    uint32_t ok() const { return Field(offsetof(GCLIteratorEntry, ok)); }
    uint32_t hasName() const { return Field(offsetof(GCLIteratorEntry, hasName)); }
    uint32_t isLast() const { return Field(offsetof(GCLIteratorEntry, isLast)); }
    std::wstring Name() const {
        wchar_t name[257];
        std::memcpy(name, bytes, sizeof(name));
        return std::wstring(name, wcsnlen(name, 257));
    }
    // Every byte of [begin, end) still holds the poison.
    bool Untouched(std::size_t begin, std::size_t end) const {
        for (std::size_t i = begin; i < end; ++i) {
            if (bytes[i] != kPoison) {
                return false;
            }
        }
        return true;
    }
    bool OnlyOkWritten() const {
        return Untouched(0, offsetof(GCLIteratorEntry, ok)) && ok() == 0;
    }
    bool IsEndAnswer() const {
        return status == 0x20000000u && ok() == 0 && hasName() == 0 && isLast() == 1 &&
               Untouched(0, offsetof(GCLIteratorEntry, hasName));
    }
};

// How the log writes a handle: "0x" and sixteen upper-case hexadecimal digits.
std::wstring HandleText(uint64_t handle) {
    wchar_t text[32];
    std::swprintf(text, 32, L"0x%016llX", static_cast<unsigned long long>(handle));
    return text;
}

class GCLIterators : public SignatureTest {
protected:
    GCLClass& gcl() { return owner->m_GCL; }

    void List(std::initializer_list<const wchar_t*> names) {
        GoodCompanyMap companies;
        for (const wchar_t* name : names) {
            companies.emplace(name, 12);
        }
        gcl().ReplaceCompanies(std::move(companies));
    }
    uint64_t Create() {
        uint64_t handle = 0;
        EXPECT_EQ(0x20000000u, gcl().CreateGCLIterator(&handle));
        EXPECT_NE(0u, handle);
        return handle;
    }
    Step Next(uint64_t handle) {
        Step step;
        std::memset(step.bytes, kPoison, sizeof(step.bytes));
        step.status = gcl().IncrementGCLIterator(handle,
                                                 reinterpret_cast<GCLIteratorEntry*>(step.bytes));
        return step;
    }
    // The names a walk from a fresh iterator returns until isLast, with ok and hasName checked.
    std::vector<std::wstring> Walk() {
        const uint64_t handle = Create();
        std::vector<std::wstring> names;
        for (int i = 0; i < 100; ++i) {
            const Step step = Next(handle);
            EXPECT_EQ(0x20000000u, step.status);
            if (step.ok() == 1) {
                EXPECT_EQ(1u, step.hasName());
                names.push_back(step.Name());
            }
            if (step.isLast() == 1) {
                break;
            }
        }
        gcl().DestroyGCLIterator(handle);
        return names;
    }
};

}  // namespace

TEST_F(GCLIterators, AWalkReturnsEachCompanyInTheListsOrderAndMarksTheLast) {
    List({L"C", L"A", L"B"});
    const uint64_t handle = Create();
    const wchar_t* expected[] = {L"A", L"B", L"C"};
    for (int i = 0; i < 3; ++i) {
        const Step step = Next(handle);
        SCOPED_TRACE(i);
        EXPECT_EQ(0x20000000u, step.status);
        EXPECT_EQ(1u, step.ok());
        EXPECT_EQ(1u, step.hasName());
        EXPECT_EQ(i == 2 ? 1u : 0u, step.isLast());
        EXPECT_EQ(expected[i], step.Name());
        // The name is terminated and the reserved bytes are not written.
        EXPECT_EQ(0, step.bytes[2]);
        EXPECT_EQ(0, step.bytes[3]);
        EXPECT_TRUE(step.Untouched(4, 516));
    }
    // Ascending by UTF-16 code units, a name before the longer names it begins.
    List({L"b", L"\u00C4rger GmbH", L"ab", L"a", L"B", L"Ab"});
    EXPECT_EQ((std::vector<std::wstring>{L"Ab", L"B", L"a", L"ab", L"b", L"\u00C4rger GmbH"}),
              Walk());
}

TEST_F(GCLIterators, AStepAtTheEndGivesNoCompanyAndSaysItIsTheLast) {
    // An empty list: the iterator stands at the end from the start.
    List({});
    const uint64_t empty = Create();
    EXPECT_TRUE(Next(empty).IsEndAnswer());
    EXPECT_TRUE(Next(empty).IsEndAnswer());
    // After the last company, every further step answers the same.
    List({L"Only Co"});
    const uint64_t one = Create();
    const Step last = Next(one);
    EXPECT_EQ(1u, last.ok());
    EXPECT_EQ(1u, last.isLast());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Next(one).IsEndAnswer());
    }
}

TEST_F(GCLIterators, EveryChangeOfTheListMakesTheNextStepRestartTheWalk) {
    struct Change {
        const char* what;
        std::function<void(GCLClass&)> change;
        const wchar_t* firstAfter;   // null: the list is empty afterwards
    };
    const Change changes[] = {
        {"add", [](GCLClass& g) { g.AddGoodCompany(L"0 First"); }, L"0 First"},
        {"add of a listed name", [](GCLClass& g) { g.AddGoodCompany(L"B"); }, L"A"},
        {"remove", [](GCLClass& g) { g.removeGoodCompany(L"A"); }, L"B"},
        {"remove of an absent name", [](GCLClass& g) { g.removeGoodCompany(L"Nobody"); }, L"A"},
        {"remove all", [](GCLClass& g) { g.RemoveAllGoodCompanies(); }, nullptr},
        {"built-in companies", [](GCLClass& g) { g.LoadDefaultCompanies(); },
         L"Microsoft Corporation"},
        {"a pattern run's list", [](GCLClass& g) { g.ReplaceCompanies({{L"P", 1}}); }, L"P"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        List({L"A", L"B", L"C"});
        const uint64_t handle = Create();
        ASSERT_EQ(L"A", Next(handle).Name());
        ASSERT_EQ(L"B", Next(handle).Name());
        c.change(gcl());
        // Once: ok 0 and nothing else; then the walk starts again at the first company.
        EXPECT_TRUE(Next(handle).OnlyOkWritten());
        const Step restarted = Next(handle);
        if (c.firstAfter == nullptr) {
            EXPECT_TRUE(restarted.IsEndAnswer());
        } else {
            EXPECT_EQ(1u, restarted.ok());
            EXPECT_EQ(c.firstAfter, restarted.Name());
        }
        gcl().DestroyGCLIterator(handle);
    }
    // A stale iterator at the end restarts too.
    List({L"A"});
    const uint64_t handle = Create();
    Next(handle);
    EXPECT_TRUE(Next(handle).IsEndAnswer());
    gcl().AddGoodCompany(L"Z");
    EXPECT_TRUE(Next(handle).OnlyOkWritten());
    EXPECT_EQ(L"A", Next(handle).Name());
}

TEST_F(GCLIterators, NamesOf257CharactersOrMoreArePassedOver) {
    const std::wstring fits(256, L'N');
    const std::wstring tooLong = std::wstring(256, L'N') + L"x";
    const std::wstring longer = std::wstring(300, L'Z');
    GoodCompanyMap companies{{fits, 12}, {tooLong, 12}, {L"P Co", 12}, {longer, 12}};
    gcl().ReplaceCompanies(companies);
    const uint64_t handle = Create();

    const Step whole = Next(handle);
    EXPECT_EQ(1u, whole.ok());
    EXPECT_EQ(1u, whole.hasName());
    EXPECT_EQ(0u, whole.isLast());
    EXPECT_EQ(fits, whole.Name());
    EXPECT_EQ(0, whole.bytes[512]);   // the terminator in the last character of the field
    EXPECT_EQ(0, whole.bytes[513]);

    const Step skipped = Next(handle);
    EXPECT_EQ(0x20000000u, skipped.status);
    EXPECT_EQ(0u, skipped.ok());
    EXPECT_EQ(0u, skipped.hasName());
    EXPECT_EQ(0u, skipped.isLast());
    EXPECT_TRUE(skipped.Untouched(0, 516));   // no name copied

    const Step next = Next(handle);
    EXPECT_EQ(L"P Co", next.Name());
    EXPECT_EQ(0u, next.isLast());

    // Passed over as the last company: isLast still tells the walk to stop.
    const Step lastSkipped = Next(handle);
    EXPECT_EQ(0u, lastSkipped.ok());
    EXPECT_EQ(0u, lastSkipped.hasName());
    EXPECT_EQ(1u, lastSkipped.isLast());
    EXPECT_TRUE(Next(handle).IsEndAnswer());
}

TEST_F(GCLIterators, HandlesTheMapDoesNotHoldAreRefusedAndNeverFollowed) {
    List({L"A"});
    const uint64_t live = Create();
    uint64_t destroyed = Create();
    ASSERT_EQ(0x20000000u, gcl().DestroyGCLIterator(destroyed));
    GCLIterator lookalike;   // a real iterator object that the map does not hold
    const uint64_t handles[] = {
        0,
        0x1122334455667788ull,
        ~0ull,
        destroyed,
        live + 1,
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&lookalike)),
    };
    ProcessLogCapture log(20);
    for (uint64_t handle : handles) {
        SCOPED_TRACE(handle);
        const Step step = Next(handle);
        EXPECT_EQ(0xE0210001u, step.status);
        EXPECT_TRUE(step.Untouched(0, sizeof(step.bytes)));
        EXPECT_TRUE(log.HasMessage(L"invalid GCL iterator(" + HandleText(handle) + L")"));
        // Destroying an unknown handle is ignored.
        EXPECT_EQ(0x20000000u, gcl().DestroyGCLIterator(handle));
    }
    EXPECT_EQ(1u, gcl().OpenIterators());
    EXPECT_EQ(L"A", Next(live).Name());
}

TEST_F(GCLIterators, CreationAndReleaseAreLoggedWithTheHandle) {
    ProcessLogCapture log(60);
    const uint64_t handle = Create();
    EXPECT_EQ(1u, gcl().OpenIterators());
    EXPECT_EQ(0x20000000u, gcl().DestroyGCLIterator(handle));
    EXPECT_EQ(0u, gcl().OpenIterators());
    const std::wstring allocated = log.LineOf(L"allocate new GCL iterator(" + HandleText(handle) + L")");
    EXPECT_NE(std::wstring::npos, allocated.find(L"GCLClass::CreateGCLIterator"));
    const std::wstring released = log.LineOf(L"release GCL iterator(" + HandleText(handle) + L")");
    EXPECT_NE(std::wstring::npos, released.find(L"GCLClass::DestroyGCLIterator"));
}

TEST_F(GCLIterators, CreationWithoutMemoryLeavesNoIteratorAndAZeroHandle) {
    List({L"A"});
    uint64_t handle = 0x77;
    {
        ScopedFailingAllocations outOfMemory;
        EXPECT_EQ(0xE000000Du, gcl().CreateGCLIterator(&handle));
    }
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(0u, gcl().OpenIterators());
}

TEST_F(GCLIterators, TheModulesEndFreesEveryIterator) {
    ASSERT_EQ(0x20000000u, StartGCL());
    const uint64_t first = Create();
    const uint64_t second = Create();
    EXPECT_EQ(2u, gcl().OpenIterators());
    ASSERT_EQ(0x20000000u, gcl().deinitialize());
    EXPECT_EQ(0u, gcl().OpenIterators());
    ASSERT_EQ(0x20000000u, StartGCL());
    EXPECT_EQ(0xE0210001u, Next(first).status);
    EXPECT_EQ(0xE0210001u, Next(second).status);
}
