// Owning holders of Windows handles: one template, one alias per handle kind.
//
//   UniqueAny<Handle, Close, None>
//
// holds one `Handle` and gives it to `Close` when it is destroyed or reset. `None` says which
// values of that kind mean "no handle" (the value its API answers on failure) and what a new
// holder holds. A holder is moved, never copied; Take() hands the handle over to whatever owns
// it next.
//
// A kind whose close function takes more than the handle (a flags argument) gets a one-line
// close function of its own:
//
//   void ReleaseCryptProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
//   using UniqueCryptProvider = UniqueAny<HCRYPTPROV, &ReleaseCryptProvider>;
//
// and a kind that needs two values to be closed (a context and the one that issued it) holds a
// small struct with a `None` policy of its own:
//
//   struct CatalogInfo { HCATADMIN admin; HCATINFO info; };
//   struct NoCatalogInfo {
//       static CatalogInfo Empty() noexcept { return {}; }
//       static bool IsNone(const CatalogInfo& held) noexcept { return held.info == nullptr; }
//   };
//   void ReleaseCatalogInfo(CatalogInfo held) {
//       CryptCATAdminReleaseCatalogContext(held.admin, held.info, 0);
//   }
//   using UniqueCatalogInfo = UniqueAny<CatalogInfo, &ReleaseCatalogInfo, NoCatalogInfo>;
#pragma once

#include <windows.h>
#include <io.h>

#include <utility>

// 0 (or null) means no handle; a new holder holds it.
template <typename Handle>
struct NullIsNone {
    static constexpr Handle Empty() noexcept { return Handle{}; }
    static constexpr bool IsNone(Handle handle) noexcept { return handle == Handle{}; }
};

// 0 and INVALID_HANDLE_VALUE both mean no handle; a new holder holds INVALID_HANDLE_VALUE.
struct NullOrInvalidIsNone {
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsNone(HANDLE handle) noexcept {
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
};

// A C runtime descriptor: negative means none; a new holder holds -1.
struct NegativeIsNone {
    static constexpr int Empty() noexcept { return -1; }
    static constexpr bool IsNone(int descriptor) noexcept { return descriptor < 0; }
};

// A thread-local or fibre-local storage index: TLS_OUT_OF_INDEXES (the same value as
// FLS_OUT_OF_INDEXES) means none; a new holder holds it.
static_assert(TLS_OUT_OF_INDEXES == FLS_OUT_OF_INDEXES);
struct OutOfIndexesIsNone {
    static constexpr DWORD Empty() noexcept { return TLS_OUT_OF_INDEXES; }
    static constexpr bool IsNone(DWORD index) noexcept { return index == TLS_OUT_OF_INDEXES; }
};

template <typename Handle, auto Close, typename None = NullIsNone<Handle>>
class UniqueAny {
public:
    using HandleType = Handle;

    UniqueAny() noexcept = default;
    explicit UniqueAny(Handle handle) noexcept : m_handle(handle) {}
    ~UniqueAny() { Reset(); }

    UniqueAny(UniqueAny&& other) noexcept : m_handle(other.Take()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) {
            Reset(other.Take());
        }
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;

    static bool IsHandle(Handle value) noexcept { return !None::IsNone(value); }

    [[nodiscard]] Handle Get() const noexcept { return m_handle; }
    [[nodiscard]] bool IsValid() const noexcept { return IsHandle(m_handle); }
    explicit operator bool() const noexcept { return IsValid(); }

    // Closes the handle held (if any) and holds `handle` instead.
    void Reset(Handle handle = None::Empty()) noexcept {
        const Handle old = std::exchange(m_handle, handle);
        if (IsHandle(old)) {
            Close(old);
        }
    }
    // Gives the handle up without closing it: the caller owns it now. The holder holds none.
    [[nodiscard]] Handle Take() noexcept { return std::exchange(m_handle, None::Empty()); }

private:
    Handle m_handle = None::Empty();
};

// A kernel object handle of any kind that the module opens and closes (tokens, processes,
// files): 0 and INVALID_HANDLE_VALUE both mean none.
using UniqueHandle = UniqueAny<HANDLE, &::CloseHandle, NullOrInvalidIsNone>;
// An event (CreateEventW answers null on failure).
using UniqueEvent = UniqueAny<HANDLE, &::CloseHandle>;
// A thread (CreateThread answers null on failure).
using UniqueThread = UniqueAny<HANDLE, &::CloseHandle>;
// A counted reference to a loaded module (GetModuleHandleExW without the unchanged-count flag,
// LoadLibraryW): given back with FreeLibrary.
using UniqueModuleRef = UniqueAny<HMODULE, &::FreeLibrary>;
// An open registry key.
using UniqueHkey = UniqueAny<HKEY, &::RegCloseKey>;
// A C runtime file descriptor.
using UniqueCrtDescriptor = UniqueAny<int, &::_close, NegativeIsNone>;
// A buffer the system allocated with LocalAlloc for the caller (FormatMessageW and the like).
using UniqueLocalString = UniqueAny<wchar_t*, &::LocalFree>;
// A security descriptor the system allocated with LocalAlloc (GetNamedSecurityInfoW).
using UniqueLocalSecurityDescriptor = UniqueAny<PSECURITY_DESCRIPTOR, &::LocalFree>;
// A module the code loaded itself (LoadLibrary answers null on failure).
using UniqueModule = UniqueAny<HMODULE, &::FreeLibrary>;
// A thread-local storage slot (TlsAlloc answers TLS_OUT_OF_INDEXES when none is left).
using UniqueTlsSlot = UniqueAny<DWORD, &::TlsFree, OutOfIndexesIsNone>;
// A fibre-local storage index (FlsAlloc); FlsFree runs the index's callback for the value of
// every thread that holds one.
using UniqueFlsSlot = UniqueAny<DWORD, &::FlsFree, OutOfIndexesIsNone>;
