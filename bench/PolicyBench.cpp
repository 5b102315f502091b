// Times KXDSV_VerifyFile of kestrum.dll for a file whose one verified signer has a company
// policy (a key and a black SHA-1 that the file does not match), so that each check asks the
// host for the signers and for the file's SHA-1 and compares them with the policy: on 1 and 8
// threads, each thread a file of its own, over the reference host in its benchmark mode and
// over the lean host, each beside the host's own part (the two queries straight into that
// host) in the same rounds. Then, over the reference host, one check whose SHA-1 answer the
// host holds for 500 ms while 7 other threads go on checking: their longest call, beside
// their longest call over the same time with nothing held (the smallest of up to 3 rounds).
//   kxbench_policy.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "HostCalls.h"
#include "LeanHost.h"
#include "ModuleSession.h"

namespace {

constexpr uint32_t kVerifiedSignature = 0x20;
constexpr DWORD kHoldMilliseconds = 500;
constexpr int kHeldRounds = 3;

std::vector<uint8_t> SignerKey() {
    std::vector<uint8_t> key(140);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    return key;
}

FILETIME SignTime() {
    FILETIME time;
    time.dwLowDateTime = 0x2A3B4C00;
    time.dwHighDateTime = 0x01D9A000;  // 2023
    return time;
}

// One thread's verification: its request, result and signer-name buffer.
struct alignas(64) Verification {
    explicit Verification(std::wstring filePath) : path(std::move(filePath)) {
        request.noSerial = 1;
    }
    // Whether the file verified with no policy matched.
    bool Run(const refhost::KestrumApi& api) {
        request.path = path.c_str();
        result = DSVVerifyFileResult{};
        result.companyBuf = names;
        result.companyBufSize = sizeof(names);
        return api.DSVVerifyFile(&request, &result) == 0x20000000 &&
               result.status == kVerifiedSignature;
    }

    std::wstring path;
    DSVVerifyFileRequest request = {};
    DSVVerifyFileResult result = {};
    wchar_t names[257] = {};
    bool answered = true;
};

std::vector<Verification> Verifications() {
    std::vector<Verification> all;
    for (const std::wstring& path : kxbench::ThreadFiles(L"policy")) {
        all.emplace_back(path);
    }
    return all;
}

bool AllAnswered(const std::vector<Verification>& all) {
    return std::all_of(all.begin(), all.end(), [](const Verification& v) { return v.answered; });
}

void PolicyChecks(const char* name, kxbench::ModuleSession& session,
                  const kxbench::Settings& settings, const kxbench::HostFunctions& hostFunctions) {
    const refhost::KestrumApi& api = session.Api();
    std::vector<Verification> verifications = Verifications();
    std::vector<kxbench::HostCalls> hostCalls;
    for (const Verification& verification : verifications) {
        hostCalls.emplace_back(hostFunctions, verification.path);
    }
    auto verify = [&](int thread) {
        Verification& own = verifications[thread];
        own.answered = own.Run(api) && own.answered;
    };
    auto hostPart = [&](int thread) {
        hostCalls[thread].QuerySigners();
        hostCalls[thread].QueryFileStat(fsc::kMaskSHA1);
    };
    kxbench::RunScalingCase(
        settings,
        {name, "the host's own part of a policy check", "host's part", kxbench::AtLeast(3)},
        verify, hostPart, [&verifications] { return AllAnswered(verifications); });
}

// The longest call of threads 1 to 7, each checking its own file from now until `stop`.
struct OthersLongest {
    double seconds = 0;
    uint64_t calls = 0;
    bool answered = true;
};

OthersLongest RunOthers(const refhost::KestrumApi& api, std::vector<Verification>& verifications,
                        const std::atomic<bool>& stop) {
    struct alignas(64) Own {
        double longest = 0;
        uint64_t calls = 0;
    };
    std::vector<Own> own(kxbench::kThreads);
    std::vector<std::thread> others;
    for (int t = 1; t < kxbench::kThreads; ++t) {
        others.emplace_back([&, t] {
            Verification& v = verifications[t];
            while (!stop.load()) {
                const double start = kxbench::Now();
                v.answered = v.Run(api) && v.answered;
                own[t].longest = std::max(own[t].longest, kxbench::Now() - start);
                ++own[t].calls;
            }
        });
    }
    for (std::thread& thread : others) {
        thread.join();
    }
    OthersLongest result;
    for (int t = 1; t < kxbench::kThreads; ++t) {
        result.seconds = std::max(result.seconds, own[t].longest);
        result.calls += own[t].calls;
        result.answered = result.answered && verifications[t].answered;
    }
    return result;
}

// One round: the others alone for as long as a hold lasts, then with thread 0's SHA-1 answer
// held in the host (the others start once it is held).
struct HeldRound {
    OthersLongest unheld;
    OthersLongest held;
    double heldSeconds = 0;
    bool answered = false;
};

HeldRound HoldOnce(refhost::ReferenceHost& host, const refhost::KestrumApi& api,
                   std::vector<Verification>& verifications) {
    HeldRound round;
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        Sleep(kHoldMilliseconds);
        stop = true;
    });
    round.unheld = RunOthers(api, verifications, stop);
    timer.join();

    host.HoldNextCall(fsc::kQueryFileStat);
    bool heldAnswered = false;
    std::thread held([&] {
        const double start = kxbench::Now();
        heldAnswered = verifications[0].Run(api);
        round.heldSeconds = kxbench::Now() - start;
    });
    const bool caught = host.WaitForHeldCall(10000);
    stop = false;
    std::thread release([&] {
        Sleep(kHoldMilliseconds);
        host.ReleaseHeldCall();
        stop = true;
    });
    round.held = RunOthers(api, verifications, stop);
    release.join();
    held.join();
    round.answered = caught && heldAnswered && round.unheld.answered && round.held.answered;
    return round;
}

// The others' longest call is the smallest of the rounds' (a loaded machine preempts a thread
// now and then for longer than the goal allows), and so is the one with nothing held.
void HeldCheck(kxbench::ModuleSession& session, int rounds) {
    std::vector<Verification> verifications = Verifications();
    double others = 1e30;
    double unheld = 1e30;
    bool answered = true;
    for (int r = 0; r < rounds; ++r) {
        const HeldRound round = HoldOnce(session.Host(), session.Api(), verifications);
        std::printf("held policy check: %.1f ms; the 7 others meanwhile: %llu calls, longest "
                    "%.2f ms; with nothing held: %llu calls, longest %.2f ms\n",
                    round.heldSeconds * 1e3, static_cast<unsigned long long>(round.held.calls),
                    round.held.seconds * 1e3, static_cast<unsigned long long>(round.unheld.calls),
                    round.unheld.seconds * 1e3);
        others = std::min(others, round.held.seconds);
        unheld = std::min(unheld, round.unheld.seconds);
        answered = answered && round.answered;
    }
    kxbench::Row("policy check, the 7 others' longest call while one is held 500 ms in the host",
                 "-", kxbench::MillisecondsText(others),
                 kxbench::MillisecondsText(unheld) + " none held", "-",
                 kxbench::AtMost(10, " ms"), others * 1e3, answered);
}

void AllCases(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    leanhost::Answers answers;
    answers.sha1[0] = 0xC0;
    answers.signers.push_back(
        leanhost::Signer{kxbench::kPolicySigner, SignerKey(), {0x10, 0x02}, SignTime()});
    session.AnswerFiles(kxbench::ThreadFiles(L"policy"), answers);

    PolicyChecks("policy check (KXDSV_VerifyFile, a signer with a company policy), reference host",
                 session, settings, kxbench::ReferenceHostFunctions());
    HeldCheck(session, std::min(settings.rounds, kHeldRounds));
    session.UseLeanHost();
    PolicyChecks("policy check (KXDSV_VerifyFile, a signer with a company policy), lean host",
                 session, settings, kxbench::LeanHostFunctions());
    session.UseReferenceHost();
}

}  // namespace

int main(int argc, char** argv) { return kxbench::RunWithModule(argc, argv, &AllCases); }
