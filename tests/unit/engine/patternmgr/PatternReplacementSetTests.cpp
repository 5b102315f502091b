// A replacement set's recovery beyond the rule itself (PatternCandidateFilesTests): a journal
// that names anything but the set's own files moves and deletes nothing else; a replacement
// journaled as complete is never undone, even while its backups cannot be removed yet; and a
// recovery that stops at any of its own steps ends the same when it runs again.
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
