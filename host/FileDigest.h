// Digests of whole files by Windows' own CryptoAPI: the host's answers stay independent of
// the module's code.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

#include "common/ScopedSeam.h"

namespace refhost {

// The file's digest with `algorithm` (CALG_SHA1, CALG_MD5); `size`, when given, receives the
// number of bytes read. False when the file cannot be opened or a read fails part-way: no
// digest of part of a file is given. `digest` and `size` are written only on success.
bool DigestFile(const std::wstring& path, ALG_ID algorithm, uint8_t* digest, DWORD digestSize,
                uint64_t* size = nullptr);

// How the host reads the files it hashes (ReadFile). A test replaces it for its own scope.
using FileReadFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
class ScopedFileRead {
public:
    explicit ScopedFileRead(FileReadFunction read);

private:
    ScopedSeam<FileReadFunction> m_seam;
};

}  // namespace refhost
