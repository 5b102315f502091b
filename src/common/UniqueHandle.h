// Owning holder of one Windows handle. 0 and INVALID_HANDLE_VALUE both mean "no handle"; a new
// holder holds INVALID_HANDLE_VALUE. The handle is closed through the deleter when one is set,
// else with CloseHandle.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

class UniqueHandle {
public:
    using Deleter = std::function<void(HANDLE)>;

    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle, Deleter deleter = Deleter())
        : deleter(std::move(deleter)), handle(handle) {}
    ~UniqueHandle() { Close(); }

    UniqueHandle(UniqueHandle&& other) noexcept
        : deleter(std::move(other.deleter)),
          handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            deleter = std::move(other.deleter);
            handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    static bool IsHandle(HANDLE value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }

    HANDLE Get() const { return handle; }
    bool IsValid() const { return IsHandle(handle); }
    explicit operator bool() const { return IsValid(); }

private:
    void Close() {
        if (IsHandle(handle)) {
            if (deleter) {
                deleter(handle);
            } else {
                CloseHandle(handle);
            }
        }
        handle = INVALID_HANDLE_VALUE;
    }

    Deleter deleter;
    HANDLE handle = INVALID_HANDLE_VALUE;
};
