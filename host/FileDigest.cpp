#include "FileDigest.h"

#include <vector>

#include "common/UniqueHandle.h"

namespace refhost {

namespace {

// Owning holders of the CryptoAPI objects the host hashes with.
struct CryptProvider {
    HCRYPTPROV handle = 0;
    ~CryptProvider() {
        if (handle != 0) {
            CryptReleaseContext(handle, 0);
        }
    }
};

struct CryptHash {
    HCRYPTHASH handle = 0;
    ~CryptHash() {
        if (handle != 0) {
            CryptDestroyHash(handle);
        }
    }
};

}  // namespace

bool DigestFile(const std::wstring& path, ALG_ID algorithm, uint8_t* digest, DWORD digestSize,
                uint64_t* size) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return false;
    }
    CryptProvider provider;
    CryptHash hash;
    if (!CryptAcquireContextW(&provider.handle, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider.handle, algorithm, 0, 0, &hash.handle)) {
        return false;
    }
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    DWORD read = 0;
    while (ReadFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) &&
           read != 0) {
        if (!CryptHashData(hash.handle, chunk.data(), read, 0)) {
            return false;
        }
        total += read;
    }
    DWORD length = digestSize;
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, digest, &length, 0) || length != digestSize) {
        return false;
    }
    if (size != nullptr) {
        *size = total;
    }
    return true;
}

}  // namespace refhost
