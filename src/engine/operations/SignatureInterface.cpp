#include "engine/operations/SignatureInterface.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/Guarded.h"
#include "common/Log.h"
#include "engine/modules/dsv/SignatureVerification.h"
#include "engine/modules/gcl/GCLSignerMatch.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"
#include "engine/owner/EngineLifecycleLock.h"
#include "engine/patternmgr/GCLPatternManager.h"
#include "engine/patternmgr/PatternFolders.h"
#include "engine/patternmgr/PatternVUIdRecord.h"

namespace {

// Second argument of the pattern loader, for the initial load and the update alike.
constexpr uint32_t kNotForced = 0;

}  // namespace

extern "C" WLStatus KXDSV_Init() {
    // Declared outside Guarded, so the lock is still held while a thrown exception is turned into
    // a status.
    EngineLifecycleGuard lifecycle;
    return Guarded(L"KXDSV_Init", [] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        KX_LOG_AS(L"KXDSV_Init", 40, L"Start init AFI");
        owner->m_AFI.init();
        KX_LOG_AS(L"KXDSV_Init", 40, L"Success init AFI");
        KX_LOG_AS(L"KXDSV_Init", 40, L"Start init GCL");
        // GCL gets the signature provider and the loader function here, before the first load
        // below. Only kGCLPatternLoadFailed ends the call at this point; after another status the
        // load still runs and its status decides. Nothing is undone on failure, and KXDSV_Deinit
        // tests each module's state for itself.
        if (owner->m_GCL.initialize(owner->m_signatureProvider.get(),
                                    &KXWLIST_GCL_LoadPatternMgr) ==
            wlstatus::kGCLPatternLoadFailed) {
            return wlstatus::kGCLPatternLoadFailed;
        }
        KX_LOG_AS(L"KXDSV_Init", 40, L"Success init GCL");
        const WLStatus loaded = KXWLIST_GCL_LoadPatternMgr(kLoadPatternInitial, kNotForced);
        if (loaded != wlstatus::kSuccess) {
            KX_LOG_AS(L"KXDSV_Init", 40, L"Fail GCL load pattern");
            return loaded;
        }
        KX_LOG_AS(L"KXDSV_Init", 40, L"Success GCL load pattern");
        return wlstatus::kSuccess;
    });
}

// A failure in GCL does not stop the rest: AFI is still stopped and the owner still deleted. One
// failed module gives kGCLDeinitFailed, whichever of the two it was, and both together give
// kTwoModulesFailed. A module that was not initialised counts as failed, so a second call in a row
// does not answer kSignatureDeinitDone unless something initialised both again.
extern "C" WLStatus KXDSV_Deinit() {
    EngineLifecycleGuard lifecycle;
    return Guarded(L"KXDSV_Deinit", [] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        WLStatus status = wlstatus::kSignatureDeinitDone;
        bool gclFailed = false;
        KX_LOG_AS(L"KXDSV_Deinit", 40, L"start deinit GCL ");
        if (!owner->m_GCL.IsInitialised()) {
            KX_LOG_AS(L"KXDSV_Deinit", 40, L"try to deinit GCL without proper init");
            gclFailed = true;
        } else if (owner->m_GCL.deinitialize() == wlstatus::kEngineFailure) {
            KX_LOG_AS(L"KXDSV_Deinit", 40, L"Fail deinit GCL object");
            gclFailed = true;
        } else {
            KX_LOG_AS(L"KXDSV_Deinit", 40, L"Success deinit GCL ");
        }
        if (gclFailed) {
            status = wlstatus::kGCLDeinitFailed;
        }
        KX_LOG_AS(L"KXDSV_Deinit", 40, L"start deinit AFI");
        if (owner->m_AFI.IsInitialised()) {
            owner->m_AFI.deinit();
            KX_LOG_AS(L"KXDSV_Deinit", 40, L"Success deinit AFI");
        } else {
            KX_LOG_AS(L"KXDSV_Deinit", 40, L"try to deinit AFI without proper init");
            status = gclFailed ? wlstatus::kTwoModulesFailed : wlstatus::kGCLDeinitFailed;
        }
        // Waits for every other call that holds this owner; the next call makes a fresh one.
        CWListModules::Delete(std::move(owner));
        // Only the local status may be used from here on, since `owner` was moved away above.
        return status;
    });
}

extern "C" WLStatus KXDSV_VerifyFile(const DSVVerifyFileRequest* request,
                                     DSVVerifyFileResult* result) {
    return Guarded(L"KXDSV_VerifyFile", [request, result] {
        OwnerRef owner = CWListModules::Acquire();
        // The owner can exist without its m_dsv, so both are tested before the dereference below;
        // either one missing is reported as out of memory.
        if (!owner || !owner->m_dsv) {
            return wlstatus::kOutOfMemory;
        }
        return VerifyFileSignature(*owner->m_dsv, owner->m_dsvPolicies, request, result);
    });
}

extern "C" WLStatus KXDSV_CheckGCLByFile(const DSVVerifyFileRequest* request,
                                         DSVVerifyFileResult* result) {
    return Guarded(L"KXDSV_CheckGCLByFile", [request, result] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner || !owner->m_dsv) {
            return wlstatus::kOutOfMemory;
        }
        // The one reference covers m_dsv, m_dsvPolicies and m_GCL, so all three outlive the whole
        // check.
        return CheckSignersAgainstGoodCompanies(*owner->m_dsv, owner->m_dsvPolicies,
                                                owner->m_GCL, request, result);
    });
}

extern "C" WLStatus KXDSV_SetFileSizeLimitation(uint64_t bytes) {
    return Guarded(L"KXDSV_SetFileSizeLimitation", [bytes] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        owner->m_fileStatCache.SetSizeLimit(bytes);
        KX_LOG_AS(L"KXDSV_SetFileSizeLimitation", 40, L"Success SetFileSizeLimit [%d]",
                  static_cast<int32_t>(bytes));
        return wlstatus::kSuccess;
    });
}

extern "C" WLStatus KXDSV_GetFileSizeLimitation(uint64_t* bytes) {
    if (bytes == nullptr) {
        return wlstatus::kBadEngineArgument;
    }
    return Guarded(L"KXDSV_GetFileSizeLimitation", [bytes] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        *bytes = owner->m_fileStatCache.SizeLimit();
        return wlstatus::kSuccess;
    });
}

extern "C" WLStatus KXDSV_SetDSVDLLFolder(const wchar_t* folder) {
    return Guarded(L"KXDSV_SetDSVDLLFolder", [folder] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        const wchar_t* shown = folder != nullptr ? folder : L"";
        if (setRootPath(folder) == 0) {
            KX_LOG_AS(L"KXDSV_SetDSVDLLFolder", 40, L"Fail KXWLSetDLLFolder [%s]", shown);
            return wlstatus::kEngineFailure;
        }
        KX_LOG_AS(L"KXDSV_SetDSVDLLFolder", 40, L"Success KXWLSetDLLFolder [%s]", shown);
        return wlstatus::kSuccess;
    });
}

// Meant to be called twice: with a null buffer or too small a size it writes only the needed size
// and answers kBufferTooSmall, then with enough room it fills the buffer. GCL's state is not
// tested, so the records can be read before a pattern is loaded.
extern "C" WLStatus KXDSV_GetPatternVUId(void* buffer, uint32_t* size) {
    using namespace dsvinterface;
    if (size == nullptr) {
        KX_LOG(20, L"no size given");
        return wlstatus::kBadEngineArgument;
    }
    return Guarded(L"KXDSV_GetPatternVUId", [buffer, size] {
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        if (buffer == nullptr || *size < kPatternVUIdSize) {
            *size = kPatternVUIdSize;
            return wlstatus::kBufferTooSmall;
        }
        // Clears the whole area first, so that a byte no record covers reads 0 instead of the
        // buffer's earlier content.
        std::memset(buffer, 0, kPatternVUIdSize);
        *size = kPatternVUIdSize;
        struct RecordSource {
            uint32_t vuId;
            GCLClass::PatternSlot slot;
            const wchar_t* name;
        };
        // The order here is the order of the records in the buffer, so moving an entry changes
        // what callers read. The loop's bound of 3 must follow the number of entries.
        const RecordSource sources[] = {
            {kVUIdGlobalPattern, GCLClass::PatternSlot::Global, L"Zentrova White Listing Pattern"},
            {kVUIdOEMVUPattern, GCLClass::PatternSlot::OEMVU,
             L"Zentrova White Listing OEM VU Pattern"},
            {kVUIdOEMLocalPattern, GCLClass::PatternSlot::OEMLocal,
             L"Zentrova White Listing OEM Local Pattern"},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            // Each record is filled from the number of its text ("0.000.00" before any
            // pattern).
            const std::wstring text = owner->m_GCL.PatternVersionText(sources[i].slot);
            PatternVUIdRecord record{};
            FillPatternVUIdRecord(&record, sources[i].vuId,
                                  static_cast<uint32_t>(PatternVersionToNumber(text.c_str())),
                                  sources[i].name);
            // The record is built in a local and copied bytewise, because a void pointer promises
            // no alignment. Record i starts at i times the record size, so the third begins after
            // two whole records.
            std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof(PatternVUIdRecord), &record,
                        sizeof(record));
        }
        return wlstatus::kSuccess;
    });
}

// Needs an initialised GCL, as KXDSV_Init leaves it on success. It uses the same loader as the
// initial load but in update mode, and hands a failed load's status back unchanged.
extern "C" WLStatus KXDSV_UpdatePattern() {
    return Guarded(L"KXDSV_UpdatePattern", [] {
        KX_LOG_AS(L"KXDSV_UpdatePattern", 40, L"start KXDSV_UpdatePattern");
        OwnerRef owner = CWListModules::Acquire();
        if (!owner) {
            return wlstatus::kOutOfMemory;
        }
        if (!owner->m_GCL.IsInitialised()) {
            KX_LOG_AS(L"KXDSV_UpdatePattern", 40, L"GCL init fail");
            return wlstatus::kGCLNotInitialised;
        }
        const WLStatus loaded = KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, kNotForced);
        if (loaded != wlstatus::kSuccess) {
            KX_LOG_AS(L"KXDSV_UpdatePattern", 40, L"Fail GCL load pattern");
            return loaded;
        }
        KX_LOG_AS(L"KXDSV_UpdatePattern", 40, L"Success GCL load pattern");
        return wlstatus::kSuccess;
    });
}

// Engine table slot 4.
WLStatus KXWLIST_DSVVerifyFile(const DSVVerifyFileRequest* request, DSVVerifyFileResult* result) {
    // Forwards to the export, so both entrances share its exception barrier and owner handling and
    // give the same answers.
    return KXDSV_VerifyFile(request, result);
}
