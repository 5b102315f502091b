#include "engine/api/WLEngineWrapper.h"

#include "common/DebugLogFileWriter.h"
#include "common/Guarded.h"
#include "common/Log.h"
#include "common/ProcessExit.h"
#include "common/QuarnEtw.h"
#include "common/RegistryKey.h"
#include "common/WideFormat.h"
#include "common/ModuleVersion.h"
#include "engine/api/BufferAccess.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/RequestGate.h"
#include "engine/api/WLCommandIds.h"
#include "engine/owner/CWListModules.h"
#include "engine/owner/EngineLifecycleLock.h"

RequestGate refWhiteListRequest;

namespace {

// The last try returns instead of sleeping, so 60 tries mean 59 pauses, about 59 seconds of
// waiting.
constexpr int kCloseTries = 60;
constexpr DWORD kCloseRetryMilliseconds = 1000;

// WLRegistryEvent: the fields this module reads.
constexpr std::size_t kEventTypeOffset = 12;
constexpr std::size_t kEventKeyPathOffset = 144;
constexpr std::size_t kEventValueNameOffset = 160;
constexpr std::size_t kEventSubTypeOffset = 184;
constexpr uint32_t kRegistryEventType = 4;
constexpr uint32_t kForwardedRegistrySubType = 16;

}  // namespace

// Publishes the four version numbers as one string: 2, 5, 0 and 17 would become 2.5.0.17. Failures
// are logged and not returned, so loading the module does not depend on them.
void WriteVersionToRegistry() {
    wchar_t version[MAX_PATH] = {};
    if (kx::FormatWide(version, MAX_PATH, L"%d.%d.%d.%d", KESTRUM_VERSION_MAJOR,
                       KESTRUM_VERSION_MINOR, KESTRUM_VERSION_BUILD,
                       KESTRUM_VERSION_REVISION) < 0) {
        KX_LOG(20, L"Version string was truncated.");
        return;
    }
    UniqueRegKey key;
    const LONG created = key.Create(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_SET_VALUE);
    if (created != ERROR_SUCCESS || !key) {
        KX_LOG(20, L"RegCreateKeyEx failed. [0x%08x]", static_cast<unsigned>(created));
        return;
    }
    const LONG written = key.WriteString(L"Version", version);
    if (written != ERROR_SUCCESS) {
        KX_LOG(20, L"RegSetValueEx failed. [0x%08x]", static_cast<unsigned>(written));
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (HMODULE self = GetModuleHandleW(L"kestrum.dll")) {
            g_DebugLogFileWriter.StartLogForModule(self);
            QuarnEtw::Initialize();
        } else {
            KX_LOG(20, L"Cannot get module handle to `kestrum.dll`");
        }
        WriteVersionToRegistry();
        break;
    case DLL_PROCESS_DETACH:
        if (reserved != nullptr) {
            // The process ends. The system has ended every other thread first, and a lock that
            // one of them held stays held for good: nothing here may take one (no log line, no
            // freeing, no ETW unregistration, no closing line), and the destructors of the
            // module's globals that run after this find the log off and abandoned and leave
            // the per-thread objects to the process's end.
            processexit::Declare();
            break;
        }
        CWListAPI::FreeRetiredInstances();
        // Unloaded by FreeLibrary (not the process's end, whose other threads are gone already):
        // an owner made after the engine's de-initialisation goes too.
        CWListModules::FreeIdleAtUnload();
        QuarnEtw::Deinitialize();
        g_DebugLogFileWriter.StopLog();
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" WLStatus KXWL_Initialize(uint32_t flag) {
    // Initialisation and the gate's opening as one step against a de-initialisation.
    EngineLifecycleGuard lifecycle;
    const WLStatus status = Guarded(
        L"KXWL_Initialize", [flag] { return CWListAPI::WListAPIInstance()->Initialize(flag); });
    if (WLFailed(status)) {
        KX_LOG(40, L"CWListAPI::WListAPIInstance()->Initialize() status = 0x%x", status);
    }
    // A failed or partial initialisation opens the gate as well: commands are then answered
    // by whatever did start, and de-initialisation can run.
    refWhiteListRequest.Open();
    KX_LOG(40, L"<<< status = %x", status);
    return status;
}

// Must not be called from within a command or event: the caller's own admission would keep the
// count at 1 or more, so every try to close would fail and the result would be kGeneralFailure.
extern "C" WLStatus KXWL_DeInitialize() {
    EngineLifecycleGuard lifecycle;
    if (refWhiteListRequest.Value() == RequestGate::kClosed) {
        return wlstatus::kNotReady;
    }
    for (int attempt = 0;; ++attempt) {
        int32_t found = 0;
        // Only a count of 0 can be swapped to closed; with two requests running, found becomes 2
        // and the loop waits. The gate stays open meanwhile, so new requests are still admitted
        // and can prolong the wait.
        if (refWhiteListRequest.TryClose(found)) {
            break;
        }
        if (found == RequestGate::kClosed) {
            // Closed meanwhile; nothing else closes it while the lifecycle lock is held.
            return wlstatus::kNotReady;
        }
        KX_LOG(40, L"refWhiteListRequest=[%d], tried #%d", found, attempt);
        if (attempt + 1 == kCloseTries) {
            // Requests are still running on the engine: it stays up and the gate open.
            KX_LOG(20, L"requests still in flight after %d tries, engine not de-initialised",
                   kCloseTries);
            return wlstatus::kGeneralFailure;
        }
        Sleep(kCloseRetryMilliseconds);
    }
    // The gate is closed by now, so no new request enters while the engine goes down. It stays
    // closed even if this fails, until KXWL_Initialize opens it again.
    const WLStatus status = Guarded(
        L"KXWL_DeInitialize", [] { return CWListAPI::WListAPIInstance()->DeInitialize(); });
    if (WLFailed(status)) {
        KX_LOG(40, L"CWListAPI::WListAPIInstance()->DeInitialize() status = 0x%x", status);
    }
    return status;
}

extern "C" WLStatus KXWL_DeleteInstance() {
    CWListAPI::DeleteWListAPIInstance();
    return wlstatus::kSuccess;
}

extern "C" WLStatus KXWL_RegisterCallbackFunction(uint32_t id, void* function) {
    return Guarded(L"KXWL_RegisterCallbackFunction", [id, function] {
        return CWListAPI::WListAPIInstance()->RegisterCallback(id, function);
    });
}

extern "C" WLStatus KXWL_UnRegisterCallbackFunction(uint32_t id) {
    return Guarded(L"KXWL_UnRegisterCallbackFunction",
                   [id] { return CWListAPI::WListAPIInstance()->UnRegisterCallback(id); });
}

extern "C" WLStatus KXWL_SetFlagConfig(void*, uint32_t id, uint32_t value) {
    return Guarded(L"KXWL_SetFlagConfig",
                   [id, value] { return CWListAPI::WListAPIInstance()->SetFlagConfig(id, value); });
}

extern "C" WLStatus KXWL_GetFlagConfig(void*, uint32_t id, uint32_t* value) {
    return Guarded(L"KXWL_GetFlagConfig",
                   [id, value] { return CWListAPI::WListAPIInstance()->GetFlagConfig(id, value); });
}

extern "C" WLStatus KXWL_ExecuteCommand(void*, uint32_t command, const void* input,
                                        uint64_t inSize, void* output, uint64_t* outSize) {
    // The admission is left by its destructor, also after an exception that Guarded stopped.
    GateAdmission admission(refWhiteListRequest);
    // A refused call returns here with output and outSize left as the caller set them.
    if (!admission.Admitted()) {
        return wlstatus::kNotReady;
    }
    return Guarded(L"KXWL_ExecuteCommand", [&] {
        return CWListAPI::WListAPIInstance()->ExecuteCommand(command, input, inSize, output,
                                                             outSize);
    });
}

extern "C" WLStatus KXWL_GetBlobConfig(void*, uint32_t id, void* buffer, uint32_t* size) {
    return Guarded(L"KXWL_GetBlobConfig", [id, buffer, size] {
        CWListAPI* api = CWListAPI::WListAPIInstance();
        if (id == wlcmd::kBlobPatternVUId) {
            return api->_BlobGetPatternVUId(buffer, size);
        }
        // An unknown id reports zero bytes; a caller that passed no size still gets kNotSupported.
        if (size != nullptr) {
            *size = 0;
        }
        return wlstatus::kNotSupported;
    });
}

// Accepts any id and data, stores nothing and reports success.
extern "C" WLStatus KXWL_SetBlobConfig(void*, uint32_t, const void*, uint32_t) {
    return wlstatus::kSuccess;
}

extern "C" WLStatus KXWL_DispatchEvent(const void* event) {
    GateAdmission admission(refWhiteListRequest);
    // Tested before the pointer, so a closed gate answers kNotReady even for a null event.
    if (!admission.Admitted()) {
        return wlstatus::kNotReady;
    }
    if (event == nullptr) {
        KX_LOG(20, L"no event record");
        return wlstatus::kInvalidParameter;
    }
    return Guarded(L"KXWL_DispatchEvent", [event] {
        // The type is tested first, so an event of another type is read only up to byte 16, while
        // one of type 4 must be readable up to byte 188 (184 + 4). Events that do not match are
        // ignored with success.
        if (wlbuf::Load<uint32_t>(event, kEventTypeOffset) == kRegistryEventType &&
            wlbuf::Load<uint32_t>(event, kEventSubTypeOffset) == kForwardedRegistrySubType) {
            // The record holds pointers and not the text itself, so both strings have to stay
            // valid at least until the dispatch returns.
            const auto* keyPath = wlbuf::Load<const wchar_t*>(event, kEventKeyPathOffset);
            const auto* valueName = wlbuf::Load<const wchar_t*>(event, kEventValueNameOffset);
            CWListAPI::WListAPIInstance()->DispatchRegistryEvent(keyPath, valueName);
        }
        return wlstatus::kSuccess;
    });
}
