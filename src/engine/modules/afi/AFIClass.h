// The policy-group module: a file is trusted when the host's policy component ZPQ lists it in
// one of the policy groups that the pattern files name.
//
// Locks: the policy-group lock guards only the id list and is taken alone (never while another
// lock of the module is held, and nothing else is asked for under it). The base lock
// serialises init and deinit. A check copies the list under the policy-group lock and asks the
// host with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/CriticalSection.h"
#include "common/PyrxHostRecords.h"
#include "common/WLStatus.h"
#include "engine/modules/WLBasicPlugIn.h"
#include "pattern/PatternRecords.h"

// Characters of the AFI text fields, the terminator included.
constexpr std::size_t kAFITextChars = 64;

// Copies `source` into `target` up to its terminator, cut to 63 characters; the rest of the
// target is zero, so it is always terminated and holds nothing of an earlier text.
void CopyAFIText(wchar_t (&target)[kAFITextChars], const wchar_t (&source)[kAFITextChars]);

class AFIClass : public WLBasicPlugIn {
public:
    AFIClass() = default;

    // Under the base lock: marks the module initialised. Always 0x20000000.
    WLStatus init() override;
    // Under the base lock: marks the module uninitialised; the id list stays. Always
    // 0x20000000.
    WLStatus deinit() override;

    // Asks ZPQ about the file once per policy group, in list order, and fills `result`: the
    // answer of the first group that lists the file, else that of the first group asked (all
    // zero for an empty list). A failure of the host command ends the walk and is returned
    // (0xE0210003: a ZPQ context could not be opened). 0xE0000009 for a missing argument, with
    // `result` untouched. Any thread; takes the policy-group lock only to copy the list.
    WLStatus checkOnAFI(const wchar_t* path, const uint8_t* sha1, AFIResult* result);

    // "policyGroupID =" followed by " [id] " for each id in list order, for the pattern
    // manager's dump line. Takes the policy-group lock.
    std::wstring GetPolicyGroupIDListString();
    // The same text for a list of ids that is not (yet) the module's.
    static std::wstring PolicyGroupIDListString(const policyGroupIDList& ids);

    // The pattern manager's writer: replaces the whole list by `ids` (an empty list empties
    // it) under the policy-group lock. The old list is freed after the lock is left. Any
    // thread; never blocks on a running check.
    void SetPolicyGroupIDList(policyGroupIDList ids);
    // A copy of the list, taken under the policy-group lock.
    policyGroupIDList CopyPolicyGroupIDList();

private:

    policyGroupIDList m_policyGroupIDList;
    // Lives as long as the module object, so that a reader or writer that races init or
    // deinit never enters a deleted critical section.
    CriticalSection m_policyGroupLock;
};
