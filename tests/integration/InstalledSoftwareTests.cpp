// The installed-software folders through the exports: registry entries of the test's own in
// both views, the module initialised, its finished flag polled, the sets compared through the
// dump files beside the DLL, registry events and re-initialisation.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "InstalledSoftwareFixtures.h"
#include "KestrumFixture.h"

using namespace wlstatus;
using uslfixture::OwnName;
using uslfixture::Upper;

namespace {

constexpr uint32_t kReInit = 0x210A001;
constexpr uint32_t kDump = 0x210A002;
// A get id for GetFlagConfig, unlike the two above it, which are commands for ExecuteCommand. The
// flag tests also use this id on the set side, where it has another effect.
constexpr uint32_t kGetInitFinished = 0x211001A;

// Cuts each wide character to one char, which is right for ASCII alone. The folder names the tests
// compare with the dumps must therefore stay ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class InstalledSoftware : public KestrumTest {
protected:
    uint32_t Finished() {
        // Starts at a value that is neither 0 nor 1, so a read that succeeds without writing
        // cannot pass for an answer in WaitFinished or in the comparisons with 0.
        uint32_t finished = 7;
        EXPECT_EQ(kSuccess, api().GetFlagConfig(nullptr, kGetInitFinished, &finished));
        return finished;
    }
    bool WaitFinished() {
        // Initialisation returns while the registry may still be being read, so a test polls here
        // before it looks at the sets. The result is false when the flag did not rise in time.
        return uslfixture::WaitFor([&] { return Finished() == 1; });
    }
    uint32_t Execute(uint32_t command) {
        uint64_t outSize = 99;
        const uint32_t status = api().ExecuteCommand(nullptr, command, nullptr, 0, nullptr, &outSize);
        EXPECT_EQ(99u, outSize);  // untouched
        return status;
    }
    void DispatchRegistryEvent(const std::wstring& keyPath, const std::wstring& valueName) {
        // The event is built by byte offset: type at 12, key path pointer at 144, value name
        // pointer at 160, sub-type at 184. Pointers are copied as 8 bytes, which needs a 64-bit
        // build. They point into the caller's strings, which live until DispatchEvent has
        // returned.
        alignas(8) uint8_t event[200] = {};
        const uint32_t type = 4;
        const uint32_t subType = 16;
        const wchar_t* key = keyPath.c_str();
        const wchar_t* value = valueName.c_str();
        std::memcpy(event + 12, &type, 4);
        std::memcpy(event + 144, &key, 8);
        std::memcpy(event + 160, &value, 8);
        std::memcpy(event + 184, &subType, 4);
        EXPECT_EQ(kSuccess, api().DispatchEvent(event));
    }
    // The bytes of a dump file, in the folder "log" beside the DLL.
    static std::string DumpOf(const wchar_t* name) {
        // Asks for the loaded module by name, so the DLL must still be loaded: call this before
        // TearDown.
        wchar_t dll[MAX_PATH] = {};
        GetModuleFileNameW(GetModuleHandleW(L"kestrum.dll"), dll, MAX_PATH);
        std::wstring path = dll;
        path = path.substr(0, path.rfind(L'\\')) + L"\\log\\" + name;
        // Binary mode keeps the "\r\n" that Line() expects. A file that cannot be opened reads as
        // an empty string.
        std::ifstream file(std::filesystem::path(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    static std::string InstallDump() { return DumpOf(L"USLInstallFolderList.txt"); }
    static std::string UninstallDump() { return DumpOf(L"USLUnstallFolderList.txt"); }
    // The line end is part of the searched text, so a folder does not match a longer path that
    // begins with it: "C:\A\" is not found in "C:\A\APP\".
    static std::string Line(const std::wstring& folder) { return Narrow(folder) + "\r\n"; }

    // As members, both are built before SetUp loads the module and destroyed after TearDown has
    // unloaded it.
    uslfixture::Tree tree;
    uslfixture::Registry registry;
};

TEST_F(InstalledSoftware, BothKeysReachTheDumpsInSetOrder) {
    const std::wstring second = tree.Folder(L"C:\\" + OwnName(L"IntB") + L"\\App");
    const std::wstring first = tree.Folder(L"C:\\" + OwnName(L"IntA") + L"\\App");
    // Registered in reverse, so the order expected below can come only from the set and not from
    // the order of the entries.
    registry.AddInstallerFolder(second);
    registry.AddInstallerFolder(first);
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"IntLoc"));
    registry.SetUninstallString(KEY_WOW64_32KEY, OwnName(L"IntSub32"), L"InstallLocation",
                                location);
    // The uninstall string names a program in quotes. The line expected from it is the program's
    // folder alone, in capitals and with a closing backslash.
    const std::wstring program = tree.File(L"C:\\" + OwnName(L"IntUn") + L"\\bin\\u.exe");
    registry.SetUninstallString(KEY_WOW64_64KEY, OwnName(L"IntSub64"), L"UninstallString",
                                L"\"" + program + L"\"");

    InitializeModule();
    ASSERT_TRUE(WaitFinished());
    // The uninstall set is ready once its 32-bit view is merged; the 64-bit view's folder
    // follows when that view is read too.
    const std::string programLine = Line(Upper(L"C:\\" + OwnName(L"IntUn") + L"\\BIN\\"));
    std::string uninstall;
    // A dump is a snapshot, so each poll writes a new one before reading it.
    EXPECT_TRUE(uslfixture::WaitFor([&] {
        EXPECT_EQ(kSuccess, Execute(kDump));
        uninstall = UninstallDump();
        return uninstall.find(programLine) != std::string::npos;
    }));
    // The install dump must match exactly. The uninstall dump is only searched, which leaves room
    // for entries of other programs on the machine.
    EXPECT_EQ(Line(Upper(first + L"\\")) + Line(Upper(second + L"\\")), InstallDump());
    const std::size_t locationAt = uninstall.find(Line(Upper(location + L"\\")));
    const std::size_t programAt = uninstall.find(programLine);
    EXPECT_NE(std::string::npos, locationAt);
    EXPECT_NE(std::string::npos, programAt);
    EXPECT_LT(locationAt, programAt);  // set order: "C:\KXINTLOC" before "C:\KXINTUN"
}

TEST_F(InstalledSoftware, ReInitialisationReadsTheRegistryAgain) {
    const std::wstring kept = tree.Folder(L"C:\\" + OwnName(L"ReKeep") + L"\\App");
    const std::wstring gone = tree.Folder(L"C:\\" + OwnName(L"ReGone") + L"\\App");
    registry.AddInstallerFolder(kept);
    registry.AddInstallerFolder(gone);
    InitializeModule();
    ASSERT_TRUE(WaitFinished());
    registry.RemoveInstallerFolder(gone);
    ASSERT_EQ(kSuccess, Execute(kReInit));
    ASSERT_TRUE(WaitFinished());
    ASSERT_EQ(kSuccess, Execute(kDump));
    // Equality also proves that the removed folder is gone: the set was built anew, not added to.
    EXPECT_EQ(Line(Upper(kept + L"\\")), InstallDump());
}

TEST_F(InstalledSoftware, NeverFinishedWithoutTheInstallerFoldersKey) {
    // Nothing else writes this key while the lock is held: a key left by an earlier run goes.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, uslfixture::kInstallerFoldersKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, uslfixture::kInstallerFoldersKey);
    InitializeModule();
    // An event that must not happen cannot be waited for, so the module gets a fixed time in which
    // it could wrongly report that it has finished.
    Sleep(500);
    EXPECT_EQ(0u, Finished());
    // The install set exists, empty; the uninstall set is read.
    ASSERT_EQ(kSuccess, Execute(kDump));
    EXPECT_EQ("", InstallDump());
    EXPECT_EQ(0u, Finished());
}

TEST_F(InstalledSoftware, RegistryEventsUpdateTheSets) {
    const std::wstring base = tree.Folder(L"C:\\" + OwnName(L"EvtBase") + L"\\App");
    // Without an entry here the installer folders key might be missing, and then the finished flag
    // would not rise.
    registry.AddInstallerFolder(base);
    InitializeModule();
    ASSERT_TRUE(WaitFinished());
    const std::wstring installer =
        L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
    const std::wstring added = tree.Folder(L"C:\\" + OwnName(L"EvtAdd") + L"\\App");
    const std::wstring wrongCase = tree.Folder(L"C:\\" + OwnName(L"EvtCase") + L"\\App");
    DispatchRegistryEvent(installer, added);
    // The same key path in capitals must be ignored, whereas the uninstall path below is accepted
    // in lower case.
    DispatchRegistryEvent(Upper(installer), wrongCase);
    // Uninstall: key path and value name in other letter case.
    const std::wstring subkey = OwnName(L"EvtSub");
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"EvtLoc"));
    // Written before the event, which carries only the key path and the value name: the folder
    // itself has to come from the registry.
    registry.SetUninstallString(KEY_WOW64_64KEY, subkey, L"InstallLocation", location);
    std::wstring uninstallKey =
        L"hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\" + subkey;
    DispatchRegistryEvent(uninstallKey, L"installlocation");

    // No polling here: the events must have taken effect by the time DispatchEvent returns.
    ASSERT_EQ(kSuccess, Execute(kDump));
    const std::string install = InstallDump();
    EXPECT_NE(std::string::npos, install.find(Line(Upper(added + L"\\"))));
    EXPECT_EQ(std::string::npos, install.find(Line(Upper(wrongCase + L"\\"))));
    EXPECT_NE(std::string::npos, UninstallDump().find(Line(Upper(location + L"\\"))));
}

}  // namespace
