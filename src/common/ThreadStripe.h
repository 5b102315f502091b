// Counters and locks spread over stripes by thread, so that threads that each touch only
// their own stripe write no cache line in common.
#pragma once

#include <windows.h>

#include <cstdint>

// The calling thread's stripe among `stripes`. Thread ids are multiples of 4; threads that
// follow each other get stripes that follow each other.
inline uint32_t ThisThreadsStripe(uint32_t stripes) {
    return (GetCurrentThreadId() >> 2) % stripes;
}
