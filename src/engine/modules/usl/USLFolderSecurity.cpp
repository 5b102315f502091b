#include "engine/modules/usl/USLFolderSecurity.h"

#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLSystemCalls.h"

namespace {

// The groups that take in users who are not administrators, built once.
class UserGroups {
public:
    UserGroups() {
        const WELL_KNOWN_SID_TYPE kinds[kCount] = {WinWorldSid, WinAuthenticatedUserSid,
                                                   WinBuiltinUsersSid, WinInteractiveSid};
        for (int i = 0; i < kCount; ++i) {
            DWORD size = sizeof(m_sids[i]);
            m_complete = CreateWellKnownSid(kinds[i], nullptr, m_sids[i], &size) != FALSE &&
                         m_complete;
        }
    }
    // False when a group's SID could not be built: nothing can then be told apart.
    bool Complete() const { return m_complete; }
    bool Holds(PSID sid) const {
        for (const auto& group : m_sids) {
            if (EqualSid(sid, const_cast<BYTE*>(group)) != FALSE) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int kCount = 4;
    BYTE m_sids[kCount][SECURITY_MAX_SID_SIZE] = {};
    bool m_complete = true;
};

const UserGroups& Groups() {
    static const UserGroups groups;
    return groups;
}

// The SID and the rights of an allowing entry, or null for any other kind of entry.
PSID AllowedSid(const ACE_HEADER* header, ACCESS_MASK& mask) {
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // The same layout up to the SID.
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        mask = ace->Mask;
        return const_cast<DWORD*>(&ace->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        // The SID follows the object types that the flags announce.
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
        mask = ace->Mask;
        const auto* at = reinterpret_cast<const BYTE*>(&ace->ObjectType);
        if ((ace->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) {
            at += sizeof(GUID);
        }
        if ((ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) {
            at += sizeof(GUID);
        }
        return const_cast<BYTE*>(at);
    }
    default:
        return nullptr;
    }
}

}  // namespace

bool uslsecurity::IsWritableByUsers(const wchar_t* folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = g_pfnUSLGetNamedSecurityInfoW.load()(
        folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
        &descriptor);
    const UniqueLocalSecurityDescriptor held(descriptor);
    if (read != ERROR_SUCCESS || dacl == nullptr || !Groups().Complete()) {
        return true;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return true;
        }
        ACCESS_MASK mask = 0;
        const PSID sid = AllowedSid(static_cast<const ACE_HEADER*>(entry), mask);
        if (sid != nullptr && (mask & uslsecurity::kUserWriteRights) != 0 &&
            Groups().Holds(sid)) {
            return true;
        }
    }
    return false;
}
