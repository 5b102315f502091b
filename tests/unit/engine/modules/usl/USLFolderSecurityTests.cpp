// Whether a folder of installed software is writable by users who are not administrators: the
// descriptors Wine gives for the Unix modes (folders made by the ctest fixture, see
// tests/CMakeLists.txt), and, through the seam at the query, the descriptors it cannot give.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/ScopedSeam.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLFolderSecurity.h"
#include "engine/modules/usl/USLSystemCalls.h"

namespace {

// The query's answer as a test scripts it: a descriptor from SDDL, a null DACL, or an error.
struct ScriptedDescriptor {
    enum class Kind { Sddl, NullDacl, Error };
    static Kind& Answer() {
        static Kind kind = Kind::Sddl;
        return kind;
    }
    static std::wstring& Sddl() {
        static std::wstring sddl;
        return sddl;
    }
    static DWORD WINAPI Get(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*,
                            PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
        if (Answer() == Kind::Error) {
            return ERROR_ACCESS_DENIED;
        }
        PSECURITY_DESCRIPTOR made = nullptr;
        if (Answer() == Kind::NullDacl) {
            made = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
            InitializeSecurityDescriptor(made, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(made, TRUE, nullptr, FALSE);
        } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                       Sddl().c_str(), SDDL_REVISION_1, &made, nullptr)) {
            ADD_FAILURE() << "SDDL not taken: " << testing::PrintToString(Sddl());
            return ERROR_INVALID_PARAMETER;
        }
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL held = nullptr;
        GetSecurityDescriptorDacl(made, &present, &held, &defaulted);
        *dacl = present ? held : nullptr;
        *descriptor = made;
        return ERROR_SUCCESS;
    }
};

struct DescriptorCase {
    std::wstring what;
    ScriptedDescriptor::Kind kind;
    std::wstring sddl;
    bool writable;
};

}  // namespace

TEST(USLFolderSecurity, WritableByUsersWhenTheDescriptorLetsThem) {
    using Kind = ScriptedDescriptor::Kind;
    // The administrators' own, as an installer leaves a program's folder: full access for
    // SYSTEM, Administrators, the owner and (for what it creates) the creator; users read.
    const std::wstring trusted =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICIIO;GA;;;CO)"
        L"(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;WD)";
    std::vector<DescriptorCase> cases = {
        {L"administrators, SYSTEM and the owner write", Kind::Sddl, trusted, false},
        {L"as Wine gives mode 755", Kind::Sddl,
         L"D:(A;OICI;0x1f01ff;;;SY)(A;OICI;0x1f01ff;;;S-1-5-21-0-0-0-1000)"
         L"(A;OICI;0x1200a9;;;WD)",
         false},
        {L"a denied write weighs nothing, the read alone is granted", Kind::Sddl,
         L"D:(D;;0x2;;;BU)(A;;0x1200a9;;;BU)", false},
        {L"users may write attributes and extended attributes only", Kind::Sddl,
         L"D:(A;;0x1201b9;;;BU)", false},
        {L"an empty DACL", Kind::Sddl, L"D:", false},
        {L"as Wine gives mode 777", Kind::Sddl,
         L"D:(A;OICI;0x1f01ff;;;SY)(A;OICI;0x1f01ff;;;S-1-5-21-0-0-0-1000)"
         L"(A;OICI;0x1301ff;;;WD)",
         true},
        {L"a null DACL", Kind::NullDacl, L"", true},
        {L"no DACL at all", Kind::Sddl, L"O:BA", true},
        {L"a descriptor that cannot be read", Kind::Error, L"", true},
        {L"users write what the folder holds (inherit-only)", Kind::Sddl,
         trusted + L"(A;OICIIO;0x2;;;BU)", true},
    };
    struct Right {
        const wchar_t* name;
        ACCESS_MASK mask;
    };
    const Right rights[] = {
        {L"FILE_ADD_FILE", FILE_ADD_FILE},
        {L"FILE_WRITE_DATA", FILE_WRITE_DATA},
        {L"FILE_ADD_SUBDIRECTORY", FILE_ADD_SUBDIRECTORY},
        {L"FILE_APPEND_DATA", FILE_APPEND_DATA},
        {L"WRITE_DAC", WRITE_DAC},
        {L"WRITE_OWNER", WRITE_OWNER},
        {L"DELETE", DELETE},
        {L"GENERIC_WRITE", GENERIC_WRITE},
        {L"GENERIC_ALL", GENERIC_ALL},
    };
    const wchar_t* groups[] = {L"WD", L"AU", L"BU", L"IU"};   // Everyone ... Interactive
    for (const Right& right : rights) {
        wchar_t mask[16];
        swprintf(mask, 16, L"0x%lx", static_cast<unsigned long>(right.mask));
        for (const wchar_t* group : groups) {
            cases.push_back({std::wstring(right.name) + L" to " + group, Kind::Sddl,
                             trusted + L"(A;;" + mask + L";;;" + group + L")", true});
        }
        // The same right to one user of its own is no users' group.
        cases.push_back({std::wstring(right.name) + L" to one user", Kind::Sddl,
                         trusted + L"(A;;" + mask + L";;;S-1-5-21-1-2-3-1001)", false});
    }

    ScopedSeam<std::atomic<GetNamedSecurityInfoFn>> seam(g_pfnUSLGetNamedSecurityInfoW,
                                                         &ScriptedDescriptor::Get);
    for (const DescriptorCase& c : cases) {
        ScriptedDescriptor::Answer() = c.kind;
        ScriptedDescriptor::Sddl() = c.sddl;
        EXPECT_EQ(c.writable, uslsecurity::IsWritableByUsers(L"C:\\KXANY\\"))
            << testing::PrintToString(c.what);
    }
}

// The folders of the ctest fixture USLModeFolders, made on the Linux side: C:\KxUslModes\Open
// with mode 777, C:\KxUslModes\Closed with mode 755. Wine reads the real descriptor of each.
TEST(USLFolderSecurity, DISABLED_WineDescriptorsOfTheUnixModes) {
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\KxUslModes\\Open"));
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\KxUslModes\\Closed"));
    EXPECT_TRUE(uslsecurity::IsWritableByUsers(L"C:\\KXUSLMODES\\OPEN\\"));
    EXPECT_FALSE(uslsecurity::IsWritableByUsers(L"C:\\KXUSLMODES\\CLOSED\\"));
    EXPECT_TRUE(uslsecurity::IsWritableByUsers(L"C:\\KXUSLMODES\\MISSING\\"));
    // The normalisation takes the folder's own descriptor.
    const std::wstring open = L"C:\\KxUslModes\\Open";
    const std::wstring closed = L"C:\\KxUslModes\\Closed";
    EXPECT_EQ(L"", USLClass::TransformNormalFolder(kUsersFolderSuffix, open.c_str(), open.size()));
    EXPECT_EQ(L"C:\\KXUSLMODES\\CLOSED\\",
              USLClass::TransformNormalFolder(kUsersFolderSuffix, closed.c_str(), closed.size()));
}
