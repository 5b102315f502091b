// The module's own SHA-1, each compression routine on its own, against the published FIPS
// 180 vectors and against Windows' CryptoAPI SHA-1 as an independent implementation.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/digest/Sha1.h"

// Names the routine in test output.
void PrintTo(Sha1Path path, std::ostream* out) {
    *out << (path == Sha1Path::ShaNi ? "ShaNi" : "Portable");
}

namespace {

using Digest = std::array<uint8_t, kSha1DigestSize>;

// Writes the high half of each byte first, so 0xa9 becomes "a9" and a 20-byte digest becomes 40
// characters. The tests use that length to tell a digest from an error text.
std::string Hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Owning holders of the CryptoAPI provider and hash.
class CryptProvider {
public:
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need. On
    // failure the handle stays 0, and CryptHash checks for that value before using it.
    CryptProvider() {
        if (!CryptAcquireContextW(&handle_, nullptr, nullptr, PROV_RSA_FULL,
                                  CRYPT_VERIFYCONTEXT))
            handle_ = 0;
    }
    ~CryptProvider() {
        if (handle_ != 0)
            CryptReleaseContext(handle_, 0);
    }
    // A copy would release the same handle a second time in its destructor.
    CryptProvider(const CryptProvider&) = delete;
    CryptProvider& operator=(const CryptProvider&) = delete;
    HCRYPTPROV get() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
};

// Must not outlive the provider it was made from. A zero provider or a failed creation leaves the
// handle 0, so one check of get() covers both failures.
class CryptHash {
public:
    explicit CryptHash(HCRYPTPROV provider) {
        if (provider == 0 || !CryptCreateHash(provider, CALG_SHA1, 0, 0, &handle_))
            handle_ = 0;
    }
    ~CryptHash() {
        if (handle_ != 0)
            CryptDestroyHash(handle_);
    }
    CryptHash(const CryptHash&) = delete;
    CryptHash& operator=(const CryptHash&) = delete;
    HCRYPTHASH get() const { return handle_; }

private:
    HCRYPTHASH handle_ = 0;
};

// The SHA-1 of the bytes as CryptoAPI computes it.
std::string ReferenceSha1(const std::vector<uint8_t>& data) {
    CryptProvider provider;
    // Declared after the provider so that it is destroyed first, while the provider is still open.
    CryptHash hash(provider.get());
    // Failures come back as text instead of a digest. None of these texts is 40 characters long,
    // so a caller that checks the length stops with the reason printed.
    if (hash.get() == 0)
        return "no CryptoAPI hash, error " + std::to_string(GetLastError());
    // CryptHashData takes a DWORD length, so the bytes go in pieces of at most 1 MiB. Empty data
    // skips the loop and yields the digest of no bytes.
    for (size_t done = 0; done < data.size();) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
        if (!CryptHashData(hash.get(), data.data() + done, piece, 0))
            return "CryptHashData failed";
        done += piece;
    }
    Digest digest{};
    DWORD size = static_cast<DWORD>(digest.size());
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0) ||
        size != digest.size())
        return "CryptGetHashParam failed";
    return Hex(digest);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Deterministic bytes that vary across every block position.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, because the lowest byte of this sequence repeats after 256 steps and
        // would make blocks look alike.
        byte = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

// Also forms part of the generated test names, which googletest limits to letters, digits and
// underscores.
const char* PathName(Sha1Path path) {
    return path == Sha1Path::ShaNi ? "ShaNi" : "Portable";
}

class Sha1PathTest : public ::testing::TestWithParam<Sha1Path> {
protected:
    // A skip raised in SetUp keeps the test body from running, so Start is not reached with a
    // routine the CPU cannot execute.
    void SetUp() override {
        if (!Sha1PathAvailable(GetParam()))
            GTEST_SKIP() << "this CPU has no SHA instructions";
    }

    SHA1_CTX Start() const {
        SHA1_CTX context;
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return the context.
        EXPECT_TRUE(SHA1_InitWithPath(&context, GetParam()));
        return context;
    }

    // The digest of the bytes fed in pieces of the given sizes, cycled (0 = all at once).
    std::string Hash(const std::vector<uint8_t>& data, std::vector<size_t> chunks = {0}) const {
        SHA1_CTX context = Start();
        size_t done = 0;
        // The list must not be empty, as the turn is taken modulo its size. With {55, 9, 64, 1,
        // 127} and 200 bytes the pieces are 55, 9, 64, 1 and the remaining 71. Empty data makes no
        // update call at all.
        for (size_t turn = 0; done < data.size(); ++turn) {
            const size_t chunk = chunks[turn % chunks.size()];
            const size_t piece = chunk == 0 ? data.size() - done
                                            : std::min(chunk, data.size() - done);
            SHA1_Update(&context, data.data() + done, piece);
            done += piece;
        }
        SHA1_Final(&context);
        Digest digest;
        std::copy(std::begin(context.digest), std::end(context.digest), digest.begin());
        return Hex(digest);
    }
};

constexpr size_t kReadChunk = 16384;

TEST_P(Sha1PathTest, GivesTheFipsVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The second message is 56 bytes long, so its padding spills into a second block. The million
    // characters fill exactly 15,625 blocks, so the padding there takes a block of its own.
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 60));
        const auto data = Bytes(c.message);
        EXPECT_EQ(c.digest, Hash(data));
        EXPECT_EQ(c.digest, Hash(data, {kReadChunk}));
        EXPECT_EQ(c.digest, Hash(data, {1}));
        // The reference implementation itself agrees with the published digests.
        EXPECT_EQ(c.digest, ReferenceSha1(data));
    }
}

TEST_P(Sha1PathTest, EmptyInputWithNoUpdateOrEmptyUpdates) {
    SHA1_CTX context = Start();
    SHA1_Update(&context, nullptr, 0);
    SHA1_Update(&context, "x", 0);
    SHA1_Final(&context);
    Digest digest;
    std::copy(std::begin(context.digest), std::end(context.digest), digest.begin());
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Hex(digest));
}

// Block boundaries (55 and 56 bytes decide whether the length fits the last block) and read
// boundaries of 16 KiB, fed whole, in read-loop chunks and in odd pieces that straddle blocks.
TEST_P(Sha1PathTest, BlockAndReadBoundariesAgreeWithCryptoApi) {
    // 119 and 120 repeat the 55 and 56 case after one full block, and the last size leaves a
    // 55-byte tail after three full reads.
    const size_t sizes[] = {0,   1,   55,  56,    57,    63,    64,    65,         119,
                            120, 127, 128, 1000,  16383, 16384, 16385, 3 * 16384 + 55};
    const std::vector<std::vector<size_t>> feeds = {
        {0}, {kReadChunk}, {1}, {63}, {65}, {55, 9, 64, 1, 127}, {4097}, {kReadChunk - 1}};
    for (size_t size : sizes) {
        const auto data = Pattern(size, static_cast<uint32_t>(size));
        const std::string expected = ReferenceSha1(data);
        ASSERT_EQ(40u, expected.size()) << expected;
        for (const auto& feed : feeds) {
            SCOPED_TRACE("size " + std::to_string(size) + ", first piece " +
                         std::to_string(feed[0]));
            EXPECT_EQ(expected, Hash(data, feed));
        }
    }
}

// The length is over 1 MiB, so the reference loops too, and it ends in an 18-byte tail. In the
// last feed the first two pieces add up to whole blocks, then 100,000 leaves 32 bytes buffered and
// 3 more make 35, so the next round starts off a block boundary.
TEST_P(Sha1PathTest, SeveralMebibytesInReadChunksAgreeWithCryptoApi) {
    const auto data = Pattern(5 * 1024 * 1024 + 1234, 7);
    const std::string expected = ReferenceSha1(data);
    ASSERT_EQ(40u, expected.size()) << expected;
    EXPECT_EQ(expected, Hash(data));
    EXPECT_EQ(expected, Hash(data, {kReadChunk}));
    EXPECT_EQ(expected, Hash(data, {kReadChunk + 1, kReadChunk - 1, 100000, 3}));
}

// A caller that feeds whole blocks with SHA1_Transform, mixed with SHA1_Update, also while
// a tail is buffered.
TEST_P(Sha1PathTest, TransformAbsorbsOneBlockInAnyState) {
    const auto data = Pattern(64 * 6 + 10, 3);
    SHA1_CTX context = Start();
    SHA1_Transform(&context, data.data());            // no tail: compressed in place
    SHA1_Update(&context, data.data() + 64, 5);       // tail of 5
    SHA1_Transform(&context, data.data() + 69);       // buffered across the tail
    SHA1_Update(&context, data.data() + 133, 59);     // closes the block: no tail again
    SHA1_Transform(&context, data.data() + 192);
    SHA1_Transform(&context, data.data() + 256);
    // The last 74 bytes are one whole block and a tail of 10 for SHA1_Final to pad.
    SHA1_Update(&context, data.data() + 320, data.size() - 320);
    // The count is in bytes and includes those absorbed through SHA1_Transform; the padding
    // depends on it.
    EXPECT_EQ(data.size(), context.count);
    SHA1_Final(&context);
    Digest digest;
    std::copy(std::begin(context.digest), std::end(context.digest), digest.begin());
    EXPECT_EQ(ReferenceSha1(data), Hex(digest));
}

INSTANTIATE_TEST_SUITE_P(Routines, Sha1PathTest,
                         ::testing::Values(Sha1Path::Portable, Sha1Path::ShaNi),
                         [](const ::testing::TestParamInfo<Sha1Path>& info) {
                             return std::string(PathName(info.param));
                         });

TEST(Sha1Dispatch, InitTakesTheShaInstructionsExactlyWhenTheCpuHasThem) {
    SHA1_CTX context;
    SHA1_Init(&context);
    const bool shaNi = Sha1PathAvailable(Sha1Path::ShaNi);
    EXPECT_EQ(shaNi ? Sha1Path::ShaNi : Sha1Path::Portable, Sha1BestPath());
    EXPECT_EQ(shaNi ? &Sha1BlocksShaNi : &Sha1BlocksPortable, context.blocks);
    EXPECT_TRUE(Sha1PathAvailable(Sha1Path::Portable));

    SHA1_CTX untouched;
    // A marker that shows whether the context was written: a refused path must leave it at 12345,
    // an accepted one resets the count to 0.
    untouched.count = 12345;
    EXPECT_EQ(shaNi, SHA1_InitWithPath(&untouched, Sha1Path::ShaNi));
    EXPECT_EQ(shaNi ? 0u : 12345u, untouched.count);
}

}  // namespace
