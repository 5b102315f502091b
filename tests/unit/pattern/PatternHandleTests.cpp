// The pattern handle functions: validity from the set of handles given out, the checks of the
// parse step in their order, and what a failed open leaves.
#include <gtest/gtest.h>

#include "PatternTestSupport.h"
#include "pattern/CPatternExtractor.h"
#include "pattern/PatternHandle.h"

namespace {

class PatternHandles : public ::testing::Test {
protected:
    std::wstring ValidFile() {
        return ptntest::WriteScratchFile(ptnwriter::SealPattern(
            ptntest::Document(ptntest::EveryElementDocument()), ptnwriter::ContainerOptions()));
    }
    ProcessLogCapture capture{40};
};

TEST_F(PatternHandles, OnlyHandlesGivenOutAndNotFreedAreValid) {
    PatternHandle* handle = nullptr;
    ASSERT_EQ(wlstatus::kSuccess, KXPTN_OpenPattern(ValidFile().c_str(), &handle));
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(KXPTN_IsValidHandle(handle));
    EXPECT_EQ(pattern::kPatternHandleMagic, handle->magic);

    // A block with the right magic that was never given out.
    PatternHandle forged{pattern::kPatternHandleMagic, handle->extractor};
    EXPECT_FALSE(KXPTN_IsValidHandle(&forged));
    EXPECT_FALSE(KXPTN_IsValidHandle(nullptr));
    KXPTN_FreeHandle(&forged);  // left alone: the real handle still works
    KXPTN_FreeHandle(nullptr);
    EXPECT_TRUE(KXPTN_IsValidHandle(handle));

    // A handle whose magic was overwritten.
    handle->magic = 0x12345678;
    EXPECT_FALSE(KXPTN_IsValidHandle(handle));
    handle->magic = pattern::kPatternHandleMagic;

    KXPTN_FreeHandle(handle);
    // Freed: answered from the set, the freed block is not read.
    EXPECT_FALSE(KXPTN_IsValidHandle(handle));
    KXPTN_FreeHandle(handle);  // a second free does nothing
}

TEST_F(PatternHandles, ParseStepChecksTheHandleThenTheReader) {
    CWhiteListPattern driver;
    PatternHandle forged{pattern::kPatternHandleMagic, nullptr};
    {
        const ptntest::LogMark mark(capture);
        EXPECT_EQ(wlstatus::kInvalidParameter, KXPTN_ParseXmlElement(&forged, nullptr));
        EXPECT_EQ(wlstatus::kInvalidParameter, KXPTN_ParseXmlElement(nullptr, nullptr));
        EXPECT_TRUE(mark.Lines().empty());
    }
    PatternHandle* handle = nullptr;
    ASSERT_EQ(wlstatus::kSuccess, KXPTN_OpenPattern(ValidFile().c_str(), &handle));
    {
        // A valid handle without a reader.
        CPatternExtractor* reader = handle->extractor;
        handle->extractor = nullptr;
        const ptntest::LogMark mark(capture);
        EXPECT_EQ(wlstatus::kNotReady, KXPTN_ParseXmlElement(handle, nullptr));
        EXPECT_EQ(L"ParseHeader() failed! [0xe0000002]", mark.FirstError());
        handle->extractor = reader;
    }
    {
        // The header work succeeds; a null context is refused with the out-of-memory code.
        const ptntest::LogMark mark(capture);
        EXPECT_EQ(wlstatus::kOutOfMemory, KXPTN_ParseXmlElement(handle, nullptr));
        EXPECT_EQ(L"parameter is null!", mark.FirstError());
        EXPECT_TRUE(mark.Has(L"ParseXmlElement() failed! [0xe000000d]"));
        EXPECT_EQ(wlstatus::kOutOfMemory, handle->extractor->LastError());
    }
    UnloadPatternHandle(handle);
    EXPECT_FALSE(KXPTN_IsValidHandle(handle));
}

TEST_F(PatternHandles, FailedOpenGivesNoHandle) {
    PatternHandle* untouched = reinterpret_cast<PatternHandle*>(0x1234);
    const ptntest::LogMark mark(capture);
    EXPECT_EQ(wlstatus::kPatternFileUnreadable,
              KXPTN_OpenPattern((ptntest::ScratchFolder() + L"\\none.ptn").c_str(), &untouched));
    EXPECT_EQ(reinterpret_cast<PatternHandle*>(0x1234), untouched);
    EXPECT_TRUE(mark.Has(L"OpenPattern() failed! [0xe0230001]"));
    EXPECT_EQ(wlstatus::kInvalidParameter, KXPTN_OpenPattern(ValidFile().c_str(), nullptr));
}

TEST_F(PatternHandles, DriverUnloadsOnlyWhatItHolds) {
    const std::wstring path = ValidFile();
    CWhiteListPattern driver;
    EXPECT_EQ(wlstatus::kNotReady, driver.UnloadPattern());
    EXPECT_EQ(wlstatus::kInvalidParameter, driver.LoadPattern(nullptr));
    ASSERT_EQ(wlstatus::kSuccess, driver.LoadPattern(path.c_str()));
    // A second load replaces the first, which is unloaded rather than left open.
    const ptntest::LogMark mark(capture);
    ASSERT_EQ(wlstatus::kSuccess, driver.LoadPattern(path.c_str()));
    EXPECT_TRUE(mark.Has(L"Ready to unload pattern: " + path));
    EXPECT_EQ(wlstatus::kSuccess, driver.UnloadPattern());
    EXPECT_EQ(wlstatus::kNotReady, driver.UnloadPattern());
}

}  // namespace
