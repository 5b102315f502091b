// SHA-1 context operations and the run-time choice of the compression routine.
#include "engine/digest/Sha1.h"

#include <cpuid.h>

#include <cstring>

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                       0xC3D2E1F0};

bool CpuHasShaNi() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;   // CPUID.1:ECX.SSSE3
    const bool sse41 = (ecx & (1u << 19)) != 0;  // CPUID.1:ECX.SSE4_1
    // Leaf 7 is read only when the highest basic leaf reaches it, because __cpuid_count, unlike
    // __get_cpuid, does not check this and the bits of an unsupported leaf mean nothing.
    if (!ssse3 || !sse41 || __get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;  // CPUID.(7,0):EBX.SHA
}

bool ShaNiAvailable() {
    static const bool available = CpuHasShaNi();
    return available;
}

Sha1BlockFunction BlockFunctionOf(Sha1Path path) {
    return path == Sha1Path::ShaNi ? &Sha1BlocksShaNi : &Sha1BlocksPortable;
}

void StoreBe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

bool Sha1PathAvailable(Sha1Path path) {
    switch (path) {
    case Sha1Path::Portable:
        return true;
    case Sha1Path::ShaNi:
        return ShaNiAvailable();
    }
    return false;
}

Sha1Path Sha1BestPath() {
    return ShaNiAvailable() ? Sha1Path::ShaNi : Sha1Path::Portable;
}

bool SHA1_InitWithPath(SHA1_CTX* context, Sha1Path path) {
    if (!Sha1PathAvailable(path))
        return false;
    std::memcpy(context->state, kInitialState, sizeof(kInitialState));
    context->count = 0;
    std::memset(context->buffer, 0, sizeof(context->buffer));
    std::memset(context->digest, 0, sizeof(context->digest));
    context->blocks = BlockFunctionOf(path);
    return true;
}

void SHA1_Init(SHA1_CTX* context) {
    // The result can be dropped: Sha1BestPath returns ShaNi only when it is available, and
    // Portable is accepted everywhere.
    SHA1_InitWithPath(context, Sha1BestPath());
}

void SHA1_Transform(SHA1_CTX* context, const uint8_t block[kSha1BlockSize]) {
    // With a tail buffered, compressing the block directly would put it ahead of bytes that came
    // earlier.
    if (context->count % kSha1BlockSize != 0) {
        SHA1_Update(context, block, kSha1BlockSize);
        return;
    }
    context->blocks(context->state, block, 1);
    context->count += kSha1BlockSize;
}

void SHA1_Update(SHA1_CTX* context, const void* data, size_t length) {
    if (length == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = static_cast<size_t>(context->count % kSha1BlockSize);
    // The tail length above must come from the old count, so the count is raised only after it.
    context->count += length;
    if (used != 0) {
        // Tops up the tail first. With 60 bytes buffered and 100 arriving, 4 complete the block,
        // 64 of the other 96 are compressed straight from the input, and 32 become the new tail.
        const size_t take = length < kSha1BlockSize - used ? length : kSha1BlockSize - used;
        std::memcpy(context->buffer + used, in, take);
        in += take;
        length -= take;
        if (used + take < kSha1BlockSize)
            return;
        context->blocks(context->state, context->buffer, 1);
    }
    const size_t whole = length / kSha1BlockSize;
    if (whole != 0) {
        context->blocks(context->state, in, whole);
        in += whole * kSha1BlockSize;
        length -= whole * kSha1BlockSize;
    }
    // Here the buffer holds nothing still needed, so the rest starts at offset 0, where count % 64
    // expects it.
    if (length != 0)
        std::memcpy(context->buffer, in, length);
}

void SHA1_Final(SHA1_CTX* context) {
    constexpr size_t kLengthOffset = kSha1BlockSize - 8;
    const uint64_t bits = context->count * 8;
    size_t used = static_cast<size_t>(context->count % kSha1BlockSize);
    context->buffer[used++] = 0x80;
    // The last 8 bytes are kept for the bit length. A tail of 55 bytes plus the 0x80 marker ends
    // at 56 and still fits; a tail of 56 ends at 57, so this block is zero-filled and compressed,
    // and the length goes into a second one.
    if (used > kLengthOffset) {
        std::memset(context->buffer + used, 0, kSha1BlockSize - used);
        context->blocks(context->state, context->buffer, 1);
        used = 0;
    }
    std::memset(context->buffer + used, 0, kLengthOffset - used);
    StoreBe32(context->buffer + kLengthOffset, static_cast<uint32_t>(bits >> 32));
    StoreBe32(context->buffer + kLengthOffset + 4, static_cast<uint32_t>(bits));
    context->blocks(context->state, context->buffer, 1);
    for (size_t i = 0; i < 5; ++i)
        StoreBe32(context->digest + 4 * i, context->state[i]);
}
