// The good-company pattern manager on a large global pattern (LargePattern.h): an update run
// that takes the pattern as a candidate from the update folder (forced), and one that reloads
// it from the patterns folder, each against the reader's parse of the same file alone; and,
// while the runs go on, the longest time a checking thread waits for the good-company list
// lock (each look-up of a company timed, beside the same look-ups with no run under way); and
// the share of a taking run that its replacement journal costs (the staged copy's flush, the
// journal's two writes, each timed on its own, its moves and removal, timed through the
// file-step seam, and the recovery every run starts with). The module runs over the reference host in this process. Figures are the best of the
// repetitions (the median in brackets); the three are measured in turn in each repetition.
// Usage: kxbench_patternmgr.exe [companies (200000)] [repetitions (7)]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "LargePattern.h"
#include "PatternContainerWriter.h"
#include "ReferenceHost.h"
#include "common/PYRXEngineHelper.h"
#include "common/ScopedSeam.h"
#include "engine/modules/gcl/PatternRunLock.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/GCLPatternLoad.h"
#include "engine/patternmgr/GCLPatternManager.h"
#include "engine/patternmgr/PatternFileOperations.h"
#include "engine/patternmgr/PatternFolders.h"
#include "pattern/CWhiteListPattern.h"

namespace {

double Seconds(double since) { return kxbench::Now() - since; }

struct Figures {
    double best = 1e30;
    std::vector<double> all;
    void Add(double seconds) {
        best = std::min(best, seconds);
        all.push_back(seconds);
    }
    double Median() {
        std::sort(all.begin(), all.end());
        return all.empty() ? 0 : all[all.size() / 2];
    }
};

// A thread that looks one company up again and again and keeps the longest look-up.
class ListLockProbe {
public:
    explicit ListLockProbe(GCLClass& gcl) : m_gcl(gcl) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ListLockProbe() {
        m_stop = true;
        m_thread.join();
    }
    // Starts a new measurement; Longest and Count describe the look-ups since.
    void Restart() { m_restart = true; }
    double LongestMicroseconds() const { return m_longestNanoseconds.load() / 1e3; }
    long long Count() const { return m_count.load(); }
    long long OverMillisecond() const { return m_overMillisecond.load(); }

private:
    void Run() {
        while (!m_stop.load()) {
            if (m_restart.exchange(false)) {
                m_longestNanoseconds = 0;
                m_count = 0;
                m_overMillisecond = 0;
            }
            const double before = kxbench::Now();
            m_gcl.IsGoodCompany(L"Company 000123 Software Ltd.");
            const long long nanoseconds = static_cast<long long>((kxbench::Now() - before) * 1e9);
            if (nanoseconds > m_longestNanoseconds.load()) {
                m_longestNanoseconds = nanoseconds;
            }
            if (nanoseconds > 1000000) {
                ++m_overMillisecond;
            }
            ++m_count;
        }
    }

    GCLClass& m_gcl;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_restart{false};
    std::atomic<long long> m_longestNanoseconds{0};
    std::atomic<long long> m_count{0};
    std::atomic<long long> m_overMillisecond{0};
};

// Times the journal's own steps of a replacement through the file-step seam, each from its own
// start to its end: the staged copies' flushes, the journal's two writes (each its temporary
// file written through and moved into place) and its removal. The moves of the targets and
// their backups and the backups' removal take the place of the former copy over the target and
// are not counted.
class JournalStepClock final : public PatternFileStepWatcher {
public:
    void Restart() {
        m_seconds = 0;
        m_writes[0] = m_writes[1] = 0;
        m_written = 0;
    }
    double Seconds() const { return m_seconds; }
    // The first (0: "replacing") or second (1: "replaced") write, with its move into place.
    double Write(int which) const { return m_writes[which]; }
    void BeforeStep(PatternFileStep, const std::wstring&) override { m_started = kxbench::Now(); }
    void AfterStep(PatternFileStep step, const std::wstring& path) override {
        const double spent = kxbench::Now() - m_started;
        const bool journal = path.find(L".journal") != std::wstring::npos;
        if (step != PatternFileStep::Flushed && !journal) {
            return;
        }
        m_seconds += spent;
        if (step == PatternFileStep::JournalWritten) {
            ++m_written;
        }
        const bool placing = step == PatternFileStep::JournalWritten ||
                             (step == PatternFileStep::Moved && journal);
        if (placing && m_written >= 1 && m_written <= 2) {
            m_writes[m_written - 1] += spent;
        }
    }

private:
    double m_started = 0;
    double m_seconds = 0;
    double m_writes[2] = {0, 0};
    int m_written = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned companies =
        argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;

    for (uint32_t id : {4u, 5u, 6u}) {
        void* function = id == 4   ? reinterpret_cast<void*>(&refhost::ReferenceHost::QueryInterface)
                         : id == 5 ? reinterpret_cast<void*>(&refhost::ReferenceHost::CallFunc)
                                   : reinterpret_cast<void*>(&refhost::ReferenceHost::ReleaseInterface);
        PYRXEngineHelper::SetPYRXCallFnCallback(id, function);
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"kxbench_patternmgr\\";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"patterns").c_str(), nullptr);
    CreateDirectoryW((root + L"update").c_str(), nullptr);
    const std::wstring current = root + L"patterns\\Kestrum.ptn";
    const std::wstring candidate = root + L"update\\Kestrum.ptn";
    DeleteFileW(current.c_str());
    DeleteFileW(candidate.c_str());
    if (setRootPath(root.c_str()) != 1) {
        std::printf("the root folder is too long\n");
        return 1;
    }

    const ptnwriter::PatternDescription description = LargePattern(companies);
    const ptnwriter::Bytes file = ptnwriter::BuildPatternFile(description);
    const std::wstring source = root + L"large.ptn";
    ptnwriter::WriteFileBytes(source, file);
    std::printf("pattern: %u companies (%zu items, %zu policies), file %zu bytes\n", companies,
                description.items.size(), description.companies.size(), file.size());

    OwnerRef owner = CWListModules::Acquire();
    owner->m_AFI.init();
    owner->m_GCL.initialize(owner->m_signatureProvider.get(), &KXWLIST_GCL_LoadPatternMgr);

    // The probe ends before the owner does.
    auto probeHolder = std::make_unique<ListLockProbe>(owner->m_GCL);
    ListLockProbe& probe = *probeHolder;
    Sleep(500);
    probe.Restart();
    Sleep(1000);
    const double idleLongest = probe.LongestMicroseconds();
    const long long idleCount = probe.Count();

    // Each repetition: the reader alone, an update run that takes the candidate, one that
    // reloads the current file (interleaved, so that a busy machine weighs on all three alike).
    Figures parse;
    Figures taken;
    Figures reload;
    Figures journal;
    Figures journalWrites[2];
    JournalStepClock clock;
    ScopedSeam<std::atomic<PatternFileStepWatcher*>> timedSteps(g_patternFileStepWatcher, &clock);
    double runsLongest = 0;
    long long runsCount = 0;
    long long runsOver = 0;
    for (int i = 0; i < repetitions; ++i) {
        {
            WLStatus status = 0;
            {
                // The records' destruction is not part of the parse.
                CWhiteListPattern pattern;
                const double start = kxbench::Now();
                status = pattern.LoadPattern(source.c_str());
                if (WLSucceeded(status)) {
                    status = pattern.ParseXml();
                }
                if (WLSucceeded(status)) {
                    status = pattern.UnloadPattern();
                }
                parse.Add(Seconds(start));
            }
            if (WLFailed(status)) {
                std::printf("the parse failed: 0x%08X\n", status);
                return 1;
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0 && !CopyFileW(source.c_str(), candidate.c_str(), FALSE)) {
                std::printf("the candidate could not be written\n");
                return 1;
            }
            probe.Restart();
            clock.Restart();
            const double start = kxbench::Now();
            const WLStatus status = KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, 1);
            (pass == 0 ? taken : reload).Add(Seconds(start));
            if (pass == 0) {
                journal.Add(clock.Seconds());
                journalWrites[0].Add(clock.Write(0));
                journalWrites[1].Add(clock.Write(1));
            }
            runsLongest = std::max(runsLongest, probe.LongestMicroseconds());
            runsCount += probe.Count();
            runsOver += probe.OverMillisecond();
            if (status != wlstatus::kSuccess ||
                !owner->m_GCL.IsGoodCompany(L"Company 000000 Software Ltd.") ||
                (pass == 0 && GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)) {
                std::printf("the update run failed: 0x%08X\n", status);
                return 1;
            }
        }
    }
    // The recovery a run starts with, over a patterns folder in order.
    constexpr int kRecoveries = 200;
    double recovery = 0;
    {
        CriticalSectionGuard runLock(PatternRunLock());
        const double start = kxbench::Now();
        for (int i = 0; i < kRecoveries; ++i) {
            RecoverPatternReplacements(L"kxbench_patternmgr");
        }
        recovery = Seconds(start) / kRecoveries;
    }
    std::printf("companies listed after the runs: %zu good, %zu resource\n",
                owner->m_GCL.CompanyCount(), owner->m_RCL.ResourceCompanyCount());

    std::printf("reader's parse alone: %.1f ms (%.1f)\n", parse.best * 1e3, parse.Median() * 1e3);
    std::printf("update run taking the candidate: %.1f ms (%.1f), ratio %.2f\n", taken.best * 1e3,
                taken.Median() * 1e3, taken.best / parse.best);
    std::printf("update run reloading the current file: %.1f ms (%.1f), ratio %.2f\n",
                reload.best * 1e3, reload.Median() * 1e3, reload.best / parse.best);
    std::printf("journal's steps in a taking run: %.2f ms (%.2f), recovery %.3f ms; %.1f%% of the "
                "run's median\n",
                journal.best * 1e3, journal.Median() * 1e3, recovery * 1e3,
                100 * (journal.Median() + recovery) / taken.Median());
    std::printf("journal's writes, each with its move into place: \"replacing\" %.3f ms (%.3f), "
                "\"replaced\" %.3f ms (%.3f)\n",
                journalWrites[0].best * 1e3, journalWrites[0].Median() * 1e3,
                journalWrites[1].best * 1e3, journalWrites[1].Median() * 1e3);
    std::printf("list lock, longest look-up while %d runs went on: %.1f us (%lld look-ups, %lld over "
                "1 ms); with no run: %.1f us (%lld look-ups)\n",
                2 * repetitions, runsLongest, runsCount, runsOver, idleLongest, idleCount);

    for (int pass = 0; pass < 2; ++pass) {
        const Figures& run = pass == 0 ? taken : reload;
        const char* what =
            pass == 0 ? "taking a %.0f-company candidate" : "reloading a %.0f-company pattern";
        kxbench::Row("pattern manager update run " +
                         kxbench::Format(what, static_cast<double>(companies)) +
                         ", over the reader's parse",
                     kxbench::MillisecondsText(run.best), "-",
                     kxbench::MillisecondsText(parse.best) + " parse",
                     kxbench::TimesText(run.best / parse.best), kxbench::AtMost(1.5),
                     run.best / parse.best);
    }
    const double journalShare = (journal.Median() + recovery) / taken.Median();
    kxbench::Row("pattern manager: the replacement journal's share of a taking run",
                 kxbench::MillisecondsText(journal.Median() + recovery), "-",
                 kxbench::MillisecondsText(taken.Median()) + " run",
                 kxbench::Format("%.1f%%", 100 * journalShare), kxbench::AtMost(5, "%"),
                 100 * journalShare);
    kxbench::Row("list lock: a checking thread's longest look-up while update runs go on",
                 kxbench::MillisecondsText(runsLongest / 1e6), "-",
                 kxbench::MillisecondsText(idleLongest / 1e6) + " no run", "-",
                 kxbench::AtMost(1, " ms"), runsLongest / 1e3);

    probeHolder.reset();
    CWListModules::Delete(std::move(owner));
    DeleteFileW(current.c_str());
    DeleteFileW(source.c_str());
    return 0;
}
