/*
 * Hashes a file in 64 KiB chunks with CryptoAPI and hands out the digest only once the whole file
 * has been read. Reads go through g_readFile, which a ScopedFileRead replaces for as long as it
 * lives.
 */
#include "FileDigest.h"

#include <cstring>
#include <vector>

#include "common/UniqueHandle.h"

namespace refhost {

namespace {

// Owning holders of the CryptoAPI objects the host hashes with.
void ReleaseCryptProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
using UniqueCryptProvider = UniqueAny<HCRYPTPROV, &ReleaseCryptProvider>;
using UniqueCryptHash = UniqueAny<HCRYPTHASH, &::CryptDestroyHash>;

FileReadFunction g_readFile = &::ReadFile;

}  // namespace

ScopedFileRead::ScopedFileRead(FileReadFunction read) : m_seam(g_readFile, read) {}

bool DigestFile(const std::wstring& path, ALG_ID algorithm, uint8_t* digest, DWORD digestSize,
                uint64_t* size) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return false;
    }
    HCRYPTPROV acquired = 0;
    if (!CryptAcquireContextW(&acquired, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        return false;
    }
    const UniqueCryptProvider provider(acquired);
    HCRYPTHASH created = 0;
    if (!CryptCreateHash(provider.Get(), algorithm, 0, 0, &created)) {
        return false;
    }
    // Declared after the provider so that it is destroyed first; a hash must go before the context
    // it was made in.
    const UniqueCryptHash hash(created);
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    for (;;) {
        DWORD read = 0;
        // A read that fails part-way would leave a digest of part of the file.
        if (!g_readFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read,
                        nullptr)) {
            return false;
        }
        // A successful read of zero bytes is the end of the file; an empty file gets here at once
        // and yields the digest of no data with size 0.
        if (read == 0) {
            break;
        }
        if (!CryptHashData(hash.Get(), chunk.data(), read, 0)) {
            return false;
        }
        total += read;
    }
    uint8_t value[64] = {};
    DWORD length = sizeof(value);
    // SHA-1 gives 20 bytes and MD5 16; a `digestSize` that differs fails here, before `digest` is
    // touched.
    if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, value, &length, 0) || length != digestSize) {
        return false;
    }
    std::memcpy(digest, value, digestSize);
    if (size != nullptr) {
        *size = total;
    }
    return true;
}

}  // namespace refhost
