// A candidate's checked move over the current pair: the copies beside the targets, the
// catalog first and the pattern last, the current pair put back as it was (read-only
// attribute included) when a step fails, and what an earlier run left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PatternManagerFixture.h"
#include "engine/patternmgr/PatternCandidateFiles.h"

namespace {

// Four 64-byte files are told apart by their fill byte: current pattern 1, current catalog 2,
// candidate pattern 3, candidate catalog 4. Comparing bytes therefore shows which file ended up
// under which name. The process id in the folder name keeps test processes running side by side
// out of each other's files.
class CandidateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = L"C:\\kxmgr\\candidatefiles_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        mgrtest::RemoveTree(m_folder.substr(0, m_folder.size() - 1));
        CreateDirectoryW(L"C:\\kxmgr", nullptr);
        CreateDirectoryW(m_folder.c_str(), nullptr);
        CreateDirectoryW((m_folder + L"update").c_str(), nullptr);
        Put(L"Kestrum.ptn", 1);
        Put(L"Kestrum.cat", 2);
        Put(L"update\\Kestrum.ptn", 3);
        Put(L"update\\Kestrum.cat", 4);
    }
    void TearDown() override { mgrtest::RemoveTree(m_folder.substr(0, m_folder.size() - 1)); }

    void Put(const std::wstring& name, uint8_t fill) {
        // A read-only file cannot be opened for writing, so the attribute is reset first. For a
        // name that does not exist yet this call merely fails, and the write below creates the
        // file.
        SetFileAttributesW((m_folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        ptnwriter::WriteFileBytes(m_folder + name, std::vector<uint8_t>(64, fill));
    }
    std::vector<uint8_t> Bytes(const std::wstring& name) {
        return mgrtest::FileBytes(m_folder + name);
    }
    static std::vector<uint8_t> Filled(uint8_t fill) { return std::vector<uint8_t>(64, fill); }
    // The update subfolder is not counted, so 2 means that just the current pattern and catalog
    // remain.
    std::vector<std::wstring> Left() { return mgrtest::FilesIn(m_folder); }

    std::wstring m_folder;
};

}  // namespace

TEST_F(CandidateFiles, AReplacedPairComesFromTheCopiesAndLeavesNothingBehind) {
    {
        // The block ends the object's life before the folder is counted, so the checks below also
        // cover what its destructor does.
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn",
                                    m_folder + L"Kestrum.ptn", true);
        ASSERT_TRUE(files.Stage());
        EXPECT_EQ(m_folder + L"Kestrum.ptn.tmp", files.StagedPattern());
        EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn.tmp"));
        EXPECT_EQ(Filled(4), Bytes(L"Kestrum.cat.tmp"));
        // Set after staging, so Replace() itself has to cope with a read-only target.
        SetFileAttributesW((m_folder + L"Kestrum.ptn").c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(files.Replace());
        files.DeleteCandidate();
    }
    EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(Filled(4), Bytes(L"Kestrum.cat"));
    EXPECT_EQ(2u, Left().size());
    EXPECT_TRUE(mgrtest::FilesIn(m_folder + L"update\\").empty());
}

TEST_F(CandidateFiles, AFailedStepPutsTheCurrentPairBackAsItWas) {
    // held names the file kept open during the attempt; staged is what Stage() must return. When
    // it is false, Replace() is not tried.
    struct Case {
        const char* name;
        const wchar_t* held;
        bool staged;
    };
    // The order follows the steps. In the last case the catalog has already been moved when the
    // pattern fails, so fill 2 under Kestrum.cat proves that it was put back.
    const Case cases[] = {
        {"the candidate's catalog cannot be copied", L"update\\Kestrum.cat", false},
        {"the current catalog cannot be moved", L"Kestrum.cat", true},
        {"the current pattern cannot be moved", L"Kestrum.ptn", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are not rebuilt between cases: each case starts from what the previous one
        // restored.
        SetFileAttributesW((m_folder + L"Kestrum.ptn").c_str(), FILE_ATTRIBUTE_READONLY);
        {
            PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn",
                                        m_folder + L"Kestrum.ptn", true);
            // Declared after files and so destroyed before it: the held file is released by the
            // time the destructor of files runs.
            mgrtest::HeldOpen held(m_folder + c.held);
            ASSERT_TRUE(held.Held());
            EXPECT_EQ(c.staged, files.Stage());
            if (c.staged) {
                EXPECT_FALSE(files.Replace());
            }
        }
        EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
        EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat"));
        // GetFileAttributesW returns all bits set for a missing file, which would pass here too;
        // the byte check on the pattern above rules that out.
        EXPECT_NE(0u, GetFileAttributesW((m_folder + L"Kestrum.ptn").c_str()) &
                          FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(2u, Left().size()) << "a temporary file stayed";
        EXPECT_EQ(Filled(3), Bytes(L"update\\Kestrum.ptn"));
        EXPECT_EQ(Filled(4), Bytes(L"update\\Kestrum.cat"));
    }
}

TEST_F(CandidateFiles, WhatAnEarlierRunLeftIsClearedOrPutBack) {
    Put(L"Kestrum.ptn.tmp", 9);
    Put(L"Kestrum.cat.bak", 8);  // beside its target: a put-back that failed
    ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.ptn").c_str(),
                            (m_folder + L"Kestrum.ptn.bak").c_str(), 0));  // its target is gone
    {
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn",
                                    m_folder + L"Kestrum.ptn", true);
        ASSERT_TRUE(files.Stage());
        // The pattern is back from its .bak by now, and the stale copy with fill 9 has given way
        // to the candidate's fill 3.
        EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
        EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn.tmp"));
    }
    // Replace() was not called, so the staged copies must go when the object does. The catalog
    // ends with 8, not 2: a leftover backup wins even over a target that still exists.
    EXPECT_EQ(2u, Left().size());
    EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(Filled(8), Bytes(L"Kestrum.cat"));
}

TEST_F(CandidateFiles, ACandidateWithoutACatalogMovesAlone) {
    // A missing catalog does not make Stage() fail, unlike one that exists but cannot be copied.
    // The pattern becomes 3 while the current catalog keeps its 2.
    DeleteFileW((m_folder + L"update\\Kestrum.cat").c_str());
    {
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn",
                                    m_folder + L"Kestrum.ptn", true);
        ASSERT_TRUE(files.Stage());
        ASSERT_TRUE(files.Replace());
        files.DeleteCandidate();
    }
    EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat"));
    EXPECT_EQ(2u, Left().size());
}
