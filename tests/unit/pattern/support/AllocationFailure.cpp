/*
 * Replaces the global operator new and delete so that allocations made through the forms defined
 * here are numbered and tallied on their way to malloc. The new forms meet in Allocate and the
 * delete forms in Free, which keeps the live count balanced. The state is shared by the whole
 * process, so allocations of other threads are counted too.
 */
#include "AllocationFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_counted{0};
// Indexes start at 0, so -1 matches no allocation and means disarmed.
std::atomic<int64_t> g_failAt{-1};
std::atomic<bool> g_injected{false};
std::atomic<int64_t> g_live{0};
std::atomic<uint64_t> g_largest{0};

// Counts one allocation; true when it is the one to fail.
bool CountAndCheck() {
    const int64_t index = g_counted.fetch_add(1);
    if (index == g_failAt.load()) {
        g_injected = true;
        return true;
    }
    return false;
}

void* Allocate(std::size_t size) {
    uint64_t largest = g_largest.load();
    // A failed exchange reloads largest, so the loop ends once this size is stored or a size at
    // least as large is already there.
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
    if (CountAndCheck()) {
        return nullptr;
    }
    // malloc(0) may return null, which AllocateOrThrow would take for a failure, so an empty
    // request gets one byte.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) {
        ++g_live;
    }
    return block;
}

void Free(void* block) {
    if (block != nullptr) {
        --g_live;
        std::free(block);
    }
}

void* AllocateOrThrow(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace allocfail {

void FailAt(int64_t index) {
    g_injected = false;
    g_counted = 0;
    g_failAt = index;
}

void Disarm() {
    g_failAt = -1;
}

int64_t AllocationCount() {
    return g_counted.load();
}

void ResetCount() {
    g_counted = 0;
}

bool Injected() {
    return g_injected.load();
}

int64_t LiveBlocks() {
    return g_live.load();
}

uint64_t LargestRequest() {
    return g_largest.load();
}

void ResetLargest() {
    g_largest = 0;
}

}  // namespace allocfail

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
