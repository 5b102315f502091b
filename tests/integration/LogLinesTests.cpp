// The debug log as the loaded module writes it: started by DllMain from the module's own
// registry key, switched by the flag 0xFF10004, and the lines of the exports and commands.
// These tests set values under SOFTWARE\Zentrova\WL, so every test that loads the module
// holds the same ctest resource lock.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "InstalledSoftwareFixtures.h"
#include "KestrumFixture.h"
#include "TestLogFiles.h"

using namespace wlstatus;

namespace {

// Two separate registry keys are involved: the log's values live under this one, while the ETW
// switch lives under the QUARN key, so TearDown has to clear both.
constexpr const wchar_t* kWLKey = L"SOFTWARE\\Zentrova\\WL";
constexpr const wchar_t* kQuarnKey = L"SOFTWARE\\Zentrova\\QUARN";
constexpr uint32_t kDebugLogFlag = 0xFF10004;

// The registry values must be in place before the DLL is loaded, because the module reads them
// while it attaches. SetUp therefore writes them first and loads last, and TearDown goes the other
// way round. Level() and FirstIndex() are virtual so that a derived fixture can change what is
// written; gtest calls SetUp after construction, so the override is the one that runs.
class LogLines : public KestrumTest {
protected:
    void SetUp() override {
        // A run that was ended before its TearDown can leave values behind, so the key is cleared
        // here as well as at the end.
        ClearValues();
        // kNoLevel means that DebugLogFlags stays absent. That is a different case from level 0,
        // which is stored as a real value and does start the log.
        if (Level() != kNoLevel) {
            testlog::SetDword(kWLKey, L"DebugLogFlags", Level());
        }
        testlog::SetDword(kWLKey, L"NextIndex", FirstIndex());
        testlog::SetString(kWLKey, L"WLLogFolder", place.Folder() + L"\\");
        // This loads the DLL and so has to stay the last step: values written after it would miss
        // the load.
        KestrumTest::SetUp();
    }
    void TearDown() override {
        // The module is unloaded before the values are deleted, because it still owns the log, and
        // can store its next index, until then.
        KestrumTest::TearDown();
        ClearValues();
        // Only the ETW test sets this value. Deleting it here rather than in the test also covers
        // a failed ASSERT there, which leaves the test body early.
        testlog::DeleteValue(kQuarnKey, L"EtwProvider");
    }
    static constexpr uint32_t kNoLevel = 0xFFFFFFFF;
    virtual uint32_t Level() const { return 40; }
    virtual uint32_t FirstIndex() const { return 0; }

    static void ClearValues() {
        // NextIndex, FileCount and LastError can come from the module as well as from a test, so
        // they are cleared with the values that SetUp writes.
        for (const wchar_t* name :
             {L"DebugLogFlags", L"WLLogFolder", L"NextIndex", L"FileCount", L"LastError"}) {
            testlog::DeleteValue(kWLKey, name);
        }
    }
    // The index is padded with zeros to three digits: 5 gives kestrum_005.log. It must stay below
    // 1000, because the pad length is an unsigned subtraction.
    std::wstring LogFile(uint32_t index) const {
        std::wstring digits = std::to_wstring(index);
        digits.insert(0, 3 - digits.size(), L'0');
        return place.Folder() + L"\\kestrum_" + digits + L".log";
    }
    // The file is read afresh on every call, so a test sees what the module has written up to that
    // moment. A result kept in a variable is a snapshot.
    std::vector<std::wstring> Lines(uint32_t index = 0) const {
        return testlog::ReadLogLines(LogFile(index));
    }
    // "\t<letter>\t[<function>]: <message>\t[" somewhere in file `index`.
    bool HasLine(const wchar_t* letter, const wchar_t* function, const std::wstring& message,
                 uint32_t index = 0) const {
        // The tab before the letter and the tab and bracket after the message pin both ends, so a
        // longer message that merely contains the wanted one does not match.
        const std::wstring wanted = std::wstring(L"\t") + letter + L"\t[" + function + L"]: " +
                                    message + L"\t[";
        for (const std::wstring& line : Lines(index)) {
            if (line.find(wanted) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
    int IndexOf(const std::wstring& message, uint32_t index = 0) const {
        const auto lines = Lines(index);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (testlog::MessageOf(lines[i]) == message) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The log folder has to outlast the module. As a member of the fixture it lives until gtest
    // destroys the fixture, which happens after TearDown has unloaded the DLL.
    testlog::ScratchPlace place{L"dll"};
};

class LogLinesAtLevelZero : public LogLines {
protected:
    uint32_t Level() const override { return 0; }
};

class LogLinesWithoutLevel : public LogLines {
protected:
    uint32_t Level() const override { return kNoLevel; }
    // Starting at 5 shows that the index really comes from the registry: a module that ignored the
    // value would make file 000 instead.
    uint32_t FirstIndex() const override { return 5; }
};

// The input buffer has 600 bytes whatever inSize says, so a test can announce a wrong size without
// the command reading past the buffer. Keep inSize at 600 or below. The output size is the 1232
// bytes really allocated, and what the command stores back in it is dropped.
uint32_t Execute(const refhost::KestrumApi& api, uint32_t command, uint64_t inSize) {
    std::vector<uint8_t> input(600, 0);
    std::vector<uint8_t> output(1232, 0);
    uint64_t outSize = output.size();
    return api.ExecuteCommand(nullptr, command, input.data(), inSize, output.data(), &outSize);
}

}  // namespace

TEST_F(LogLines, DllMainStartsTheLogFromTheModulesKey) {
    const auto lines = Lines();
    // This is an ASSERT because the checks below index the first three lines directly.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\tF\t[DebugLogFileWriter::OpenLogFile]: "));
    EXPECT_NE(std::wstring::npos,
              lines[1].find(L"  kestrum,")) << lines[1];
    EXPECT_NE(std::wstring::npos, lines[1].find(L" Turn ON logging with level 40(Debug) -+-+-+ "));
    EXPECT_EQ(L"Module Version: 1.0.1", testlog::MessageOf(lines[2]));
    // The index moves from 0 to 1 when the file is opened. The same check after the unload shows
    // that closing does not advance it again.
    EXPECT_EQ(1, testlog::GetDword(kWLKey, L"NextIndex"));

    // Unloading stops the log: the closing line and the next index.
    host().Unload();
    const auto closed = Lines();
    ASSERT_FALSE(closed.empty());
    EXPECT_NE(std::wstring::npos, closed.back().find(L"  kestrum,"));
    EXPECT_NE(std::wstring::npos, closed.back().find(L" Turn OFF logging -+-+-+ "));
    EXPECT_EQ(1, testlog::GetDword(kWLKey, L"NextIndex"));
    EXPECT_TRUE(testlog::GetString(kWLKey, L"LastError").empty());
}

TEST_F(LogLines, LevelFlagTurnsTheLogOffAndOnAgain) {
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, kDebugLogFlag, 0));
    // This count, taken after the closing banner, is the baseline for the checks that a
    // switched-off log grows no further.
    const std::size_t offLines = Lines().size();
    EXPECT_NE(std::wstring::npos, Lines().back().find(L" Turn OFF logging"));
    EXPECT_EQ(1, testlog::GetDword(kWLKey, L"NextIndex"));
    // Off: nothing more is written, and switching off again stores nothing.
    testlog::SetDword(kWLKey, L"NextIndex", 7);
    // The engine was never initialised, so the call is refused with kNotReady. It serves here as
    // an export call that must leave no line while the log is off.
    EXPECT_EQ(kNotReady, api().DeInitialize());
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, kDebugLogFlag, 0));
    EXPECT_EQ(offLines, Lines().size());
    // The 7 was planted by the test. If the second switch-off stored the index again, it would
    // have been overwritten with 1.
    EXPECT_EQ(7, testlog::GetDword(kWLKey, L"NextIndex"));

    // On again: this process's first file is kept, the next index is used.
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, kDebugLogFlag, 60));
    EXPECT_EQ(offLines, Lines(0).size());
    // The planted 7 is not picked up either: the process goes on from its own count, so the new
    // file has index 1 and NextIndex then becomes 2.
    const auto next = Lines(1);
    ASSERT_GE(next.size(), 3u);
    EXPECT_NE(std::wstring::npos, next[1].find(L" Turn ON logging with level 60(Data) "));
    EXPECT_EQ(2, testlog::GetDword(kWLKey, L"NextIndex"));
    // A new level while on: same file, new banner.
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, kDebugLogFlag, 20));
    // A new file begins with the opening line, the banner and the version, at positions 0 to 2, so
    // the banner for the changed level is at position 3.
    EXPECT_NE(std::wstring::npos, Lines(1)[3].find(L" Turn ON logging with level 20(Error) "));
}

TEST_F(LogLinesAtLevelZero, DeprecatedCommandsAreNoticedAtLevelZero) {
    // The gate has to be open for the commands to get as far as their notices; the status of the
    // initialisation itself is not of interest here.
    InitializeModule();
    EXPECT_EQ(kNotSupported, Execute(api(), 0x210020B, 0));
    EXPECT_EQ(kNotSupported, Execute(api(), 0x2100210, 0));
    EXPECT_EQ(kNotSupported, Execute(api(), 0x210020E, 520));
    // With another input size the internal-issuer command is refused before its notice.
    EXPECT_EQ(kInvalidParameter, Execute(api(), 0x210020E, 519));
    EXPECT_TRUE(HasLine(L"F", L"CWListAPI::ExecuteCommand",
                        L"!! WL API ENG_CMD_WL_GET_ISSUER_NONSAFE is deprecated !!"));
    EXPECT_TRUE(HasLine(L"F", L"CWListAPI::ExecuteCommand",
                        L"!! WL API ENG_CMD_WL_CHECK_INTEGRITY is deprecated !!"));
    EXPECT_TRUE(HasLine(L"F", L"CWListAPI::ExecuteCommand",
                        L"!! WL API ENG_CMD_WL_GET_FILE_ISSUER_INTERNAL is deprecated !!"));
    // The command was called twice, with sizes 520 and 519. Only the first call may leave a
    // notice, so the count has to be 1; HasLine alone could not tell one from two.
    int internalNotices = 0;
    for (const std::wstring& line : Lines()) {
        internalNotices +=
            testlog::MessageOf(line) == L"!! WL API ENG_CMD_WL_GET_FILE_ISSUER_INTERNAL is deprecated !!";
    }
    EXPECT_EQ(1, internalNotices);
    // Level 0 writes nothing of the level-40 initialisation lines.
    EXPECT_EQ(-1, IndexOf(L"<<< status = 60000001"));
    // Every line carries its source file and line.
    const std::wstring line =
        Lines()[IndexOf(L"!! WL API ENG_CMD_WL_CHECK_INTEGRITY is deprecated !!")];
    EXPECT_NE(std::wstring::npos, line.find(L"\t[CWListAPICommands.cpp(")) << testing::PrintToString(line);
}

TEST_F(LogLines, InitialisationStatusLinesInTheirOrder) {
    // NFC cannot start without the host's rating function; the good-company module starts,
    // so the command interface answers partial success.
    EXPECT_EQ(kPartialSuccess, InitializeModuleWithoutRating());
    // IndexOf gives -1 for a missing message. Requiring the first position to be above 0 and each
    // next one to be larger therefore proves that the lines exist as well as their order.
    const int start = IndexOf(L"start KXWLIST_initEng");
    const int nfc = IndexOf(L"Fail init NFC");
    const int gcl = IndexOf(L"Start init GCL");
    const int engine = IndexOf(L"EXP_KXWLIST_initEng() status = 0xe0210080");
    const int sub0 = IndexOf(L"WhiteListSubModule[0] Initialize() result code: 0x3");
    const int sub3 = IndexOf(L"WhiteListSubModule[3] Initialize() result code: 0x3");
    const int api = IndexOf(L"CWListAPI::WListAPIInstance()->Initialize() status = 0x60000001");
    const int done = IndexOf(L"<<< status = 60000001");
    EXPECT_LT(0, start);
    EXPECT_LT(start, nfc);
    EXPECT_LT(nfc, gcl);
    EXPECT_LT(gcl, engine);
    EXPECT_LT(engine, sub0);
    EXPECT_LT(sub0, sub3);
    EXPECT_LT(sub3, done);
    // The export names the interface's status only when it is a failure.
    EXPECT_EQ(-1, api);
    // IndexOf compares only the message. These checks add the level letter and the name of the
    // function that wrote the line.
    EXPECT_TRUE(HasLine(L"D", L"KXWLIST_initEng", L"Success Init hash object"));
    EXPECT_TRUE(HasLine(L"D", L"CWListAPI::Initialize", L"EXP_KXWLIST_initEng() status = 0xe0210080"));
    EXPECT_TRUE(HasLine(L"D", L"CWListAPI::Initialize",
                        L"WhiteListSubModule[1] Initialize() result code: 0x7"));
    EXPECT_TRUE(HasLine(L"D", L"CWListAPI::Initialize",
                        L"WhiteListSubModule[2] Initialize() result code: 0x0"));
    EXPECT_TRUE(HasLine(L"D", L"KXWL_Initialize", L"<<< status = 60000001"));
}

TEST_F(LogLines, IteratorWithAWrongOutputSizeIsLogged) {
    InitializeModule();
    std::vector<uint8_t> output(1232, 0);
    // The buffer really holds 1232 bytes. Only the announced size is wrong, so the refusal comes
    // from the size check and not from a missing buffer.
    uint64_t outSize = 100;
    EXPECT_EQ(kInvalidParameter,
              api().ExecuteCommand(nullptr, 0x210A006, nullptr, 0, output.data(), &outSize));
    EXPECT_TRUE(HasLine(L"D", L"CWListAPI::_CmdDSVListIteratorFindNext",
                        L"_CmdDSVListIteratorFindNext Invalid Parameters"));
}

TEST_F(LogLines, EtwIsRegisteredAtLoadOnlyWhenTheSwitchIsOn) {
    // Loaded without "EtwProvider".
    EXPECT_LT(0, IndexOf(L"ETW is not enabled in Registry"));
    // SetUp has already loaded the module without the switch, so file 0 holds the result of that
    // load.
    EXPECT_EQ(-1, IndexOf(L"QuarnEtw is enabled"));
    host().Unload();

    testlog::SetDword(kQuarnKey, L"EtwProvider", 1);
    // The switch is looked at during loading, so the module has to be loaded a second time. The
    // first load left NextIndex at 1, and the lines of this load are therefore in file 1.
    ASSERT_TRUE(host().Load());
    EXPECT_TRUE(HasLine(L"D", L"QuarnEtw::Initialize", L"QuarnEtw is enabled", 1));
    EXPECT_EQ(-1, IndexOf(L"ETW is not enabled in Registry", 1));
    host().Unload();
    // Checked after the unload, so that lines written while the module shuts down are covered too.
    EXPECT_EQ(-1, IndexOf(L"g_EtwHandle is NULL", 1));
}

TEST_F(LogLinesWithoutLevel, NoFileAtLoadUntilTheFlagSetsALevel) {
    EXPECT_FALSE(testlog::FileExists(LogFile(5)));
    EXPECT_FALSE(testlog::FileExists(LogFile(0)));
    // Without a level the load opens no file, and so it must not use up an index either.
    EXPECT_EQ(5, testlog::GetDword(kWLKey, L"NextIndex"));
    EXPECT_EQ(kSuccess, api().SetFlagConfig(nullptr, kDebugLogFlag, 40));
    ASSERT_TRUE(testlog::FileExists(LogFile(5)));
    EXPECT_EQ(6, testlog::GetDword(kWLKey, L"NextIndex"));
    EXPECT_NE(std::wstring::npos, Lines(5)[1].find(L" Turn ON logging with level 40(Debug) "));
    InitializeModule();
    EXPECT_LT(0, IndexOf(L"<<< status = 20000000", 5));
}

TEST_F(LogLines, EventsReachTheEngineOnlyForType4SubType16) {
    // Each event that reaches the folder update adds a folder of its own to the install set,
    // which says so in one line.
    uslfixture::Tree tree;
    uslfixture::Registry registry;
    registry.AddInstallerFolder(tree.Folder(L"C:\\" + uslfixture::OwnName(L"LogEvBase") + L"\\App"));
    InitializeModule();
    // The cases below compare line counts before and after an event. Waiting until this flag reads
    // 1 keeps lines from the start-up work out of those counts.
    ASSERT_TRUE(uslfixture::WaitFor([&] {
        uint32_t finished = 0;
        return api().GetFlagConfig(nullptr, 0x211001A, &finished) == kSuccess && finished == 1;
    }));
    const std::wstring reached = L"USL Install folder add one image path : [";
    auto reachedCount = [&] {
        int count = 0;
        for (const std::wstring& line : Lines()) {
            // Only the beginning of the message is compared, because the folder path that follows
            // the bracket differs from case to case.
            count += testlog::MessageOf(line).compare(0, reached.size(), reached) == 0;
        }
        return count;
    };
    // The event is built as raw bytes: the type at offset 12, a pointer to the key path at 144, a
    // pointer to the value name at 160 and the subtype at 184. Fields that a case does not set
    // stay zero.
    alignas(8) uint8_t event[200] = {};
    const wchar_t* keyPath = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
    // This copies the pointer, not the characters, so the string has to stay alive while events
    // are dispatched.
    std::memcpy(event + 144, &keyPath, 8);
    struct Case {
        uint32_t type;
        uint32_t subType;
        int reaches;
    };
    // Each of the two numbers is also tried with a wrong partner, and {16, 4} swaps them, so a
    // check of only one field, or of the wrong one, would be noticed.
    const Case cases[] = {{4, 16, 1}, {4, 15, 0}, {3, 16, 0}, {4, 17, 0}, {0, 0, 0}, {16, 4, 0}};
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives the folders C0 to C5. With a new folder each time, a missing line
        // cannot be put down to the folder being known already.
        const std::wstring folder =
            tree.Folder(L"C:\\" + uslfixture::OwnName(L"LogEv") + L"\\C" + std::to_wstring(n++));
        // The pointer is into `folder`, which lives until the end of this iteration, longer than
        // the DispatchEvent call.
        const wchar_t* valueName = folder.c_str();
        std::memcpy(event + 160, &valueName, 8);
        std::memcpy(event + 12, &c.type, 4);
        std::memcpy(event + 184, &c.subType, 4);
        const int before = reachedCount();
        // An event that is passed over answers success as well, so the status cannot show whether
        // it reached the engine; the log count does.
        EXPECT_EQ(kSuccess, api().DispatchEvent(event)) << c.type << "/" << c.subType;
        EXPECT_EQ(before + c.reaches, reachedCount()) << c.type << "/" << c.subType;
    }
    EXPECT_EQ(kInvalidParameter, api().DispatchEvent(nullptr));
}

TEST_F(LogLines, CommandInterfaceIsMadeOnceWhenFirstCallsRace) {
    // Flag, blob and callback exports are ungated and may be the first to need the command
    // interface: racing them makes exactly one instance, which every one of them uses.
    constexpr int kThreads = 16;
    // A start barrier: each thread adds itself and spins until all 16 have arrived, so that their
    // first calls fall as close together as possible.
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            uint32_t value = 0;
            uint8_t blob[816];
            uint32_t size = sizeof(blob);
            // Even threads ask for the blob and odd ones for the flag, eight of each. The buffers
            // belong to the thread, so what they contend for is inside the module.
            const uint32_t status = (t % 2 == 0)
                                        ? api().GetBlobConfig(nullptr, 0xFF60001, blob, &size)
                                        : api().GetFlagConfig(nullptr, 0x2110001, &value);
            // Both answers are accepted, because this test is about the number of instances and
            // not about the values.
            if (status != kSuccess && status != kNotSupported) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    auto instanceLines = [&](const std::wstring& function) {
        int count = 0;
        for (const std::wstring& line : Lines()) {
            // The address changes from run to run, so the search stops at its prefix. The function
            // name tells creation from deletion.
            count += line.find(L"\t[" + function + L"]: instance address = 0x") != std::wstring::npos;
        }
        return count;
    };
    EXPECT_EQ(1, instanceLines(L"CWListAPI::CWListAPI"));
    EXPECT_EQ(kSuccess, api().DeleteInstance());
    EXPECT_EQ(1, instanceLines(L"CWListAPI::DeleteWListAPIInstance"));
}
