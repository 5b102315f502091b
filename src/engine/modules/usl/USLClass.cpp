// The installed-software module's lifecycle, its check and its registry events.
#include "engine/modules/usl/USLClass.h"

#include <cwchar>
#include <new>
#include <utility>

#include "common/Log.h"
#include "engine/modules/usl/USLPathText.h"
#include "engine/modules/usl/USLSystemCalls.h"
#include "engine/modules/usl/WindowsVersion.h"

namespace {

// The key path forms of the forwarded registry events: an uninstall subkey (the prefix, 57
// characters, compared ignoring case), or the Installer Folders key itself (exactly).
constexpr const wchar_t* kUninstallEventPrefix =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr std::size_t kUninstallEventPrefixChars = 57;
constexpr const wchar_t* kInstallerFoldersEventKey =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
// "HKLM" and its backslash, before the subkey path of the local-machine hive.
constexpr std::size_t kHivePrefixChars = 5;

constexpr REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

}  // namespace

USLClass::USLClass()
    : m_install(std::make_shared<USLFolderSet>()),
      m_uninstall(std::make_shared<USLFolderSet>()),
      m_usersSuffix(WindowsVersion::Impl().Major() < 6 ? kOldUsersFolderSuffix
                                                       : kUsersFolderSuffix) {}

USLClass::~USLClass() { stopWorkingThreads(); }

WLStatus USLClass::init() {
    KX_LOG(40, L"start init");
    CriticalSectionGuard guard(baseLock);
    if (IsInitialised()) {
        return wlstatus::kSuccess;
    }
    return EnumerateAllNormalFolders();
}

WLStatus USLClass::EnumerateAllNormalFolders() {
    auto stop = std::make_shared<USLStopSignal>();
    stop->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop->event) {
        KX_LOG(40, L"Create event failed, skip USL async init thread.");
        return wlstatus::kGeneralFailure;
    }
    m_installThread.Reset();
    m_uninstallThread.Reset();
    m_stop = std::move(stop);
    m_install->Create();
    m_uninstall->Create();

    m_installThread = CreateWorker(&USLClass::AsyncEnumInstallNormalFolders, m_install);
    if (m_installThread) {
        m_uninstallThread = CreateWorker(&USLClass::AsyncEnumUninstallNormalFolders, m_uninstall);
    }
    if (m_installThread && m_uninstallThread) {
        for (UniqueThread* worker : {&m_installThread, &m_uninstallThread}) {
            KX_LOG(40, L"Create worker thread done, start eunmerating.");
            ResumeThread(worker->Get());
        }
        initialised = 1;
        return wlstatus::kSuccess;
    }

    // A worker that was created has never run: it is told to stop and then let run, so that it
    // ends by itself (no thread is ever terminated).
    for (int slot = 0; slot < 2; ++slot) {
        KX_LOG(40, L"Create worker thread failed, no eunmerating.");
    }
    StopWorkersLocked(true);
    m_install->Release();
    m_uninstall->Release();
    return wlstatus::kSuccess;
}

UniqueThread USLClass::CreateWorker(LPTHREAD_START_ROUTINE procedure,
                                    const std::shared_ptr<USLFolderSet>& set) {
    // A context that cannot be allocated fails this creation as the system's would: init then
    // lets the worker already made end by itself, instead of leaving it suspended for good.
    std::unique_ptr<USLWorkerContext> context(new (std::nothrow) USLWorkerContext());
    if (context == nullptr) {
        KX_LOG(20, L"no memory for a worker thread's context");
        return UniqueThread();
    }
    context->stop = m_stop;
    context->set = set;
    context->usersSuffix = m_usersSuffix;
    HMODULE library = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(procedure), &library)) {
        context->library.Reset(library);
    } else {
        KX_LOG(20, L"cannot hold the module for a worker thread, error %lu", GetLastError());
    }
    UniqueThread thread(g_pfnUSLCreateThread.load()(nullptr, 0, procedure, context.get(),
                                                    CREATE_SUSPENDED, nullptr));
    if (thread) {
        (void)context.release();  // the worker owns it now
    } else {
        KX_LOG(20, L"CreateThread failed, error %lu", GetLastError());
    }
    return thread;
}

void USLClass::StopWorkersLocked(bool resumeFirst) {
    if (m_stop) {
        SetEvent(m_stop->event.Get());
    }
    HANDLE workers[2];
    DWORD count = 0;
    for (UniqueThread* worker : {&m_installThread, &m_uninstallThread}) {
        if (*worker) {
            if (resumeFirst) {
                ResumeThread(worker->Get());
            }
            workers[count++] = worker->Get();
        }
    }
    if (count != 0 &&
        WaitForMultipleObjects(count, workers, TRUE, kStopWaitMilliseconds) != WAIT_OBJECT_0) {
        // A worker still inside a registry call ends at its next item; it merges nothing and
        // touches only what it holds itself.
        KX_LOG(40, L"Worker threads did not stop within %lu ms; they are left to end on their "
                   L"own.",
               kStopWaitMilliseconds);
    }
    m_installThread.Reset();
    m_uninstallThread.Reset();
    m_stop.reset();
}

WLStatus USLClass::stopWorkingThreads() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    StopWorkersLocked(false);
    m_install->Release();
    m_uninstall->Release();
    initialised = 0;
    return wlstatus::kSuccess;
}

WLStatus USLClass::re_init() {
    KX_LOG(40, L"start re_init USL");
    (void)stopWorkingThreads();
    (void)init();
    return wlstatus::kSuccess;
}

uint32_t USLClass::checkOnUSL(const wchar_t* path) const {
    bool answered = false;
    return checkOnUSL(path, answered);
}

uint32_t USLClass::checkOnUSL(const wchar_t* path, bool& answered) const {
    answered = false;
    if (path == nullptr) {
        return 0;
    }
    KX_LOG(40, L"USL:start check if image file %ws", path);
    wchar_t upper[kPathChars + 1];
    const std::size_t length = wcsnlen(path, kPathChars);
    usltext::UpperCaseInto(path, length, upper);
    const std::wstring_view view(upper, length);
    // A ".." component could name a file outside the folder that the path begins with.
    if (usltext::HasParentComponent(view)) {
        // No look-up: the answer does not depend on what the sets hold.
        answered = IsReady();
    } else {
        // Each set's readiness is read under its lock with its look-up: a set released and
        // read again meanwhile (a re-initialisation) gives kNotReady, never a miss.
        bool bothReady = true;
        for (const USLFolderSet* set : {m_install.get(), m_uninstall.get()}) {
            const USLLookup found = set->Matches(view);
            if (found == USLLookup::kMatch) {
                KX_LOG(40, L"image file match USL");
                answered = true;
                return 1;
            }
            bothReady = bothReady && found == USLLookup::kMiss;
        }
        answered = bothReady;
    }
    KX_LOG(40, L"image file not in USL");
    return 0;
}

WLStatus USLClass::UpdateUSLNormalFolders(const wchar_t* keyPath, const wchar_t* valueName) {
    if (keyPath == nullptr || valueName == nullptr) {
        return wlstatus::kGeneralFailure;
    }
    // Merges a folder that the set does not hold yet; the look-up and the merge under the
    // set's lock, while the set is present and ready.
    auto addNewFolder = [](USLFolderSet& set, const std::wstring& folder, const wchar_t* line) {
        return set.UpdateIfReady([&](USLFolders& folders) {
            if (folders.count(folder) != 0) {
                return false;
            }
            KX_LOG(40, line, folder.c_str());
            MergeNewFolderToList(folder, folders);
            return true;
        });
    };
    if (_wcsnicmp(keyPath, kUninstallEventPrefix, kUninstallEventPrefixChars) == 0) {
        if (!m_uninstall->IsReady()) {
            return wlstatus::kGeneralFailure;
        }
        if (_wcsicmp(valueName, L"InstallLocation") != 0 &&
            _wcsicmp(valueName, L"UninstallString") != 0) {
            return wlstatus::kGeneralFailure;
        }
        const wchar_t* subKey = keyPath + kHivePrefixChars;
        bool added = false;
        for (REGSAM view : kViews) {
            const std::wstring folder =
                ReadNormalFolderValue(subKey, valueName, KEY_READ | view, m_usersSuffix);
            if (!folder.empty()) {
                added |= addNewFolder(*m_uninstall, folder,
                                      L"USL Uninstall folder add one image path : [%s] ");
            }
        }
        return added ? wlstatus::kSuccess : wlstatus::kGeneralFailure;
    }
    if (std::wcscmp(keyPath, kInstallerFoldersEventKey) != 0 || !m_install->IsReady()) {
        return wlstatus::kGeneralFailure;
    }
    // The value name is the folder. It is measured only as far as the normalisation can take
    // it, so that a longer one is refused without being read to its end.
    const std::wstring folder =
        TransformNormalFolder(m_usersSuffix, valueName, wcsnlen(valueName, kPathChars));
    if (folder.empty()) {
        return wlstatus::kGeneralFailure;
    }
    return addNewFolder(*m_install, folder, L"USL Install folder add one image path : [%s] ")
               ? wlstatus::kSuccess
               : wlstatus::kGeneralFailure;
}
