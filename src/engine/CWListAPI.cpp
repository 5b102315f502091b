/*
 * Fronts the engine with one process-wide object whose methods forward to a function table,
 * m_table, filled in the constructor. The object is created on first demand and published through
 * an atomic pointer; a mutex serialises creation and deletion. Initialize hands the engine its
 * root folder before starting it and turns some failures into partial success. Numeric ids select
 * a setting to write or read, and pattern versions are packed into a caller's buffer as fixed-size
 * records.
 */
#include "engine/CWListAPI.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/DebugLogFileWriter.h"
#include "common/Log.h"
#include "engine/PatternVUIdRecord.h"
#include "engine/WLCommandBuffers.h"
#include "engine/WLEngineHelper.h"

std::atomic<CWListAPI*> g_pWListAPI{nullptr};

namespace {

std::mutex g_instanceMutex;

constexpr uint32_t kRCLModuleId = 5;
constexpr uint32_t kUSLModuleId = 6;
constexpr uint32_t kDSVModuleId = 7;

// Log index i shows entry[i + 1], so entry[0] is not printed and the line for
// WhiteListSubModule[2] carries entry[3].
void LogSubModuleStatus(const wchar_t* function, const wchar_t* operation,
                        const WLSubModuleStatus& status) {
    for (int i = 0; i < 4; ++i) {
        KX_LOG_AS(function, 40, L"WhiteListSubModule[%d] %ws() result code: 0x%x", i, operation,
                  status.entry[i + 1]);
    }
}

}  // namespace

CWListAPI* CWListAPI::WListAPIInstance() {
    // Fast path without the mutex. The acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished object and its filled table.
    CWListAPI* instance = g_pWListAPI.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Another thread may have created the instance between the first load and the lock. Relaxed is
    // enough because the mutex already orders the accesses.
    instance = g_pWListAPI.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        // The constructor runs with g_instanceMutex held and must not call WListAPIInstance, which
        // would lock the same non-recursive mutex again.
        instance = new CWListAPI();
        g_pWListAPI.store(instance, std::memory_order_release);
    }
    return instance;
}

void CWListAPI::DeleteWListAPIInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    CWListAPI* instance = g_pWListAPI.exchange(nullptr);
    if (instance != nullptr) {
        KX_LOG(40, L"instance address = 0x%x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance)));
        delete instance;
    }
}

CWListAPI::CWListAPI() {
    KX_LOG(40, L"instance address = 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    // Filled before the version query, whose failure returns early; the object can forward calls
    // even then.
    FillEngineFunctionTable(m_table);

    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        KX_LOG(20, L"GetVersionEx() failed. Error = 0x%0x", GetLastError());
        return;
    }
    if (version.dwMajorVersion == 6) {
        m_bIsXPOrLater = 1;
    } else if (version.dwMajorVersion == 5) {
        if (version.dwMinorVersion == 0) {
            m_bIsWin2000 = 1;
        } else {
            m_bIsXPOrLater = 1;
        }
    }
}

CWListAPI::~CWListAPI() {
    KX_LOG(40, L"instance address = 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

WLStatus CWListAPI::Initialize(uint32_t flag) {
    std::wstring root;
    const WLStatus rootStatus = WLEngineHelper::QJ_HelpGetRootFolderPath(root);
    if (WLFailed(rootStatus)) {
        KX_LOG(40, L"QJ_HelpGetRootFolderPath faild status = 0x%x", rootStatus);
        return rootStatus;
    }

    wchar_t rootFolder[MAX_PATH] = {};
    // copy adds no terminator; the zeroed array supplies it. At most 259 characters are taken, so
    // a longer root is cut short.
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
        constexpr uint32_t kInitialised = 3;
        // One of entries 2 to 4 at 3 is enough for partial success; entry[1], though logged, does
        // not count. With entries 2, 3 and 4 holding 0, 3 and 0, the failure becomes
        // kPartialSuccess.
        if (status.entry[2] == kInitialised || status.entry[3] == kInitialised ||
            status.entry[4] == kInitialised) {
            result = wlstatus::kPartialSuccess;
        }
    }

    // RCL is switched off only when the setting could be read and is 0. This is checked even after
    // initEng failed, and the outcome of the switch is logged without changing the result.
    uint32_t resourceCompanyName = 1;
    if (!WLEngineHelper::QJ_HelpGetResourceCompanyName(resourceCompanyName) ||
        resourceCompanyName != 0) {
        return result;
    }
    KX_LOG(40, L"ResourceCompanyName value = %d, disable RCL ", resourceCompanyName);
    if (WLFailed(m_table.SetModuleEnable(kRCLModuleId, 0))) {
        KX_LOG(40, L"disable RCL fail");
    } else {
        KX_LOG(40, L"disable RCL success");
    }
    return result;
}

WLStatus CWListAPI::DeInitialize() {
    WLSubModuleStatus status{};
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
    constexpr uint32_t kDebugLogLevel = 0xFF10004;
    if (id > kDebugLogLevel) {
        return wlstatus::kNotSupported;
    }
    if (id == kDebugLogLevel) {
        if (value == 0) {
            g_DebugLogFileWriter.StopLog();
        } else {
            g_DebugLogFileWriter.ResumeLogWithLevel(value);
        }
        return wlstatus::kSuccess;
    }
    switch (id) {
    // A non-zero value becomes 1 here, so 7 switches the check on just as 1 does; the module
    // switches below pass the value unchanged.
    case 0x2110001: return m_table.GCL_Set_Revocation_Check(value != 0 ? 1 : 0);
    case 0x2110003: return m_table.GCL_SetCacheSize(static_cast<int32_t>(value));
    case 0x2110005: return m_table.SetModuleEnable(1, value);
    case 0x2110007: return m_table.SetModuleEnable(2, value);
    case 0x2110009: return m_table.SetModuleEnable(3, value);
    case 0x2110011: return m_table.SetModuleEnable(4, value);
    case 0x2110013: return m_table.GCL_SetRegLoadPatternConfig(value);
    case 0x2110015: return m_table.SetModuleEnable(kRCLModuleId, value);
    case 0x2110017: return m_table.SetModuleEnable(kUSLModuleId, value);
    // For reading, module 7 answers to 0x211001B; GetFlagConfig gives 0x211001A another meaning.
    case 0x211001A: return m_table.SetModuleEnable(kDSVModuleId, value);
    case 0x211001C: return m_table.SetModuleEnable(8, value);
    case 0x211001F: return m_table.SetNeedCheckCatalog(value != 0 ? 1 : 0);
    default: return wlstatus::kNotSupported;
    }
}

WLStatus CWListAPI::GetFlagConfig(uint32_t id, uint32_t* value) {
    // Module switches by get id.
    uint32_t moduleId = 0;
    // The id is checked before the pointer, so an unknown id gives kNotSupported even with a null
    // value. moduleId stays 0 for ids that are not module switches.
    switch (id) {
    case 0x2110006: moduleId = 1; break;
    case 0x2110008: moduleId = 2; break;
    case 0x211000A: moduleId = 3; break;
    case 0x2110012: moduleId = 4; break;
    case 0x2110016: moduleId = kRCLModuleId; break;
    case 0x2110018: moduleId = kUSLModuleId; break;
    case 0x211001B: moduleId = kDSVModuleId; break;
    case 0x211001D: moduleId = 8; break;
    case 0x2110002: case 0x2110004: case 0x2110014: case 0x211001A: break;
    default: return wlstatus::kNotSupported;
    }
    if (value == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    if (id == 0x2110014) {
        return m_table.GCL_GetRegLoadPatternConfig(value);
    }

    *value = 0;
    WLStatus status;
    uint32_t reported = 0;
    if (moduleId != 0) {
        uint32_t stored = 0;
        status = m_table.GetModuleEnable(moduleId, &stored);
        // Module 7 reports 1 only for a stored 1: a stored 2 reads as 0 here, but as 2 for another
        // module.
        reported = (moduleId == kDSVModuleId) ? (stored == 1 ? 1 : 0) : stored;
    } else if (id == 0x2110002) {
        uint8_t on = 0;
        status = m_table.GCL_Get_Revocation_Check(&on);
        reported = on != 0 ? 1 : 0;
    } else if (id == 0x2110004) {
        uint32_t capacity = 0;
        status = m_table.GCL_GetCacheSize(&capacity);
        reported = capacity;
    } else {  // 0x211001A: the installed-software lists are ready
        uint32_t finished = 0;
        status = m_table.GetModuleInitFinished(kUSLModuleId, &finished);
        reported = finished;
    }
    // On failure the caller keeps the 0 written above.
    if (WLSucceeded(status)) {
        *value = reported;
    }
    return status;
}

WLStatus CWListAPI::_BlobGetPatternVUId(void* buffer, uint32_t* size) {
    if (size == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    // A null buffer is the way to ask for the size: *size becomes 816. After success it is 816
    // too, even if more room was offered.
    if (buffer == nullptr || *size < wlcmd::kPatternVUIdBlobSize) {
        *size = wlcmd::kPatternVUIdBlobSize;
        return wlstatus::kBufferTooSmall;
    }
    std::memset(buffer, 0, wlcmd::kPatternVUIdBlobSize);
    *size = wlcmd::kPatternVUIdBlobSize;

    using VersionSlot = WLStatus (*)(std::wstring*);
    struct RecordSource {
        uint32_t vuId;
        VersionSlot version;  // null: always the default
        const wchar_t* name;
    };
    // Built per call because the version functions come from this object's table. The order here
    // is the record order in the blob.
    const RecordSource sources[4] = {
        {0x20000001, nullptr, L"Zentrova Trust Application Pattern"},
        {0x40800000, m_table.GCL_GetCurrentPatternVersionString, L"Zentrova White Listing Pattern"},
        {0x48000800, m_table.GCL_GetOEMVUPatternVersionString,
         L"Zentrova White Listing OEM VU Pattern"},
        {0x99999999, m_table.GCL_GetOEMLocalPatternVersionString,
         L"Zentrova White Listing OEM Local Pattern"},
    };
    for (int i = 0; i < 4; ++i) {
        std::wstring text;
        if (sources[i].version != nullptr && WLFailed(sources[i].version(&text))) {
            // Drops whatever a failed call left behind, so the version falls back to "0" and the
            // command still succeeds.
            text.clear();
        }
        PatternVUIdRecord record{};
        FillPatternVUIdRecord(&record, sources[i].vuId, 0, sources[i].name);
        ParsePatternVersionString(text.empty() ? L"0" : text.c_str(), &record);
        // The four records have to fit in 816 bytes, so PatternVUIdRecord may take at most 204; at
        // that size record 2 starts at byte 408.
        std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof(PatternVUIdRecord), &record,
                    sizeof(record));
    }
    return wlstatus::kSuccess;
}
