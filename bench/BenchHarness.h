// What every timing tool shares: the clock, one operation run on N threads for a fixed time,
// figures taken as the best of interleaved rounds, and the result lines that bench/run.sh
// gathers into its table.
//
// A result line is one line of standard output, fields separated by tabs:
//   KXBENCH <case> <1 thread> <8 threads> <floor> <ratio> <goal> <met>
// each field already formatted ("-" when the case has no such figure). Everything else a tool
// prints is detail for a reader.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kxbench {

constexpr int kThreads = 8;

inline double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency;
}

// Seconds of the fastest of `repetitions` runs of `run()`.
template <typename Run>
double BestSeconds(int repetitions, Run&& run) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const double start = Now();
        run();
        best = std::min(best, Now() - start);
    }
    return best;
}

// How long each figure runs and how many rounds give its best: `tool [milliseconds] [rounds]`
// from the given argument on.
struct Settings {
    DWORD milliseconds = 200;
    int rounds = 5;
};

inline Settings SettingsFrom(int argc, char** argv, int first = 1) {
    Settings settings;
    if (argc > first) {
        settings.milliseconds = static_cast<DWORD>(std::max(1, std::atoi(argv[first])));
    }
    if (argc > first + 1) {
        settings.rounds = std::max(1, std::atoi(argv[first + 1]));
    }
    return settings;
}

// Operations per second of all threads together, over the time from the start signal to the
// stop signal.
struct Rate {
    double perSecond = 0;
    uint64_t operations = 0;
};

// Runs `work(thread index)`, one operation per call, on `threads` threads of their own until
// `milliseconds` have passed. Each thread counts on a cache line of its own, written once at
// the end: the loop shares nothing but the read-only stop flag.
template <typename Work>
Rate RunFor(int threads, DWORD milliseconds, Work&& work) {
    struct alignas(64) Count {
        uint64_t done = 0;
    };
    std::vector<Count> counts(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
                Sleep(0);
            }
            uint64_t done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                work(t);
                ++done;
            }
            counts[static_cast<std::size_t>(t)].done = done;
        });
    }
    while (ready.load() != threads) {
        Sleep(1);
    }
    const double start = Now();
    go = true;
    Sleep(milliseconds);
    stop = true;
    const double seconds = Now() - start;
    for (std::thread& thread : pool) {
        thread.join();
    }
    Rate rate;
    for (const Count& count : counts) {
        rate.operations += count.done;
    }
    rate.perSecond = static_cast<double>(rate.operations) / seconds;
    return rate;
}

// One case at 1 and at 8 threads.
struct Scaling {
    Rate one;
    Rate eight;
    double Ratio() const { return one.perSecond > 0 ? eight.perSecond / one.perSecond : 0; }
};

// A case and its floor at 1 and 8 threads, in rounds that take the four figures in turn, each
// figure the best of its rounds: the machine is shared, and so case and floor see the same
// load.
template <typename Work, typename Floor>
void MeasureScaling(const Settings& settings, Work&& work, Floor&& floor, Scaling& measured,
                    Scaling& floorScaling) {
    auto keepBest = [](Rate& best, const Rate& rate) {
        if (rate.perSecond > best.perSecond) {
            best = rate;
        }
    };
    measured = Scaling();
    floorScaling = Scaling();
    for (int round = 0; round < settings.rounds; ++round) {
        keepBest(measured.one, RunFor(1, settings.milliseconds, work));
        keepBest(measured.eight, RunFor(kThreads, settings.milliseconds, work));
        keepBest(floorScaling.one, RunFor(1, settings.milliseconds, floor));
        keepBest(floorScaling.eight, RunFor(kThreads, settings.milliseconds, floor));
    }
}

// The floor of a case without one of its own: a call that locks nothing and touches only the
// calling thread's memory, so that its scaling shows how many cores this machine gives now.
__attribute__((noinline)) inline void UnsharedWork(int thread) {
    struct alignas(64) Slot {
        uint64_t value = 0;
    };
    static Slot slots[kThreads];
    uint64_t value = slots[thread].value;
    for (int i = 0; i < 8; ++i) {
        value = (value ^ static_cast<uint64_t>(i + thread)) * 0x100000001B3ull;
    }
    slots[thread].value = value;
}

inline std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

inline std::string RateText(double perSecond) {
    if (perSecond >= 1e6) {
        return Format("%.2f M/s", perSecond / 1e6);
    }
    if (perSecond >= 1e3) {
        return Format("%.1f k/s", perSecond / 1e3);
    }
    return Format("%.0f /s", perSecond);
}

inline std::string TimesText(double ratio) { return Format("%.2fx", ratio); }
inline std::string MillisecondsText(double seconds) { return Format("%.2f ms", seconds * 1e3); }

// What a case must reach: its compared figure at least or at most `value`.
struct Goal {
    bool atLeast;
    double value;
    const char* unit;   // printed after the value: "x", " ms", "%"

    bool Met(double figure) const { return atLeast ? figure >= value : figure <= value; }
    std::string Text() const { return Format(atLeast ? ">= %g" : "<= %g", value) + unit; }
};

inline Goal AtLeast(double value, const char* unit = "x") { return Goal{true, value, unit}; }
inline Goal AtMost(double value, const char* unit = "x") { return Goal{false, value, unit}; }

// Counts the rows of a tool whose answers were wrong, for its exit status.
inline int& FailedRows() {
    static int failed = 0;
    return failed;
}

// One result line. `figure` is what the goal compares; `answered` false marks a case whose
// calls did not answer as expected (its figure means nothing then).
inline void Row(const std::string& name, const std::string& one, const std::string& eight,
                const std::string& floor, const std::string& ratio, const Goal& goal,
                double figure, bool answered = true) {
    const char* met = !answered ? "WRONG ANSWERS" : goal.Met(figure) ? "yes" : "no";
    if (!answered) {
        ++FailedRows();
    }
    std::printf("KXBENCH\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), one.c_str(), eight.c_str(),
                floor.c_str(), ratio.c_str(), goal.Text().c_str(), met);
    std::fflush(stdout);
}

// The row of a case whose goal is its 8-thread total over its 1-thread rate; the floor field
// shows the floor's own ratio and what the floor is.
inline void ScalingRow(const std::string& name, const Scaling& measured, const Scaling& floor,
                       const char* floorName, const Goal& goal, bool answered = true) {
    Row(name, RateText(measured.one.perSecond), RateText(measured.eight.perSecond),
        TimesText(floor.Ratio()) + " " + floorName, TimesText(measured.Ratio()), goal,
        measured.Ratio(), answered);
}

// Detail lines of a scaling case, for a reader.
inline void PrintScaling(const std::string& what, const Scaling& scaling) {
    std::printf("%s: 1 thread %s (%.1f ns per operation), 8 threads %s, %.2fx\n", what.c_str(),
                RateText(scaling.one.perSecond).c_str(), 1e9 / scaling.one.perSecond,
                RateText(scaling.eight.perSecond).c_str(), scaling.Ratio());
    std::fflush(stdout);
}

// A case whose goal is its 8-thread total over its 1-thread rate.
struct ScalingCase {
    std::string name;
    std::string floorDetail;   // what the floor is, in the detail lines
    const char* floorName;     // the same in a word or two, in the row
    Goal goal;
};

// Measures `work` beside `floor` (MeasureScaling), prints both and writes the case's row;
// `answered()` tells, after the rounds, whether every call answered as expected.
template <typename Work, typename Floor, typename Answered>
Scaling RunScalingCase(const Settings& settings, const ScalingCase& scalingCase, Work&& work,
                       Floor&& floor, Answered&& answered) {
    Scaling measured;
    Scaling floorScaling;
    MeasureScaling(settings, work, floor, measured, floorScaling);
    PrintScaling(scalingCase.name, measured);
    PrintScaling(scalingCase.floorDetail, floorScaling);
    ScalingRow(scalingCase.name, measured, floorScaling, scalingCase.floorName, scalingCase.goal,
               answered());
    return measured;
}

}  // namespace kxbench
