// A candidate's checked move over the current pair: the copies beside the targets, the
// catalog first and the pattern last, the current pair put back as it was (read-only
// attribute included) when a step fails or the pair in place is refused, a target that had no
// file never overwritten, and what an earlier run left behind, put in order by the journaled
// rule of the run's recovery before anything is staged (nothing is staged over it before).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PatternFileStepSeam.h"
#include "PatternManagerFixture.h"
#include "engine/patternmgr/PatternCandidateFiles.h"
#include "engine/patternmgr/PatternReplacementSet.h"

namespace {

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
        SetFileAttributesW((m_folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        ptnwriter::WriteFileBytes(m_folder + name, std::vector<uint8_t>(64, fill));
    }
    std::vector<uint8_t> Bytes(const std::wstring& name) {
        return mgrtest::FileBytes(m_folder + name);
    }
    void PutText(const std::wstring& name, const std::string& text) {
        ptnwriter::WriteFileBytes(m_folder + name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> Filled(uint8_t fill) { return std::vector<uint8_t>(64, fill); }
    std::vector<std::wstring> Left() { return mgrtest::FilesIn(m_folder); }
    // What every run starts with (RecoverPatternReplacements) for the global pair.
    bool RecoverAsARunStarts() {
        return PatternReplacementSet(m_folder, L"Kestrum.ptn", true).Recover(L"test");
    }

    std::wstring m_folder;
};

}  // namespace

TEST_F(CandidateFiles, AReplacedPairComesFromTheCopiesAndLeavesNothingBehind) {
    {
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                    L"Kestrum.ptn", true);
        ASSERT_TRUE(files.Stage());
        // A staged pattern and its catalog keep the pair of names the catalog check needs.
        EXPECT_EQ(m_folder + L"Kestrum.new.ptn", files.StagedPattern());
        EXPECT_EQ(Filled(3), Bytes(L"Kestrum.new.ptn"));
        EXPECT_EQ(Filled(4), Bytes(L"Kestrum.new.cat"));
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
    struct Case {
        const char* name;
        const wchar_t* held;
        bool staged;
    };
    const Case cases[] = {
        {"the candidate's catalog cannot be copied", L"update\\Kestrum.cat", false},
        {"the current catalog cannot be moved", L"Kestrum.cat", true},
        {"the current pattern cannot be moved", L"Kestrum.ptn", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesW((m_folder + L"Kestrum.ptn").c_str(), FILE_ATTRIBUTE_READONLY);
        {
            PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                        L"Kestrum.ptn", true);
            mgrtest::HeldOpen held(m_folder + c.held);
            ASSERT_TRUE(held.Held());
            EXPECT_EQ(c.staged, files.Stage());
            if (c.staged) {
                EXPECT_FALSE(files.Replace());
            }
        }
        EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
        EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat"));
        EXPECT_NE(0u, GetFileAttributesW((m_folder + L"Kestrum.ptn").c_str()) &
                          FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(2u, Left().size()) << "a temporary file stayed";
        EXPECT_EQ(Filled(3), Bytes(L"update\\Kestrum.ptn"));
        EXPECT_EQ(Filled(4), Bytes(L"update\\Kestrum.cat"));
    }
}

// The journaled rule, one earlier run's leftovers per case (1: the current pair, 8 and 9 the
// former pair kept as backups, 5 and 6 a replacement's new files): a journal "replacing" (or
// one that cannot be parsed while the catalog's backup is aside) puts the whole former pair
// back, "replaced" only drops the backups; with no journal a backup beside its target is a
// stale copy and goes, a backup without its target is the only copy and goes back. Until the
// run's recovery has put the set in order, nothing is staged.
TEST_F(CandidateFiles, WhatAnEarlierRunLeftIsClearedOrPutBack) {
    enum Journal { kNone, kReplacing, kReplaced, kGarbage };
    struct Case {
        const char* name;
        Journal journal;
        bool catalogMoved;    // the catalog's former file is aside and the new one in place
        bool patternAside;    // the pattern's former file is aside (its target gone)
        bool patternMoved;    // ... and the new one in place
        uint8_t pattern;      // what Kestrum.ptn and Kestrum.cat hold afterwards
        uint8_t catalog;
    };
    const Case cases[] = {
        {"no journal, a stale pair of backups beside the targets", kNone, true, true, true, 6, 5},
        {"no journal, the pattern's target gone", kNone, true, true, false, 9, 5},
        {"no journal, only new files", kNone, false, false, false, 9, 8},
        {"replacing, stopped after the catalog", kReplacing, true, false, false, 9, 8},
        {"replacing, stopped between the pattern's moves", kReplacing, true, true, false, 9, 8},
        {"replacing, stopped after every move", kReplacing, true, true, true, 9, 8},
        {"replaced", kReplaced, true, true, true, 6, 5},
        {"a journal that cannot be parsed", kGarbage, true, true, false, 9, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(L"Kestrum.ptn", 9);
        Put(L"Kestrum.cat", 8);
        Put(L"Kestrum.new.ptn", 6);
        Put(L"Kestrum.new.cat", 5);
        if (c.catalogMoved) {
            ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.cat").c_str(),
                                    (m_folder + L"Kestrum.cat.bak").c_str(), 0));
            ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.new.cat").c_str(),
                                    (m_folder + L"Kestrum.cat").c_str(), 0));
        }
        if (c.patternAside) {
            ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.ptn").c_str(),
                                    (m_folder + L"Kestrum.ptn.bak").c_str(), 0));
        }
        if (c.patternMoved) {
            ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.new.ptn").c_str(),
                                    (m_folder + L"Kestrum.ptn").c_str(), 0));
        }
        if (c.journal == kGarbage) {
            PutText(L"Kestrum.ptn.journal", "kestrum pattern journal 1\nstate repl");
        } else if (c.journal != kNone) {
            PatternReplacementSet set(m_folder, L"Kestrum.ptn", true);
            ReplacementJournal journal;
            journal.state = c.journal == kReplaced ? ReplacementState::Replaced
                                                   : ReplacementState::Replacing;
            journal.entries = {{0, true}, {1, true}};
            PutText(L"Kestrum.ptn.journal", EncodeReplacementJournal(set.Files(), journal));
        }
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                    L"Kestrum.ptn", true);
        EXPECT_FALSE(files.Stage());
        ASSERT_TRUE(RecoverAsARunStarts());
        ASSERT_TRUE(files.Stage());
        EXPECT_EQ(Filled(c.pattern), Bytes(L"Kestrum.ptn"));
        EXPECT_EQ(Filled(c.catalog), Bytes(L"Kestrum.cat"));
        EXPECT_EQ(Filled(3), Bytes(L"Kestrum.new.ptn"));  // the new stage, nothing older
        EXPECT_EQ(4u, Left().size());
        files.Discard();
        EXPECT_EQ(2u, Left().size());
    }
}

// A backup that cannot be put back stays, with the journal that says so, and nothing is staged
// over it; the next attempt puts it back.
TEST_F(CandidateFiles, ALastGoodFileThatCannotBePutBackIsNeverLost) {
    ASSERT_TRUE(MoveFileExW((m_folder + L"Kestrum.ptn").c_str(),
                            (m_folder + L"Kestrum.ptn.bak").c_str(), 0));
    Put(L"Kestrum.ptn", 6);
    PatternReplacementSet set(m_folder, L"Kestrum.ptn", true);
    ReplacementJournal journal;
    journal.entries = {{1, true}};
    PutText(L"Kestrum.ptn.journal", EncodeReplacementJournal(set.Files(), journal));
    {
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                    L"Kestrum.ptn", true);
        mgrtest::HeldOpen held(m_folder + L"Kestrum.ptn.bak");
        ASSERT_TRUE(held.Held());
        EXPECT_FALSE(RecoverAsARunStarts());
        EXPECT_FALSE(files.Stage());
    }
    EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn.bak"));
    EXPECT_TRUE(mgrtest::Exists(m_folder + L"Kestrum.ptn.journal"));
    EXPECT_FALSE(mgrtest::Exists(m_folder + L"Kestrum.new.ptn"));
    PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                L"Kestrum.ptn", true);
    ASSERT_TRUE(RecoverAsARunStarts());
    ASSERT_TRUE(files.Stage());
    files.Discard();
    EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(2u, Left().size());
}

TEST_F(CandidateFiles, ACandidateWithoutACatalogMovesAlone) {
    DeleteFileW((m_folder + L"update\\Kestrum.cat").c_str());
    {
        PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                    L"Kestrum.ptn", true);
        ASSERT_TRUE(files.Stage());
        ASSERT_TRUE(files.Replace());
        files.DeleteCandidate();
    }
    EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat"));
    EXPECT_EQ(2u, Left().size());
}

// A target journaled as having no file is never overwritten: a file that stands there when the
// new one is moved (its attributes could not be read, or it came meanwhile) keeps its bytes, the
// replacement fails and the current pattern is back.
TEST_F(CandidateFiles, ATargetThatHadNoFileIsNeverOverwritten) {
    DeleteFileW((m_folder + L"Kestrum.cat").c_str());
    PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                L"Kestrum.ptn", true);
    ASSERT_TRUE(files.Stage());
    mgrtest::PatternFileSteps steps(0, [&](std::size_t, PatternFileStep, const std::wstring& path) {
        if (path == m_folder + L"Kestrum.ptn.journal" && !mgrtest::Exists(m_folder + L"Kestrum.cat")) {
            Put(L"Kestrum.cat", 7);
        }
    });
    EXPECT_FALSE(files.Replace());
    EXPECT_EQ(Filled(7), Bytes(L"Kestrum.cat"));
    EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(2u, Left().size());
}

// The pair in place is refused (its catalog does not vouch for it): the former pair comes back
// whole, nothing of the refused one stays, and no backup was removed before.
TEST_F(CandidateFiles, APairRefusedInPlacePutsTheFormerPairBack) {
    PatternCandidateFiles files(L"test", m_folder + L"update\\Kestrum.ptn", m_folder,
                                L"Kestrum.ptn", true);
    ASSERT_TRUE(files.Stage());
    bool asked = false;
    EXPECT_FALSE(files.Replace([&] {
        asked = true;
        EXPECT_EQ(Filled(3), Bytes(L"Kestrum.ptn"));
        EXPECT_EQ(Filled(4), Bytes(L"Kestrum.cat"));
        EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn.bak"));
        EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat.bak"));
        return false;
    }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(Filled(1), Bytes(L"Kestrum.ptn"));
    EXPECT_EQ(Filled(2), Bytes(L"Kestrum.cat"));
    EXPECT_EQ(2u, Left().size());
    EXPECT_EQ(Filled(3), Bytes(L"update\\Kestrum.ptn"));
}
