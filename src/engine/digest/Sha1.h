// The module's own SHA-1 (FIPS 180-1: 20-byte digest of big-endian words).
//
// Two compression routines stand behind one context: the CPU's SHA instructions (x86 SHA-NI)
// when CPUID reports them, and a portable one. SHA1_Init picks the fastest that this CPU
// runs; SHA1_InitWithPath picks one explicitly (tests, benchmarks).
//
// Feeding a file read in chunks:
//     SHA1_CTX sha;
//     SHA1_Init(&sha);
//     while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read != 0)
//         SHA1_Update(&sha, chunk, read);      // buffers a partial block between chunks
//     SHA1_Final(&sha);                        // sha.digest holds the 20 bytes
// SHA1_Update passes every whole block of a chunk to the routine in one call, so a 16 KiB
// chunk costs one call and no copy. A caller may equally feed whole blocks itself with
// SHA1_Transform; the two can be mixed in any order. No routine allocates or throws, and a
// context is used by one thread at a time (distinct contexts need no lock).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1BlockSize = 64;
constexpr size_t kSha1DigestSize = 20;

// Compresses `blocks` consecutive 64-byte blocks into the five state words.
using Sha1BlockFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

enum class Sha1Path : uint32_t {
    Portable = 0,  // plain C++
    ShaNi = 1,     // sha1rnds4/sha1nexte/sha1msg1/sha1msg2 (needs SHA, SSSE3 and SSE4.1)
};

struct SHA1_CTX {
    uint32_t state[5];
    uint64_t count;                   // bytes absorbed, the buffered tail included
    uint8_t buffer[kSha1BlockSize];   // the tail of count % 64 bytes not yet compressed
    uint8_t digest[kSha1DigestSize];  // the digest, written by SHA1_Final
    Sha1BlockFunction blocks;         // the compression routine of this context
};

// Starts a digest with the fastest routine of this CPU.
void SHA1_Init(SHA1_CTX* context);
// Starts a digest with the given routine; false (and the context left alone) when this CPU
// cannot run it.
bool SHA1_InitWithPath(SHA1_CTX* context, Sha1Path path);
// Absorbs exactly one 64-byte block. Compressed in place when no tail is buffered, else
// buffered like SHA1_Update.
void SHA1_Transform(SHA1_CTX* context, const uint8_t block[kSha1BlockSize]);
// Absorbs `length` bytes of any size (0 included; data may then be null).
void SHA1_Update(SHA1_CTX* context, const void* data, size_t length);
// Pads, compresses the last block(s) and stores the digest in context->digest. The context
// must be started again before further use.
void SHA1_Final(SHA1_CTX* context);

// Whether this CPU runs the routine (the portable one always).
bool Sha1PathAvailable(Sha1Path path);
// The routine SHA1_Init picks: ShaNi when available, else Portable (checked once).
Sha1Path Sha1BestPath();

// The routines themselves. Sha1BlocksShaNi must only run where Sha1PathAvailable(ShaNi).
void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks);
