// Fixtures of the installed-software tests: real folders and files on C: and registry entries
// in the two keys that the module reads, all with names of the test's own, removed again at the
// end. The Installer Folders key is missing in a fresh prefix: the fixture creates it when it
// is missing and deletes it again; the 32-bit view's Uninstall key likewise.
//
// Every test that uses these holds the ctest resource lock of the module's registry keys, so
// that no other test sees its entries or removes the Installer Folders key under it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestLogFiles.h"

namespace uslfixture {

constexpr const wchar_t* kInstallerFoldersKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

inline std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towupper(c));
    }
    return text;
}

// Folders and files made under existing roots; everything made is removed at the end, the
// deepest first, and a root made by the fixture (C:\WINNT, for example) with them.
class Tree {
public:
    Tree() = default;
    ~Tree() {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            if (GetFileAttributesW(it->c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
                testlog::ScratchPlace::RemoveTree(*it);
            } else {
                DeleteFileW(it->c_str());
            }
        }
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Makes every missing folder of `folder` (a full path without a trailing backslash) and
    // returns it.
    std::wstring Folder(const std::wstring& folder) {
        for (std::size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
            const std::wstring part = folder.substr(0, at);
            if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES &&
                CreateDirectoryW(part.c_str(), nullptr)) {
                m_made.push_back(part);
            }
            if (at == std::wstring::npos) {
                break;
            }
        }
        return folder;
    }
    // Makes a file (and its folders) and returns its path.
    std::wstring File(const std::wstring& file) {
        Folder(file.substr(0, file.rfind(L'\\')));
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            m_made.push_back(file);
        }
        return file;
    }

private:
    std::vector<std::wstring> m_made;
};

// A name of this process's own: "Kx<tag><pid>".
inline std::wstring OwnName(const std::wstring& tag) {
    return L"Kx" + tag + std::to_wstring(GetCurrentProcessId());
}

// Registry entries of the two keys the module reads, removed at the end.
class Registry {
public:
    Registry() = default;
    ~Registry() { RemoveAll(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Creates the Installer Folders key when it is missing (it is deleted again at the end).
    void EnsureInstallerFolders() {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition) == ERROR_SUCCESS) {
            RegCloseKey(key);
            m_createdInstallerFolders |= disposition == REG_CREATED_NEW_KEY;
        }
    }
    // A value of the Installer Folders key; its name is the folder.
    void AddInstallerFolder(const std::wstring& name) {
        EnsureInstallerFolders();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), 2);
            RegCloseKey(key);
            m_installerValues.push_back(name);
        }
    }
    void RemoveInstallerFolder(const std::wstring& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, name.c_str());
            RegCloseKey(key);
        }
    }
    // A value of an uninstall subkey (made when missing) in one view (KEY_WOW64_32KEY or
    // KEY_WOW64_64KEY), of any type and bytes.
    void SetUninstallValue(REGSAM view, const std::wstring& subkey, const wchar_t* name,
                           DWORD type, const void* data, DWORD bytes) {
        if (view == KEY_WOW64_32KEY) {
            EnsureUninstall32();
        }
        HKEY key = nullptr;
        const std::wstring path = std::wstring(kUninstallKey) + L"\\" + subkey;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
            RegCloseKey(key);
            m_subkeys.push_back({view, subkey});
        }
    }
    void SetUninstallString(REGSAM view, const std::wstring& subkey, const wchar_t* name,
                            const std::wstring& text) {
        SetUninstallValue(view, subkey, name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void RemoveUninstallSubkey(REGSAM view, const std::wstring& subkey) {
        const std::wstring path = std::wstring(kUninstallKey) + L"\\" + subkey;
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
    }

    void RemoveAll() {
        for (const auto& entry : m_subkeys) {
            RemoveUninstallSubkey(entry.first, entry.second);
        }
        m_subkeys.clear();
        for (const std::wstring& name : m_installerValues) {
            RemoveInstallerFolder(name);
        }
        m_installerValues.clear();
        if (m_createdInstallerFolders) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, KEY_WOW64_64KEY, 0);
            m_createdInstallerFolders = false;
        }
        if (m_createdUninstall32) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
            m_createdUninstall32 = false;
        }
    }

    static bool InstallerFoldersExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerFoldersKey, 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

private:
    void EnsureUninstall32() {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                            &disposition) == ERROR_SUCCESS) {
            RegCloseKey(key);
            m_createdUninstall32 |= disposition == REG_CREATED_NEW_KEY;
        }
    }

    bool m_createdInstallerFolders = false;
    bool m_createdUninstall32 = false;
    std::vector<std::wstring> m_installerValues;
    std::vector<std::pair<REGSAM, std::wstring>> m_subkeys;
};

// Polls `done` every 10 ms for at most `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace uslfixture
