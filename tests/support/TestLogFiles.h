// Helpers of the tests that read debug log files and set up the writer's registry values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testlog {

// A folder and a registry key of this test's own (under HKLM), removed again at the end.
class ScratchPlace {
public:
    // Process id and tick count keep parallel runs, and repeated tests of one tag, apart. Nothing
    // here reports a failure: without write access to HKLM the key is simply absent and later
    // registry helpers return errors.
    explicit ScratchPlace(const std::wstring& tag) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring unique = tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                    std::to_wstring(GetTickCount64());
        // GetTempPathW ends its result with a backslash, so the folder name is appended without
        // one.
        m_folder = std::wstring(temp) + L"kxlog_" + unique;
        CreateDirectoryW(m_folder.c_str(), nullptr);
        m_key = L"SOFTWARE\\Zentrova\\KxTest\\" + unique;
        HKEY key = nullptr;
        // Missing parent keys are created along the way. The handle is closed at once because the
        // helpers below open the key by its path each time.
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
    ~ScratchPlace() {
        RemoveTree(m_folder);
        // RegDeleteKeyW refuses a key that still has subkeys, so the tree is emptied first.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }
    // A copy would remove the folder and key while the first object still uses them.
    ScratchPlace(const ScratchPlace&) = delete;
    ScratchPlace& operator=(const ScratchPlace&) = delete;

    const std::wstring& Folder() const { return m_folder; }
    const std::wstring& Key() const { return m_key; }

    // Works depth first, because RemoveDirectoryW takes only an empty folder. For a missing folder
    // the search fails, the loop is skipped and the last call has no effect.
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // Following these two entries would recurse into this folder again and into its
                // parent. In a do-while loop, continue still evaluates the condition, so the
                // search moves on.
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path);
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only too
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search, &found));
            // An open search handle keeps the folder in use, so it is closed before the folder is
            // removed.
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    std::wstring m_folder;
    std::wstring m_key;
};

// Creates the key when it is missing and returns the Win32 error code. Type and size are passed on
// as given, so a test can store a REG_DWORD of 2 bytes.
inline LONG SetValue(const std::wstring& keyPath, const wchar_t* name, DWORD type,
                     const void* data, DWORD bytes) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return result;
}

inline LONG SetDword(const std::wstring& keyPath, const wchar_t* name, uint32_t value) {
    return SetValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

inline LONG SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the terminator: L"abc" is stored as (3 + 1) * 2 = 8 bytes.
    return SetValue(keyPath, name, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Opens the key without creating it; a missing key or value is ignored, so this can run before
// every case.
inline void DeleteValue(const std::wstring& keyPath, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// -1 when the value is missing or not 4 bytes.
inline int64_t GetDword(const std::wstring& keyPath, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_ANY leaves the type unchecked, so only the size decides: 4 bytes of another type
    // would come back as a number.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, RRF_RT_ANY, nullptr, &value,
                     &size) != ERROR_SUCCESS ||
        size != sizeof(value)) {
        return -1;
    }
    // The wider return type keeps 0xFFFFFFFF (4294967295) distinct from the -1 for failure.
    return value;
}

// Empty for a missing value, another type, or text over 1023 characters, which does not fit the
// buffer with its terminator.
inline std::wstring GetString(const std::wstring& keyPath, const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS) {
        return std::wstring();
    }
    return text;
}

// Sharing reads, writes and deletes lets a test read a log that its writer still holds open. A
// file that cannot be opened gives an empty result, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty()) {
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        // Keeps only the bytes really read; a failed read leaves none.
        bytes.resize(read);
    }
    CloseHandle(file);
    return bytes;
}

// The file's UTF-16 text after its byte-order mark (empty when the mark is missing).
inline std::wstring ReadLogText(const std::wstring& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
        return std::wstring();
    }
    // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 characters.
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The low byte comes first: 0x41 0x00 becomes 0x0041, the letter A.
        text[i] = static_cast<wchar_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    }
    return text;
}

// The lines of a log file, each with its "\r\n" removed (a last line without one is kept
// as it is, so that a cut line shows).
inline std::vector<std::wstring> ReadLogLines(const std::wstring& path) {
    const std::wstring text = ReadLogText(path);
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // Skips both characters of the line break. Text "a\r\nb\r\n" gives "a" and "b" with no
        // empty line after them, while a blank line inside the text gives an empty entry.
        start = end + 2;
    }
    return lines;
}

// The message part of a line: between "]: " after the function name and the last "\t[".
inline std::wstring MessageOf(const std::wstring& line) {
    const std::size_t begin = line.find(L"]: ");
    const std::size_t end = line.rfind(L"\t[");
    // An empty message has end == begin + 3 and passes; a smaller end would make the unsigned
    // length below wrap. In "[F::G]: hi\t[g.cpp(5)]" begin is 5 and end is 10, so 2 characters are
    // taken from position 8.
    if (begin == std::wstring::npos || end == std::wstring::npos || end < begin + 3) {
        return std::wstring();
    }
    return line.substr(begin + 3, end - begin - 3);
}

// True for a folder as well; false whenever the attributes cannot be read, whatever the reason.
inline bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testlog
