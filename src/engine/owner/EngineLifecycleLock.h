// Serialises the engine's start and stop as wholes: KXWL_Initialize (engine initialisation
// and the opening of the request gate) against KXWL_DeInitialize (the gate's closing, engine
// de-initialisation and the deletion of the module owner), so that an initialisation never
// reopens the gate while a de-initialisation deletes the owner. The signature interface's
// KXDSV_Init and KXDSV_Deinit take it the same way.
//
// It is the outermost lock: taken before g_CallbackTableLock and the owner lock, and never by
// a thread that holds an OwnerRef (a de-initialisation waits under it for those holds).
#pragma once

#include <mutex>

class EngineLifecycleGuard {
public:
    EngineLifecycleGuard();
    ~EngineLifecycleGuard();
    EngineLifecycleGuard(const EngineLifecycleGuard&) = delete;
    EngineLifecycleGuard& operator=(const EngineLifecycleGuard&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};
