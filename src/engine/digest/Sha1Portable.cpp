// The portable SHA-1 compression routine: 80 rounds written out, the state and the working
// variables in registers, the message schedule in a rolling window of 16 words.
#include <cstring>

#include "engine/digest/Sha1.h"

namespace {

inline uint32_t Rol(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadBe32(const uint8_t* in) {
    uint32_t value;
    std::memcpy(&value, in, sizeof(value));
    return __builtin_bswap32(value);
}

}  // namespace

// The round functions. Choose and majority are each a sum of two terms with no common bit,
// so both are added to e separately and the additions can run side by side.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))

// Word i of the schedule: the block's own words for i < 16, then
// W[i] = rol1(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16]) in a window of 16.
#define SHA1_W(i)                                                                             \
    ((i) < 16 ? (w[(i) & 15] = LoadBe32(data + 4 * ((i) & 15)))                              \
              : (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^                  \
                                       w[((i) + 2) & 15] ^ w[(i) & 15],                      \
                                   1)))

#define SHA1_ROUND(a, b, c, d, e, f, k, i)                                                    \
    e += Rol(a, 5) + f(b, c, d) + (k) + SHA1_W(i);                                            \
    b = Rol(b, 30);

#define SHA1_ROUND5(f, k, i)                                                                  \
    SHA1_ROUND(a, b, c, d, e, f, k, (i))                                                      \
    SHA1_ROUND(e, a, b, c, d, f, k, (i) + 1)                                                  \
    SHA1_ROUND(d, e, a, b, c, f, k, (i) + 2)                                                  \
    SHA1_ROUND(c, d, e, a, b, f, k, (i) + 3)                                                  \
    SHA1_ROUND(b, c, d, e, a, f, k, (i) + 4)

#define SHA1_ROUND20(f, k, i)                                                                 \
    SHA1_ROUND5(f, k, (i))                                                                    \
    SHA1_ROUND5(f, k, (i) + 5)                                                                \
    SHA1_ROUND5(f, k, (i) + 10)                                                               \
    SHA1_ROUND5(f, k, (i) + 15)

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
    uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3], s4 = state[4];
    uint32_t w[16];
    for (; blocks != 0; --blocks, data += kSha1BlockSize) {
        uint32_t a = s0, b = s1, c = s2, d = s3, e = s4;
        SHA1_ROUND20(SHA1_CH, 0x5A827999u, 0)
        SHA1_ROUND20(SHA1_PARITY, 0x6ED9EBA1u, 20)
        SHA1_ROUND20(SHA1_MAJ, 0x8F1BBCDCu, 40)
        SHA1_ROUND20(SHA1_PARITY, 0xCA62C1D6u, 60)
        s0 += a;
        s1 += b;
        s2 += c;
        s3 += d;
        s4 += e;
    }
    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
    state[4] = s4;
}
