// The pattern replacement's step seam for tests (PatternFileOperations.h): while a
// PatternFileSteps lives, every file step of a replacement or recovery is recorded, an action
// of the test's own may run after any step, and the run can be stopped right after step k
// (counted from 1) as a process that ends there would be: the step throws, and since nothing
// in the module tidies files up on the way out, the files stay exactly as that step left them.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/ScopedSeam.h"
#include "engine/patternmgr/PatternFileOperations.h"

namespace mgrtest {

// What a stopped step throws; the pattern manager's runs answer it as a run that stopped.
struct RunStoppedHere {};

class PatternFileSteps final : public PatternFileStepWatcher {
public:
    // After each step: action(step number, step, path).
    using Action = std::function<void(std::size_t, PatternFileStep, const std::wstring&)>;

    // `stopAfter` 0: never stops.
    explicit PatternFileSteps(std::size_t stopAfter = 0, Action action = {})
        : m_stopAfter(stopAfter), m_action(std::move(action)) {}
    PatternFileSteps(const PatternFileSteps&) = delete;
    PatternFileSteps& operator=(const PatternFileSteps&) = delete;

    void AfterStep(PatternFileStep step, const std::wstring& path) override {
        m_steps.emplace_back(step, path);
        if (m_action) {
            m_action(m_steps.size(), step, path);
        }
        if (m_steps.size() == m_stopAfter) {
            m_stopped = true;
            throw RunStoppedHere{};
        }
    }

    std::size_t Count() const { return m_steps.size(); }
    bool Stopped() const { return m_stopped; }
    // "moved Kestrum.cat.bak": a step with the name of the file it made or changed.
    static std::wstring Name(PatternFileStep step, const std::wstring& path) {
        static const wchar_t* const kNames[] = {L"copied", L"flushed", L"journal written",
                                                L"moved", L"removed"};
        const std::size_t separator = path.find_last_of(L'\\');
        return std::wstring(kNames[static_cast<std::size_t>(step)]) + L" " +
               path.substr(separator == std::wstring::npos ? 0 : separator + 1);
    }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const auto& [step, path] : m_steps) {
            names.push_back(Name(step, path));
        }
        return names;
    }

private:
    std::size_t m_stopAfter;
    Action m_action;
    std::vector<std::pair<PatternFileStep, std::wstring>> m_steps;
    bool m_stopped = false;
    ScopedSeam<std::atomic<PatternFileStepWatcher*>> m_seam{g_patternFileStepWatcher, this};
};

}  // namespace mgrtest
