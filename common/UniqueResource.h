// One owner for every kind of resource the daemon, the client library and the tools hold: a handle, a block of
// local memory, a loaded module, a registry key, a held lock. A kind is a traits struct:
//
//     struct Traits {
//         using Type = ...;                             // the raw value, cheap to copy
//         static Type invalid() noexcept;               // the value that owns nothing
//         static void close(Type value) noexcept;       // lets go of a valid value
//     };
//
// Each kind has exactly one invalid value: a kernel handle's is null, a file handle's is INVALID_HANDLE_VALUE, as
// the call that made it reports failure. An owner is move-only; put() hands an out-parameter's address.
#pragma once

#include <windows.h>

#include <utility>

namespace qx {

template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : m_value(value) {}
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Type get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::invalid(); }

    // Closes what is held (unless it is `value` itself: an owner never closes what it goes on holding).
    void reset(Type value = Traits::invalid()) noexcept {
        const Type old = std::exchange(m_value, value);
        if (old != Traits::invalid() && old != value) Traits::close(old);
    }
    // Gives up ownership without closing; the caller takes it over.
    [[nodiscard]] Type release() noexcept { return std::exchange(m_value, Traits::invalid()); }
    // For a call that returns the resource through an out-parameter: closes what is held first.
    Type* put() noexcept {
        reset();
        return &m_value;
    }

private:
    Type m_value = Traits::invalid();
};

// ---- Handles.

// Handles whose creating call reports failure with null: events, threads, mutexes, processes, tokens.
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type handle) noexcept { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// Handles whose creating call reports failure with INVALID_HANDLE_VALUE: files, process snapshots.
struct FileHandleTraits {
    using Type = HANDLE;
    static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Type handle) noexcept { CloseHandle(handle); }
};
using UniqueFile = UniqueResource<FileHandleTraits>;

// ---- Memory, modules, keys.

// Memory from LocalAlloc, or from a call that documents LocalFree (FormatMessage, ConvertStringSidToSid,
// CommandLineToArgvW), seen as the pointer type the call hands back.
template <class Pointer>
struct LocalMemoryTraits {
    using Type = Pointer;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type memory) noexcept { LocalFree(memory); }
};
template <class Pointer = HLOCAL>
using UniqueLocal = UniqueResource<LocalMemoryTraits<Pointer>>;

struct ModuleTraits {
    using Type = HMODULE;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type module) noexcept { FreeLibrary(module); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

struct RegistryKeyTraits {
    using Type = HKEY;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type key) noexcept { RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// ---- Held locks: the owned value is the lock itself, closing it is releasing it.

struct SrwExclusiveTraits {
    using Type = SRWLOCK*;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type lock) noexcept { ReleaseSRWLockExclusive(lock); }
};
struct SrwSharedTraits {
    using Type = SRWLOCK*;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type lock) noexcept { ReleaseSRWLockShared(lock); }
};
struct CriticalSectionTraits {
    using Type = CRITICAL_SECTION*;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type section) noexcept { LeaveCriticalSection(section); }
};
using SrwExclusiveHold = UniqueResource<SrwExclusiveTraits>;
using SrwSharedHold = UniqueResource<SrwSharedTraits>;
using CriticalSectionHold = UniqueResource<CriticalSectionTraits>;

[[nodiscard]] inline SrwExclusiveHold AcquireExclusive(SRWLOCK& lock) noexcept {
    AcquireSRWLockExclusive(&lock);
    return SrwExclusiveHold(&lock);
}
// Tries for the lock until `timeoutMs` has passed; an empty owner when it could not be had.
[[nodiscard]] inline SrwExclusiveHold TryAcquireExclusive(SRWLOCK& lock, DWORD timeoutMs) noexcept {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (TryAcquireSRWLockExclusive(&lock)) return SrwExclusiveHold(&lock);
        if (GetTickCount64() >= deadline) return {};
        Sleep(1);
    }
}
[[nodiscard]] inline SrwSharedHold AcquireShared(SRWLOCK& lock) noexcept {
    AcquireSRWLockShared(&lock);
    return SrwSharedHold(&lock);
}
[[nodiscard]] inline CriticalSectionHold Enter(CRITICAL_SECTION& section) noexcept {
    EnterCriticalSection(&section);
    return CriticalSectionHold(&section);
}

// An exclusive byte-range lock over the whole of a file (every byte a 64-bit offset can name), as LockFileEx
// takes it from offset 0. The normal road releases it with UnlockWholeFile and looks at the result; the owner
// only covers the roads that leave early.
inline BOOL UnlockWholeFile(HANDLE file) noexcept {
    OVERLAPPED start{};
    return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &start);
}
struct FileRangeLockTraits {
    using Type = HANDLE;
    static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Type file) noexcept { UnlockWholeFile(file); }
};
using FileRangeLock = UniqueResource<FileRangeLockTraits>;

}  // namespace qx
