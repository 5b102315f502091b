// A replacement set's recovery beyond the rule itself (PatternCandidateFilesTests): a journal
// that names anything but the set's own files moves and deletes nothing else; a replacement
// journaled as complete is never undone, even while its backups cannot be removed yet; a
// journal that cannot be read for now changes nothing, one that cannot be parsed never mixes
// the pair; a target journaled as absent goes only when it is the new file; and a recovery
// that stops at any of its own steps ends the same when it runs again.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PatternFileStepSeam.h"
#include "PatternManagerFixture.h"
#include "engine/patternmgr/PatternReplacementSet.h"

namespace {

class ReplacementSet : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring base =
            L"C:\\kxmgr\\replacementset_" + std::to_wstring(GetCurrentProcessId());
        m_folder = base + L"\\patterns\\";
        m_outside = base + L"\\outside\\";
        mgrtest::RemoveTree(base);
        CreateDirectoryW(L"C:\\kxmgr", nullptr);
        CreateDirectoryW(base.c_str(), nullptr);
        CreateDirectoryW(m_folder.c_str(), nullptr);
        CreateDirectoryW(m_outside.c_str(), nullptr);
    }
    void TearDown() override {
        mgrtest::RemoveTree(m_folder.substr(0, m_folder.rfind(L"\\patterns")));
    }

    void Put(const std::wstring& path, uint8_t fill) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ptnwriter::WriteFileBytes(path, std::vector<uint8_t>(64, fill));
    }
    void PutText(const std::wstring& path, const std::string& text) {
        ptnwriter::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> Filled(uint8_t fill) { return std::vector<uint8_t>(64, fill); }
    std::vector<uint8_t> Bytes(const std::wstring& path) { return mgrtest::FileBytes(path); }

    // The global pair after every move of a replacement: the new pair (5, 6) in place, the
    // former one (8, 9) aside.
    void LayMovedPair() {
        Put(m_folder + L"Kestrum.cat", 5);
        Put(m_folder + L"Kestrum.ptn", 6);
        Put(m_folder + L"Kestrum.cat.bak", 8);
        Put(m_folder + L"Kestrum.ptn.bak", 9);
    }
    void PutJournal(ReplacementState state) {
        ReplacementJournal journal;
        journal.state = state;
        journal.entries = {{0, true}, {1, true}};
        PutText(m_folder + L"Kestrum.ptn.journal",
                EncodeReplacementJournal(GlobalSet().Files(), journal));
    }

    PatternReplacementSet GlobalSet() const { return PatternReplacementSet(m_folder, L"Kestrum.ptn", true); }

    std::wstring m_folder;
    std::wstring m_outside;
};

}  // namespace

TEST_F(ReplacementSet, AHostileJournalTouchesNothingButTheSetsOwnFiles) {
    const PatternReplacementSet set = GlobalSet();
    // Files a journal might name, each with its backup beside it: outside the folder, in the
    // folder but of no set, of the other set.
    const std::vector<std::wstring> bystanders = {
        m_outside + L"Kestrum.ptn",  m_outside + L"Kestrum.ptn.bak", m_outside + L"victim.ini",
        m_folder + L"KXLOGCL.ptn",   m_folder + L"KXLOGCL.ptn.bak",  m_folder + L"KxGOGCL.ptn",
        m_folder + L"KxGOGCL.ptn.bak"};
    const std::string head = "kestrum pattern journal 1\nstate replaced\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"names outside the folder",
         head + "file ..\\outside\\Kestrum.ptn ..\\outside\\Kestrum.ptn.bak Kestrum.new.ptn\nend\n"},
        {"a full path", head + "file Kestrum.ptn " + mgrtest::Narrow(m_outside) +
                            "victim.ini Kestrum.new.ptn\nend\n"},
        {"a file of no set", head + "file KXLOGCL.ptn KXLOGCL.ptn.bak KXLOGCL.new.ptn\nend\n"},
        {"a file of the other set", head + "file KxGOGCL.ptn KxGOGCL.ptn.bak KxGOGCL.new.ptn\nend\n"},
        {"bytes of no text", std::string("\xff\xfe\0k\x01\n", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::wstring& path : bystanders) {
            Put(path, 7);
        }
        LayMovedPair();
        PutText(m_folder + L"Kestrum.ptn.journal", c.text);
        // Not a journal of the set: its replacement counts as unfinished.
        EXPECT_TRUE(set.Recover(L"test"));
        EXPECT_EQ(Filled(9), Bytes(m_folder + L"Kestrum.ptn"));
        EXPECT_EQ(Filled(8), Bytes(m_folder + L"Kestrum.cat"));
        EXPECT_FALSE(mgrtest::Exists(m_folder + L"Kestrum.ptn.journal"));
        for (const std::wstring& path : bystanders) {
            EXPECT_EQ(Filled(7), Bytes(path)) << mgrtest::Narrow(path);
        }
    }
    // A folder in the journal's place: the backups still go back; the folder stays, and with it
    // the set is not in order.
    LayMovedPair();
    ASSERT_TRUE(CreateDirectoryW((m_folder + L"Kestrum.ptn.journal").c_str(), nullptr));
    EXPECT_FALSE(set.Recover(L"test"));
    EXPECT_EQ(Filled(9), Bytes(m_folder + L"Kestrum.ptn"));
    EXPECT_EQ(Filled(8), Bytes(m_folder + L"Kestrum.cat"));
    RemoveDirectoryW((m_folder + L"Kestrum.ptn.journal").c_str());
}

TEST_F(ReplacementSet, AReplacementJournaledCompleteIsNeverUndone) {
    const PatternReplacementSet set = GlobalSet();
    LayMovedPair();
    PutJournal(ReplacementState::Replaced);
    {
        mgrtest::HeldOpen held(m_folder + L"Kestrum.ptn.bak");
        ASSERT_TRUE(held.Held());
        EXPECT_FALSE(set.Recover(L"test"));
    }
    // The backup that could not go is still no last good file: the journal still says so.
    EXPECT_EQ(Filled(6), Bytes(m_folder + L"Kestrum.ptn"));
    EXPECT_EQ(Filled(5), Bytes(m_folder + L"Kestrum.cat"));
    EXPECT_TRUE(mgrtest::Exists(m_folder + L"Kestrum.ptn.journal"));
    EXPECT_TRUE(set.Recover(L"test"));
    EXPECT_EQ(Filled(6), Bytes(m_folder + L"Kestrum.ptn"));
    EXPECT_EQ(Filled(5), Bytes(m_folder + L"Kestrum.cat"));
    EXPECT_EQ(2u, mgrtest::FilesIn(m_folder).size());
}

TEST_F(ReplacementSet, ARecoveryStoppedAtAnyOfItsStepsEndsTheSame) {
    const PatternReplacementSet set = GlobalSet();
    for (const ReplacementState state : {ReplacementState::Replacing, ReplacementState::Replaced}) {
        const bool replaced = state == ReplacementState::Replaced;
        std::size_t steps = 0;
        {
            LayMovedPair();
            Put(m_folder + L"Kestrum.new.ptn", 6);
            PutJournal(state);
            mgrtest::PatternFileSteps counted;
            ASSERT_TRUE(set.Recover(L"test"));
            steps = counted.Count();
        }
        ASSERT_GE(steps, 3u);
        for (std::size_t k = 1; k <= steps; ++k) {
            SCOPED_TRACE(std::string(replaced ? "replaced" : "replacing") +
                         ", recovery stopped after step " + std::to_string(k));
            LayMovedPair();
            Put(m_folder + L"Kestrum.new.ptn", 6);
            PutJournal(state);
            {
                mgrtest::PatternFileSteps stop(k);
                EXPECT_THROW(set.Recover(L"test"), mgrtest::RunStoppedHere);
            }
            EXPECT_TRUE(set.Recover(L"test"));
            EXPECT_EQ(Filled(replaced ? 6 : 9), Bytes(m_folder + L"Kestrum.ptn"));
            EXPECT_EQ(Filled(replaced ? 5 : 8), Bytes(m_folder + L"Kestrum.cat"));
            EXPECT_EQ(2u, mgrtest::FilesIn(m_folder).size());
        }
    }
}

// A journal that cannot be read for now (another process holds it open without sharing) says
// nothing either way: the recovery touches nothing and the set is not in order; once it can be
// read, its rule applies. Here the journal says "replaced" and the catalog's backup is already
// gone: putting the pattern's back would set the former pattern beside the new catalog. (A
// range locked by another process or a deletion pending answer alike on Windows; Wine lets
// this process read through both.)
TEST_F(ReplacementSet, AJournalHeldByAnotherOpenerTouchesNothing) {
    const PatternReplacementSet set = GlobalSet();
    const std::wstring journal = m_folder + L"Kestrum.ptn.journal";
    LayMovedPair();
    DeleteFileW((m_folder + L"Kestrum.cat.bak").c_str());   // the recovery had removed it
    PutJournal(ReplacementState::Replaced);
    {
        mgrtest::HeldOpen held(journal);
        ASSERT_TRUE(held.Held());
        EXPECT_FALSE(set.Recover(L"test"));
        EXPECT_EQ(Filled(6), Bytes(m_folder + L"Kestrum.ptn"));
        EXPECT_EQ(Filled(5), Bytes(m_folder + L"Kestrum.cat"));
        EXPECT_EQ(Filled(9), Bytes(m_folder + L"Kestrum.ptn.bak"));
        EXPECT_TRUE(mgrtest::Exists(journal));
        EXPECT_FALSE(set.InOrder());
    }
    EXPECT_TRUE(set.Recover(L"test"));
    EXPECT_EQ(Filled(6), Bytes(m_folder + L"Kestrum.ptn"));
    EXPECT_EQ(Filled(5), Bytes(m_folder + L"Kestrum.cat"));
    EXPECT_EQ(2u, mgrtest::FilesIn(m_folder).size());
    EXPECT_TRUE(set.InOrder());
}

// A journal that cannot be parsed, at each point of a replacement of the global pair (the
// catalog moved first, the backups removed catalog first once "replaced" was in force): the
// former pair whole while the catalog's backup is aside, the new pair whole once it is gone;
// never a former file beside a new one, and never a last good file lost.
TEST_F(ReplacementSet, AJournalThatCannotBeParsedNeverMixesThePair) {
    struct Case {
        const char* name;
        int movesMade;           // 0 to 4, in the order of a replacement
        bool catalogBackupGone;  // after every move, "replaced" in force
        bool formerAfter;        // what stands afterwards: the former pair (9, 8) or the new one
    };
    const Case cases[] = {
        {"no move made", 0, false, true},
        {"the catalog aside", 1, false, true},
        {"the new catalog in place", 2, false, true},
        {"the pattern aside too", 3, false, true},
        {"every move made", 4, false, true},
        {"the catalog's backup removed", 4, true, false},
    };
    const PatternReplacementSet set = GlobalSet();
    const auto move = [&](const wchar_t* from, const wchar_t* to) {
        ASSERT_TRUE(MoveFileExW((m_folder + from).c_str(), (m_folder + to).c_str(), 0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(m_folder + L"Kestrum.cat", 8);
        Put(m_folder + L"Kestrum.ptn", 9);
        Put(m_folder + L"Kestrum.new.cat", 5);
        Put(m_folder + L"Kestrum.new.ptn", 6);
        PutText(m_folder + L"Kestrum.ptn.journal", "kestrum pattern journal 1\nstate repl");
        const std::pair<const wchar_t*, const wchar_t*> moves[] = {
            {L"Kestrum.cat", L"Kestrum.cat.bak"},
            {L"Kestrum.new.cat", L"Kestrum.cat"},
            {L"Kestrum.ptn", L"Kestrum.ptn.bak"},
            {L"Kestrum.new.ptn", L"Kestrum.ptn"},
        };
        for (int i = 0; i < c.movesMade; ++i) {
            move(moves[i].first, moves[i].second);
        }
        if (c.catalogBackupGone) {
            ASSERT_TRUE(DeleteFileW((m_folder + L"Kestrum.cat.bak").c_str()));
        }
        EXPECT_TRUE(set.Recover(L"test"));
        EXPECT_EQ(Filled(c.formerAfter ? 9 : 6), Bytes(m_folder + L"Kestrum.ptn"));
        EXPECT_EQ(Filled(c.formerAfter ? 8 : 5), Bytes(m_folder + L"Kestrum.cat"));
        EXPECT_EQ(2u, mgrtest::FilesIn(m_folder).size());
    }
}

// A target journaled as having had no file is removed by a "replacing" recovery only once its
// new file was moved there: while the new file is still staged, whatever stands at the target
// is no file of the replacement and stays.
TEST_F(ReplacementSet, ATargetJournaledAsAbsentGoesOnlyOnceItsNewFileWasMovedThere) {
    struct Case {
        const char* name;
        bool newFileMoved;
    };
    const Case cases[] = {
        {"a file of its own at the target, the new one still staged", false},
        {"the new file moved to the target", true},
    };
    const PatternReplacementSet set = GlobalSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(m_folder + L"Kestrum.ptn", 9);
        Put(m_folder + L"Kestrum.new.ptn", 6);
        Put(c.newFileMoved ? m_folder + L"Kestrum.cat" : m_folder + L"Kestrum.new.cat", 5);
        if (!c.newFileMoved) {
            Put(m_folder + L"Kestrum.cat", 7);
        }
        ReplacementJournal journal;
        journal.entries = {{0, false}, {1, true}};
        PutText(m_folder + L"Kestrum.ptn.journal",
                EncodeReplacementJournal(set.Files(), journal));
        EXPECT_TRUE(set.Recover(L"test"));
        EXPECT_EQ(Filled(9), Bytes(m_folder + L"Kestrum.ptn"));
        EXPECT_EQ(!c.newFileMoved, mgrtest::Exists(m_folder + L"Kestrum.cat"));
        if (!c.newFileMoved) {
            EXPECT_EQ(Filled(7), Bytes(m_folder + L"Kestrum.cat"));
        }
        EXPECT_EQ(c.newFileMoved ? 1u : 2u, mgrtest::FilesIn(m_folder).size());
        DeleteFileW((m_folder + L"Kestrum.cat").c_str());
    }
}
