// The installed-software module's folder rules: the normalisation of registry texts (against
// real folders and files on C:), the nesting rule of the sets, and the read of one value.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "InstalledSoftwareFixtures.h"
#include "ProcessLogCapture.h"
#include "common/PathForms.h"
#include "common/ScopedSeam.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLSystemCalls.h"

namespace {

using uslfixture::OwnName;
using uslfixture::Upper;

struct NormalisationCase {
    std::wstring text;
    std::wstring expected;  // empty: refused
};

std::wstring Transform(const std::wstring& text, const wchar_t* suffix = kUsersFolderSuffix) {
    return USLClass::TransformNormalFolder(suffix, text.c_str(), text.size());
}

TEST(TransformNormalFolder, NormalisesAndRefusesTexts) {
    uslfixture::Tree tree;
    const std::wstring pf = L"C:\\Program Files";
    const std::wstring cf = pf + L"\\Common Files";
    const std::wstring vendor = OwnName(L"Vendor");
    const std::wstring tools = L"C:\\" + OwnName(L"Tools");
    const std::wstring app = tree.File(pf + L"\\" + vendor + L"\\App\\bin\\app.exe");
    tree.File(tools + L"\\tool.exe");
    tree.Folder(tools + L"\\Sub");
    const std::wstring loose = tree.File(pf + L"\\" + OwnName(L"App") + L".exe");
    const std::wstring rootFile = tree.File(L"C:\\" + OwnName(L"Tool") + L".exe");
    const std::wstring shared = tree.File(cf + L"\\" + OwnName(L"Shared") + L".dll");
    const std::wstring sys = L"C:\\windows\\system32\\" + OwnName(L"Sys") + L"\\x.dll";
    tree.File(sys);

    std::vector<NormalisationCase> cases = {
        // The examples: a program's folder below Program Files, a folder of its own on C:.
        {app, Upper(pf + L"\\" + vendor + L"\\")},
        {tools + L"\\tool.exe", Upper(tools + L"\\")},
        {tools + L"\\Sub", Upper(tools + L"\\SUB\\")},      // two levels, a folder
        {tools, Upper(tools + L"\\")},                       // one level, a folder
        {tools + L"\\", Upper(tools + L"\\")},
        // Quotes are dropped wherever they stand; arguments make the attributes unreadable.
        {L"\"" + app + L"\"", Upper(pf + L"\\" + vendor + L"\\")},
        {L"C:\\\"" + tools.substr(3) + L"\"\\tool.exe", Upper(tools + L"\\")},
        {L"\"" + app + L"\" /x", L""},
        // First-level folders that are never a program's own.
        {loose, L""},
        {rootFile, L""},
        {pf, L""},
        {pf + L"\\", L""},
        {L"C:\\windows\\", L""},
        {L"C:\\", L""},
        // Not a drive path, or a path that does not exist.
        {L"\\\\server\\share\\x.exe", L""},
        {L"C", L""},
        {L"", L""},
        {L"C:\\" + OwnName(L"Missing") + L"\\x.exe", L""},
        // Depth prefixes.
        {tree.File(cf + L"\\" + vendor + L"\\Sub\\x.dll"), Upper(cf + L"\\" + vendor + L"\\")},
        {shared, Upper(cf + L"\\")},
        {cf, L""},                                           // one level below a depth prefix
        {tree.File(cf + L"\\Microsoft Shared\\" + vendor + L"\\Sub\\x.dll"),
         Upper(cf + L"\\Microsoft Shared\\" + vendor + L"\\")},
        {tree.File(cf + L"\\System\\" + vendor + L"\\Sub\\x.dll"),
         Upper(cf + L"\\System\\" + vendor + L"\\")},
        {tree.File(L"C:\\windows\\winsxs\\Policies\\" + vendor + L"\\Sub\\x.dll"),
         Upper(L"C:\\windows\\winsxs\\Policies\\" + vendor + L"\\")},
        {tree.File(L"C:\\windows\\winsxs\\" + vendor + L"\\Sub\\x.dll"),
         Upper(L"C:\\windows\\winsxs\\" + vendor + L"\\")},
        {tree.File(L"C:\\windows\\Microsoft.NET\\Framework\\" + vendor + L"\\Sub\\x.dll"),
         Upper(L"C:\\windows\\Microsoft.NET\\Framework\\" + vendor + L"\\")},
        // Refused folders, each of them.
        {sys, L""},
        {tree.File(L"C:\\windows\\Installer\\" + vendor + L"\\x.msi"), L""},
        {tree.File(L"C:\\windows\\Symbols\\" + vendor + L"\\x.pdb"), L""},
        {tree.File(L"C:\\WINNT\\system32\\" + vendor + L"\\x.dll"), L""},
        {tree.File(L"C:\\WINNT\\Installer\\" + vendor + L"\\x.msi"), L""},
        {tree.File(L"C:\\WINNT\\Symbols\\" + vendor + L"\\x.pdb"), L""},
        {tree.File(L"C:\\ProgramData\\Microsoft\\" + vendor + L"\\x.exe"), L""},
        {tree.File(L"C:\\users\\" + vendor + L"\\App\\x.exe"), L""},
        // The system's temporary folder is refused as itself and below it; a folder whose
        // name only begins with its name is not below it.
        {L"C:\\windows\\temp", L""},
        {L"C:\\windows\\temp\\", L""},
        {tree.File(L"C:\\windows\\temp\\" + vendor + L"\\App\\x.exe"), L""},
        {tree.File(L"C:\\windows\\Templates\\" + vendor + L"\\App\\x.exe"),
         Upper(L"C:\\windows\\Templates\\")},
        {tree.Folder(L"C:\\windows\\Templates"), Upper(L"C:\\windows\\Templates\\")},
    };
    for (const NormalisationCase& c : cases) {
        EXPECT_EQ(Transform(c.text), c.expected) << testing::PrintToString(c.text);
    }

    // The users folder of systems before major version 6.
    const std::wstring oldUsers = tree.File(L"C:\\Documents and Settings\\" + vendor +
                                            L"\\App\\x.exe");
    const std::wstring newUsers = L"C:\\users\\" + vendor + L"\\App\\x.exe";
    EXPECT_EQ(Transform(oldUsers, kOldUsersFolderSuffix), L"");
    EXPECT_EQ(Transform(oldUsers, kUsersFolderSuffix),
              Upper(L"C:\\Documents and Settings\\" + vendor + L"\\"));
    EXPECT_EQ(Transform(newUsers, kOldUsersFolderSuffix), Upper(L"C:\\users\\" + vendor + L"\\"));
}

TEST(TransformNormalFolder, TakesTextsUpTo259Characters) {
    ProcessLogCapture log(60);
    uslfixture::Tree tree;
    // C:\ + 200 + \ + 55 characters: a folder of 259 characters, two levels deep.
    const std::wstring top = L"C:\\" + OwnName(L"Long") + std::wstring(200, L'a');
    const std::wstring folder259 = tree.Folder(top.substr(0, 203) + L"\\" + std::wstring(55, L'b'));
    ASSERT_EQ(259u, folder259.size());
    const std::wstring folder260 = top.substr(0, 203) + L"\\" + std::wstring(56, L'c');
    ASSERT_EQ(260u, folder260.size());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder259.c_str()));

    // The folder still gains its backslash: 260 characters.
    const std::wstring result = Transform(folder259);
    EXPECT_EQ(Upper(folder259 + L"\\"), result);
    EXPECT_EQ(260u, result.size());
    EXPECT_EQ(L"", Transform(folder260));
    EXPECT_TRUE(log.HasMessage(L" FolderPathLen too big : 260 ,return"));
    EXPECT_EQ(L"", Transform(folder260 + L"x"));
    EXPECT_TRUE(log.HasMessage(L" FolderPathLen too big : 261 ,return"));
    // A text longer than the length given is read only as far as the length.
    EXPECT_EQ(Upper(folder259 + L"\\"),
              USLClass::TransformNormalFolder(kUsersFolderSuffix, (folder259 + L"\\zzz").c_str(),
                                              folder259.size()));
}

// The security query as a test scripts it: every folder asked is recorded; the descriptor
// cannot be read (so the folder counts as writable by users).
std::vector<std::wstring> g_securityAsked;
DWORD WINAPI UnreadableSecurity(LPCWSTR name, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*,
                                PACL*, PACL*, PSECURITY_DESCRIPTOR*) {
    g_securityAsked.push_back(name);
    return ERROR_ACCESS_DENIED;
}

TEST(TransformNormalFolder, RefusesFoldersUsersMayWriteTo) {
    ProcessLogCapture log(60);
    uslfixture::Tree tree;
    const std::wstring vendor = OwnName(L"Vendor");
    const std::wstring line = L"folder is writable by users, return";
    // The system's temporary folder, whatever its descriptor says (Wine's grants users read
    // and execute only).
    const std::wstring temp = tree.File(L"C:\\windows\\temp\\" + vendor + L"\\app.exe");
    EXPECT_EQ(L"", Transform(temp));
    EXPECT_TRUE(log.HasMessage(line));
    EXPECT_EQ(L"", Transform(L"C:\\windows\\temp"));
    // A folder of its own below ProgramData is trusted while only administrators may write to
    // it; refused when its descriptor does not say so, the normalised folder being the one
    // asked about.
    const std::wstring data = tree.File(L"C:\\ProgramData\\" + vendor + L"\\Sub\\app.exe");
    const std::wstring folder = Upper(L"C:\\ProgramData\\" + vendor + L"\\");
    EXPECT_EQ(folder, Transform(data));
    g_securityAsked.clear();
    ScopedSeam<std::atomic<GetNamedSecurityInfoFn>> seam(g_pfnUSLGetNamedSecurityInfoW,
                                                         &UnreadableSecurity);
    EXPECT_EQ(L"", Transform(data));
    EXPECT_EQ(std::vector<std::wstring>{folder}, g_securityAsked);
    int refused = 0;
    for (const std::wstring& message : log.Messages()) {
        refused += message == line;
    }
    EXPECT_EQ(3, refused);
    // A text refused before it names a folder never reaches the query.
    g_securityAsked.clear();
    EXPECT_EQ(L"", Transform(L"C:\\windows\\system32\\kernel32.dll"));
    EXPECT_TRUE(g_securityAsked.empty());
}

// Stands in for the system's long-path lookup: the "KXVEND~1" component is "Kx Vendor Name".
std::wstring g_longAnswer;
DWORD WINAPI LongFormOfVendor(LPCWSTR shortPath, LPWSTR longPath, DWORD capacity) {
    std::wstring path = shortPath;
    const std::size_t at = path.find(L"KXVEND~1");
    if (at == std::wstring::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    path.replace(at, 8, g_longAnswer);
    if (capacity <= path.size()) {
        return static_cast<DWORD>(path.size() + 1);
    }
    path.copy(longPath, path.size());
    longPath[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

TEST(TransformNormalFolder, ShortNamesAreNormalisedByTheirLongForm) {
    ProcessLogCapture log(60);
    uslfixture::Tree tree;
    // Wine's own short names never take the ~digit form: a folder named so stands in for one,
    // and the seam gives its long form.
    const std::wstring root = L"C:\\" + OwnName(L"Sn");
    const std::wstring shortForm = tree.Folder(root + L"\\KXVEND~1\\App") + L"\\";
    // The long form names a folder that exists, as the system's would (its security is read).
    tree.Folder(root + L"\\Kx Vendor Name");
    ScopedSeam<std::atomic<GetLongPathNameFn>> seam(g_pfnGetLongPathNameW, &LongFormOfVendor);
    g_longAnswer = L"Kx Vendor Name";
    EXPECT_EQ(Upper(root + L"\\Kx Vendor Name\\"), Transform(shortForm));
    // A long form that does not fit, or a failed lookup, refuses the text.
    g_longAnswer = std::wstring(250, L'v');
    EXPECT_EQ(L"", Transform(shortForm));
    EXPECT_TRUE(log.HasMessage(L"Long Path Name is out baffer"));
    const std::wstring other = tree.Folder(root + L"\\OTHERS~1");
    EXPECT_EQ(L"", Transform(other));
    EXPECT_TRUE(log.HasMessage(L"GetLongPathName failed, return[2]"));
}

struct MergeCase {
    std::vector<std::wstring> merged;
    std::vector<std::wstring> expected;
};

TEST(MergeNewFolderToList, KeepsTheSetFreeOfNestedFolders) {
    const MergeCase cases[] = {
        // A folder inside one of the set is not added.
        {{L"C:\\A\\", L"C:\\A\\B\\"}, {L"C:\\A\\"}},
        // An enclosing folder removes the folders inside it, and only those.
        // (Set order is by code units: letters sort below the backslash, '_' above it.)
        {{L"C:\\A\\B\\", L"C:\\A\\C\\D\\", L"C:\\AB\\", L"C:\\A_\\", L"C:\\A\\"},
         {L"C:\\AB\\", L"C:\\A\\", L"C:\\A_\\"}},
        // A common beginning is not nesting.
        {{L"C:\\APP\\", L"C:\\APPLE\\"}, {L"C:\\APPLE\\", L"C:\\APP\\"}},
        // A folder held already changes nothing.
        {{L"C:\\A\\", L"D:\\B\\", L"C:\\A\\"}, {L"C:\\A\\", L"D:\\B\\"}},
        // The removal of the folders inside stops at the first that is not.
        {{L"C:\\A\\B\\X\\", L"C:\\A\\C\\", L"C:\\A\\B\\"}, {L"C:\\A\\B\\", L"C:\\A\\C\\"}},
    };
    for (const MergeCase& c : cases) {
        USLFolders set;
        for (const std::wstring& folder : c.merged) {
            USLClass::MergeNewFolderToList(folder, set);
        }
        EXPECT_EQ(std::vector<std::wstring>(set.begin(), set.end()), c.expected)
            << testing::PrintToString(c.merged);
    }
}

TEST(MergeNewFolderToList, LogsEachDecision) {
    ProcessLogCapture log(60);
    USLFolders set;
    USLClass::MergeNewFolderToList(L"C:\\A\\B\\", set);
    USLClass::MergeNewFolderToList(L"C:\\A\\B\\", set);
    USLClass::MergeNewFolderToList(L"C:\\A\\", set);
    USLClass::MergeNewFolderToList(L"C:\\A\\C\\", set);
    for (const wchar_t* line : {L"Success add C:\\A\\B\\ to USL", L"C:\\A\\B\\ has been in USL",
                                L"C:\\A\\B\\ will be removed from USL since C:\\A\\ can replace it",
                                L"Success add C:\\A\\ to USL",
                                L"C:\\A\\C\\ will not be added to USL since it can be replaced by "
                                L"C:\\A\\"}) {
        EXPECT_TRUE(log.HasMessage(line)) << testing::PrintToString(std::wstring(line));
    }
}

}  // namespace
