// Digests of whole files by Windows' own CryptoAPI: the host's answers stay independent of
// the module's code.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

namespace refhost {

// The file's digest with `algorithm` (CALG_SHA1, CALG_MD5); `size`, when given, receives the
// number of bytes read.
bool DigestFile(const std::wstring& path, ALG_ID algorithm, uint8_t* digest, DWORD digestSize,
                uint64_t* size = nullptr);

}  // namespace refhost
