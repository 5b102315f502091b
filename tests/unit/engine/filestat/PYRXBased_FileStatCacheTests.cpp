// The file-state cache front against the reference host: size and digests from the host or
// from the file itself, signers with the host's regrow requests, and the result store.
#include <gtest/gtest.h>

#include "common/PyrxHostRecords.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "FileDigest.h"
#include "HostFixture.h"
#include "TestLogFiles.h"
#include "UnwatchedHost.h"
#include "common/FileStatRecords.h"
#include "engine/filestat/PYRXBased_FileStatCache.h"
#include "engine/filestat/WLEngineHelperFileStat.h"

namespace {


// Drives the file-state front against a scripted host and checks both its answers and the calls it
// made. File queries go to the host first and, for failures other than too large, on to the
// front's own reading of the file, which a replaceable read function lets the tests break or
// disturb. Signer queries repeat with larger buffers when the host asks for them, and stored check
// results pass through host commands. Scripts and handlers must be in place before the query they
// are meant to affect. The array is the SHA-1 of zero bytes.
const uint8_t kEmptySha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

class FileStatFront : public HostTest {
protected:
    // Writes a file of exactly the given size from a repeating 64 KiB chunk, replacing one of the
    // same name. 100,000 bytes go out as 65,536 and 34,464.
    std::wstring MakeFile(const std::wstring& name, uint64_t size) {
        const std::wstring path = place.Folder() + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        std::vector<uint8_t> chunk(65536);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        uint64_t left = size;
        while (left > 0) {
            const DWORD now = static_cast<DWORD>(std::min<uint64_t>(left, chunk.size()));
            DWORD written = 0;
            WriteFile(file, chunk.data(), now, &written, nullptr);
            left -= now;
        }
        // The handle shares nothing, so it has to be closed before the front or the host can open
        // the file.
        CloseHandle(file);
        return path;
    }

    // The size must match the algorithm: 20 bytes for SHA-1 and 16 for MD5.
    static std::vector<uint8_t> Digest(const std::wstring& path, ALG_ID algorithm, DWORD size) {
        std::vector<uint8_t> digest(size);
        EXPECT_TRUE(refhost::DigestFile(path, algorithm, digest.data(), size));
        return digest;
    }

    // With the interface refused, the front has to measure and hash the file itself, without a
    // host query.
    void RefuseFileServices() { host().RefuseInterface(40002, 400021); }

    testlog::ScratchPlace place{L"fsc"};
    PYRXBased_FileStatCache front;
};

std::vector<uint8_t> Bytes(const uint8_t* data, std::size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace

TEST_F(FileStatFront, HostAnswersSizeAndTheDigestsAsked) {
    const std::wstring path = MakeFile(L"app.exe", 100000);
    FileStatInfo info;
    // The mask is both request and answer: it goes in naming the digests wanted and comes back
    // naming what was filled in. Here 7 is the 5 of basic data and SHA-1 plus 2 for MD5.
    info.mask = fileinfo::kMD5 | fileinfo::kSHA1;
    ASSERT_EQ(filestat::kOk, front.Get(path.c_str(), &info, 1));
    EXPECT_EQ(7u, info.mask);
    EXPECT_EQ(100000u, info.size);
    EXPECT_EQ(path, info.path);
    EXPECT_EQ(1u, info.md5Valid);
    EXPECT_EQ(1u, info.sha1Valid);
    EXPECT_EQ(Digest(path, CALG_SHA1, 20), Bytes(info.sha1, 20));
    EXPECT_EQ(Digest(path, CALG_MD5, 16), Bytes(info.md5, 16));
    const auto calls = CallsOf(fsc::kQueryFileStat);
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(40u, calls[0].input.size());
    EXPECT_EQ(0x43u, At<uint32_t>(calls[0].input, 8));  // SHA1 | MD5 | NOSIZELIMIT
    EXPECT_EQ(1u, At<uint32_t>(calls[0].input, 32));
    EXPECT_EQ(104u, calls[0].outputCapacity);

    // Only the SHA-1 asked: the MD5 stays unset.
    FileStatInfo sha1Only;
    sha1Only.mask = fileinfo::kSHA1;
    ASSERT_EQ(filestat::kOk, front.Get(path.c_str(), &sha1Only, 0));
    EXPECT_EQ(5u, sha1Only.mask);
    EXPECT_EQ(0u, sha1Only.md5Valid);
    // The call records accumulate within a test, so index 1 is the second query. Its last argument
    // was 0, and the request carries neither the MD5 nor the NOSIZELIMIT bit.
    EXPECT_EQ(0x1u, At<uint32_t>(CallsOf(fsc::kQueryFileStat)[1].input, 8));
}

TEST_F(FileStatFront, TooLargeFromTheHostIsFinal) {
    // The path is never created, so a fallback to the file would answer kCannotOpen and the two
    // outcomes cannot be confused.
    const std::wstring path = place.Folder() + L"\\missing.exe";
    refhost::FileStateScript script;
    script.fileStatStatus = kPyrxHostFileTooLarge;
    host().FileState().Script(path, script);
    FileStatInfo info;
    info.mask = fileinfo::kSHA1;
    // The file does not even exist: it was not opened.
    EXPECT_EQ(filestat::kTooLarge, front.Get(path.c_str(), &info, 0));
    EXPECT_EQ(0u, info.mask);
}

TEST_F(FileStatFront, OtherHostFailuresFallBackToTheFileItself) {
    const std::wstring path = MakeFile(L"fallback.exe", 5000);
    refhost::FileStateScript script;
    // The file exists but the host denies it, so a good answer can only come from the front's own
    // read.
    script.fileStatStatus = kPyrxHostNotFound;
    host().FileState().Script(path, script);
    FileStatInfo info;
    info.mask = fileinfo::kMD5 | fileinfo::kSHA1;
    ASSERT_EQ(filestat::kOk, front.Get(path.c_str(), &info, 0));
    EXPECT_EQ(5u, info.mask);  // basic and SHA-1: the front computes no MD5
    EXPECT_EQ(0u, info.md5Valid);
    EXPECT_EQ(5000u, info.size);
    EXPECT_EQ(Digest(path, CALG_SHA1, 20), Bytes(info.sha1, 20));
    EXPECT_NE(0u, info.attributes);
}

TEST_F(FileStatFront, WithoutTheHostTheSizeLimitHolds) {
    RefuseFileServices();
    struct Case {
        uint64_t size;
        uint64_t limit;
        uint32_t code;
    };
    // The limit is inclusive: 4,096 bytes pass a limit of 4,096 and 4,097 do not. The default
    // limit behaves the same way at 0x4000000 bytes, which is 64 MiB.
    const Case cases[] = {
        {4095, 4096, filestat::kOk},
        {4096, 4096, filestat::kOk},
        {4097, 4096, filestat::kTooLarge},
        {0x4000000, PYRXBased_FileStatCache::kDefaultSizeLimit, filestat::kOk},
        {0x4000001, PYRXBased_FileStatCache::kDefaultSizeLimit, filestat::kTooLarge},
    };
    for (const Case& c : cases) {
        const std::wstring path = MakeFile(L"limit.bin", c.size);
        front.SetSizeLimit(c.limit);
        FileStatInfo info;
        info.mask = fileinfo::kSHA1;
        // The last argument is 1, as in the first test where the host request carried NOSIZELIMIT;
        // the front's own read keeps to its limit all the same.
        EXPECT_EQ(c.code, front.Get(path.c_str(), &info, 1)) << c.size;
        if (c.code == filestat::kOk) {
            EXPECT_EQ(c.size, info.size);
            EXPECT_EQ(Digest(path, CALG_SHA1, 20), Bytes(info.sha1, 20)) << c.size;
        } else {
            EXPECT_EQ(0u, info.sha1Valid);
        }
        // The cases share one file name, and some of the files take 64 MiB of disk.
        DeleteFileW(path.c_str());
    }
    EXPECT_TRUE(CallsOf(fsc::kQueryFileStat).empty());
}

TEST_F(FileStatFront, OwnPathOnEmptyAndMissingFiles) {
    RefuseFileServices();
    const std::wstring empty = MakeFile(L"empty.bin", 0);
    FileStatInfo info;
    // The mask is left as FileStatInfo constructs it, and the digest is still filled in.
    ASSERT_EQ(filestat::kOk, front.Get(empty.c_str(), &info, 0));
    EXPECT_EQ(0u, info.size);
    EXPECT_EQ(Bytes(kEmptySha1, 20), Bytes(info.sha1, 20));
    FileStatInfo missing;
    EXPECT_EQ(filestat::kCannotOpen, front.Get((place.Folder() + L"\\nothing.exe").c_str(), &missing, 0));
    EXPECT_EQ(0u, missing.mask);
}

namespace {

// The front's read call as a test scripts it: after `goodReads` calls of ReadFile, either a
// failure or an early end; `grow` appends to the file after the first read.
struct ReadScript {
    // Number of calls passed on to ReadFile; the call after them is the first to get the scripted
    // ending.
    int goodReads = 0;
    // True makes ReadFile's error result; false makes its end-of-file result, success with zero
    // bytes.
    bool fail = false;
    std::wstring grow;
    int calls = 0;
    DWORD largestAsked = 0;
};
// A global because a function with ReadFile's signature has no parameter for test state. Assign a
// fresh script before each run, or the call count of the last one carries over.
ReadScript g_read;

BOOL WINAPI ScriptedRead(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD read, LPOVERLAPPED) {
    ++g_read.calls;
    // Keeps the largest request seen, so a test can check the size of the front's read buffer.
    g_read.largestAsked = std::max(g_read.largestAsked, wanted);
    if (g_read.calls > g_read.goodReads) {
        *read = 0;
        if (g_read.fail) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        return TRUE;
    }
    const BOOL ok = ReadFile(file, buffer, wanted, read, nullptr);
    // Appends during the first call only, when the front has already measured the file and is
    // still reading. The handle must share reading, because the front has the file open for that.
    if (g_read.calls == 1 && !g_read.grow.empty()) {
        HANDLE more = CreateFileW(g_read.grow.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        std::vector<uint8_t> tail(50000, 0x5A);
        DWORD written = 0;
        WriteFile(more, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
        CloseHandle(more);
    }
    return ok;
}

}  // namespace

TEST_F(FileStatFront, OwnReadThatFailsOrEndsEarlyIsNoDigest) {
    RefuseFileServices();
    const std::wstring path = MakeFile(L"short.bin", 40000);  // three reads
    struct Case {
        int goodReads;
        bool fail;
    };
    // Covers an error and an early end, each on the first read and after two good ones. With
    // 40,000 bytes the two good reads deliver 32,768, so the digest would be of a cut file.
    for (const Case c : {Case{0, true}, Case{2, true}, Case{0, false}, Case{2, false}}) {
        g_read = ReadScript{c.goodReads, c.fail};
        // Installed anew for each case and removed at the end of the loop body, so the check after
        // the loop uses the real read.
        ScopedFileReadForTesting seam(&ScriptedRead);
        FileStatInfo info;
        info.mask = fileinfo::kSHA1;
        EXPECT_EQ(filestat::kNoInformation, front.Get(path.c_str(), &info, 0))
            << c.goodReads << " " << c.fail;
        EXPECT_EQ(0u, info.sha1Valid);
        EXPECT_EQ(0u, info.mask);
        // One call beyond the good ones: the front gives up at the first bad read and does not
        // retry.
        EXPECT_EQ(c.goodReads + 1, g_read.calls);
    }
    // The seam is gone with its scope: the real reads give the digest again.
    FileStatInfo info;
    EXPECT_EQ(filestat::kOk, front.Get(path.c_str(), &info, 0));
    EXPECT_EQ(Digest(path, CALG_SHA1, 20), Bytes(info.sha1, 20));
}

TEST_F(FileStatFront, OwnReadStopsAtTheSizeMeasured) {
    RefuseFileServices();
    const std::wstring path = MakeFile(L"growing.bin", 20000);
    // Taken before the query, since the file on disk is 50,000 bytes longer afterwards.
    const std::vector<uint8_t> before = Digest(path, CALG_SHA1, 20);
    // 1,000 good reads are more than the file needs, so the script never ends the reading and only
    // the growth is under test.
    g_read = ReadScript{1000, false, path};
    {
        ScopedFileReadForTesting seam(&ScriptedRead);
        FileStatInfo info;
        ASSERT_EQ(filestat::kOk, front.Get(path.c_str(), &info, 0));
        EXPECT_EQ(20000u, info.size);
        EXPECT_EQ(before, Bytes(info.sha1, 20));  // the 50,000 bytes added meanwhile are not read
    }
    EXPECT_EQ(2, g_read.calls);  // 16,384 + 3,616 bytes, and no read for the end
    EXPECT_EQ(16384u, g_read.largestAsked);
}

TEST_F(FileStatFront, PathsTheHostRecordCannotCarryAreNotSentCut) {
    // 259 characters fit the host record; 260 and more would be cut and name another file.
    const std::wstring fits = L"C:\\" + std::wstring(256, L'a');
    // 300 characters with the drive prefix. Both paths give the same error code, so only the
    // host's query count, which stays at 1, shows that this one was not sent.
    const std::wstring tooLong = L"C:\\" + std::wstring(297, L'a');
    FileStatInfo info;
    EXPECT_EQ(filestat::kCannotOpen, front.Get(fits.c_str(), &info, 0));  // host can't open it either
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
    EXPECT_EQ(filestat::kCannotOpen, front.Get(tooLong.c_str(), &info, 0));
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
}

// A plain TEST without the host fixture, so no host has been set up when the helper is called.
TEST(QueryFileStatEx, NoInterfaceIsAFailure) {
    FileStatQueryRequest request{};
    FileStatQueryResult result{};
    EXPECT_EQ(0xE0000001u, WLEngineHelper::QJ_HelpQueryFileStatEx(&request, &result));
}

namespace {

// The key is filled with the first letter of the name, so a key in an answer shows which signer it
// belongs to.
refhost::HostSigner Signer(const wchar_t* name, bool verified, std::size_t keyBytes = 16) {
    refhost::HostSigner signer;
    signer.subject = name;
    signer.verified = verified;
    signer.serial = {9, 8, 7};
    signer.key.assign(keyBytes, static_cast<uint8_t>(name[0]));
    return signer;
}

std::vector<std::wstring> Names(const SignerInfoList& list) {
    std::vector<std::wstring> names;
    for (const SignerInfo& signer : list.signers) {
        names.push_back(signer.subject);
    }
    return names;
}

}  // namespace

class SignerQuery : public FileStatFront {
protected:
    // Shrinks the list to one entry but keeps that entry's contents. A reused list therefore
    // carries its earlier first subject into the next query, which the failure cases depend on.
    uint32_t Query(const std::wstring& path, SignerInfoList& list) {
        list.signers.resize(1);
        return front.QuerySignInfoByPath(path.c_str(), 1, &list);
    }
};

TEST_F(SignerQuery, SevenSignersTakeASecondCallWithSevenSlots) {
    const std::wstring path = MakeFile(L"seven.exe", 10);
    refhost::FileStateScript script;
    for (int i = 0; i < 7; ++i) {
        // Only the fifth signer, E, is verified, so it has to be moved to reach the front.
        script.signers.push_back(Signer(std::wstring(1, static_cast<wchar_t>(L'A' + i)).c_str(), i == 4));
    }
    host().FileState().Script(path, script);
    SignerInfoList list;
    EXPECT_EQ(0u, Query(path, list));
    // The first call offers 5 slots, the host asks for 7, and the second call offers exactly that.
    EXPECT_EQ((std::vector<uint64_t>{5, 7}), host().FileState().SignerSlotCountsOffered());
    // The verified signer changes places with the first one; the others are not shifted, so A ends
    // up in E's old position.
    EXPECT_EQ((std::vector<std::wstring>{L"E", L"B", L"C", L"D", L"A", L"F", L"G"}), Names(list));
    EXPECT_EQ(1u, list.hasValidSign);
    EXPECT_EQ(0u, list.status);
    EXPECT_EQ(std::vector<uint8_t>({9, 8, 7}), list.signers[0].serialNumber);
    const auto calls = CallsOf(fsc::kQuerySignInfo);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(48u, calls[0].input.size());
    EXPECT_EQ(2u, At<uint32_t>(calls[0].input, 0));
    EXPECT_EQ(1u, At<uint32_t>(calls[0].input, 24));
    EXPECT_EQ(1u, At<uint32_t>(calls[0].input, 28));
    EXPECT_EQ(1u, At<uint8_t>(calls[0].input, 40));
}

// The block grown for more slots or longer keys stays with the thread for a common file (seven
// signers with keys of 900 bytes) and goes back at the end of an unusual file's query (64
// signers with keys of 64 KiB: about 4 MiB). Each query on a thread of its own.
TEST_F(SignerQuery, AThreadKeepsTheBlockOfACommonFileAndGivesBackAnUnusualOnesBlock) {
    struct Case {
        const char* what;
        int signers;
        std::size_t keyBytes;
        int64_t atLeast;   // bytes the thread holds afterwards
        int64_t below;
    };
    const Case cases[] = {
        {"seven signers, keys of 900 bytes", 7, 900, 7 * (576 + 900), 64 * 1024},
        {"64 signers, keys of 64 KiB", 64, 64 * 1024, 0, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = MakeFile(L"grown.exe", 10);
        refhost::FileStateScript script;
        for (int i = 0; i < c.signers; ++i) {
            script.signers.push_back(Signer(L"S", true, c.keyBytes));
        }
        host().FileState().Script(path, script);
        host().SetRecording(false);
        uint32_t answer = 1;
        const int64_t held = BytesHeldByAThreadAfter([&] {
            SignerInfoList list;
            answer = Query(path, list);
        });
        host().SetRecording(true);
        EXPECT_EQ(0u, answer);
        EXPECT_GE(held, c.atLeast);
        EXPECT_LT(held, c.below);
    }
}

TEST_F(SignerQuery, ALongKeyGetsABufferOfExactlyItsLength) {
    const std::wstring path = MakeFile(L"longkey.exe", 10);
    refhost::FileStateScript script;
    // 700 bytes exceed the 512-byte key buffer of the first call, while two signers fit easily
    // into five slots. Only the key buffer has to grow.
    script.signers = {Signer(L"K", true, 700), Signer(L"L", false, 10)};
    host().FileState().Script(path, script);
    SignerInfoList list;
    EXPECT_EQ(0u, Query(path, list));
    // The slots sufficed: the second call offers as many, with the key buffer the host asked for.
    EXPECT_EQ((std::vector<uint64_t>{5, 5}), host().FileState().SignerSlotCountsOffered());
    ASSERT_EQ(2u, list.signers.size());
    EXPECT_EQ(std::vector<uint8_t>(700, 'K'), list.signers[0].publicKey);
    EXPECT_EQ(std::vector<uint8_t>(10, 'L'), list.signers[1].publicKey);
}

TEST_F(SignerQuery, AHostThatKeepsAskingGetsThreeCalls) {
    const std::wstring path = MakeFile(L"asking.exe", 10);
    refhost::FileStateScript script;
    script.signers = {Signer(L"A", true)};
    // The host asks for more room on each call, so the query ends only because the front limits
    // its attempts. After the third it reports status 1 and puts the reason in the first subject.
    script.alwaysTooSmall = true;
    host().FileState().Script(path, script);
    SignerInfoList list;
    EXPECT_EQ(1u, Query(path, list));
    EXPECT_EQ(3u, host().FileState().SignerQueries());
    EXPECT_EQ(1u, list.status);
    EXPECT_EQ(L"Fail: insufficient resource to get sign", list.signers[0].subject);
}

TEST_F(SignerQuery, UnsignedUnverifiedAndUnopenableFiles) {
    const std::wstring unsignedFile = MakeFile(L"plain.exe", 10);
    // One list serves the first three queries, so each starts with the first subject left by the
    // one before.
    SignerInfoList list;
    EXPECT_EQ(0u, Query(unsignedFile, list));
    EXPECT_EQ(3u, list.status);
    EXPECT_EQ(L"Success: no digital sign found", list.signers[0].subject);
    // The host reported no signer: slot 0 gives no key and no serial (not the capacities the
    // module offered, nor what the stack held).
    EXPECT_TRUE(list.signers[0].publicKey.empty());
    EXPECT_TRUE(list.signers[0].serialNumber.empty());

    const std::wstring unverified = MakeFile(L"unverified.exe", 10);
    refhost::FileStateScript script;
    script.signers = {Signer(L"A", false), Signer(L"B", false)};
    host().FileState().Script(unverified, script);
    // The call succeeds, but status 3 stands both for no signature and for one that is not
    // verified; only the text in the first subject tells them apart. A successful query replaces
    // the earlier text.
    EXPECT_EQ(0u, Query(unverified, list));
    EXPECT_EQ(3u, list.status);
    EXPECT_EQ(L"Success: invalid sign", list.signers[0].subject);
    EXPECT_EQ(0u, list.hasValidSign);

    // A failure fills in only an empty first subject.
    EXPECT_EQ(1u, Query(place.Folder() + L"\\gone.exe", list));
    EXPECT_EQ(2u, list.status);
    EXPECT_EQ(L"Success: invalid sign", list.signers[0].subject);
    // A new list has an empty first subject, so the failure text appears here although the same
    // query on the reused list left the old text.
    SignerInfoList fresh;
    EXPECT_EQ(1u, Query(place.Folder() + L"\\gone.exe", fresh));
    EXPECT_EQ(2u, fresh.status);
    EXPECT_EQ(L"Fail: open file to get catalog sign", fresh.signers[0].subject);
}

TEST_F(SignerQuery, HostileCountsAreBoundedByWhatWasOffered) {
    const std::wstring path = MakeFile(L"hostile.exe", 10);
    refhost::FileStateScript script;
    script.signers = {Signer(L"A", true), Signer(L"B", false)};
    // Both values are far beyond what was offered. The front cuts the count to its 5 slots and the
    // key length to its 512 bytes, so it does not read past its own buffers.
    script.hostileSlotCount = 1u << 30;
    script.hostileKeyLength = ~0ull;
    host().FileState().Script(path, script);
    SignerInfoList list;
    EXPECT_EQ(0u, Query(path, list));
    EXPECT_EQ(5u, list.signers.size());        // the slots offered, not the count written
    ASSERT_EQ(512u, list.signers[0].publicKey.size());
    // The key buffers start zeroed: past the 16 bytes the host wrote there is nothing.
    EXPECT_EQ(std::vector<uint8_t>(16, 'A'),
              std::vector<uint8_t>(list.signers[0].publicKey.begin(),
                                   list.signers[0].publicKey.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(496, 0),
              std::vector<uint8_t>(list.signers[0].publicKey.begin() + 16,
                                   list.signers[0].publicKey.end()));

    // Asked for more slots than any file carries: no allocation, the query fails.
    const std::wstring greedy = MakeFile(L"greedy.exe", 10);
    refhost::FileStateScript many;
    many.signers.assign(100000, Signer(L"M", false));
    host().FileState().Script(greedy, many);
    EXPECT_EQ(1u, Query(greedy, list));
    // The counter covers the whole test. One query belongs to the first file, so this one made a
    // single call and did not retry with 100,000 slots.
    EXPECT_EQ(1u, host().FileState().SignerQueries() - 1);
    EXPECT_EQ(1u, list.status);
}

TEST_F(SignerQuery, NullPathAsksNothing) {
    SignerInfoList list;
    // A marker that shows the host status is not written when the call is refused before it
    // reaches the host.
    uint32_t hostStatus = 0x1234;
    EXPECT_EQ(0xE0000009u, WLEngineHelper::QJ_HelpQuerySignInfoByPath(nullptr, 0, &list, &hostStatus));
    EXPECT_EQ(0x1234u, hostStatus);
    EXPECT_EQ(0u, host().FileState().SignerQueries());
}

// What one call of the front did while the allocation numbered `skip` (of the calling thread,
// the host's own left out) failed, on a thread of its own: its first use of the per-thread
// buffers is among the allocations.
struct FailedAllocationRun {
    uint32_t answer = 0;
    bool reached = false;   // the failing allocation was made
    bool threw = false;
};

template <typename Call>
FailedAllocationRun RunWithFailingAllocation(int skip, Call call) {
    FailedAllocationRun run;
    std::thread([&run, skip, &call] {
        try {
            ScopedFailingAllocations outOfMemory(1, skip);
            run.answer = call();
            run.reached = outOfMemory.Failed() != 0;
        } catch (...) {
            run.threw = true;
        }
    }).join();
    return run;
}

TEST_F(SignerQuery, MemoryRunningOutAtEachAllocationIsAnsweredNotThrown) {
    // Seven signers (more than the five slots offered first) and a key longer than the 512
    // bytes offered: two regrows, each into a larger block.
    const std::wstring path = MakeFile(L"regrown.exe", 10);
    refhost::FileStateScript script;
    for (int i = 0; i < 7; ++i) {
        script.signers.push_back(Signer(std::wstring(30, static_cast<wchar_t>(L'A' + i)).c_str(),
                                        i == 3, i == 5 ? 900 : 300));
    }
    host().FileState().Script(path, script);
    unwatchedhost::Register();
    int failed = 0;
    bool swept = false;
    for (int skip = 0; skip < 200 && !swept; ++skip) {
        SignerInfoList list;
        list.Reuse();
        const FailedAllocationRun run = RunWithFailingAllocation(
            skip, [&] { return front.QuerySignInfoByPath(path.c_str(), 0, &list); });
        SCOPED_TRACE("allocation " + std::to_string(skip));
        ASSERT_FALSE(run.threw);
        if (!run.reached) {
            EXPECT_EQ(0u, run.answer);
            EXPECT_EQ(7u, list.signers.size());
            EXPECT_EQ(1u, list.hasValidSign);
            swept = true;
            continue;
        }
        // A failure the front works around (a per-thread object made afresh) answers as if
        // nothing failed; any other is answered with its status.
        if (run.answer == 0u) {
            EXPECT_EQ(7u, list.signers.size());
            continue;
        }
        ++failed;
        EXPECT_EQ(0xE000000Du, run.answer);
        EXPECT_EQ(signerlist::kOutOfMemory, list.status);
        EXPECT_EQ(0u, list.hasValidSign);
    }
    EXPECT_TRUE(swept) << "a query that never ends allocating";
    // Both regrows' blocks and the seven records at least.
    EXPECT_GT(failed, 8);
}

TEST_F(FileStatFront, MemoryRunningOutForThePathCopyIsAnsweredNotThrown) {
    const std::wstring path = MakeFile(L"copied.exe", 100);
    unwatchedhost::Register();
    for (const bool withHost : {true, false}) {
        if (!withHost) {
            RefuseFileServices();
        }
        SCOPED_TRACE(withHost ? "from the host" : "from the file itself");
        int failed = 0;
        bool swept = false;
        for (int skip = 0; skip < 50 && !swept; ++skip) {
            FileStatInfo info;
            info.mask = fileinfo::kSHA1;
            const FailedAllocationRun run = RunWithFailingAllocation(
                skip, [&] { return front.Get(path.c_str(), &info, 0); });
            ASSERT_FALSE(run.threw) << "allocation " << skip;
            if (!run.reached) {
                EXPECT_EQ(filestat::kOk, run.answer);
                EXPECT_EQ(path, info.path);
                swept = true;
                continue;
            }
            ++failed;
            EXPECT_EQ(filestat::kOutOfMemory, run.answer);
            EXPECT_EQ(0u, info.mask);
            EXPECT_EQ(0u, info.sha1Valid);
        }
        EXPECT_TRUE(swept);
        EXPECT_GE(failed, 1);
    }
}

class FrontResultStore : public FileStatFront {};

TEST_F(FrontResultStore, StoredAnswersComeBackAndFirstOneWins) {
    const std::wstring path = L"C:\\Store\\app.exe";
    WhiteListResultEntries entries;
    // The second value is a stored 0, which must come back as an entry of its own. RCL is asked
    // for below but was never stored, so it must be missing from the map, not present as 0.
    entries.Add(wlcheck::kGCL, 1);
    entries.Add(wlcheck::kWFP, 0);
    ASSERT_EQ(0u, front.SetWlResult(path.c_str(), &entries));
    WhiteListResultCache cache;
    cache.results[wlcheck::kUSL] = 9;  // replaced by the load
    ASSERT_EQ(0u, front.GetWlResult(path.c_str(), wlcheck::kGCL | wlcheck::kWFP | wlcheck::kRCL, &cache));
    EXPECT_EQ((WhiteListResultMap{{4, 1}, {8, 0}}), cache.results);

    // A host that names a bit twice: the first answer stays.
    host().SetCommandHandler(0x23200012, [](refhost::CallContext& call) {
        auto* params = static_cast<PyrxWlResultParams*>(call.input);
        // The same record carries the request in and the answer out, so the handler overwrites the
        // entries and sets the count to its own.
        params->entries[0] = {4, 1};
        params->entries[1] = {4, 0};
        params->count = 2;
        return 0;
    });
    ASSERT_EQ(0u, front.GetWlResult(path.c_str(), wlcheck::kGCL | wlcheck::kWFP, &cache));
    EXPECT_EQ((WhiteListResultMap{{4, 1}}), cache.results);
}

TEST_F(FrontResultStore, RequestArraysAndCallsThatAreNotMade) {
    std::vector<WhiteListResultEntry> requested;
    host().SetCommandHandler(0x23200012, [&](refhost::CallContext& call) {
        auto* params = static_cast<PyrxWlResultParams*>(call.input);
        // Copied before the count is set to 0, which is the handler's way of answering that
        // nothing is stored.
        requested.assign(params->entries, params->entries + params->count);
        params->count = 0;
        return 0;
    });
    WhiteListResultCache cache;
    // The request holds one entry for each set bit, lowest first, so 0x80000001 gives the codes 1
    // and 0x80000000. The top bit must survive as an unsigned value.
    ASSERT_EQ(0u, front.GetWlResult(L"C:\\a.exe", 0x80000001u, &cache));
    ASSERT_EQ(2u, requested.size());
    EXPECT_EQ(1u, requested[0].checkCode);
    EXPECT_EQ(0x80000000u, requested[1].checkCode);

    // Drops the call made above, so the final check covers only the calls from here on.
    host().ClearRecords();
    cache.results[2] = 1;
    // A zero mask succeeds without a load, so the cached entry stays; a load would have replaced
    // the whole map.
    EXPECT_EQ(0u, front.GetWlResult(L"C:\\a.exe", 0, &cache));  // nothing asked
    EXPECT_EQ(1u, cache.results.size());
    WhiteListResultEntries none;
    EXPECT_EQ(0u, front.SetWlResult(L"C:\\a.exe", &none));      // nothing to store
    // Fails although the list is empty as well: the missing path counts before the rule that
    // nothing to store is a success.
    EXPECT_EQ(1u, front.SetWlResult(nullptr, &none));
    EXPECT_EQ(1u, front.GetWlResult(nullptr, 4, &cache));
    EXPECT_EQ(0u, front.ClearAllWlResult(0));
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(FrontResultStore, FailuresLeaveTheViewAlone) {
    host().SetCommandHandler(0x23200012, [](refhost::CallContext&) { return kPyrxHostNotFound; });
    WhiteListResultCache cache;
    cache.results[16] = 1;
    // A successful load replaces the map, but a failed one must leave the old answers in place.
    EXPECT_EQ(1u, front.GetWlResult(L"C:\\b.exe", 16, &cache));
    EXPECT_EQ(1u, cache.results.size());
    host().SetCommandHandler(0x23200014, [](refhost::CallContext&) { return kPyrxHostNotFound; });
    EXPECT_EQ(1u, front.ClearAllWlResult(0x54));
}

TEST_F(FrontResultStore, ClearingRemovesTheNamedModulesOnly) {
    const std::wstring path = L"C:\\Store\\clear.exe";
    WhiteListResultEntries entries;
    entries.Add(wlcheck::kGCL, 1);
    entries.Add(wlcheck::kRCL, 1);
    entries.Add(wlcheck::kUSL, 1);
    ASSERT_EQ(0u, front.SetWlResult(path.c_str(), &entries));
    ASSERT_EQ(0u, front.ClearWlResultByFilePath(path.c_str(), wlcheck::kRCL));
    WhiteListResultCache cache;
    // 0xFF asks for the eight lowest check bits, so what comes back is everything these tests
    // stored for the path. RCL, bit 16, is gone, while 4 and 32 remain.
    ASSERT_EQ(0u, front.GetWlResult(path.c_str(), 0xFF, &cache));
    EXPECT_EQ((WhiteListResultMap{{4, 1}, {32, 1}}), cache.results);
    // 0x54 is 64 + 16 + 4. Of the two entries left it matches only 4, so 32 must survive a
    // clearing that names no path.
    ASSERT_EQ(0u, front.ClearAllWlResult(0x54));
    ASSERT_EQ(0u, front.GetWlResult(path.c_str(), 0xFF, &cache));
    EXPECT_EQ((WhiteListResultMap{{32, 1}}), cache.results);
}
