// The engine's hash object: started and stopped with the engine.
#pragma once

#include <atomic>
#include <cstdint>

class HashManager {
public:
    static constexpr uint32_t kSizeLimit = 0x4000000;  // 64 MiB

    virtual ~HashManager() = default;

    std::atomic<uint32_t> initialised{0};
    std::atomic<uint32_t> sizeLimit{0};
};
