// Throughput of the module's own SHA-1, for each compression routine this CPU runs:
//   memory  one pass over an in-memory buffer (256 MiB by default), best of the repetitions;
//   ops16k  repeated whole digests of one 16 KiB buffer (start, 16 KiB, finish), as
//           `openssl speed -bytes 16384` measures;
//   file    a file in %TEMP% (256 MiB by default) opened for sequential scanning and read in
//           16 KiB chunks with ReadFile into one stack buffer, as the file-state front reads;
//           "read" is the same loop without hashing.
// Usage: kxbench_sha1.exe [memory MiB] [file MiB] [repetitions]
// Output: one line per figure, "sha1 <case> <routine> <MB/s> MB/s digest=<hex>" (MB = 10^6 B).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "engine/digest/Sha1.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
// One size for the small-buffer digests and for the file loop's stack buffer.
constexpr DWORD kReadChunk = 16384;

// Owns one handle and closes it at the end of the scope. Copying is deleted because two owners
// would close the same handle twice.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid())
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null; both count as no
    // handle, and the destructor relies on the same test.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Deletes the benchmark file when the run ends, however it ends.
class TemporaryFile {
public:
    // Only keeps the path; WriteFileOf creates the file later. If that never happens, the delete
    // in the destructor simply fails.
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile() { DeleteFileW(path_.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Reads exactly kSha1DigestSize bytes and writes the high half of each first, so 0xA7 becomes
// "a7".
std::string Hex(const uint8_t* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < kSha1DigestSize; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

const char* Name(Sha1Path path) {
    return path == Sha1Path::ShaNi ? "shani" : "portable";
}

// Divides bytes by seconds and by 10^6: 268,435,456 bytes in 0.2 s print as 1342.2 MB/s.
void Report(const char* testCase, const char* routine, double bytes, double seconds,
            const std::string& digest) {
    std::printf("sha1 %-7s %-8s %9.1f MB/s digest=%s\n", testCase, routine,
                bytes / seconds / 1e6, digest.c_str());
    // Shows each figure as soon as it is ready, even when the output goes to a pipe or file.
    std::fflush(stdout);
}

std::string HashMemory(Sha1Path path, const std::vector<uint8_t>& data, int repetitions) {
    double best = 1e30;
    SHA1_CTX context;
    for (int rep = 0; rep < repetitions; ++rep) {
        const double start = kxbench::Now();
        SHA1_InitWithPath(&context, path);
        SHA1_Update(&context, data.data(), data.size());
        SHA1_Final(&context);
        best = std::min(best, kxbench::Now() - start);
    }
    const std::string digest = Hex(context.digest);
    Report("memory", Name(path), static_cast<double>(data.size()), best, digest);
    return digest;
}

void HashSmallBuffers(Sha1Path path, const uint8_t* block16k, int repetitions) {
    double bestRate = 0;
    SHA1_CTX context;
    for (int rep = 0; rep < repetitions; ++rep) {
        const double start = kxbench::Now();
        uint64_t ops = 0;
        double seconds = 0;
        do {
            for (int i = 0; i < 1000; ++i, ++ops) {
                SHA1_InitWithPath(&context, path);
                SHA1_Update(&context, block16k, kReadChunk);
                SHA1_Final(&context);
            }
            seconds = kxbench::Now() - start;
        } while (seconds < 0.6);
        const double rate = static_cast<double>(ops) * kReadChunk / seconds;
        if (rate > bestRate)
            bestRate = rate;
    }
    Report("ops16k", Name(path), bestRate, 1.0, Hex(context.digest));
}

// Creates or overwrites the file and fills it to the given size. The data must not be empty,
// because the offset is taken modulo its size.
bool WriteFileOf(const std::wstring& path, const std::vector<uint8_t>& data, size_t size) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    // The buffer's bytes, repeated when the file is the larger.
    for (size_t done = 0; done < size;) {
        const size_t offset = done % data.size();
        // A piece ends at the file's end, at the buffer's end or after 4 MiB, whichever comes
        // first. A 6 MiB buffer and a 10 MiB file give pieces of 4, 2 and 4 MiB, the last from
        // offset 0 again.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(
            std::min<size_t>(size - done, data.size() - offset), 4 * kMiB));
        DWORD written = 0;
        // A short write counts as a failure, so that the file never passes for complete with bytes
        // missing.
        if (!WriteFile(file.get(), data.data() + offset, piece, &written, nullptr) ||
            written != piece)
            return false;
        done += piece;
    }
    return true;
}

// One pass over the file as the file-state front reads it; hashing off measures the reads.
bool ReadFileOnce(const std::wstring& path, bool hash, uint64_t* bytes, uint8_t* digest) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    // With hashing off the context gets no data, and the digest is that of an empty input;
    // HashFile prints "-" in its place.
    SHA1_CTX context;
    SHA1_Init(&context);
    uint8_t chunk[kReadChunk];
    DWORD read = 0;
    *bytes = 0;
    // The loop ends on a read of zero bytes, which is the end of the file, and also on a failed
    // read. The caller tells the two apart by comparing the byte count with the expected size.
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read != 0) {
        if (hash)
            SHA1_Update(&context, chunk, read);
        *bytes += read;
    }
    SHA1_Final(&context);
    std::copy(std::begin(context.digest), std::end(context.digest), digest);
    return true;
}

bool HashFile(const std::vector<uint8_t>& data, size_t size, int repetitions,
              const std::string& expected) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return false;
    TemporaryFile temporary(std::wstring(folder) + L"kxbench_sha1_" +
                            std::to_wstring(GetCurrentProcessId()) + L".bin");
    if (!WriteFileOf(temporary.path(), data, size)) {
        std::printf("cannot write the benchmark file, error %lu\n", GetLastError());
        return false;
    }
    for (bool hash : {false, true}) {
        double best = 1e30;
        uint64_t bytes = 0;
        uint8_t digest[kSha1DigestSize] = {};
        for (int rep = 0; rep < repetitions; ++rep) {
            const double start = kxbench::Now();
            if (!ReadFileOnce(temporary.path(), hash, &bytes, digest) || bytes != size) {
                std::printf("cannot read the benchmark file, error %lu\n", GetLastError());
                return false;
            }
            best = std::min(best, kxbench::Now() - start);
        }
        const std::string text = hash ? Hex(digest) : std::string("-");
        Report(hash ? "file" : "read", hash ? Name(Sha1BestPath()) : "-",
               static_cast<double>(bytes), best, text);
        if (hash && size == data.size() && text != expected) {
            std::printf("file digest differs from the memory digest\n");
            return false;
        }
    }
    return true;
}

}  // namespace

// Exits with 2 on unusable arguments, 1 on a failed or differing result and 0 otherwise. Text that
// is not a number parses as 0 and is refused for the memory size and the repetitions, while a file
// size of 0 skips the file case.
int main(int argc, char** argv) {
    const size_t memoryMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const size_t fileMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
    if (memoryMiB == 0 || repetitions <= 0) {
        std::printf("usage: kxbench_sha1.exe [memory MiB] [file MiB] [repetitions]\n");
        return 2;
    }

    std::vector<uint8_t> data(memoryMiB * kMiB);
    // A fixed start value gives the same bytes, and so the same digests, on every run with the
    // same memory size. The unsigned product wraps at 32 bits; the top byte is taken because the
    // low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    std::printf("sha1 best routine of this CPU: %s\n", Name(Sha1BestPath()));

    // Holds the digest of the routine that ran before, and is empty until one has run. If only one
    // routine is available, there is nothing to compare and its digest serves the file case.
    std::string reference;
    for (Sha1Path path : {Sha1Path::ShaNi, Sha1Path::Portable}) {
        if (!Sha1PathAvailable(path)) {
            std::printf("sha1 %s: not available on this CPU\n", Name(path));
            continue;
        }
        HashSmallBuffers(path, data.data(), repetitions);
        const std::string digest = HashMemory(path, data, repetitions);
        if (!reference.empty() && digest != reference) {
            std::printf("the routines disagree\n");
            return 1;
        }
        reference = digest;
    }
    if (fileMiB != 0 && !HashFile(data, fileMiB * kMiB, repetitions, reference))
        return 1;
    return 0;
}
