// The SHA-1 compression routine on the x86 SHA extensions. Only this function is compiled
// for SHA, SSSE3 and SSE4.1 (function-level target), so the rest of the build stays baseline
// x86-64; it runs only after CPUID reported the three (Sha1PathAvailable).
//
// Each sha1rnds4 performs four rounds on ABCD with the next four schedule words plus E in
// one vector (word 0 in the top lane); sha1nexte derives that E from the ABCD of four rounds
// before; sha1msg1, a xor and sha1msg2 compute the schedule four words at a time:
// W[4g..4g+3] = msg2(msg1(W[4g-16..], W[4g-12..]) ^ W[4g-8..], W[4g-4..]).
#include <immintrin.h>

#include "engine/digest/Sha1.h"

// Group g of four rounds (g >= 4) with `cur` holding W[4g..4g+3]: rounds on ABCD, and the
// schedule steps that consume `cur`. `eIn` holds ABCD of the previous group, `eOut` takes
// the present ABCD for the next group. Steps whose result is never used at the end of the
// block are removed by the compiler.
#define SHA1NI_GROUP(func, cur, next, plus2, plus3, eIn, eOut)                                \
    eIn = _mm_sha1nexte_epu32(eIn, cur);                                                      \
    eOut = abcd;                                                                              \
    next = _mm_sha1msg2_epu32(next, cur);                                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, eIn, func);                                              \
    plus3 = _mm_sha1msg1_epu32(plus3, cur);                                                   \
    plus2 = _mm_xor_si128(plus2, cur);

// Four groups, cycling the message registers.
#define SHA1NI_GROUP4(f0, f1, f2, f3)                                                         \
    SHA1NI_GROUP(f0, m0, m1, m2, m3, e0, e1)                                                  \
    SHA1NI_GROUP(f1, m1, m2, m3, m0, e1, e0)                                                  \
    SHA1NI_GROUP(f2, m2, m3, m0, m1, e0, e1)                                                  \
    SHA1NI_GROUP(f3, m3, m0, m1, m2, e1, e0)

__attribute__((target("sha,sse4.1"))) void Sha1BlocksShaNi(uint32_t state[5],
                                                             const uint8_t* data,
                                                             size_t blocks) {
    // Reverses the 16 bytes: big-endian words, word 0 in the top lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; blocks != 0; --blocks, data += kSha1BlockSize) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);
        __m128i e1;

        // Rounds 0-15: the block's own words, loaded as they are needed.
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);

        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);

        // Rounds 16-79: groups 4-19, round function 0 up to group 4, then 1, 2, 3 by fives.
        SHA1NI_GROUP4(0, 1, 1, 1)  // groups 4-7
        SHA1NI_GROUP4(1, 1, 2, 2)  // groups 8-11
        SHA1NI_GROUP4(2, 2, 2, 3)  // groups 12-15
        SHA1NI_GROUP4(3, 3, 3, 3)  // groups 16-19

        // After group 19, e0 holds ABCD of group 19's input: E of the block's end.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
