// The installed-software module's dump of its two folder sets into text files.
#include <climits>
#include <cwchar>
#include <string>

#include "common/CriticalSection.h"
#include "common/Log.h"
#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLClass.h"

namespace {

struct DumpFilePaths {
    std::wstring install;
    std::wstring uninstall;
};

// The folder "log" beside the module file (created when missing; a failure is ignored), or
// no folder at all when the module file cannot be found.
DumpFilePaths ComputeDumpFilePaths() {
    std::wstring folder;
    if (HMODULE self = GetModuleHandleW(L"kestrum.dll")) {
        wchar_t modulePath[USLClass::kPathChars] = {};
        const DWORD chars = GetModuleFileNameW(self, modulePath, USLClass::kPathChars);
        if (chars != 0 && chars < USLClass::kPathChars) {
            std::wstring path(modulePath, chars);
            const std::size_t cut = path.rfind(L'\\');
            if (cut != std::wstring::npos) {
                folder = path.substr(0, cut) + L"\\log\\";
                CreateDirectoryW(folder.c_str(), nullptr);
            }
        }
    }
    return DumpFilePaths{folder + kUSLInstallDumpFile, folder + kUSLUninstallDumpFile};
}

// Computed once per process, by the first dump.
const DumpFilePaths& getDumpFilePath() {
    static const DumpFilePaths paths = ComputeDumpFilePaths();
    return paths;
}

// The one dump at a time: the files are the process's, whatever module owner dumps, and a
// dump holds each open for writing, sharing it only with readers, so that a second dump at
// the same moment could not open it at all.
CriticalSection& DumpLock() {
    static CriticalSection lock;
    return lock;
}

// One folder per line, in the C runtime locale's narrow encoding; a character that it cannot
// encode is written as '?'.
void AppendLine(std::string& text, const std::wstring& folder) {
    for (wchar_t c : folder) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t written = std::wcrtomb(bytes, c, &state);
        if (written == static_cast<std::size_t>(-1)) {
            text.push_back('?');
        } else {
            text.append(bytes, written);
        }
    }
    text.append("\r\n");
}

// Writes one set's file: created or truncated, and empty while the module holds no set.
void dumpToFile(const std::wstring& path, const USLFolderSet& set) {
    KX_LOG(40, L"start dumpToFile (%s)", path.c_str());
    set.Read([&path](const USLFolders* folders) {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            KX_LOG(20, L"cannot create the dump file %s, error %lu", path.c_str(),
                   GetLastError());
            return;
        }
        std::string text;
        if (folders != nullptr) {
            for (const std::wstring& folder : *folders) {
                AppendLine(text, folder);
            }
        }
        DWORD written = 0;
        if (!text.empty() &&
            (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written,
                        nullptr) ||
             written != text.size())) {
            KX_LOG(20, L"cannot write the dump file %s, error %lu", path.c_str(),
                   GetLastError());
        }
    });
    KX_LOG(40, L"end dumpToFile (%s)", path.c_str());
}

}  // namespace

void USLClass::DumpToFiles() const {
    const DumpFilePaths& paths = getDumpFilePath();
    CriticalSectionGuard dump(DumpLock());
    dumpToFile(paths.install, *m_install);
    dumpToFile(paths.uninstall, *m_uninstall);
}
