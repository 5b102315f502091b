// The allowed-list driver as the pattern manager uses it: the format versions, records only
// after a complete parse, and every allocation of a whole load failed in turn.
#include <gtest/gtest.h>

#include <new>

#include "AllocationFailure.h"
#include "PatternTestSupport.h"

namespace {

// Builds pattern files from one generated sample document, runs them through the driver and checks
// the status, the records and the first logged error. The fixture holds a log capture for the
// tests that read the log, while the allocation test does without the fixture. LoadAll makes the
// driver calls in the order a load needs: load, parse, unload, then the header queries. The last
// test makes the same calls itself, because it looks at the driver between and after the steps.
class PatternWhiteListDriver : public ::testing::Test {
protected:
    ProcessLogCapture capture{40};
};

TEST_F(PatternWhiteListDriver, FormatVersions10And11Only) {
    const std::pair<const char*, bool> versions[] = {
        {"major=\"1\" minor=\"0\"", true},  {"major=\"1\" minor=\"1\"", true},
        {"major=\"1\" minor=\"2\"", false}, {"major=\"0\" minor=\"9\"", false},
        {"major=\"2\" minor=\"1\"", false},
    };
    for (const auto& [attributes, accepted] : versions) {
        SCOPED_TRACE(attributes);
        std::string document = ptntest::EveryElementDocument();
        // Must match the root element of the sample exactly: if the text is not found, find gives
        // npos and replace throws std::out_of_range.
        const std::string standard = "major=\"1\" minor=\"1\"";
        document.replace(document.find(standard), standard.size(), attributes);
        // Taken anew in each round, so that FirstError cannot answer with the error of the
        // previous version.
        const ptntest::LogMark mark(capture);
        const ptntest::ParseResult r = ptntest::ParseDocumentText(document);
        EXPECT_EQ(accepted, r.complete);
        EXPECT_EQ(accepted, mark.FirstError().empty());
        if (!accepted) {
            // Position 0 means that the message begins with this text; what follows the bracket is
            // not checked.
            EXPECT_EQ(0u, mark.FirstError().find(L"Unsupported version: ["));
        }
    }
}

TEST_F(PatternWhiteListDriver, EveryElementKindGivesItsRecords) {
    const ptntest::ParseResult r = ptntest::ParseDocumentText(ptntest::EveryElementDocument(),
                                                              ptntest::Encoding::Utf16, 1);
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(2u, r.items.size());
    EXPECT_EQ(L"Good One", r.items.front().text);
    ASSERT_EQ(1u, r.companies.count(L"Signer A"));
    const CompanyPolicy& policy = r.companies.at(L"Signer A");
    EXPECT_EQ(1u, policy.signerOnly);
    ASSERT_EQ(1u, policy.keys.size());
    // The sample key 0A0B0C0D has eight hex digits, which make four bytes.
    EXPECT_EQ(4u, policy.keys.front().length);
    ASSERT_EQ(1u, policy.blackSha1s.size());
    EXPECT_EQ(0x01, policy.blackSha1s.front().sha1[0]);
    // The attribute "12;7" is split at the semicolon, and the ids keep their order in the
    // document.
    EXPECT_EQ((policyGroupIDList{12, 7}), r.groups);
}

// A whole load, as the pattern manager runs it; the first failing status.
WLStatus LoadAll(const std::wstring& path) {
    // Local, so its destructor also runs on the early returns; the live block count after a failed
    // load relies on that.
    ptntest::InspectablePattern pattern;
    WLStatus status = pattern.LoadPattern(path.c_str());
    if (WLFailed(status)) {
        return status;
    }
    status = pattern.ParseXml();
    if (WLFailed(status)) {
        return status;
    }
    status = pattern.UnloadPattern();
    if (WLFailed(status)) {
        return status;
    }
    PatternInfo info;
    status = pattern.GetPatternInfo(info);
    if (WLFailed(status)) {
        return status;
    }
    std::wstring version;
    return pattern.GetPatternVersionString(version);
}

TEST(PatternAllocationFailure, EachFailedAllocationGivesOutOfMemoryAndLeaksNothing) {
    // Logging stays off: the writer's own allocations are not part of a load.
    std::string document = ptntest::EveryElementDocument();
    // Long texts and a vendor id beyond the short-string buffer allocate on their own.
    document.replace(document.find("<VenderID>V"), 11, "<VenderID>A vendor of many letters");
    // 1500 letters also exceed the 1024 characters at which expat cuts UTF-8 text, so the driver
    // has to join pieces while allocations fail.
    document.replace(document.find("Good One"), 8, std::string(1500, 'g'));
    for (const uint32_t method : {0u, 1u}) {
        SCOPED_TRACE(method);
        ptnwriter::ContainerOptions options;
        options.method = method;
        const std::wstring path = ptntest::WriteScratchFile(
            ptnwriter::SealPattern(ptntest::Document(document), options));
        ASSERT_EQ(wlstatus::kSuccess, LoadAll(path));  // settles lazily made statics

        // The baseline follows the warm-up load, so blocks that statics keep are already in it and
        // a later difference belongs to the load.
        const int64_t live = allocfail::LiveBlocks();
        allocfail::ResetCount();
        ASSERT_EQ(wlstatus::kSuccess, LoadAll(path));
        // One successful load gives the number of failure points; the loop relies on later loads
        // making the same allocations up to the failing one.
        const int64_t allocations = allocfail::AllocationCount();
        ASSERT_EQ(live, allocfail::LiveBlocks());
        ASSERT_GT(allocations, 20);

        for (int64_t index = 0; index < allocations; ++index) {
            // Restarts the count, so index 0 is the first allocation of the load below and
            // allocations - 1 is its last.
            allocfail::FailAt(index);
            WLStatus status = 0;
            bool escaped = false;
            try {
                status = LoadAll(path);
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            // Read and disarmed before the trace and the checks, because the test framework
            // allocates too and could run into a failure that is still armed.
            const bool injected = allocfail::Injected();
            allocfail::Disarm();
            SCOPED_TRACE(index);
            EXPECT_FALSE(escaped) << "an exception left the library";
            EXPECT_TRUE(injected);
            EXPECT_EQ(wlstatus::kOutOfMemory, status);
            EXPECT_EQ(live, allocfail::LiveBlocks());
        }
    }
}

}  // namespace

TEST_F(PatternWhiteListDriver, RecordsComeFromTheLoadsArenaOnlyAfterACompleteParse) {
    const std::string document = ptntest::EveryElementDocument();
    const std::vector<uint8_t> xml(document.begin(), document.end());
    const std::wstring path = ptntest::WriteScratchFile(
        ptnwriter::SealPattern(xml, ptnwriter::ContainerOptions()), L"arena.ptn");
    ptntest::InspectablePattern pattern;
    EXPECT_EQ(nullptr, pattern.GetWhiteListRecords());  // nothing parsed yet
    ASSERT_EQ(wlstatus::kSuccess, pattern.LoadPattern(path.c_str()));
    ASSERT_EQ(wlstatus::kSuccess, pattern.ParseXml());
    ASSERT_EQ(wlstatus::kSuccess, pattern.UnloadPattern());
    const CPatternXmlWhiteList* records = pattern.GetWhiteListRecords();
    ASSERT_NE(nullptr, records);
    ASSERT_EQ(2u, records->Items().size());
    EXPECT_EQ(L"Good One", records->Items().front().text);
    ASSERT_EQ(1u, records->Companies().count(L"Signer A"));
    // Every list, node and string of the records is the arena's (one resource, not the heap);
    // the policy lists too, which a company's current lists were spliced into.
    std::pmr::memory_resource* arena = records->Items().get_allocator().resource();
    EXPECT_NE(std::pmr::get_default_resource(), arena);
    for (const WhiteListItem& item : records->Items()) {
        EXPECT_EQ(arena, item.text.get_allocator().resource());
    }
    EXPECT_EQ(arena, records->Companies().get_allocator().resource());
    for (const auto& [name, policy] : records->Companies()) {
        EXPECT_EQ(arena, name.get_allocator().resource());
        EXPECT_EQ(arena, policy.keys.get_allocator().resource());
        EXPECT_EQ(arena, policy.blackSha1s.get_allocator().resource());
    }
    EXPECT_FALSE(records->Companies().at(L"Signer A").keys.empty());
    // A copy is the heap's: it outlives the pattern object.
    const PatternCompanyPolicyMap copy = records->Companies();
    EXPECT_EQ(std::pmr::get_default_resource(), copy.get_allocator().resource());
    EXPECT_EQ(std::pmr::get_default_resource(),
              copy.at(L"Signer A").keys.get_allocator().resource());
}
