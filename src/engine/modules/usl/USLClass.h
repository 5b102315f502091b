// The installed-software folders module: a file is trusted when it lies in a folder of
// installed software. Two sets of such folders are read from the registry by two worker
// threads of the module's own:
// - the install set, from the value names of the key
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\Folders (the process's own view);
// - the uninstall set, from "InstallLocation" and "UninstallString" of every subkey of
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, in the 32-bit and then the 64-bit
//   view;
// all under the local-machine hive. Registry events forwarded by the host update the sets
// afterwards.
//
// Threads and locks: host threads check, send events and call the commands concurrently with
// the workers. Start and stop are serialised by the base lock; each set has its own lock
// (USLFolderSet.h), taken after the base lock (or the dump lock) and never together with the
// other set's. The workers never hold the module itself: each keeps what it touches (its
// pass's stop event, its set, a reference to the module's DLL) alive on its own, so that a
// worker left running after a stop is harmless to the next pass and to the module's
// destruction.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/UniqueHandle.h"
#include "engine/modules/WLBasicPlugIn.h"
#include "engine/modules/usl/USLFolderSet.h"

// The users-folder prefixes (from the colon on) that the normalisation refuses.
constexpr const wchar_t* kUsersFolderSuffix = L":\\USERS";
constexpr const wchar_t* kOldUsersFolderSuffix = L":\\DOCUMENTS AND SETTINGS";

// The dump files, in the folder "log" beside the module file.
constexpr const wchar_t* kUSLInstallDumpFile = L"USLInstallFolderList.txt";
constexpr const wchar_t* kUSLUninstallDumpFile = L"USLUnstallFolderList.txt";

// The stop request of one pass of the workers: a manual-reset event, signalled by the stop and
// never reset, so that a worker of a stopped pass still sees it while a later pass runs.
struct USLStopSignal {
    UniqueEvent event;
    bool IsSignalled() const { return WaitForSingleObject(event.Get(), 0) != WAIT_TIMEOUT; }
};

// What one worker thread owns while it runs.
struct USLWorkerContext {
    std::shared_ptr<const USLStopSignal> stop;
    std::shared_ptr<USLFolderSet> set;
    const wchar_t* usersSuffix = kUsersFolderSuffix;
    // Keeps the module's DLL loaded until the worker ends.
    UniqueModuleRef library;
};

class USLClass : public WLBasicPlugIn {
public:
    // The number of characters of every normalisation buffer.
    static constexpr std::size_t kPathChars = 260;
    // How long a stop waits for the workers.
    static constexpr DWORD kStopWaitMilliseconds = 5000;

    USLClass();
    // Stops the workers (as stopWorkingThreads).
    ~USLClass() override;

    // Creates both sets, empty, and starts both workers; the module is initialised at once,
    // while the workers read. 0x20000000 also when a worker cannot be created (the module then
    // stays uninitialised); 0xE0000001 when the pass's stop event cannot be created.
    WLStatus init() override;
    // Signals the workers, waits for them at most 5000 ms (a worker that does not end is left
    // to end on its own, never terminated), clears both ready flags and frees both sets.
    // 0xE0210001 when the module is not initialised.
    WLStatus stopWorkingThreads();
    // stopWorkingThreads, then init, both results ignored: both sets are read again.
    WLStatus re_init();

    // 1 when the path (its first 260 characters, upper-cased) lies under a folder of a ready
    // set, else 0. A path with a ".." component never matches. Any thread, no lock held.
    uint32_t checkOnUSL(const wchar_t* path) const;
    // The same, and `answered` tells whether the answer was computed: a match, or a miss in
    // both sets while each was ready at its own look-up (for a path that never matches, both
    // sets ready). A miss with either set not ready (before its first enumeration, or during
    // a re-read) is no answer.
    uint32_t checkOnUSL(const wchar_t* path, bool& answered) const;

    // A registry event forwarded by the host: 0x20000000 when a folder that the set did not
    // hold was merged, 0xE0000001 otherwise (other keys or values, sets not ready, texts
    // refused, folders already held).
    WLStatus UpdateUSLNormalFolders(const wchar_t* keyPath, const wchar_t* valueName);

    // Writes each set into its dump file, one folder per line (both files empty while the
    // module holds no sets). Never fails. Dumps run one at a time (a process-wide dump lock,
    // taken before either set's lock), so that each writes both files whole.
    void DumpToFiles() const;

    // Both sets have merged their first enumeration. Read without a lock: a check decides
    // readiness at its look-ups instead (checkOnUSL with `answered`).
    bool IsReady() const { return m_install->IsReady() && m_uninstall->IsReady(); }

    // The two sets themselves, for the tests and the timing tool.
    USLFolderSet& InstallSet() { return *m_install; }
    USLFolderSet& UninstallSet() { return *m_uninstall; }

    // The normalised folder of a registry text of `length` characters (it need not be
    // terminated within them): an upper-case folder path ending in one backslash, or empty
    // when the text is refused. `usersSuffix` is the users-folder prefix to refuse. A folder
    // that users who are not administrators may write to (one under :\WINDOWS\TEMP, or one
    // whose security lets them, USLFolderSecurity.h) is refused: a file dropped there would be
    // trusted.
    static std::wstring TransformNormalFolder(const wchar_t* usersSuffix, const wchar_t* text,
                                              std::size_t length);
    // Merges `folder` into `set` so that the set holds no nested folders: a folder inside one
    // of the set is not added, and the folders inside a new one are removed.
    static void MergeNewFolderToList(const std::wstring& folder, USLFolders& set);
    // The normalised folder of a string value of a subkey of the local-machine hive, opened
    // with `access` (read access and the registry view); empty when the key or value cannot
    // be read, the value does not fit 260 characters with its terminator, or it is refused.
    static std::wstring ReadNormalFolderValue(const wchar_t* subKey, const wchar_t* valueName,
                                              REGSAM access, const wchar_t* usersSuffix);

    // The worker procedures; each takes a USLWorkerContext that it owns and frees.
    static DWORD WINAPI AsyncEnumInstallNormalFolders(void* context);
    static DWORD WINAPI AsyncEnumUninstallNormalFolders(void* context);

private:
    // init's thread part. Called with the base lock held.
    WLStatus EnumerateAllNormalFolders();
    // Signals the pass's stop, resumes the workers that were never resumed, waits for them
    // and gives their handles up. Called with the base lock held.
    void StopWorkersLocked(bool resumeFirst);
    // One worker for `set`, created suspended; an empty holder when it cannot be created.
    UniqueThread CreateWorker(LPTHREAD_START_ROUTINE procedure,
                              const std::shared_ptr<USLFolderSet>& set);

    const std::shared_ptr<USLFolderSet> m_install;
    const std::shared_ptr<USLFolderSet> m_uninstall;
    UniqueThread m_installThread;
    UniqueThread m_uninstallThread;
    std::shared_ptr<USLStopSignal> m_stop;
    const wchar_t* m_usersSuffix;
};
