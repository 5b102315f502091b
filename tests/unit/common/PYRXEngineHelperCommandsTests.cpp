// Every host command round-tripped through the reference host: the result store, process
// information with the regrow on kPyrxHostBufferTooSmall, the SHA-1 size limit, the signer
// query and the ZPQ policy answer; failure mapping, clamping and release counts.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "HostFixture.h"
#include "ProcessLogCapture.h"
#include "common/CommonUtility.h"

namespace {

// Both fields have to match, so an entry with the right check code but a wrong result code counts
// as different.
bool operator==(const WhiteListResultEntry& a, const WhiteListResultEntry& b) {
    return a.checkCode == b.checkCode && a.resultCode == b.resultCode;
}

std::wstring OwnImageBaseName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return full.substr(full.find_last_of(L"\\/") + 1);
}

bool EndsWithInsensitive(const std::wstring& text, const std::wstring& tail) {
    // The length test has to come first: with a tail longer than the text, the pointer below would
    // start before the buffer.
    return text.size() >= tail.size() &&
           _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

using ResultStore = HostTest;

TEST_F(ResultStore, StoreReadClearAndClearAllRoundTrip) {
    const wchar_t* path = L"C:\\Program Files\\App\\app.exe";
    WhiteListResultEntry stored[] = {{4, 1}, {2, 0}, {8, 2}};
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::SetFscWlResult(path, 3, stored));
    EXPECT_EQ(3u, host().StoredResults(path).size());

    // Codes 2 and 4 are stored and 16 is not, so the count drops from 3 to 2. The answers come
    // back in the order they were stored, 4 before 2, and not in the order of the request.
    WhiteListResultEntry request[32] = {{2, 0}, {4, 0}, {16, 0}};
    uint64_t count = 3;
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::GetFscWlResult(path, &count, request));
    ASSERT_EQ(2u, count);
    EXPECT_TRUE((request[0] == WhiteListResultEntry{4, 1}));
    EXPECT_TRUE((request[1] == WhiteListResultEntry{2, 0}));

    // Removes only check code 2 of this file; the entries for 4 and 8 stay.
    WhiteListResultEntry clearNfc[] = {{2, 0}};
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::ClearFscWlResult(path, 1, clearNfc));
    EXPECT_EQ(2u, host().StoredResults(path).size());

    // The second file holds nothing but check code 4. Clearing that code everywhere empties this
    // file and takes it out of the store, while the first file keeps its entry for 8; that is why
    // one stored file is left.
    host().StoreResults(L"C:\\other.exe", {{4, 1}});
    WhiteListResultEntry clearGcl[] = {{4, 0}};
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::ClearAllFscWlResult(1, clearGcl));
    EXPECT_TRUE(host().StoredResults(L"C:\\other.exe").empty());
    const auto left = host().StoredResults(path);
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE((left[0] == WhiteListResultEntry{8, 2}));
    EXPECT_EQ(1u, host().StoredFiles());

    // The store holds at most 32 answers per file: a longer list is refused.
    std::vector<WhiteListResultEntry> tooMany(33, WhiteListResultEntry{1, 1});
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::SetFscWlResult(path, 33, tooMany.data()));
    EXPECT_EQ(1u, host().StoredResults(path).size());

    // Each operation took its own handle and gave it back.
    EXPECT_EQ(5u, host().HandlesGiven());
    const auto calls = CallsOf(0x23200011);
    // Two calls, the accepted set and the refused one.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(24u, calls[0].input.size());
    EXPECT_FALSE(calls[0].outputPresent);
    EXPECT_EQ(0u, calls[0].outputCapacity);
    ASSERT_EQ(1u, CallsOf(0x23200014).size());
    // Clear-all names no file, so its block is one 8-byte pointer shorter than the 24 bytes of a
    // set.
    EXPECT_EQ(16u, CallsOf(0x23200014)[0].input.size());
}

// Each thread works on a path of its own, so the value it reads back must be the one it has just
// written, whatever the other threads do. A mismatch would mean that answers leak between files or
// calls.
TEST_F(ResultStore, ThreadsStoreAndReadConcurrently) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    std::atomic<int> wrong{0};
    std::vector<HANDLE> threads;
    struct Job {
        int index;
        std::atomic<int>* wrong;
    };
    std::vector<Job> jobs;
    // The list is filled completely before a thread starts. The threads keep pointers to its
    // elements, and a later push_back could move them.
    for (int t = 0; t < kThreads; ++t) {
        jobs.push_back(Job{t, &wrong});
    }
    for (Job& job : jobs) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](void* argument) -> DWORD {
                auto* job = static_cast<Job*>(argument);
                const std::wstring path = L"C:\\t" + std::to_wstring(job->index) + L".exe";
                for (int round = 0; round < kRounds; ++round) {
                    WhiteListResultEntry stored[] = {{4, static_cast<uint32_t>(round)}};
                    // The request starts with result code 0 and the count is set to 1 again in
                    // every round, since the call writes to both. An answer left over from the
                    // round before can therefore not pass for a new one.
                    WhiteListResultEntry read[1] = {{4, 0}};
                    uint64_t count = 1;
                    if (PYRXEngineHelper::SetFscWlResult(path.c_str(), 1, stored) != 0x20000000u ||
                        PYRXEngineHelper::GetFscWlResult(path.c_str(), &count, read) !=
                            0x20000000u ||
                        count != 1 || read[0].resultCode != static_cast<uint32_t>(round)) {
                        // Workers only count their mismatches; the check itself runs on the test
                        // thread after the waits.
                        ++*job->wrong;
                    }
                }
                return 0;
            },
            &job, 0, nullptr));
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
        CloseHandle(thread);
    }
    EXPECT_EQ(0, wrong.load());
    // A set and a get per round, each with its own handle: 8 * 100 * 2 = 1600.
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kRounds * 2), host().HandlesGiven());
    EXPECT_EQ(static_cast<size_t>(kThreads), host().StoredFiles());
}

TEST_F(ResultStore, MissingArgumentsAreRefusedWithoutAHostCall) {
    ProcessLogCapture log;
    WhiteListResultEntry entries[1] = {};
    uint64_t count = 1;
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::SetFscWlResult(nullptr, 1, entries));
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::SetFscWlResult(L"C:\\a", 1, nullptr));
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::GetFscWlResult(L"C:\\a", nullptr, entries));
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::GetFscWlResult(L"C:\\a", &count, nullptr));
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::ClearFscWlResult(nullptr, 1, entries));
    // A null list is refused whatever count comes with it, 0 as well as 5.
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::ClearAllFscWlResult(0, nullptr));
    EXPECT_EQ(0xE0000009u, PYRXEngineHelper::ClearAllFscWlResult(5, nullptr));
    EXPECT_TRUE(host().Calls().empty());
    // The arguments are checked before the interface is requested, so a bad call costs no handle
    // either.
    EXPECT_EQ(0u, host().HandlesGiven());
    // The null pointer is printed with 16 hex digits, which fits a 64-bit build.
    EXPECT_TRUE(log.HasMessage(L"wrong parameters, pEntries(0000000000000000)"));
}

TEST_F(ResultStore, NoInterfaceAndHostFailureAreGeneralFailures) {
    ProcessLogCapture log;
    WhiteListResultEntry entries[2] = {{4, 0}, {2, 0}};
    uint64_t count = 2;
    host().RefuseInterface(40002, 400021);
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::GetFscWlResult(L"C:\\a", &count, entries));
    EXPECT_TRUE(log.HasMessage(L"PYRXQueryInterface() failed."));
    // The false lifts the refusal again, so that the next query gets a handle and fails in the
    // command itself.
    host().RefuseInterface(40002, 400021, false);

    host().SetCommandHandler(0x23200012, [](refhost::CallContext& call) {
        // The host changes the count in the parameter block before it fails. This shows that the
        // helper copies the count back only after success: the caller still sees 2, not 1.
        static_cast<PyrxWlResultParams*>(call.input)->count = 1;
        return kPyrxHostFailure;
    });
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::GetFscWlResult(L"C:\\a", &count, entries));
    EXPECT_EQ(2u, count);  // untouched on failure
    // The host status appears in the log in hex, while the caller gets only the general failure
    // code.
    EXPECT_TRUE(log.HasMessage(L"fail, asRet: e0320007"));
}

TEST_F(ResultStore, CountAboveWhatWasSuppliedIsClamped) {
    host().SetCommandHandler(0x23200012, [](refhost::CallContext& call) {
        // The host claims 40 entries although the caller gave room for 2. The reported count must
        // stay at 2, or a caller looping over it would read past the end of its array.
        static_cast<PyrxWlResultParams*>(call.input)->count = 40;
        return kPyrxHostSuccess;
    });
    WhiteListResultEntry entries[2] = {{4, 0}, {2, 0}};
    uint64_t count = 2;
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::GetFscWlResult(L"C:\\a", &count, entries));
    EXPECT_EQ(2u, count);
}

// Gives the process queries a short form. Each helper takes a fresh handle that lives until the
// query has returned, so the tests need not manage handles themselves.
class ProcessQuery : public HostTest {
protected:
    WLStatus QueryInfo(uint64_t processId, int32_t mask, uint32_t flag, ProcInfo& info) {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
        // The query structure takes the flag before the mask, the reverse of this method's
        // parameters.
        ProcInfoQuery query{processId, flag, mask};
        return PYRXEngineHelper::_QueryProcInfo(handle.get(), &query, &info);
    }
    WLStatus QueryName(uint64_t processId, ProcInfo& info) {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(40002, 400021);
        return PYRXEngineHelper::_QueryProcName(handle.get(), processId, &info);
    }
};

TEST_F(ProcessQuery, OwnProcessOfThisMachine) {
    ProcInfo info{};
    const uint32_t self = GetCurrentProcessId();
    // Mask 3 is bit 1, path and file size, together with bit 2, the SHA-1. Bit 4, the MD5, is left
    // out, so that field has to keep its zeros.
    ASSERT_EQ(0x20000000u, QueryInfo(self, 3, 0, info));
    EXPECT_EQ(self, info.processId);
    EXPECT_TRUE(EndsWithInsensitive(info.imagePath, OwnImageBaseName())) << info.imagePath;
    EXPECT_GT(info.imageFileSize, 0u);
    const uint8_t zeros[20] = {};
    // The hash of the real image cannot be known here, so the test only asks that something was
    // written.
    EXPECT_NE(0, std::memcmp(zeros, info.sha1, 20));
    EXPECT_EQ(0, std::memcmp(zeros, info.md5, 16));  // not asked for

    ASSERT_EQ(0x20000000u, QueryName(self, info));
    EXPECT_EQ(0, _wcsicmp(OwnImageBaseName().c_str(), info.processName)) << info.processName;

    const auto calls = CallsOf(CMD_SI_QUERY_PROCINFO);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(8u, calls[0].input.size());
    // Pins the 8-byte input block: the process id in the first four bytes, the mask in the next
    // four.
    EXPECT_EQ(self, At<uint32_t>(calls[0].input, 0));
    EXPECT_EQ(3u, At<uint32_t>(calls[0].input, 4));
    EXPECT_EQ(24u, calls[0].outputCapacity);
    EXPECT_EQ(16u, CallsOf(kPyrxQueryProcName)[0].outputCapacity);
}

TEST_F(ProcessQuery, LongPathRegrowsOnceAndIsCutTo259Characters) {
    refhost::ScriptedProcess process;
    // The path has 3 + 300 + 4 = 307 characters. That is more than the first buffer takes, which
    // forces the second call, and more than the 259 characters the result keeps.
    process.imagePath = L"C:\\" + std::wstring(300, L'p') + L".exe";
    process.name = std::wstring(300, L'n');
    process.imageFileSize = 777;
    process.sha1[0] = 0x5A;
    process.md5[0] = 0xA5;
    process.secondValue = 9;
    host().SetProcess(5000, process);

    ProcInfo info{};
    ASSERT_EQ(0x20000000u, QueryInfo(5000, 1 | 2 | 4, 0, info));
    EXPECT_EQ(process.imagePath.substr(0, 259), std::wstring(info.imagePath));
    EXPECT_EQ(777u, info.imageFileSize);
    EXPECT_EQ(0x5A, info.sha1[0]);
    EXPECT_EQ(0xA5, info.md5[0]);
    EXPECT_EQ(9u, info.secondProcessValue);
    const auto calls = CallsOf(CMD_SI_QUERY_PROCINFO);
    // The first call learns the size that is needed, the second one succeeds with a buffer of that
    // size.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(kPyrxHostBufferTooSmall, calls[0].status);
    EXPECT_EQ(0, calls[1].status);

    ASSERT_EQ(0x20000000u, QueryName(5000, info));
    // The name follows the same two-call pattern but has its own limit, 256 of the 300 characters.
    EXPECT_EQ(process.name.substr(0, 256), std::wstring(info.processName));
    EXPECT_EQ(2u, CallsOf(kPyrxQueryProcName).size());
}

TEST_F(ProcessQuery, SizeAndPathOnlyWhenAskedFor) {
    host().SetProcess(5001, refhost::ScriptedProcess{L"C:\\x.exe", L"x.exe", 0, 1234});
    ProcInfo info{};
    // Mask 2 lacks bit 1, so the size and the path keep the zeros of the caller's structure
    // although the host has a path for this process.
    ASSERT_EQ(0x20000000u, QueryInfo(5001, 2, 0, info));
    EXPECT_EQ(0u, info.imageFileSize);
    EXPECT_EQ(L'\0', info.imagePath[0]);
    // The sign bit is not sent to the host; flag 1 adds 0x1000.
    ASSERT_EQ(0x20000000u, QueryInfo(5001, kProcInfoName | 1, 1, info));
    // The name bit is dropped, 1 stays and the flag adds 0x1000, which makes 0x1001. back() picks
    // the newer of the two recorded queries.
    EXPECT_EQ(0x1001u, At<uint32_t>(CallsOf(CMD_SI_QUERY_PROCINFO).back().input, 4));
}

TEST_F(ProcessQuery, HostThatKeepsAnsweringTooSmallFailsAfterTwoCalls) {
    ProcessLogCapture log;
    host().SetProcess(5002, refhost::ScriptedProcess{L"C:\\y.exe", L"y.exe"});
    // The host asks for 400 characters each time, even when it has been given them. Without a
    // bound on the attempts the helper would never return.
    host().SetTooSmall(CMD_SI_QUERY_PROCINFO, refhost::TooSmallMode::Always, 400);
    ProcInfo info{};
    EXPECT_EQ(0xE0000001u, QueryInfo(5002, 1, 0, info));
    // The process id is filled in even though the query failed.
    EXPECT_EQ(5002u, info.processId);
    const auto calls = CallsOf(CMD_SI_QUERY_PROCINFO);
    ASSERT_EQ(2u, calls.size());
    // 3761373187 is 0xE0320003 written as an unsigned decimal: the too-small status of the last
    // call.
    EXPECT_TRUE(log.HasMessage(L"CMD_SI_QUERY_PROCINFO failed, err=3761373187"));

    host().SetTooSmall(kPyrxQueryProcName, refhost::TooSmallMode::Always, 400);
    EXPECT_EQ(0xE0000001u, QueryName(5002, info));
    EXPECT_EQ(2u, CallsOf(kPyrxQueryProcName).size());

    // Once: the second call succeeds.
    host().SetTooSmall(kPyrxQueryProcName, refhost::TooSmallMode::Once, 400);
    EXPECT_EQ(0x20000000u, QueryName(5002, info));
    EXPECT_STREQ(L"y.exe", info.processName);
}

TEST_F(ProcessQuery, GrownBufferIsBoundedAtTheLongestPath) {
    host().SetProcess(5003, refhost::ScriptedProcess{L"C:\\z.exe", L"z.exe"});
    // Both commands grow their buffer under the same limit, so the loop runs the same two steps
    // for each and picks the matching helper by command.
    for (const uint32_t command : {static_cast<uint32_t>(CMD_SI_QUERY_PROCINFO),
                                   static_cast<uint32_t>(kPyrxQueryProcName)}) {
        // 32,768 characters are granted and asked for again ...
        host().ClearRecords();
        // 32768 is the last size that is still granted, which gives two calls and success.
        host().SetTooSmall(command, refhost::TooSmallMode::Once, 32768);
        ProcInfo info{};
        EXPECT_EQ(0x20000000u, command == CMD_SI_QUERY_PROCINFO ? QueryInfo(5003, 1, 0, info)
                                                                 : QueryName(5003, info));
        EXPECT_EQ(2u, CallsOf(command).size()) << std::hex << command;
        // ... one more is refused as memory that cannot be had, without a second call.
        host().ClearRecords();
        host().SetTooSmall(command, refhost::TooSmallMode::Once, 32769);
        // Starts from zero again; otherwise the process id from the successful query would still
        // be there and hide whether this one wrote it.
        info = ProcInfo{};
        EXPECT_EQ(0xE0000001u, command == CMD_SI_QUERY_PROCINFO ? QueryInfo(5003, 1, 0, info)
                                                                 : QueryName(5003, info));
        // Just the first call is recorded: the demand is turned down before the host is asked
        // again.
        EXPECT_EQ(1u, CallsOf(command).size()) << std::hex << command;
        // The information query names the requested process in every case.
        EXPECT_EQ(command == CMD_SI_QUERY_PROCINFO ? 5003u : 0u, info.processId);
    }
}

TEST_F(ProcessQuery, UnknownProcessIsNotFoundAndKeepsTheRequestedId) {
    ProcInfo info{};
    // A process the host does not know has its own result, 0xE000000F, apart from the general
    // failure below.
    EXPECT_EQ(0xE000000Fu, QueryInfo(0xFFFFFFF0u, 1, 0, info));
    EXPECT_EQ(0xFFFFFFF0u, info.processId);
    EXPECT_EQ(0xE000000Fu, QueryName(0xFFFFFFF0u, info));
    host().SetCommandHandler(CMD_SI_QUERY_PROCINFO,
                             [](refhost::CallContext&) { return kPyrxHostFailure; });
    // Any process id will do here, because the handler replaces the host's own answer for this
    // command.
    EXPECT_EQ(0xE0000001u, QueryInfo(1, 1, 0, info));
    // Without a handle the name query ends in the general failure as well.
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::_QueryProcName(nullptr, 1, &info));
}

// A host that fills the grown buffer to its last character without a terminator: the answer
// stays within the buffer and is terminated.
TEST_F(ProcessQuery, GrownBufferIsReadWithinItsCapacity) {
    host().SetCommandHandler(CMD_SI_QUERY_PROCINFO, [](refhost::CallContext& call) {
        auto* descriptor = static_cast<ProcInfoHostDescriptor*>(call.output);
        // The first call comes with a different capacity and is told to use 10. The second must
        // offer exactly 10, or the handler would refuse it again.
        if (descriptor->path.capacity != 10) {
            descriptor->path.capacity = 10;
            return kPyrxHostBufferTooSmall;
        }
        // Fills positions 0 to 9, the whole buffer, and leaves no room for a terminator.
        for (uint32_t i = 0; i < 10; ++i) {
            descriptor->path.buffer[i] = L'x';
        }
        return kPyrxHostSuccess;
    });
    ProcInfo info{};
    ASSERT_EQ(0x20000000u, QueryInfo(77, 1, 0, info));
    // Exactly ten characters: none is lost to the terminator, and nothing behind the buffer is
    // read.
    EXPECT_EQ(std::wstring(10, L'x'), std::wstring(info.imagePath));
}

using HostQueries = HostTest;

TEST_F(HostQueries, MaxSha1Size) {
    ProcessLogCapture log;
    // The value needs 33 bits. If it passed through a 32-bit variable, 0x23456789 would come back.
    host().SetMaxSha1Size(0x123456789ull);
    uint64_t size = 0;
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::QueryMaxSHA1Size(&size));
    EXPECT_EQ(0x123456789ull, size);
    const auto calls = CallsOf(0x23200006);
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].input.empty());
    EXPECT_EQ(8u, calls[0].outputCapacity);

    host().SetCommandHandler(0x23200006, [](refhost::CallContext&) { return kPyrxHostFailure; });
    // The 5 is a marker: neither a failing command nor a refused interface may change the caller's
    // variable.
    size = 5;
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::QueryMaxSHA1Size(&size));
    EXPECT_EQ(5u, size);
    EXPECT_TRUE(log.HasMessage(L"PYRXCalLFunc() failed."));
    host().RefuseInterface(40002, 400021);
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::QueryMaxSHA1Size(&size));
    EXPECT_EQ(5u, size);
}

TEST_F(HostQueries, SignInfoReturnsTheRawHostStatus) {
    // Only the first byte matters to the handler below: 2 is answered with too small, any other
    // value with success.
    uint8_t request[48] = {2};
    auto* typed = reinterpret_cast<SignInfoQueryRequest*>(request);
    host().SetCommandHandler(0x23200025, [](refhost::CallContext& call) {
        return static_cast<uint8_t*>(call.input)[0] == 2 ? kPyrxHostBufferTooSmall
                                                          : kPyrxHostSuccess;
    });
    uint32_t hostStatus = 1;
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::QuerySignInfoByPath(typed, &hostStatus));
    // The caller gets two results: the mapped code as return value and the host's own status,
    // unchanged, through the pointer.
    EXPECT_EQ(static_cast<uint32_t>(kPyrxHostBufferTooSmall), hostStatus);
    request[0] = 3;
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::QuerySignInfoByPath(typed, &hostStatus));
    EXPECT_EQ(0u, hostStatus);
    const auto calls = CallsOf(0x23200025);
    // Two queries, two calls. Unlike the process queries, this one does not try again on too
    // small; that is left to the caller.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(48u, calls[0].input.size());
    EXPECT_FALSE(calls[0].outputPresent);

    host().RefuseInterface(40002, 400021);
    hostStatus = 7;
    EXPECT_EQ(0xE0000001u, PYRXEngineHelper::QuerySignInfoByPath(typed, &hostStatus));
    // With no interface there is no host call and so no status to pass on; the 7 stays.
    EXPECT_EQ(7u, hostStatus);
}

TEST_F(HostQueries, CallsArriveOnTheImpersonatingThread) {
    uint64_t size = 0;
    ASSERT_TRUE(ImpersonateAsProcess(GetCurrentProcessId()));
    // An EXPECT, not an ASSERT: a failure must not leave the test before RevertToSelf, or the
    // thread would go on impersonating.
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::QueryMaxSHA1Size(&size));
    RevertToSelf();
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::QueryMaxSHA1Size(&size));
    const auto calls = CallsOf(0x23200006);
    ASSERT_EQ(2u, calls.size());
    // The host sees the caller's impersonation, so the helper calls it on the same thread and does
    // not revert first.
    EXPECT_TRUE(calls[0].impersonating);
    EXPECT_FALSE(calls[1].impersonating);
}

// Asks for the policy of one fixed file; the tests choose the answer by group id, for which they
// script the host beforehand.
class ZpqPolicy : public HostTest {
protected:
    WLStatus Ask(uint32_t groupId, AFIPolicyAnswer& answer) {
        // The query only points to the hash, so the array is a member and outlives the call.
        AFIPolicyQuery query{L"C:\\tool.exe", sha1, groupId};
        return PYRXEngineHelper::QueryZPQPolicyForAFI(&query, &answer);
    }
    // All twenty bytes differ, so a copy that is shifted or cut short shows up in the comparison.
    uint8_t sha1[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
};

TEST_F(ZpqPolicy, FileInTheGroup) {
    ProcessLogCapture log;
    refhost::ZpqGroupScript group;
    group.resultSection = L"Section";
    group.policyText = L"Allow";
    group.afiText = L"Group seven";
    group.AFIInfo = 1;
    group.policyValue = 7;
    host().SetPolicyGroup(7, group);
    AFIPolicyAnswer answer{};
    ASSERT_EQ(0x20000000u, Ask(7, answer));
    // inAFI is derived from AFIInfo: 1 gives 1 here, while the value 2 in the next test gives 0.
    EXPECT_EQ(1u, answer.inAFI);
    EXPECT_EQ(1u, answer.AFIInfo);
    EXPECT_EQ(7u, answer.policyValue);
    EXPECT_STREQ(L"Group seven", answer.afiText);
    EXPECT_TRUE(log.HasMessage(L"ZPQ result section = Section, policy = Allow"));
    EXPECT_TRUE(log.HasMessage(L"AFIInfo = 1"));

    // A query takes two commands. The first opens a context for the group, the second asks about
    // the file within it.
    const auto init = CallsOf(0x23B00001);
    ASSERT_EQ(1u, init.size());
    EXPECT_EQ(32u, init[0].input.size());
    // The offsets pin the blocks the host reads: the group id at byte 8 of the context request,
    // and below it the hash at byte 24 of the 184-byte query.
    EXPECT_EQ(7u, At<uint32_t>(init[0].input, 8));
    EXPECT_FALSE(init[0].outputPresent);
    EXPECT_EQ(10014u, init[0].module);
    const auto query = CallsOf(0x23B00104);
    ASSERT_EQ(1u, query.size());
    ASSERT_EQ(184u, query[0].input.size());
    EXPECT_NE(0u, At<uint64_t>(query[0].input, 0));  // the context the host wrote
    EXPECT_EQ(1u, At<uint32_t>(query[0].input, 8));
    EXPECT_EQ(0, std::memcmp(sha1, query[0].input.data() + 24, 20));
    EXPECT_EQ(1u, At<uint32_t>(query[0].input, 80));
    EXPECT_EQ(1u, At<uint32_t>(query[0].input, 176));
    EXPECT_EQ(872u, query[0].outputCapacity);
}

TEST_F(ZpqPolicy, OtherAnswersFailuresAndOneContextPerQuery) {
    refhost::ZpqGroupScript two;
    two.AFIInfo = 2;
    two.afiText = std::wstring(64, L't');  // fills the field without a terminator
    host().SetPolicyGroup(2, two);
    refhost::ZpqGroupScript failingQuery;
    failingQuery.queryStatus = kPyrxHostFailure;
    host().SetPolicyGroup(3, failingQuery);
    refhost::ZpqGroupScript failingContext;
    failingContext.contextStatus = kPyrxHostFailure;
    host().SetPolicyGroup(4, failingContext);

    AFIPolicyAnswer answer{};
    ASSERT_EQ(0x20000000u, Ask(2, answer));
    EXPECT_EQ(0u, answer.inAFI);
    EXPECT_EQ(2u, answer.AFIInfo);
    // One of the 64 characters gives way to the terminator, so 63 are left.
    EXPECT_EQ(std::wstring(63, L't'), std::wstring(answer.afiText));

    // A query that fails inside an open context still counts as answered: the call succeeds, and
    // the answer carries all-ones values and a fixed text in place of a policy.
    ASSERT_EQ(0x20000000u, Ask(3, answer));
    EXPECT_EQ(0u, answer.inAFI);
    EXPECT_EQ(0xFFFFFFFFu, answer.AFIInfo);
    EXPECT_EQ(0xFFFFFFFFu, answer.policyValue);
    EXPECT_STREQ(L"ZPQ returns UNSUCCESSFUL", answer.afiText);

    AFIPolicyAnswer untouched{};
    untouched.AFIInfo = 0x55;
    // A context that cannot be opened is a failure of its own. The query command is not sent, so
    // only groups 2 and 3 have made one by now, and the caller's answer stays as it was.
    EXPECT_EQ(0xE0210003u, Ask(4, untouched));
    EXPECT_EQ(0x55u, untouched.AFIInfo);
    EXPECT_TRUE(CallsOf(0x23B00104).size() == 2u);

    ASSERT_EQ(0x20000000u, Ask(2, answer));
    // Four queries but three contexts, as the one for group 4 was never opened. The second query
    // for group 2 opens a new context and does not reuse the first.
    EXPECT_EQ(3u, host().ZpqContextsOpened());  // groups 2, 3 and 2 again

    host().RefuseInterface(10014, 100141);
    EXPECT_EQ(0xE0000001u, Ask(2, answer));
}

}  // namespace
