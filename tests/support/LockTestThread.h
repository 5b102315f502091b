// A thread that runs steps handed to it one after another, so that a test can order what
// several threads do inside a lock. Every wait is bounded; a thread that does not finish in
// time fails the test and is terminated.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class LockTestThread {
public:
    static constexpr DWORD kBoundMs = 10000;

    LockTestThread() {
        m_thread = CreateThread(nullptr, 0, &LockTestThread::Main, this, 0, &m_threadId);
    }
    ~LockTestThread() {
        Post([this] { m_quit = true; });
        if (WaitForSingleObject(m_thread, kBoundMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "thread " << m_threadId << " did not finish in time";
            TerminateThread(m_thread, 1);
        }
        CloseHandle(m_thread);
    }
    LockTestThread(const LockTestThread&) = delete;
    LockTestThread& operator=(const LockTestThread&) = delete;

    // Hands a step over without waiting for it.
    void Post(std::function<void()> step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(std::move(step));
        ++m_posted;
        m_changed.notify_all();
    }
    // True once every step handed over so far has run (waits at most `ms`).
    bool WaitIdle(DWORD ms = kBoundMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_done == m_posted; });
    }
    bool IsIdle() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done == m_posted;
    }
    // Runs a step and waits for it.
    bool Run(std::function<void()> step) {
        Post(std::move(step));
        return WaitIdle();
    }
    DWORD Id() const { return m_threadId; }

private:
    static DWORD WINAPI Main(void* self) {
        static_cast<LockTestThread*>(self)->Loop();
        return 0;
    }
    void Loop() {
        while (!m_quit) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_steps.empty(); });
                step = std::move(m_steps.front());
                m_steps.pop_front();
            }
            step();
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done;
            m_changed.notify_all();
        }
    }

    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_steps;
    unsigned m_posted = 0;
    unsigned m_done = 0;
    bool m_quit = false;
};

// Waits (bounded) until `condition` holds.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD ms = LockTestThread::kBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Sleep(1);
    }
    return true;
}
