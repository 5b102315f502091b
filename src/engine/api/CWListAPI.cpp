/*
 * Fronts the engine with one shared object that forwards calls through a function table filled at
 * construction. An atomic pointer publishes the object, and a mutex guards creating and
 * unpublishing it. Deletion moves the object to a retired list, so calls still running on it can
 * finish; a separate step empties that list. In between, Initialize starts the engine, flag ids
 * are mapped to modules or settings, and pattern versions are packed into a caller's buffer.
 */
#include "engine/api/CWListAPI.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/DebugLogFileWriter.h"
#include "common/Log.h"
#include "engine/patternmgr/PatternVUIdRecord.h"
#include "engine/api/WLCommandBuffers.h"
#include "engine/operations/WLEngineHelper.h"
#include "engine/operations/WLSubModuleStatus.h"

std::atomic<CWListAPI*> g_pWListAPI{nullptr};

namespace {

std::mutex g_instanceMutex;

// Instances that KXWL_DeleteInstance has unpublished. An export that read the pointer before
// may still be running on one (they are never changed after creation), so they are freed only
// at unload. Guarded by g_instanceMutex.
std::vector<std::unique_ptr<CWListAPI>>& RetiredInstances() {
    static std::vector<std::unique_ptr<CWListAPI>> retired;
    return retired;
}

// Keeps the low 32 bits, which is what 0x%x in the log lines takes; two different 64-bit addresses
// can therefore look alike.
unsigned AddressForLog(const CWListAPI* instance) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance));
}

}  // namespace

void LogSubModuleStatus(const wchar_t* function, const wchar_t* operation,
                        const WLSubModuleStatus& status) {
    // Labels count from 0 while the entries start at kFirstLoggedEntry, so label 1 shows
    // entry[kFirstLoggedEntry + 1]. The index is cast because %d takes an int, not a size_t.
    for (std::size_t i = 0; i < wlsubmodule::kLoggedEntries; ++i) {
        KX_LOG_AS(function, 40, L"WhiteListSubModule[%d] %ws() result code: 0x%x",
                  static_cast<int>(i), operation, status.entry[wlsubmodule::kFirstLoggedEntry + i]);
    }
}

namespace {

}  // namespace

CWListAPI* CWListAPI::WListAPIInstance() {
    // Needs no lock once an instance is published: acquire here and release at the store make the
    // constructor's writes visible along with the pointer.
    CWListAPI* instance = g_pWListAPI.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // A thread that waited on the lock while another created the instance finds it here and does
    // not create a second one.
    instance = g_pWListAPI.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new CWListAPI();
        g_pWListAPI.store(instance, std::memory_order_release);
    }
    return instance;
}

void CWListAPI::DeleteWListAPIInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // From here on new callers get a fresh instance, while a thread holding the old pointer keeps
    // a live object until FreeRetiredInstances.
    CWListAPI* instance = g_pWListAPI.exchange(nullptr);
    if (instance != nullptr) {
        KX_LOG(40, L"instance address = 0x%x", AddressForLog(instance));
        RetiredInstances().emplace_back(instance);
    }
}

// Frees instances that were deleted earlier, not the published one. Call it when no thread can
// still be inside a method of a retired instance.
void CWListAPI::FreeRetiredInstances() {
    std::vector<std::unique_ptr<CWListAPI>> retired;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        // Swapped out under the lock; the vector outlives this block, so the destructors and their
        // logging run after the mutex is released.
        retired.swap(RetiredInstances());
    }
}

CWListAPI::CWListAPI() {
    KX_LOG(40, L"instance address = 0x%x", AddressForLog(this));
    // Comes first because a failed version query leaves the constructor early, and the methods
    // need the table regardless.
    FillEngineFunctionTable(m_table);

    OSVERSIONINFOEXW version{};
    // GetVersionExW tells the extended structure from the basic one by this size and fails if it
    // is not set.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        KX_LOG(20, L"GetVersionEx() failed. Error = 0x%0x", GetLastError());
        return;
    }
    if (version.dwMajorVersion == 6) {
        m_bIsXPOrLater = 1;
    } else if (version.dwMajorVersion == 5) {
        // 5.0 sets m_bIsWin2000; 5.1 and 5.2 set m_bIsXPOrLater.
        if (version.dwMinorVersion == 0) {
            m_bIsWin2000 = 1;
        } else {
            m_bIsXPOrLater = 1;
        }
    }
}

CWListAPI::~CWListAPI() { KX_LOG(40, L"instance address = 0x%x", AddressForLog(this)); }

WLStatus CWListAPI::Initialize(uint32_t flag) {
    std::wstring root;
    const WLStatus rootStatus = WLEngineHelper::QJ_HelpGetRootFolderPath(root);
    // Without a root the engine is not started at all; a failing SetRootFolder below is logged and
    // start-up continues.
    if (WLFailed(rootStatus)) {
        KX_LOG(40, L"QJ_HelpGetRootFolderPath faild status = 0x%x", rootStatus);
        return rootStatus;
    }

    wchar_t rootFolder[MAX_PATH] = {};
    root.copy(rootFolder, MAX_PATH - 1);
    const WLStatus folderStatus = m_table.SetRootFolder(rootFolder);
    if (WLFailed(folderStatus)) {
        KX_LOG(40, L"EXP_KXWLIST_SetRootFolder() status = 0x%x", folderStatus);
    }

    WLSubModuleStatus status{};
    WLStatus result = m_table.initEng(&status, flag);
    if (WLFailed(result)) {
        KX_LOG(40, L"EXP_KXWLIST_initEng() status = 0x%x", result);
        LogSubModuleStatus(L"CWListAPI::Initialize", L"Initialize", status);
        using namespace wlsubmodule;
        // One initialised entry of these three turns the failure into kPartialSuccess; if there is
        // none, the status of initEng is returned.
        if (status.entry[kEntrySecond] == kInitialised || status.entry[kEntryNFC] == kInitialised ||
            status.entry[kEntryGCL] == kInitialised) {
            result = wlstatus::kPartialSuccess;
        }
    }

    // RCL is left alone unless the setting is read as 0. Failing to disable it is logged and does
    // not alter the result.
    uint32_t resourceCompanyName = 1;
    if (!WLEngineHelper::QJ_HelpGetResourceCompanyName(resourceCompanyName) ||
        resourceCompanyName != 0) {
        return result;
    }
    KX_LOG(40, L"ResourceCompanyName value = %d, disable RCL ", resourceCompanyName);
    if (WLFailed(m_table.SetModuleEnable(kModuleRCL, 0))) {
        KX_LOG(40, L"disable RCL fail");
    } else {
        KX_LOG(40, L"disable RCL success");
    }
    return result;
}

WLStatus CWListAPI::DeInitialize() {
    WLSubModuleStatus status{};
    // Returned unchanged even when some modules did stop; there is no partial success as in
    // Initialize.
    const WLStatus result = m_table.DeInitEng(&status);
    if (WLFailed(result)) {
        KX_LOG(40, L"EXP_KXWLIST_DeInitEng() status = 0x%x", result);
        LogSubModuleStatus(L"CWListAPI::DeInitialize", L"DeInitialize", status);
    }
    return result;
}

WLStatus CWListAPI::RegisterCallback(uint32_t id, void* function) {
    return m_table.SetPYRXCallFnCallback(id, function);
}

WLStatus CWListAPI::UnRegisterCallback(uint32_t id) { return m_table.ResetPYRXCallFnCallback(id); }

WLStatus CWListAPI::DispatchRegistryEvent(const wchar_t* keyPath, const wchar_t* valueName) {
    return m_table.USL_UpdateNormalFolders(keyPath, valueName);
}

WLStatus CWListAPI::SetFlagConfig(uint32_t id, uint32_t value) {
    using namespace wlflag;
    // The log level has the highest accepted id: larger ones are refused here, and smaller ones go
    // to the switch. It is served by the log writer without the engine, where 0 stops the log.
    if (id > kSetDebugLogLevel) {
        return wlstatus::kNotSupported;
    }
    if (id == kSetDebugLogLevel) {
        if (value == 0) {
            g_DebugLogFileWriter.StopLog();
        } else {
            g_DebugLogFileWriter.ResumeLogWithLevel(value);
        }
        return wlstatus::kSuccess;
    }
    switch (id) {
    // The two on/off settings are reduced to 0 or 1, so 7 is stored as 1; module switches get the
    // value as given.
    case kSetRevocationCheck: return m_table.GCL_Set_Revocation_Check(value != 0 ? 1 : 0);
    case kSetCacheSize: return m_table.GCL_SetCacheSize(static_cast<int32_t>(value));
    case kSetModuleWithoutSwitch: return m_table.SetModuleEnable(kModuleWithoutSwitch, value);
    case kSetNFC: return m_table.SetModuleEnable(kModuleNFC, value);
    case kSetGCL: return m_table.SetModuleEnable(kModuleGCL, value);
    case kSetWFP: return m_table.SetModuleEnable(kModuleWFP, value);
    case kSetRegLoadPatternConfig: return m_table.GCL_SetRegLoadPatternConfig(value);
    case kSetRCL: return m_table.SetModuleEnable(kModuleRCL, value);
    case kSetUSL: return m_table.SetModuleEnable(kModuleUSL, value);
    case kSetDSV: return m_table.SetModuleEnable(kModuleDSV, value);
    case kSetAFI: return m_table.SetModuleEnable(kModuleAFI, value);
    case kSetNeedCheckCatalog: return m_table.SetNeedCheckCatalog(value != 0 ? 1 : 0);
    default: return wlstatus::kNotSupported;
    }
}

WLStatus CWListAPI::GetFlagConfig(uint32_t id, uint32_t* value) {
    using namespace wlflag;
    // Module switches by get id.
    uint32_t moduleId = 0;
    // Unknown ids are refused before the pointer is checked. moduleId 0 stands for "not a module
    // switch", so a real module must not have id 0.
    switch (id) {
    case kGetModuleWithoutSwitch: moduleId = kModuleWithoutSwitch; break;
    case kGetNFC: moduleId = kModuleNFC; break;
    case kGetGCL: moduleId = kModuleGCL; break;
    case kGetWFP: moduleId = kModuleWFP; break;
    case kGetRCL: moduleId = kModuleRCL; break;
    case kGetUSL: moduleId = kModuleUSL; break;
    case kGetDSV: moduleId = kModuleDSV; break;
    case kGetAFI: moduleId = kModuleAFI; break;
    case kGetRevocationCheck:
    case kGetCacheSize:
    case kGetRegLoadPatternConfig:
    case kGetUSLInitFinished: break;
    default: return wlstatus::kNotSupported;
    }
    if (value == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    // The engine writes straight to the caller's variable here, so the zeroing and the write on
    // success below do not apply.
    if (id == kGetRegLoadPatternConfig) {
        return m_table.GCL_GetRegLoadPatternConfig(value);
    }

    *value = 0;
    WLStatus status;
    uint32_t reported = 0;
    if (moduleId != 0) {
        uint32_t stored = 0;
        status = m_table.GetModuleEnable(moduleId, &stored);
        // For DSV a stored value other than 1 reads as 0, so 2 gives 0; other modules report 2 as
        // it is.
        reported = (moduleId == kModuleDSV) ? (stored == 1 ? 1 : 0) : stored;
    } else if (id == kGetRevocationCheck) {
        uint8_t on = 0;
        status = m_table.GCL_Get_Revocation_Check(&on);
        reported = on != 0 ? 1 : 0;
    } else if (id == kGetCacheSize) {
        uint32_t capacity = 0;
        status = m_table.GCL_GetCacheSize(&capacity);
        reported = capacity;
    } else {  // kGetUSLInitFinished
        // Reached by elimination: an id added to the switch above with neither a module nor a
        // branch of its own would end up here and report the USL state.
        uint32_t finished = 0;
        status = m_table.GetModuleInitFinished(kModuleUSL, &finished);
        reported = finished;
    }
    if (WLSucceeded(status)) {
        *value = reported;
    }
    return status;
}

WLStatus CWListAPI::_BlobGetPatternVUId(void* buffer, uint32_t* size) {
    if (size == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    // Lets a caller ask for the size with a null buffer, then call again with enough room.
    if (buffer == nullptr || *size < wlcmd::kPatternVUIdBlobSize) {
        *size = wlcmd::kPatternVUIdBlobSize;
        return wlstatus::kBufferTooSmall;
    }
    std::memset(buffer, 0, wlcmd::kPatternVUIdBlobSize);
    *size = wlcmd::kPatternVUIdBlobSize;

    using namespace wlcmd;
    using VersionSlot = WLStatus (*)(std::wstring*);
    struct RecordSource {
        uint32_t vuId;
        VersionSlot version;  // null: always the default
        const wchar_t* name;
    };
    const RecordSource sources[kPatternVUIdRecords] = {
        {kVUIdTrustApplicationPattern, nullptr, L"Zentrova Trust Application Pattern"},
        {kVUIdGlobalPattern, m_table.GCL_GetCurrentPatternVersionString,
         L"Zentrova White Listing Pattern"},
        {kVUIdOEMVUPattern, m_table.GCL_GetOEMVUPatternVersionString,
         L"Zentrova White Listing OEM VU Pattern"},
        {kVUIdOEMLocalPattern, m_table.GCL_GetOEMLocalPatternVersionString,
         L"Zentrova White Listing OEM Local Pattern"},
    };
    for (std::size_t i = 0; i < kPatternVUIdRecords; ++i) {
        std::wstring text;
        // A source without a version function and one whose function fails both end up as version
        // "0", so one missing pattern does not fail the blob.
        if (sources[i].version != nullptr && WLFailed(sources[i].version(&text))) {
            text.clear();
        }
        PatternVUIdRecord record{};
        FillPatternVUIdRecord(&record, sources[i].vuId, 0, sources[i].name);
        ParsePatternVersionString(text.empty() ? L"0" : text.c_str(), &record);
        // Built locally and copied as bytes, so the caller's buffer needs no alignment.
        // kPatternVUIdRecords times the record size must not exceed kPatternVUIdBlobSize, the only
        // size checked above.
        std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof(PatternVUIdRecord), &record,
                    sizeof(record));
    }
    return wlstatus::kSuccess;
}
