// The replacement journal's text: the form it is written in, read back whole, and every text
// that is not exactly a journal of the set refused, whatever names or paths it holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine/patternmgr/PatternReplacementJournal.h"
#include "engine/patternmgr/PatternReplacementSet.h"

namespace {

// The tests encode and parse against this set's Files(). An entry's number is an index into that
// list: as the expected text shows, 0 is Kestrum.cat and 1 is Kestrum.ptn, so reordering the set's
// files breaks these tests. The folder does not appear in the journal, which carries bare names.
const PatternReplacementSet kGlobalSet(L"C:\\kx\\patterns\\", L"Kestrum.ptn", true);

// A file line holds the target, its backup and its new file, parted by single spaces. A dash
// stands for the backup when the target had no file before, as for the catalog entry {0, false}
// below.
constexpr char kWritten[] =
    "kestrum pattern journal 1\n"
    "state replacing\n"
    "file Kestrum.cat - Kestrum.new.cat\n"
    "file Kestrum.ptn Kestrum.ptn.bak Kestrum.new.ptn\n"
    "end\n";

}  // namespace

TEST(PatternReplacementJournal, IsWrittenInItsFormAndReadBackWhole) {
    ReplacementJournal journal;
    journal.entries = {{0, false}, {1, true}};
    // No state has been set yet, so the comparison also pins Replacing as the state a new
    // ReplacementJournal starts with. The last test of PatternReplacementSetTests relies on that
    // default too.
    const std::string text = EncodeReplacementJournal(kGlobalSet.Files(), journal);
    EXPECT_EQ(kWritten, text);
    for (const ReplacementState state : {ReplacementState::Replacing, ReplacementState::Replaced}) {
        journal.state = state;
        const auto read = ParseReplacementJournal(
            kGlobalSet.Files(), EncodeReplacementJournal(kGlobalSet.Files(), journal));
        // The checks on the optional and on the size are ASSERTs because the lines after them
        // dereference and index what was read.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(state, read->state);
        ASSERT_EQ(2u, read->entries.size());
        EXPECT_EQ(0u, read->entries[0].file);
        EXPECT_FALSE(read->entries[0].hadTarget);
        EXPECT_EQ(1u, read->entries[1].file);
        EXPECT_TRUE(read->entries[1].hadTarget);
    }
    // The pattern alone, as a candidate without its catalog moves.
    const auto alone = ParseReplacementJournal(
        kGlobalSet.Files(),
        "kestrum pattern journal 1\nstate replaced\nfile Kestrum.ptn - Kestrum.new.ptn\nend\n");
    ASSERT_TRUE(alone.has_value());
    ASSERT_EQ(1u, alone->entries.size());
    // The only entry still says 1: it is the file's index in the set, not its position in the
    // journal.
    EXPECT_EQ(1u, alone->entries[0].file);
}

TEST(PatternReplacementJournal, OnlyExactlyAJournalOfTheSetIsOne) {
    // Both pieces have the form the first test reads back, so a case can take them as they are and
    // spoil one thing around or between them.
    const std::string head = "kestrum pattern journal 1\nstate replacing\n";
    const std::string pattern = "file Kestrum.ptn Kestrum.ptn.bak Kestrum.new.ptn\n";
    // An array, not a pointer, so that sizeof counts the bytes behind the embedded NUL. Built from
    // a plain char pointer, the string would end at "file Kestrum.ptn" and the case would test a
    // cut line instead. The size less one leaves out the literal's own terminator.
    static constexpr char kNulName[] = "file Kestrum.ptn\0x Kestrum.ptn.bak Kestrum.new.ptn\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"another version", "kestrum pattern journal 2\nstate replacing\n" + pattern + "end\n"},
        {"no end", head + pattern},
        {"no line feed at the end", head + pattern + "end"},
        {"carriage returns", "kestrum pattern journal 1\r\nstate replacing\r\n" + pattern + "end\r\n"},
        {"another state", "kestrum pattern journal 1\nstate done\n" + pattern + "end\n"},
        {"no file", head + "end\n"},
        {"a file of another set", head + "file KxGOGCL.ptn KxGOGCL.ptn.bak KxGOGCL.new.ptn\nend\n"},
        {"a path outside the folder",
         head + "file ..\\Kestrum.ptn ..\\Kestrum.ptn.bak ..\\Kestrum.new.ptn\nend\n"},
        {"a full path", head + "file C:\\windows\\win.ini Kestrum.ptn.bak Kestrum.new.ptn\nend\n"},
        {"another backup", head + "file Kestrum.ptn C:\\windows\\win.ini Kestrum.new.ptn\nend\n"},
        {"another new file", head + "file Kestrum.ptn Kestrum.ptn.bak ..\\x.ptn\nend\n"},
        {"a name in another letter case", head + "file kestrum.ptn Kestrum.ptn.bak Kestrum.new.ptn\nend\n"},
        {"the same target twice", head + pattern + pattern + "end\n"},
        {"a fourth name", head + "file Kestrum.ptn Kestrum.ptn.bak Kestrum.new.ptn x\nend\n"},
        {"two spaces", head + "file Kestrum.ptn  Kestrum.ptn.bak Kestrum.new.ptn\nend\n"},
        {"a name with a NUL", head + std::string(kNulName, sizeof(kNulName) - 1) + "end\n"},
        {"a line after the end", head + pattern + "end\nend\n"},
        {"over 4 KiB", head + pattern + std::string(4096, '#') + "\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseReplacementJournal(kGlobalSet.Files(), c.text).has_value());
    }
}

TEST(PatternReplacementJournal, AReadTellsAnAbsentJournalFromOneThatCannotBeRead) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::wstring folder =
        std::wstring(temp) + L"kxjournal_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    // Filled beforehand, so that the check for empty text shows the read clears it when there is
    // no journal.
    std::string text = "left";
    EXPECT_EQ(JournalRead::Absent, ReadReplacementJournal(folder + L"\\none.journal", text));
    EXPECT_TRUE(text.empty());
    // Here the parent folder is missing too, for which Windows has a different error code than for
    // a missing file; both must count as Absent.
    EXPECT_EQ(JournalRead::Absent, ReadReplacementJournal(folder + L"\\no\\none.journal", text));
    // A folder where the journal should be cannot be read as one, now or later.
    EXPECT_EQ(JournalRead::Unreadable, ReadReplacementJournal(folder, text));
    const std::wstring file = folder + L"\\long.journal";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    // With 100 bytes too many, the read still succeeds but hands over just one byte past the
    // limit. That byte is enough to tell a file that is too long from one exactly at the limit,
    // without loading all of it.
    const std::string content(kReplacementJournalMaxBytes + 100, 'x');
    DWORD written = 0;
    WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    // This handle shares nothing, so left open it would turn the next read into Busy.
    CloseHandle(handle);
    EXPECT_EQ(JournalRead::Read, ReadReplacementJournal(file, text));
    EXPECT_EQ(kReplacementJournalMaxBytes + 1, text.size());
    // Held by another opener without sharing: it cannot be read for now, with the reason.
    handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    unsigned long error = 0;
    EXPECT_EQ(JournalRead::Busy, ReadReplacementJournal(file, text, &error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_SHARING_VIOLATION), error);
    // Windows refuses to delete the file while this unshared handle is open, and the folder can be
    // removed only once it is empty.
    CloseHandle(handle);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}
