// The installed-software module: its check, its two worker threads over real registry entries
// in both views, the registry events, its stop (mid-pass, past the wait, after a failed thread
// creation), its passes and its start out of memory, and dumps made at the same time. The registry fixtures are made in HKLM with names of the test's own and
// removed afterwards; these tests hold the lock of the module's registry keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "InstalledSoftwareFixtures.h"
#include "InstalledSoftwareSeams.h"
#include "USLPublishedSets.h"
#include "ProcessLogCapture.h"
#include "TestLogFiles.h"
#include "common/ScopedSeam.h"
#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLSystemCalls.h"

namespace {

using uslfixture::OwnName;
using uslfixture::Publish;
using uslfixture::Upper;
using uslfixture::WaitFor;
using uslseams::HeldEnumeration;
using uslseams::ThreadRecorder;

constexpr WLStatus kSuccess = 0x20000000;
constexpr WLStatus kRefused = 0xE0000001;
// The module compares this key path exactly, case included, so its spelling matters. The uninstall
// prefix below is compared ignoring case and ends in a backslash, so that a subkey name can be
// appended directly.
constexpr const wchar_t* kInstallerFoldersEvent =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
constexpr const wchar_t* kUninstallEventPrefix =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Copies the folders out inside the Read callback, so the tests compare a snapshot and keep no
// pointer into the set. A null pointer from Read gives an empty vector, so an absent set and an
// empty one look alike here; Present tells them apart. The order is the set's own, which matters
// wherever a whole vector is compared.
std::vector<std::wstring> Contents(const USLFolderSet& set) {
    std::vector<std::wstring> folders;
    set.Read([&](const USLFolders* held) {
        if (held != nullptr) {
            folders.assign(held->begin(), held->end());
        }
    });
    return folders;
}

bool Present(const USLFolderSet& set) {
    bool present = false;
    set.Read([&](const USLFolders* held) { present = held != nullptr; });
    return present;
}

// The comparison is exact, so the folder must be given in the form the sets keep: upper case, with
// a trailing backslash. The search runs on a copy, so while a worker is still merging a false
// answer may be out of date at once; tests wait for the pass first.
bool Holds(const USLFolderSet& set, const std::wstring& folder) {
    const std::vector<std::wstring> folders = Contents(set);
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

struct CheckCase {
    const wchar_t* path;
    uint32_t expected;
};

// Publish fills both sets directly, so this test needs neither init nor worker threads nor the
// registry. Only the comparison itself is under test.
TEST(CheckOnUSL, MatchesPathsUnderAFolderOfAReadySet) {
    USLClass usl;
    Publish(usl.InstallSet(), {L"C:\\APP\\", L"C:\\TOOLS\\BIN\\"});
    Publish(usl.UninstallSet(), {L"D:\\VENDOR\\"});
    // This comes to 7 + 300 + 6 = 313 characters, well past the 260 that are compared. The match
    // is decided by the first 7, "C:\APP\", so cutting the rest off does no harm.
    const std::wstring deep = L"C:\\app\\" + std::wstring(300, L'x') + L"\\y.exe";
    // A path matches when its upper-cased form begins with a held folder, trailing backslash
    // included. That backslash keeps C:\APPLE\x.exe out of C:\APP\, and it is also why the bare
    // C:\APP fails. C:\tools\x.exe fails because only the deeper TOOLS\BIN is held. The parent
    // components are looked for between either kind of slash, and "..x" is an ordinary name.
    const CheckCase cases[] = {
        {L"C:\\app\\bin\\x.exe", 1},      // the check upper-cases the path
        {L"C:\\APP\\", 1},                // the folder itself
        {L"C:\\APPLE\\x.exe", 0},         // a common beginning is not a folder
        {L"C:\\APP", 0},
        {L"C:\\tools\\x.exe", 0},
        {L"C:\\Tools\\Bin\\Sub\\x.exe", 1},
        {L"d:\\vendor\\x.exe", 1},        // the second set
        {L"E:\\VENDOR\\x.exe", 0},
        {deep.c_str(), 1},                // only the first 260 characters are compared
        // A ".." component could lead out of the folder.
        {L"C:\\APP\\..\\windows\\system32\\x.exe", 0},
        {L"C:\\APP\\bin/../../x.exe", 0},
        {L"C:\\APP\\..", 0},
        {L"C:\\APP\\..x\\y.exe", 1},
        {L"\"C:\\APP\\x.exe\"", 0},       // quotes are not resolved
        {L"", 0},
        {nullptr, 0},
    };
    for (const CheckCase& c : cases) {
        // A std::wstring cannot be built from a null pointer, so the null case needs its own text
        // in the failure message.
        EXPECT_EQ(usl.checkOnUSL(c.path), c.expected)
            << (c.path != nullptr ? testing::PrintToString(std::wstring(c.path)) : "(null)");
    }
}

// Takes one set through its states: created but not ready, published, and released. The check may
// match only in the middle one.
TEST(CheckOnUSL, SkipsSetsThatAreNotReady) {
    USLClass usl;
    usl.InstallSet().Create();
    // Manual-reset and signalled from the start, so the pass finds the stop already requested when
    // it comes to publish.
    UniqueEvent stopped(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // A stopped pass publishes nothing.
    EXPECT_FALSE(usl.InstallSet().PublishPass(stopped.Get(), [](USLFolders& folders) {
        folders.insert(L"C:\\APP\\");
    }));
    EXPECT_EQ(0u, usl.checkOnUSL(L"C:\\APP\\x.exe"));
    EXPECT_FALSE(usl.IsReady());
    Publish(usl.InstallSet(), {L"C:\\APP\\"});
    EXPECT_EQ(1u, usl.checkOnUSL(L"C:\\APP\\x.exe"));
    EXPECT_FALSE(usl.IsReady());  // both sets must be ready
    // Releasing the set takes its folders out of the check at once, so the path that matched two
    // lines earlier gives 0 again.
    usl.InstallSet().Release();
    EXPECT_EQ(0u, usl.checkOnUSL(L"C:\\APP\\x.exe"));
}

TEST(CheckOnUSL, LogsItsSteps) {
    ProcessLogCapture log(40);
    USLClass usl;
    Publish(usl.InstallSet(), {L"C:\\APP\\"});
    // One matching and one other path, so that both closing lines appear. The start line shows the
    // path as it was passed in, not the upper-cased copy used for the comparison.
    usl.checkOnUSL(L"C:\\App\\x.exe");
    usl.checkOnUSL(L"C:\\Other\\x.exe");
    EXPECT_TRUE(log.HasMessage(L"USL:start check if image file C:\\App\\x.exe"));
    EXPECT_TRUE(log.HasMessage(L"image file match USL"));
    EXPECT_TRUE(log.HasMessage(L"image file not in USL"));
}

// Real folders and registry entries of the test's own.
class USLRegistryTest : public ::testing::Test {
protected:
    // A folder made on C: for the text `tag` and its normalised form.
    std::wstring MakeFolder(const std::wstring& tag) {
        // The result has two levels and no trailing backslash, so tests can append a file name
        // such as "\x.exe" to it. The folder must really exist, because the normalisation refuses
        // paths whose attributes it cannot read.
        return tree.Folder(L"C:\\" + OwnName(tag) + L"\\App");
    }
    // Gives the expected set entry for a folder from MakeFolder: C:\Name\App becomes C:\NAME\APP\.
    // It only upper-cases and adds the backslash, so it does not fit paths that the module
    // shortens, such as a file or a deep path below Program Files.
    static std::wstring Normalised(const std::wstring& folder) { return Upper(folder + L"\\"); }

    // As fixture members these outlive every USLClass made in a test body, so the folders and
    // entries are still there while a module stops its workers.
    uslfixture::Tree tree;
    uslfixture::Registry registry;
};

// All entries are written before init, because init starts the workers and they read the registry
// straight away. An entry added later could be missed by the pass.
TEST_F(USLRegistryTest, WorkersReadBothKeysInBothViews) {
    ProcessLogCapture log(60);
    const std::wstring installed = MakeFolder(L"Ins");
    registry.AddInstallerFolder(installed);
    // A value name that does not fit the 260-character buffer is skipped.
    registry.AddInstallerFolder(std::wstring(260, L'n'));
    // This location is stored with its trailing backslash, unlike the others, and must still give
    // a single backslash in the set.
    const std::wstring location32 = tree.Folder(L"C:\\" + OwnName(L"Un32"));
    registry.SetUninstallString(KEY_WOW64_32KEY, OwnName(L"Sub32"), L"InstallLocation",
                                location32 + L"\\");
    const std::wstring uninstaller = tree.File(L"C:\\" + OwnName(L"Un64") + L"\\bin\\u.exe");
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"Sub64"), L"UninstallString",
                                L"\"" + uninstaller + L"\"");
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"Sub64"), L"InstallLocation",
                                L"C:\\windows\\system32");
    // The file exists, but after the quotes are dropped the text still ends in " /x" and so names
    // nothing on disk. Its folder must therefore stay out of the set.
    const std::wstring withArgs = tree.File(L"C:\\" + OwnName(L"Args") + L"\\bin\\u.exe");
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"SubArgs"), L"UninstallString",
                                L"\"" + withArgs + L"\" /x");
    // A subkey whose path does not fit 260 characters is skipped.
    const std::wstring longSubkeyFolder = tree.Folder(L"C:\\" + OwnName(L"LongSub"));
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"S") + std::wstring(205, L's'),
                                L"InstallLocation", longSubkeyFolder);

    USLClass usl;
    ASSERT_EQ(kSuccess, usl.init());
    EXPECT_TRUE(usl.IsInitialised());
    // Ready comes with the first view of the uninstall key; the pass ends after both.
    const auto finishedLines = [&] {
        // Each matching message adds 1. The full count is 3: one line from the install worker and
        // two from the uninstall worker, one for each registry view. The trailing space belongs to
        // the messages, which are compared whole.
        int lines = 0;
        for (const std::wstring& message : log.Messages()) {
            lines += message == L"Enum install list finished " ||
                     message == L"Enum uninstall list finished ";
        }
        return lines;
    };
    // Waiting for IsReady alone would not do: the second uninstall view could still be unread, and
    // the checks for the 32-bit and 64-bit folders below need both.
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady() && finishedLines() == 3; }));
    // Comparing the whole set also proves that the 260-character value name added nothing. The
    // uninstall set is only searched for single folders, since that key may hold entries of other
    // programs.
    EXPECT_EQ(std::vector<std::wstring>{Normalised(installed)}, Contents(usl.InstallSet()));
    EXPECT_TRUE(Holds(usl.UninstallSet(), Upper(location32 + L"\\")));
    EXPECT_TRUE(Holds(usl.UninstallSet(), Upper(L"C:\\" + OwnName(L"Un64") + L"\\BIN\\")));
    EXPECT_FALSE(Holds(usl.UninstallSet(), Upper(L"C:\\" + OwnName(L"Args") + L"\\BIN\\")));
    EXPECT_FALSE(Holds(usl.UninstallSet(), Upper(longSubkeyFolder + L"\\")));
    // other.exe is never created. The check compares text only, so a file that does not exist
    // still matches when it lies in a held folder.
    EXPECT_EQ(1u, usl.checkOnUSL((uninstaller.substr(0, uninstaller.rfind(L'\\')) +
                                  L"\\other.exe").c_str()));
    EXPECT_EQ(1u, usl.checkOnUSL((installed + L"\\x.exe").c_str()));

    // LineOf is used here because the bracketed function name is part of the whole log line and
    // not of the message that HasMessage compares.
    const std::wstring started = log.LineOf(L"Create worker thread done, start eunmerating.");
    EXPECT_NE(std::wstring::npos, started.find(L"[USLClass::EnumerateAllNormalFolders]"));
    const std::wstring added =
        log.LineOf(L"Add normal folder:" + Normalised(installed) + L" from Installer Folders");
    EXPECT_NE(std::wstring::npos, added.find(L"[USLClass::AsyncEnumInstallNormalFolders]"));
    EXPECT_TRUE(log.HasMessage(L"Add normal folder:" + Upper(location32 + L"\\") +
                               L" from InstallLocation"));
    EXPECT_TRUE(log.HasMessage(L"final merge m_setInstallNormalFolder 1"));
    EXPECT_TRUE(log.HasMessage(L"Enum install list finished "));
    int uninstallFinished = 0;
    for (const std::wstring& message : log.Messages()) {
        uninstallFinished += message == L"Enum uninstall list finished ";
    }
    EXPECT_EQ(2, uninstallFinished);  // once after each view

    // A second init of a running module changes nothing.
    EXPECT_EQ(kSuccess, usl.init());
    // Stopping releases both sets as well as ending the workers, so the path that matched before
    // now gives 0. A second stop finds the module uninitialised and answers with a code of its
    // own.
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
    EXPECT_FALSE(usl.IsInitialised());
    EXPECT_FALSE(usl.IsReady());
    EXPECT_FALSE(Present(usl.InstallSet()));
    EXPECT_FALSE(Present(usl.UninstallSet()));
    EXPECT_EQ(0u, usl.checkOnUSL((installed + L"\\x.exe").c_str()));
    EXPECT_EQ(0xE0210001u, usl.stopWorkingThreads());
}

TEST_F(USLRegistryTest, InstallSetNeverReadyWithoutTheInstallerFoldersKey) {
    // Nothing else writes this key while the lock is held: a key left by an earlier run goes.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, uslfixture::kInstallerFoldersKey);
    // The key itself has to go, not just its contents, because a missing key is the case under
    // test. Neither result is looked at; the assertion below decides whether the state is right.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, uslfixture::kInstallerFoldersKey);
    ASSERT_FALSE(uslfixture::Registry::InstallerFoldersExists());
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"NoIns"));
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"NoInsSub"), L"InstallLocation",
                                location);
    const std::wstring eventFolder = MakeFolder(L"NoInsEvent");

    USLClass usl;
    ASSERT_EQ(kSuccess, usl.init());
    // Waits for the uninstall set alone. IsReady needs both sets, and the install set is never
    // ready here, so waiting for it would only run out.
    ASSERT_TRUE(WaitFor([&] { return usl.UninstallSet().IsReady(); }));
    // Nothing signals that a set will not become ready, so the install worker gets some time to do
    // it wrongly before the check.
    Sleep(200);
    EXPECT_FALSE(usl.InstallSet().IsReady());
    EXPECT_FALSE(usl.IsReady());
    // The check uses whichever set is ready, so the uninstall folder matches although the module
    // as a whole is not ready. An event for the install set is refused all the same.
    EXPECT_EQ(1u, usl.checkOnUSL((location + L"\\x.exe").c_str()));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, eventFolder.c_str()));
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
}

TEST_F(USLRegistryTest, EventsUpdateReadySetsOnly) {
    ProcessLogCapture log(40);
    // A single level on C:, so that its normalised form encloses the Inner folder used further
    // down.
    const std::wstring base = tree.Folder(L"C:\\" + OwnName(L"EvBase"));
    registry.AddInstallerFolder(base);
    const std::wstring added = MakeFolder(L"EvAdd");
    const std::wstring refusedText = L"C:\\windows\\system32";
    const std::wstring subkey = OwnName(L"EvSub");
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"EvLoc"));
    const std::wstring location32 = tree.Folder(L"C:\\" + OwnName(L"EvLoc32"));

    // Before initialisation no set is ready.
    USLClass usl;
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, added.c_str()));
    ASSERT_EQ(kSuccess, usl.init());
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));

    // Installer Folders: the value name is the folder; the key path must match exactly.
    EXPECT_EQ(kSuccess, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, added.c_str()));
    EXPECT_TRUE(Holds(usl.InstallSet(), Normalised(added)));
    EXPECT_TRUE(log.HasMessage(L"USL Install folder add one image path : [" + Normalised(added) +
                               L"] "));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, added.c_str()));
    const std::wstring inside = tree.Folder(base + L"\\Inner");
    EXPECT_EQ(kSuccess, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, inside.c_str()));
    EXPECT_FALSE(Holds(usl.InstallSet(), Upper(inside + L"\\")));  // kept out by nesting
    // Each of these refusals uses a new, existing folder, so that only the key path can be the
    // reason: here its case, next its extra "\x".
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(
                            L"HKLM\\SOFTWARE\\MICROSOFT\\Windows\\CurrentVersion\\Installer\\Folders",
                            MakeFolder(L"EvCase").c_str()));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(
                            (std::wstring(kInstallerFoldersEvent) + L"\\x").c_str(),
                            MakeFolder(L"EvLonger").c_str()));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, refusedText.c_str()));
    const std::wstring longName = added + L"\\" + std::wstring(400, L'z');
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, longName.c_str()));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(nullptr, added.c_str()));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent, nullptr));

    // Uninstall: the key path and the value name compared ignoring case; both views read.
    registry.SetUninstallString(KEY_WOW64_64KEY, subkey, L"InstallLocation", location);
    // The two views get different folders, so finding both proves that both were read. The event
    // carries only the key path and the value name; the module reads the text from the registry
    // itself.
    registry.SetUninstallString(KEY_WOW64_32KEY, subkey, L"InstallLocation", location32);
    std::wstring keyPath = std::wstring(kUninstallEventPrefix) + subkey;
    for (wchar_t& c : keyPath) {
        c = static_cast<wchar_t>(towlower(c));
    }
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(keyPath.c_str(), L"DisplayName"));
    EXPECT_EQ(kSuccess, usl.UpdateUSLNormalFolders(keyPath.c_str(), L"installlocation"));
    EXPECT_TRUE(Holds(usl.UninstallSet(), Upper(location + L"\\")));
    EXPECT_TRUE(Holds(usl.UninstallSet(), Upper(location32 + L"\\")));
    EXPECT_TRUE(log.HasMessage(L"USL Uninstall folder add one image path : [" +
                               Upper(location32 + L"\\") + L"] "));
    // Both folders are held by now, so the repeated event changes nothing and is refused. The next
    // two are refused because the subkey has no UninstallString and because the last subkey does
    // not exist.
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(keyPath.c_str(), L"InstallLocation"));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(keyPath.c_str(), L"UninstallString"));
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(
                            (std::wstring(kUninstallEventPrefix) + OwnName(L"NoSuch")).c_str(),
                            L"InstallLocation"));

    // Stopped: the sets are gone, and events are refused again.
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
    EXPECT_EQ(kRefused, usl.UpdateUSLNormalFolders(kInstallerFoldersEvent,
                                                   MakeFolder(L"EvAfter").c_str()));
}

TEST_F(USLRegistryTest, ValuesUpTo259CharactersAreRead) {
    // A folder of 259 characters, two levels deep.
    const std::wstring top = L"C:\\" + OwnName(L"Val") + std::wstring(200, L'a');
    // Cutting at 203 characters fixes the length whatever OwnName adds: 203 + 1 + 55 = 259.
    const std::wstring folder = tree.Folder(top.substr(0, 203) + L"\\" + std::wstring(55, L'b'));
    ASSERT_EQ(259u, folder.size());
    const std::wstring subkey = OwnName(L"ValSub");
    const std::wstring subkeyPath = std::wstring(uslfixture::kUninstallKey) + L"\\" + subkey;
    // The read is a static function that takes the view as an access flag, so each case runs
    // without a module or its workers.
    auto read = [&](const wchar_t* name) {
        return USLClass::ReadNormalFolderValue(subkeyPath.c_str(), name,
                                               KEY_READ | KEY_WOW64_64KEY, kUsersFolderSuffix);
    };
    // With and without its terminator, and of a type that is not a string.
    registry.SetUninstallString(KEY_WOW64_64KEY, subkey, L"A", folder);
    // The size is given in bytes, 259 * 2 = 518, which leaves the terminator out. The reader has
    // to supply it. The REG_BINARY case below stores the same bytes and shows that the value's
    // type is not what decides.
    registry.SetUninstallValue(KEY_WOW64_64KEY, subkey, L"B", REG_SZ, folder.c_str(),
                               static_cast<DWORD>(folder.size() * 2));
    registry.SetUninstallValue(KEY_WOW64_64KEY, subkey, L"C", REG_BINARY, folder.c_str(),
                               static_cast<DWORD>(folder.size() * 2));
    // 260 characters: with the terminator it does not fit, without it no terminator remains.
    const std::wstring text260 = folder + L"\\";
    // The text names the same existing folder, only with its backslash, so the length alone causes
    // the refusal: 260 characters leave no room for a terminator in a 260-character buffer.
    registry.SetUninstallString(KEY_WOW64_64KEY, subkey, L"D", text260);
    registry.SetUninstallValue(KEY_WOW64_64KEY, subkey, L"E", REG_SZ, text260.c_str(),
                               static_cast<DWORD>(text260.size() * 2));
    EXPECT_EQ(Upper(folder + L"\\"), read(L"A"));
    EXPECT_EQ(Upper(folder + L"\\"), read(L"B"));
    EXPECT_EQ(Upper(folder + L"\\"), read(L"C"));
    EXPECT_EQ(L"", read(L"D"));
    EXPECT_EQ(L"", read(L"E"));
    EXPECT_EQ(L"", read(L"Missing"));
    // Only in the 64-bit view.
    EXPECT_EQ(L"", USLClass::ReadNormalFolderValue(subkeyPath.c_str(), L"A",
                                                   KEY_READ | KEY_WOW64_32KEY,
                                                   kUsersFolderSuffix));
}

TEST_F(USLRegistryTest, ReInitialisationMidPassStopsTheWorkerAndReadsAgain) {
    ProcessLogCapture log(40);
    const std::wstring first = MakeFolder(L"MidA");
    const std::wstring second = MakeFolder(L"MidB");
    registry.AddInstallerFolder(first);
    registry.AddInstallerFolder(second);
    // Nothing sets this event in this test. The hold ends after its 300 ms, well within the 5000
    // ms that a stop waits, so the worker can end in time.
    UniqueEvent release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HeldEnumeration::release = release.Get();
    HeldEnumeration::holdIndex = 0;
    HeldEnumeration::holdMilliseconds = 300;
    // The hold must be set up before init, since the worker may reach the enumeration as soon as
    // it starts.
    HeldEnumeration::armed = true;
    ScopedSeam<std::atomic<RegEnumValueFn>> seam(g_pfnUSLRegEnumValueW,
                                                 &HeldEnumeration::Enumerate);

    USLClass usl;
    ASSERT_EQ(kSuccess, usl.init());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kSuccess, usl.re_init());
    // The limit lies below the 5000 ms wait, so re_init must have returned because the worker
    // ended and not because the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));
    EXPECT_EQ((std::vector<std::wstring>{Normalised(first), Normalised(second)}),
              Contents(usl.InstallSet()));
    EXPECT_TRUE(log.HasMessage(L"start re_init USL"));
    EXPECT_TRUE(log.HasMessage(L"Recieve quit notification, stop enum registry"));
    EXPECT_FALSE(log.HasMessage(
        L"Worker threads did not stop within 5000 ms; they are left to end on their own."));
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
}

TEST_F(USLRegistryTest, WorkerHeldPastTheWaitIsLeftToEndAndMergesNothing) {
    ProcessLogCapture log(40);
    // Records the worker threads so that AllEnded can wait for them, including those that the
    // module no longer waits for. It must be in place before init creates the first one.
    ScopedSeam<std::atomic<CreateThreadFn>> threads(g_pfnUSLCreateThread,
                                                    &ThreadRecorder::Create);
    const std::wstring kept = MakeFolder(L"HeldKeep");
    const std::wstring dropped = MakeFolder(L"HeldDrop");
    const std::wstring third = MakeFolder(L"HeldThird");
    const std::wstring later = MakeFolder(L"HeldLater");
    registry.AddInstallerFolder(kept);
    registry.AddInstallerFolder(dropped);
    registry.AddInstallerFolder(third);
    UniqueEvent release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HeldEnumeration::release = release.Get();
    // The third value. This relies on the entries being enumerated in the order they were added:
    // index 0 is `kept`, 1 is `dropped` and 2 is `third`.
    HeldEnumeration::holdIndex = 2;
    HeldEnumeration::holdMilliseconds = INFINITE;
    HeldEnumeration::armed = true;
    ScopedSeam<std::atomic<RegEnumValueFn>> seam(g_pfnUSLRegEnumValueW,
                                                 &HeldEnumeration::Enumerate);
    const std::wstring leftLine =
        L"Worker threads did not stop within 5000 ms; they are left to end on their own.";
    {
        // The inner block lets the module be destroyed while a worker is still held. The event and
        // both seams belong to the outer block, so they are still there when that worker goes on.
        USLClass usl;
        ASSERT_EQ(kSuccess, usl.init());
        // The first pass holds `kept` and `dropped` in its own set when it is held.
        ASSERT_TRUE(WaitFor([] { return HeldEnumeration::holding.load(); }));
        // Makes the held pass out of date: it has already read `dropped` and cannot know `later`.
        // If it merged its folders after all, `dropped` would show up in the new set.
        registry.RemoveInstallerFolder(dropped);
        registry.AddInstallerFolder(later);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kSuccess, usl.re_init());
        const auto waited = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the full wait was spent, with 100 ms of slack for the timers.
        // The result is still success, because the new pass starts although the old worker is
        // running.
        EXPECT_GE(waited, std::chrono::milliseconds(4900));
        EXPECT_LT(waited, std::chrono::seconds(8));
        EXPECT_TRUE(log.HasMessage(leftLine));
        ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));
        std::vector<std::wstring> expected = {Normalised(kept), Normalised(third),
                                              Normalised(later)};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, Contents(usl.InstallSet()));

        // Let go, the left worker ends by itself and merges nothing of its pass.
        SetEvent(release.Get());
        // The thread has to be over before the set is compared again; otherwise a late merge could
        // come after the check and go unnoticed.
        EXPECT_TRUE(ThreadRecorder::AllEnded(10000));
        EXPECT_EQ(expected, Contents(usl.InstallSet()));
        EXPECT_FALSE(Holds(usl.InstallSet(), Normalised(dropped)));

        // Held again, the worker outlives the module.
        ResetEvent(release.Get());
        // The manual-reset event stays signalled until it is reset, so without the reset above a
        // new hold would end at once. The index moves to 0 to catch the next pass at its first
        // value.
        HeldEnumeration::holdIndex = 0;
        HeldEnumeration::armed = true;
        EXPECT_EQ(kSuccess, usl.re_init());
        ASSERT_TRUE(WaitFor([] { return HeldEnumeration::holding.load(); }));
    }
    SetEvent(release.Get());
    EXPECT_TRUE(ThreadRecorder::AllEnded(10000));
    int left = 0;
    for (const std::wstring& message : log.Messages()) {
        left += message == leftLine;
    }
    // One line comes from the first re_init and one from the module's destruction at the end of
    // the block. The second re_init adds none, because all earlier workers had ended.
    EXPECT_EQ(2, left);
}

TEST_F(USLRegistryTest, FailedThreadCreationLeavesTheModuleUninitialised) {
    ProcessLogCapture log(40);
    registry.AddInstallerFolder(MakeFolder(L"NoThread"));
    USLClass usl;
    {
        // The index counts from 0, so the install worker is created and the next creation fails.
        // The seam ends with the block, so the later init gets the real function again.
        ThreadRecorder::failAt = 1;  // the uninstall worker
        ScopedSeam<std::atomic<CreateThreadFn>> seam(g_pfnUSLCreateThread,
                                                     &ThreadRecorder::Create);
        // init reports success even when a thread could not be created. Only IsInitialised and the
        // missing sets show the failure, so a caller cannot rely on the status alone.
        EXPECT_EQ(kSuccess, usl.init());
    }
    EXPECT_FALSE(usl.IsInitialised());
    EXPECT_FALSE(Present(usl.InstallSet()));
    EXPECT_FALSE(Present(usl.UninstallSet()));
    int failures = 0;
    for (const std::wstring& message : log.Messages()) {
        failures += message == L"Create worker thread failed, no eunmerating.";
    }
    EXPECT_EQ(2, failures);
    // The worker that was created was never terminated: it ran, saw the stop at its first item
    // and ended by itself.
    EXPECT_TRUE(ThreadRecorder::AllEnded(10000));
    EXPECT_TRUE(log.HasMessage(L"start AsyncEnumInstallNormalFolders"));
    EXPECT_TRUE(log.HasMessage(L"Recieve quit notification, stop enum registry"));
    EXPECT_FALSE(log.HasMessage(L"Enum install list finished "));
    EXPECT_FALSE(usl.InstallSet().IsReady());
    EXPECT_EQ(0xE0210001u, usl.stopWorkingThreads());
    // The next init starts both workers.
    ASSERT_EQ(kSuccess, usl.init());
    EXPECT_TRUE(usl.IsInitialised());
    EXPECT_TRUE(WaitFor([&] { return usl.IsReady(); }));
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
}

// Answers ERROR_ACCESS_DENIED at index 1.
LONG WINAPI DeniedAtSecondValue(HKEY key, DWORD index, LPWSTR name, LPDWORD chars,
                                LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes) {
    // Only index 1 is denied; the other indexes reach the real registry. The error therefore
    // arrives after one folder has been read.
    return index == 1 ? ERROR_ACCESS_DENIED
                      : RegEnumValueW(key, index, name, chars, reserved, type, data, bytes);
}
LONG WINAPI DeniedAtFirstKey(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD,
                             PFILETIME) {
    // Denied at every index, so no uninstall subkey is ever read, in either view.
    return ERROR_ACCESS_DENIED;
}

// An unexpected error counts as the end of the list and not as a failed pass. Both sets still
// become ready with what was read before it: `DenyA` in the install set, and nothing of `DenySub`
// in the uninstall set.
TEST_F(USLRegistryTest, EnumerationEndsAtAnUnexpectedAnswer) {
    ProcessLogCapture log(20);
    const std::wstring first = MakeFolder(L"DenyA");
    registry.AddInstallerFolder(first);
    registry.AddInstallerFolder(MakeFolder(L"DenyB"));
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"DenyLoc"));
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"DenySub"), L"InstallLocation",
                                location);
    ScopedSeam<std::atomic<RegEnumValueFn>> values(g_pfnUSLRegEnumValueW, &DeniedAtSecondValue);
    ScopedSeam<std::atomic<RegEnumKeyExFn>> keys(g_pfnUSLRegEnumKeyExW, &DeniedAtFirstKey);
    USLClass usl;
    ASSERT_EQ(kSuccess, usl.init());
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));
    EXPECT_EQ(std::vector<std::wstring>{Normalised(first)}, Contents(usl.InstallSet()));
    EXPECT_FALSE(Holds(usl.UninstallSet(), Upper(location + L"\\")));
    EXPECT_TRUE(log.HasMessage(L"RegEnumValue failed at index 1, error 5: the enumeration ends "
                               L"there"));
    EXPECT_TRUE(log.HasMessage(L"RegEnumKeyEx failed at index 0, error 5: the enumeration ends "
                               L"there"));
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
}

}  // namespace

namespace {

// The stop request of a pass that is never stopped.
std::shared_ptr<USLStopSignal> RunningPass() {
    auto stop = std::make_shared<USLStopSignal>();
    stop->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return stop;
}

}  // namespace

// Each allocation of a worker's pass fails in turn, the procedure run on this thread: the pass
// ends there with a line at level 20 under the worker's name, merges nothing of the failing
// view and leaves the set's ready flag as it was; nothing is thrown out of the procedure. The
// first pass in which nothing fails merges what it read.
TEST_F(USLRegistryTest, AWorkerOutOfMemoryEndsItsPassAndMergesNothing) {
    const std::wstring installed = MakeFolder(L"OomIns");
    registry.AddInstallerFolder(installed);
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"OomLoc"));
    // The 64-bit view is read last: its folder is merged only by a pass that completes.
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"OomSub"), L"InstallLocation",
                                location);
    const std::wstring before = L"C:\\" + Upper(OwnName(L"OomBefore")) + L"\\";
    struct Worker {
        const char* what;
        LPTHREAD_START_ROUTINE procedure;
        std::wstring read;        // what a whole pass merges
        bool readyBefore;         // the set as a finished pass left it, or as init made it
        const wchar_t* function;
    };
    const Worker workers[] = {
        {"install, set ready", &USLClass::AsyncEnumInstallNormalFolders, Normalised(installed),
         true, L"[USLClass::AsyncEnumInstallNormalFolders]: "},
        {"install, set not ready", &USLClass::AsyncEnumInstallNormalFolders,
         Normalised(installed), false, L"[USLClass::AsyncEnumInstallNormalFolders]: "},
        {"uninstall, set ready", &USLClass::AsyncEnumUninstallNormalFolders,
         Upper(location + L"\\"), true, L"[USLClass::AsyncEnumUninstallNormalFolders]: "},
    };
    for (const Worker& w : workers) {
        SCOPED_TRACE(w.what);
        ProcessLogCapture log(20);
        std::shared_ptr<USLFolderSet> set;
        std::unique_ptr<USLWorkerContext> context;
        const int failures = SweepFailingAllocations(
            2000,
            [&] {
                set = std::make_shared<USLFolderSet>();
                if (w.readyBefore) {
                    Publish(*set, {before});
                } else {
                    set->Create();
                }
                context = std::make_unique<USLWorkerContext>();
                context->stop = RunningPass();
                context->set = set;
            },
            [&] { return w.procedure(context.release()); },   // it owns the context
            [&](DWORD exitCode, bool failed, int n) {
                SCOPED_TRACE(n);
                EXPECT_EQ(0u, exitCode);
                if (!failed) {
                    EXPECT_TRUE(set->IsReady());
                    EXPECT_TRUE(Holds(*set, w.read));
                    EXPECT_EQ(w.readyBefore, Holds(*set, before));
                    return;
                }
                EXPECT_FALSE(Holds(*set, w.read));
                if (w.readyBefore) {
                    EXPECT_TRUE(set->IsReady());
                    EXPECT_TRUE(Holds(*set, before));
                } else if (w.procedure == &USLClass::AsyncEnumInstallNormalFolders) {
                    EXPECT_FALSE(set->IsReady());
                    EXPECT_TRUE(Contents(*set).empty());
                }
            });
        EXPECT_GT(failures, 2);
        const std::wstring line = log.LineOf(L"out of memory");
        EXPECT_NE(std::wstring::npos, line.find(w.function)) << testing::PrintToString(line);
        EXPECT_NE(std::wstring::npos, line.find(L"\tE\t"));
    }
}

// Each allocation of the module's start fails in turn: a worker that was created is never
// left suspended (each ends), and once nothing fails the module starts whole.
TEST_F(USLRegistryTest, AStartOutOfMemoryLeavesNoWorkerBehind) {
    registry.AddInstallerFolder(MakeFolder(L"OomStart"));
    ThreadRecorder::failAt = -1;
    {
        // The recorder itself must not allocate while the module's allocations fail.
        std::lock_guard<std::mutex> lock(ThreadRecorder::mutex);
        ThreadRecorder::threads.reserve(ThreadRecorder::threads.size() + 64);
    }
    ScopedSeam<std::atomic<CreateThreadFn>> threads(g_pfnUSLCreateThread,
                                                    &ThreadRecorder::Create);
    std::unique_ptr<USLClass> usl;
    const int failures = SweepFailingAllocations(
        50, [&] { usl = std::make_unique<USLClass>(); },
        [&] {
            try {
                return usl->init();
            } catch (const std::bad_alloc&) {
                return 0xE000000Du;   // what the exports' barrier above the engine answers
            }
        },
        [&](WLStatus, bool failed, int n) {
            SCOPED_TRACE(n);
            if (!failed) {
                EXPECT_TRUE(usl->IsInitialised());
                EXPECT_TRUE(WaitFor([&] { return usl->IsReady(); }));
                EXPECT_EQ(kSuccess, usl->stopWorkingThreads());
            }
            usl.reset();
            EXPECT_TRUE(ThreadRecorder::AllEnded(10000));
        });
    EXPECT_GT(failures, 2);
}

// Eight threads dump the sets while re-initialisations read them again: every dump writes both
// files whole (no dump finds a file that another holds open), and afterwards the files hold
// the sets' folders.
TEST_F(USLRegistryTest, ConcurrentDumpsEachWriteBothFilesWhole) {
    // Outside the DLL the dump files go to the current folder.
    testlog::ScratchPlace place(L"usldumps");
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    ASSERT_TRUE(SetCurrentDirectoryW(place.Folder().c_str()));
    const std::wstring first = MakeFolder(L"DumpA");
    const std::wstring second = MakeFolder(L"DumpB");
    registry.AddInstallerFolder(first);
    registry.AddInstallerFolder(second);
    USLClass usl;
    ASSERT_EQ(kSuccess, usl.init());
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));

    constexpr int kThreads = 8;
    constexpr int kDumps = 40;
    std::atomic<int> dumping{kThreads};
    {
        ProcessLogCapture log(40);
        std::thread reinit([&] {
            while (dumping.load() != 0) {
                usl.re_init();
                Sleep(2);
            }
        });
        std::vector<std::thread> dumpers;
        for (int t = 0; t < kThreads; ++t) {
            dumpers.emplace_back([&] {
                for (int i = 0; i < kDumps; ++i) {
                    usl.DumpToFiles();
                }
                --dumping;
            });
        }
        for (std::thread& dumper : dumpers) {
            dumper.join();
        }
        reinit.join();
        int ended = 0;
        int failed = 0;
        for (const std::wstring& message : log.Messages()) {
            ended += message.rfind(L"end dumpToFile (", 0) == 0;
            failed += message.rfind(L"cannot create the dump file", 0) == 0 ||
                      message.rfind(L"cannot write the dump file", 0) == 0;
        }
        EXPECT_EQ(0, failed);
        EXPECT_EQ(2 * kThreads * kDumps, ended);
    }
    ASSERT_TRUE(WaitFor([&] { return usl.IsReady(); }));
    usl.DumpToFiles();
    std::vector<std::wstring> folders = {Normalised(first), Normalised(second)};
    std::sort(folders.begin(), folders.end());
    std::string expected;
    for (const std::wstring& folder : folders) {
        expected += std::string(folder.begin(), folder.end()) + "\r\n";
    }
    std::ifstream dump(std::filesystem::path(place.Folder() + L"\\USLInstallFolderList.txt"),
                       std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(dump)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(expected, written);
    EXPECT_EQ(kSuccess, usl.stopWorkingThreads());
    SetCurrentDirectoryW(previousFolder);
}
