// Times command 0x2100005 of kestrum.dll through KXWL_ExecuteCommand on 1 and 8 threads, each
// thread checking a file of its own:
//   stored   a check answered from stored results, over the reference host in its benchmark
//            mode: the caller gives the file's SHA-1, the check code is 0x3E and the host holds
//            {8,2}, {16,2}, {4,2}, {2,1} for the file, so NFC decides from the store and nothing
//            is stored; beside it the host's own floor, the same store read made straight into
//            the host;
//   path     the command path alone: check code 0, so the check returns after its request
//            checks;
//   hit      a good-company cache hit: check code 4 and the file's SHA-1 given, over the lean
//            host (nothing stored, so GCL runs and finds its cached verdict);
// the last two beside an export that takes no lock (KXWL_SetBlobConfig), measured in the same
// rounds.
//   kxbench_check.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "CheckCommand.h"
#include "LeanHost.h"
#include "ModuleSession.h"
#include "common/PyrxHostRecords.h"
#include "common/PyrxTypes.h"

namespace {

using kxbench::CheckCall;
using kxbench::ThreadCheck;

// A digest of the thread's own, each in a bucket of its own.
std::vector<uint8_t> Digest(int thread) {
    std::vector<uint8_t> sha1(20);
    for (int i = 0; i < 20; ++i) {
        sha1[i] = static_cast<uint8_t>(i + 1 + thread * 31);
    }
    return sha1;
}

void StoredResults(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    refhost::ReferenceHost& host = session.Host();
    const refhost::KestrumApi& api = session.Api();
    std::vector<ThreadCheck> checks;
    const std::vector<std::wstring> paths = kxbench::ThreadFiles(L"stored");
    for (int t = 0; t < kxbench::kThreads; ++t) {
        host.StoreResults(paths[t], {{8, 2}, {16, 2}, {4, 2}, {2, 1}});
        checks.emplace_back(CheckCall(paths[t], Digest(t).data(), 0x3E));
    }
    auto check = [&](int thread) {
        ThreadCheck& own = checks[thread];
        if (own.call.Execute(api) != kxbench::kStatusSuccess || own.call.ResultCode() != 1 ||
            own.call.MatchedCheckCode() != 2) {
            own.answered = false;
        }
    };
    // The host's side of one check: the interface, the read of the file's stored results for
    // the five module bits of 0x3E, and the release, as the module makes them.
    auto hostRead = [&](int thread) {
        PyrxInterfaceData* handle = refhost::ReferenceHost::QueryInterface(
            kPyrxFileServicesModule, kPyrxFileServicesSubModule);
        WhiteListResultEntry entries[32] = {{2, 0}, {4, 0}, {8, 0}, {16, 0}, {32, 0}};
        PyrxWlResultParams params{paths[thread].c_str(), 5, entries};
        uint32_t outputSize = 0;
        refhost::ReferenceHost::CallFunc(handle, kPyrxGetWlResult, &params, sizeof(params),
                                         nullptr, &outputSize);
        refhost::ReferenceHost::ReleaseInterface(handle);
    };
    kxbench::Scaling measured;
    kxbench::Scaling floor;
    kxbench::MeasureScaling(settings, check, hostRead, measured, floor);
    kxbench::PrintScaling("check from stored results", measured);
    kxbench::PrintScaling("host floor, the store read alone", floor);

    // Nothing was stored by the checks: the host still holds exactly the four answers.
    bool answered = kxbench::AllAnswered(checks);
    for (const std::wstring& path : paths) {
        answered = answered && host.StoredResults(path).size() == 4;
    }
    const double overHost = measured.Ratio() / floor.Ratio();
    kxbench::Row("check answered from stored results (0x2100005), scaling over the host store's",
                 kxbench::RateText(measured.one.perSecond),
                 kxbench::RateText(measured.eight.perSecond),
                 kxbench::TimesText(floor.Ratio()) + " host store",
                 kxbench::TimesText(overHost), kxbench::AtLeast(0.8), overHost, answered);
}

// A case over an export that takes no lock, each thread with its own call of 0x2100005.
void AgainstLockFreeExport(const char* name, const refhost::KestrumApi& api,
                           const kxbench::Settings& settings, std::vector<ThreadCheck>& checks,
                           bool (*answeredAsExpected)(const CheckCall&), double goal) {
    auto check = [&](int thread) {
        ThreadCheck& own = checks[thread];
        if (own.call.Execute(api) != kxbench::kStatusSuccess || !answeredAsExpected(own.call)) {
            own.answered = false;
        }
    };
    auto lockFree = [&api](int) { api.SetBlobConfig(nullptr, 0, nullptr, 0); };
    kxbench::RunScalingCase(
        settings,
        {name, "floor, KXWL_SetBlobConfig (no lock)", "no-lock export", kxbench::AtLeast(goal)},
        check, lockFree, [&checks] { return kxbench::AllAnswered(checks); });
}

void CommandPath(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    std::vector<ThreadCheck> checks;
    for (const std::wstring& path : kxbench::ThreadFiles(L"path")) {
        checks.emplace_back(CheckCall(path, nullptr, 0));
    }
    AgainstLockFreeExport("0x2100005 with check code 0 (the command path alone)", session.Api(),
                          settings, checks, [](const CheckCall&) { return true; }, 6);
}

void CacheHit(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    const std::vector<std::wstring> paths = kxbench::ThreadFiles(L"hit");
    session.AnswerFiles(paths, kxbench::ThirdSignerGoodCompany());
    session.UseLeanHost();
    std::vector<ThreadCheck> checks;
    for (int t = 0; t < kxbench::kThreads; ++t) {
        checks.emplace_back(CheckCall(paths[t], Digest(t).data(), 4));
        // The first check decides and caches the verdict; every later one finds it.
        checks.back().call.Execute(session.Api());
    }
    AgainstLockFreeExport("0x2100005 with check code 4, a GCLResultCache hit (lean host)",
                          session.Api(), settings, checks,
                          [](const CheckCall& call) {
                              return call.ResultCode() == 1 && call.MatchedCheckCode() == 4 &&
                                     call.InfoIs(L"Info: GCL Matched, in cache");
                          },
                          4);
    session.UseReferenceHost();
}

void AllCases(kxbench::ModuleSession& session, const kxbench::Settings& settings) {
    StoredResults(session, settings);
    CommandPath(session, settings);
    CacheHit(session, settings);
}

}  // namespace

int main(int argc, char** argv) { return kxbench::RunWithModule(argc, argv, &AllCases); }
