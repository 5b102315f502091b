// The policy-group module.
#include "engine/modules/afi/AFIClass.h"

#include <cstring>
#include <utility>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"

namespace {

// The low half of a pointer, as the "%x" of the system's argument lines shows it.
uint32_t PointerLow(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void CopyAnswer(const AFIPolicyAnswer& answer, AFIResult* result) {
    result->inAFI = answer.inAFI;
    result->AFIInfo = answer.AFIInfo;
    result->policyValue = answer.policyValue;
    CopyAFIText(result->afiText, answer.afiText);
}

}  // namespace

void CopyAFIText(wchar_t (&target)[kAFITextChars], const wchar_t (&source)[kAFITextChars]) {
    std::size_t i = 0;
    for (; i + 1 < kAFITextChars && source[i] != L'\0'; ++i) {
        target[i] = source[i];
    }
    for (; i < kAFITextChars; ++i) {
        target[i] = L'\0';
    }
}

WLStatus AFIClass::init() {
    CriticalSectionGuard guard(baseLock);
    if (initialised.load() != 1) {
        initialised = 1;
    }
    return wlstatus::kSuccess;
}

WLStatus AFIClass::deinit() {
    CriticalSectionGuard guard(baseLock);
    initialised = 0;
    return wlstatus::kSuccess;
}

policyGroupIDList AFIClass::CopyPolicyGroupIDList() {
    CriticalSectionGuard guard(m_policyGroupLock);
    return m_policyGroupIDList;
}

void AFIClass::SetPolicyGroupIDList(policyGroupIDList ids) {
    {
        CriticalSectionGuard guard(m_policyGroupLock);
        m_policyGroupIDList.swap(ids);
    }
    // `ids` now holds the old list; it is freed here, outside the lock.
}

std::wstring AFIClass::GetPolicyGroupIDListString() {
    CriticalSectionGuard guard(m_policyGroupLock);
    return PolicyGroupIDListString(m_policyGroupIDList);
}

std::wstring AFIClass::PolicyGroupIDListString(const policyGroupIDList& ids) {
    std::wstring text = L"policyGroupID =";
    for (uint32_t id : ids) {
        text += L" [";
        text += std::to_wstring(id);
        text += L"] ";
    }
    return text;
}

WLStatus AFIClass::checkOnAFI(const wchar_t* path, const uint8_t* sha1, AFIResult* result) {
    // A missing result record is refused with the other arguments: it would be written below.
    if (path == nullptr || sha1 == nullptr || result == nullptr) {
        KX_LOG(20, L"pwszImagePath(%x), pFileSha1(%x)", PointerLow(path), PointerLow(sha1));
        return wlstatus::kInvalidParameter;
    }
    std::memset(result, 0, sizeof(*result));
    WLStatus status = wlstatus::kSuccess;
    try {
        // The walk uses its own copy: the host is asked with no lock held, and a pattern load
        // meanwhile replaces the list without waiting for this check.
        const policyGroupIDList groups = CopyPolicyGroupIDList();
        bool answerKept = false;
        for (uint32_t groupId : groups) {
            AFIPolicyAnswer answer{};
            const AFIPolicyQuery query{path, sha1, groupId};
            status = PYRXEngineHelper::QueryZPQPolicyForAFI(&query, &answer);
            if (WLFailed(status)) {
                if (status == wlstatus::kZpqContextFailed) {
                    KX_LOG(40, L"Init ZPQ context fail");
                } else {
                    KX_LOG(40, L"Querying ZPQ policy is not success");
                }
                KX_LOG(40, L"Stop querying ZPQ policy");
                return status;
            }
            if (answer.inAFI != 0) {
                CopyAnswer(answer, result);
                return status;
            }
            if (!answerKept) {
                CopyAnswer(answer, result);
                answerKept = true;
            }
        }
    } catch (...) {
        KX_LOG(20, L"Error happened when querying ZPQ policy for each policyGroupID");
    }
    return status;
}
