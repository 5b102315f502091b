// The installed-software module's two worker threads: one registry pass each, into a set of
// the thread's own, merged into the module's set at the end.
#include <cwchar>
#include <memory>
#include <utility>

#include "common/Guarded.h"
#include "common/Log.h"
#include "common/RegistryKey.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLSystemCalls.h"

namespace {

constexpr const wchar_t* kInstallerFoldersKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* kUninstallSubkeyPrefix =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

constexpr const wchar_t* kInstallWorker = L"USLClass::AsyncEnumInstallNormalFolders";
constexpr const wchar_t* kUninstallWorker = L"USLClass::AsyncEnumUninstallNormalFolders";

// The 32-bit view, then the 64-bit view.
constexpr REGSAM kUninstallViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

// Walks a registry enumeration by index from 0 for the worker named `worker`:
// `enumerate(index, name, &nameChars)` answers one step with a 260-character name buffer. A
// name that does not fit (ERROR_MORE_DATA) is skipped; the end, or any other answer (logged),
// ends the walk as the end of the key would. Before each item the pass's stop is tested:
// signalled, the walk stops there and answers false. `item(name, nameChars)` takes each item.
template <typename Enumerate, typename Item>
bool WalkEnumeration(const wchar_t* worker, const wchar_t* call, const USLStopSignal& stop,
                     Enumerate&& enumerate, Item&& item) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[USLClass::kPathChars];
        DWORD nameChars = USLClass::kPathChars;
        const LONG answer = enumerate(index, name, &nameChars);
        if (answer == ERROR_MORE_DATA) {
            continue;
        }
        if (answer != ERROR_SUCCESS) {
            if (answer != ERROR_NO_MORE_ITEMS) {
                KX_LOG_AS(worker, 20, L"%s failed at index %lu, error %ld: the enumeration ends there",
                          call, index, answer);
            }
            return true;
        }
        if (stop.IsSignalled()) {
            KX_LOG_AS(worker, 40, L"Recieve quit notification, stop enum registry");
            return false;
        }
        item(name, nameChars);
    }
}

// A worker's context is usable: the thread ends at once otherwise.
bool IsRunnable(const USLWorkerContext* context) {
    return context != nullptr && context->stop != nullptr && context->stop->event &&
           context->set != nullptr;
}

// The final step of a pass, for the worker named `worker`: unless the pass has been stopped,
// the module's set is merged into the thread's set and the two are exchanged (when the
// thread found anything), and the module's set becomes ready; the old contents are freed
// after the lock is left.
void PublishFolders(const wchar_t* worker, USLWorkerContext& context, USLFolders& local,
                    const wchar_t* setName, const wchar_t* finishedLine) {
    if (!local.empty()) {
        KX_LOG_AS(worker, 40, L"final merge %s %d", setName, static_cast<int>(local.size()));
    }
    context.set->PublishPass(context.stop->event.Get(), [&](USLFolders& folders) {
        if (!local.empty()) {
            for (const std::wstring& folder : folders) {
                USLClass::MergeNewFolderToList(folder, local);
            }
            folders.swap(local);
        }
        KX_LOG_AS(worker, 40, L"%s", finishedLine);
    });
    local.clear();
}

// Frees the context and ends the thread, giving its reference to the module's DLL back last.
DWORD EndWorker(std::unique_ptr<USLWorkerContext> context) {
    HMODULE library = context != nullptr ? context->library.Take() : nullptr;
    context.reset();
    if (library != nullptr) {
        FreeLibraryAndExitThread(library, 0);
    }
    return 0;
}

}  // namespace

DWORD WINAPI USLClass::AsyncEnumInstallNormalFolders(void* argument) {
    std::unique_ptr<USLWorkerContext> context(static_cast<USLWorkerContext*>(argument));
    KX_LOG(40, L"start AsyncEnumInstallNormalFolders");
    // Whatever the pass throws ends it there: nothing of it is merged and the ready flag is
    // left as it was.
    (void)Guarded(kInstallWorker, [&context] {
        if (!IsRunnable(context.get())) {
            return wlstatus::kSuccess;
        }
        HKEY opened = nullptr;
        if (RegOpenKeyW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, &opened) != ERROR_SUCCESS) {
            // The install set stays empty and never becomes ready.
            return wlstatus::kSuccess;
        }
        UniqueHkey key(opened);
        const RegEnumValueFn enumValue = g_pfnUSLRegEnumValueW.load();
        USLFolders local;
        const bool stopped = !WalkEnumeration(
            kInstallWorker, L"RegEnumValue", *context->stop,
            [&](DWORD index, wchar_t* name, DWORD* nameChars) {
                return enumValue(key.Get(), index, name, nameChars, nullptr, nullptr, nullptr,
                                 nullptr);
            },
            [&](const wchar_t* name, DWORD nameChars) {
                const std::wstring folder =
                    TransformNormalFolder(context->usersSuffix, name, nameChars);
                if (!folder.empty()) {
                    KX_LOG(60, L"Add normal folder:%s from Installer Folders", folder.c_str());
                    MergeNewFolderToList(folder, local);
                }
            });
        key.Reset();
        if (!stopped) {
            PublishFolders(kInstallWorker, *context, local,
                           L"m_setInstallNormalFolder", L"Enum install list finished ");
        }
        return wlstatus::kSuccess;
    });
    return EndWorker(std::move(context));
}

DWORD WINAPI USLClass::AsyncEnumUninstallNormalFolders(void* argument) {
    std::unique_ptr<USLWorkerContext> context(static_cast<USLWorkerContext*>(argument));
    KX_LOG(40, L"start AsyncEnumUninstallNormalFolders");
    // As the install worker: a throw ends the pass, the view under way merges nothing.
    (void)Guarded(kUninstallWorker, [&context] {
        if (!IsRunnable(context.get())) {
            return wlstatus::kSuccess;
        }
        const RegEnumKeyExFn enumKey = g_pfnUSLRegEnumKeyExW.load();
        const std::size_t prefixChars = std::wcslen(kUninstallSubkeyPrefix);
        bool stopped = false;
        for (REGSAM view : kUninstallViews) {
            USLFolders local;
            UniqueRegKey key;
            if (key.Open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ | view) == ERROR_SUCCESS) {
                const bool walked = WalkEnumeration(
                    kUninstallWorker, L"RegEnumKeyEx", *context->stop,
                    [&](DWORD index, wchar_t* name, DWORD* nameChars) {
                        return enumKey(key.Get(), index, name, nameChars, nullptr, nullptr,
                                       nullptr, nullptr);
                    },
                    [&](const wchar_t* name, DWORD nameChars) {
                        // The subkey's path must fit 260 characters with its terminator.
                        if (prefixChars + nameChars >= kPathChars) {
                            return;
                        }
                        wchar_t subKey[kPathChars];
                        std::wmemcpy(subKey, kUninstallSubkeyPrefix, prefixChars);
                        std::wmemcpy(subKey + prefixChars, name, nameChars);
                        subKey[prefixChars + nameChars] = L'\0';
                        const std::wstring location = ReadNormalFolderValue(
                            subKey, L"InstallLocation", KEY_READ | view, context->usersSuffix);
                        if (!location.empty()) {
                            KX_LOG(60, L"Add normal folder:%s from InstallLocation",
                                   location.c_str());
                            MergeNewFolderToList(location, local);
                        }
                        const std::wstring uninstall = ReadNormalFolderValue(
                            subKey, L"UninstallString", KEY_READ | view, context->usersSuffix);
                        if (!uninstall.empty()) {
                            KX_LOG(60, L"Add normal folder:%s from UninstallString",
                                   uninstall.c_str());
                            MergeNewFolderToList(uninstall, local);
                        }
                    });
                stopped = stopped || !walked;
                key.Reset();
            }
            // Once stopped, nothing more is merged and the ready flag is left alone.
            if (!stopped) {
                PublishFolders(kUninstallWorker, *context, local,
                               L"m_setUninstallNormalFolder", L"Enum uninstall list finished ");
            }
        }
        return wlstatus::kSuccess;
    });
    return EndWorker(std::move(context));
}
