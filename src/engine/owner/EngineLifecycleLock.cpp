/*
 * Keeps the one mutex that an EngineLifecycleGuard holds for its whole life.
 */
#include "engine/owner/EngineLifecycleLock.h"

namespace {

std::mutex g_lifecycleMutex;

}  // namespace

EngineLifecycleGuard::EngineLifecycleGuard() : m_lock(g_lifecycleMutex) {}

EngineLifecycleGuard::~EngineLifecycleGuard() = default;
