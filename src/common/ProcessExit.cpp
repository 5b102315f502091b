#include "common/ProcessExit.h"

#include "common/DebugLogFileWriter.h"

namespace processexit {

namespace {

std::atomic<bool> g_declared{false};

}  // namespace

void Declare() noexcept {
    g_declared.store(true);
    g_DebugLogFileWriter.TurnOffAtProcessExit();
}

bool Declared() noexcept { return g_declared.load(std::memory_order_relaxed); }

ScopedDeclaredForTesting::ScopedDeclaredForTesting() : m_seam(g_declared, true) {}

}  // namespace processexit
