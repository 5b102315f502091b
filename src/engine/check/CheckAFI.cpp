// The AFI step of the ordered check: the host's policy groups.
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/modules/afi/AFIClass.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"

namespace {

// The low half of a pointer, as the "%x" of the argument line shows it.
uint32_t PointerLow(const void* pointer) {
    // On a 64-bit build the upper half is dropped, so 0x00007FF612345678 is logged as 12345678.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

// The path, digest and record must all be non-null. Success does not by itself mean a match: a
// miss and a disabled module return it too, and only a match sets resultCode and the answer
// fields.
WLStatus KXWLIST_CheckAFI(const wchar_t* path, const uint8_t* sha1, uint32_t checkCode,
                          WLResultStructEx* result, uint32_t performedBits) {
    if (path == nullptr || sha1 == nullptr || result == nullptr) {
        KX_LOG(20, L"pwszImagePath(%x), pSHA1value(%x), pResultStructEx(%x)", PointerLow(path),
               PointerLow(sha1), PointerLow(result));
        return wlstatus::kBadEngineArgument;
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    AFIClass& afi = owner->m_AFI;
    if (!afi.IsInitialised()) {
        KX_LOG(40, L"AFI init fail");
        return wlstatus::kModuleNotInitialised;
    }
    // Leaves before the record is touched, so a disabled module adds nothing to it.
    if (afi.enabled.load() == 0) {
        KX_LOG(40, L"AFI is disable");
        return wlstatus::kSuccess;
    }

    KX_LOG(40, L"check AFI");
    AFIResult answer{};
    const WLStatus status = afi.checkOnAFI(path, sha1, &answer);
    KX_LOG(40, L"return=%.8x match=%d", status, answer.inAFI);
    // A failed look-up also returns without writing to the record; the partly filled answer is
    // dropped with the stack frame.
    if (status != wlstatus::kSuccess) {
        if (status == wlstatus::kZpqContextFailed) {
            KX_LOG(40, L"Init ZPQ context failed");
        } else {
            KX_LOG(40, L"failed, err=0x%.8x", status);
        }
        KX_LOG(40, L"Treat it as not-performed AFI");
        return status;
    }

    if (answer.inAFI != 0) {
        KX_LOG(40, L"file(%s) in AFI", path);
        result->resultCode = 1;
        SetAnswerFields(result, wlcheck::kAFI, checkCode, performedBits);
    } else {
        KX_LOG(40, L"file(%s) not in AFI", path);
    }
    // Reached on a miss as well as on a match, so these three fields describe the look-up itself
    // and must not be read as a sign of a match.
    result->AFIInfo = answer.AFIInfo;
    result->policyValue = answer.policyValue;
    CopyAFIText(result->afiText, answer.afiText);
    return wlstatus::kSuccess;
}
