// The timer of one stage of the ordered check's ETW record.
//
// A guard is built from two functions over the address of the check's record pointer: the
// stage's start function runs while the guard is built, and its stop function when the guard
// ends (or when Stop() ends it early). Without a record both cost one test of the pointer.
#pragma once

#include "common/QuarnEtw.h"

namespace stagetimer {

// The nine stage slots of the record (2 is never used).
constexpr int kSha1 = 0;
constexpr int kWFP = 1;
constexpr int kRCL = 3;
constexpr int kDSV = 4;
constexpr int kGCL = 5;
constexpr int kNFC = 6;
constexpr int kUSL = 7;
constexpr int kAFI = 8;

}  // namespace stagetimer

template <int kStage>
void StageTimerStart(const WLCheckEtwRecordPtr* record) {
    static_assert(kStage >= 0 && kStage < WLCheckEtwRecord::kStages, "a stage of the record");
    if (WLCheckEtwRecord* held = record->get()) {
        held->stageStart[kStage] = QuarnEtw::ReadCounter();
    }
}

template <int kStage>
void StageTimerStop(const WLCheckEtwRecordPtr* record) {
    static_assert(kStage >= 0 && kStage < WLCheckEtwRecord::kStages, "a stage of the record");
    if (WLCheckEtwRecord* held = record->get()) {
        held->stageEnd[kStage] = QuarnEtw::ReadCounter();
        held->stageSeconds[kStage] = QuarnEtw::Seconds(held->stageStart[kStage],
                                                       held->stageEnd[kStage]);
    }
}

class StageTimerGuard {
public:
    using StageFunction = void (*)(const WLCheckEtwRecordPtr* record);

    StageTimerGuard(const WLCheckEtwRecordPtr* record, StageFunction start, StageFunction stop)
        : m_record(record), m_stop(stop) {
        start(m_record);
    }
    ~StageTimerGuard() { Stop(); }
    StageTimerGuard(const StageTimerGuard&) = delete;
    StageTimerGuard& operator=(const StageTimerGuard&) = delete;

    // Stops the timer now; the guard's end then does nothing more.
    void Stop() {
        if (m_stop != nullptr) {
            const StageFunction stop = m_stop;
            m_stop = nullptr;
            stop(m_record);
        }
    }

private:
    const WLCheckEtwRecordPtr* m_record;
    StageFunction m_stop;
};

// The guard of stage `kStage`.
template <int kStage>
struct StageTimer {
    static constexpr StageTimerGuard::StageFunction kStart = &StageTimerStart<kStage>;
    static constexpr StageTimerGuard::StageFunction kStop = &StageTimerStop<kStage>;
};
