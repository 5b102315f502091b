// Times good-company decisions through command 0x2100005 of kestrum.dll on 1 and 8 threads,
// each thread checking a file of its own: check code 4 and no SHA-1 given, so that the GCL
// step misses its cache (an all-zero digest is never cached) and asks the host for the file's
// size, its SHA-1 size limit and its three signers, the third a good company ("Microsoft
// Corporation"), and decides.
// Once over the reference host in its benchmark mode (keeping no stored results, so that each
// check decides again) and once over the lean host; beside each the host's own part of a
// decision (the store read, the size, the limit, the signers, the store write), straight into
// that host, in the same rounds.
//   kxbench_decision.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "CheckCommand.h"
#include "HostCalls.h"
#include "LeanHost.h"
#include "ModuleSession.h"

namespace {

using kxbench::CheckCall;
using kxbench::ThreadCheck;

constexpr uint32_t kGCLBit = 4;

void Decisions(const char* name, kxbench::ModuleSession& session,
               const kxbench::Settings& settings, const std::vector<std::wstring>& paths,
               const kxbench::HostFunctions& hostFunctions) {
    const refhost::KestrumApi& api = session.Api();
    std::vector<ThreadCheck> checks;
    std::vector<kxbench::HostCalls> hostCalls;
    for (int t = 0; t < kxbench::kThreads; ++t) {
        checks.emplace_back(CheckCall(paths[t], nullptr, kGCLBit));
        hostCalls.emplace_back(hostFunctions, paths[t]);
    }
    auto decide = [&](int thread) {
        ThreadCheck& own = checks[thread];
        if (own.call.Execute(api) != kxbench::kStatusSuccess || own.call.ResultCode() != 1 ||
            own.call.MatchedCheckCode() != kGCLBit) {
            own.answered = false;
        }
    };
    auto hostPart = [&](int thread) {
        kxbench::HostCalls& calls = hostCalls[thread];
        calls.ReadStoredResult(kGCLBit);
        calls.QueryFileStat(0);
        calls.QueryMaxSha1Size();
        calls.QuerySigners();
        calls.StoreResult(kGCLBit, 1);
    };
    kxbench::RunScalingCase(
        settings, {name, "the host's own part of a decision", "host's part", kxbench::AtLeast(3)},
        decide, hostPart, [&checks] { return kxbench::AllAnswered(checks); });
}

void AllCases(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    const std::vector<std::wstring> paths = kxbench::ThreadFiles(L"decision");
    session.AnswerFiles(paths, kxbench::ThirdSignerGoodCompany());

    session.Host().KeepStoredResults(false);
    Decisions("good-company decision (0x2100005, check code 4, cache miss), reference host",
              session, settings, paths, kxbench::ReferenceHostFunctions());
    session.Host().KeepStoredResults(true);
    session.UseLeanHost();
    Decisions("good-company decision (0x2100005, check code 4, cache miss), lean host", session,
              settings, paths, kxbench::LeanHostFunctions());
    session.UseReferenceHost();
}

}  // namespace

int main(int argc, char** argv) { return kxbench::RunWithModule(argc, argv, &AllCases); }
