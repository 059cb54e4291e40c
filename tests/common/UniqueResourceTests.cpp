// The one owner template: what it closes, when, and how often, for kinds whose invalid value is null and for
// kinds whose invalid value is INVALID_HANDLE_VALUE; then the real kinds on real handles and locks.
#include "common/UniqueResource.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Every value a fake kind closed, in order.
std::vector<HANDLE> closed;

// Fake traits for the owner template: close only records the value in closed, so tests see what
// was closed, when and how often, and InvalidValue picks which value counts as empty.
template <LONG_PTR InvalidValue>
struct FakeTraits {
    using Type = HANDLE;
    static Type invalid() noexcept { return reinterpret_cast<HANDLE>(InvalidValue); }
    static void close(Type value) noexcept { closed.push_back(value); }
};
using NullInvalid = FakeTraits<0>;
using MinusOneInvalid = FakeTraits<-1>;

// Turns a number into a handle value for the fake kinds; such values only reach closed, never the
// system.
HANDLE Value(LONG_PTR n) { return reinterpret_cast<HANDLE>(n); }

struct Case {
    const char* name;
    std::function<void()> run;    // works on owners of its own scope; checks what happens meanwhile
    std::vector<HANDLE> closedAtEnd;  // everything closed once that scope has ended
};

template <class Kind>
std::vector<Case> Cases() {
    using Owner = qx::UniqueResource<Kind>;
    // Neither 0 nor -1, so both fake kinds treat a and b as held values.
    const HANDLE a = Value(0x104);
    const HANDLE b = Value(0x208);
    // none is null for one kind and INVALID_HANDLE_VALUE for the other, so each case checks
    // emptiness against its own kind.
    const HANDLE none = Kind::invalid();
    return {
        {"an empty owner holds the invalid value and closes nothing",
         [=] {
             Owner owner;
             EXPECT_FALSE(owner);
             EXPECT_EQ(owner.get(), none);
         },
         {}},
        {"an owner given the invalid value is empty",
         [=] {
             Owner owner(none);
             EXPECT_FALSE(owner);
         },
         {}},
        {"an owner closes what it holds once, at its end",
         [=] {
             Owner owner(a);
             EXPECT_TRUE(owner);
             EXPECT_EQ(owner.get(), a);
             EXPECT_TRUE(closed.empty());
         },
         {a}},
        {"reset closes the old value at once and holds the new one",
         [=] {
             Owner owner(a);
             owner.reset(b);
             EXPECT_EQ(closed, std::vector<HANDLE>{a});
             EXPECT_EQ(owner.get(), b);
         },
         {a, b}},
        {"reset without a value empties the owner",
         [=] {
             Owner owner(a);
             owner.reset();
             EXPECT_FALSE(owner);
             EXPECT_EQ(owner.get(), none);
         },
         {a}},
        {"reset to the value held keeps it open",
         [=] {
             Owner owner(a);
             // Resetting to the value already held must not close it, and closedAtEnd {a} shows it
             // is then closed once, not twice.
             owner.reset(a);
             EXPECT_TRUE(closed.empty());
             EXPECT_EQ(owner.get(), a);
         },
         {a}},
        {"release hands the value over unclosed",
         [=] {
             Owner owner(a);
             EXPECT_EQ(owner.release(), a);
             EXPECT_FALSE(owner);
         },
         {}},
        {"put on a non-empty owner closes first, then receives the out-parameter",
         [=] {
             Owner owner(a);
             // put closes the held value first and leaves the invalid value in the slot, so a
             // creating call writing through the pointer cannot leak the old value.
             HANDLE* out = owner.put();
             EXPECT_EQ(closed, std::vector<HANDLE>{a});
             ASSERT_NE(out, nullptr);
             EXPECT_EQ(*out, none);
             *out = b;
             EXPECT_EQ(owner.get(), b);
         },
         {a, b}},
        {"put on an empty owner closes nothing",
         [=] {
             Owner owner;
             *owner.put() = a;
             EXPECT_TRUE(closed.empty());
         },
         {a}},
        {"move construction takes the value and leaves the source empty",
         [=] {
             Owner source(a);
             Owner target(std::move(source));
             EXPECT_FALSE(source);
             EXPECT_EQ(target.get(), a);
             EXPECT_TRUE(closed.empty());
         },
         {a}},
        {"move assignment closes the target's value and takes the source's",
         [=] {
             Owner source(a);
             Owner target(b);
             // The target's old b is closed at the assignment and a at the target's end, giving
             // {b, a}; the emptied source closes nothing.
             target = std::move(source);
             EXPECT_EQ(closed, std::vector<HANDLE>{b});
             EXPECT_FALSE(source);
             EXPECT_EQ(target.get(), a);
         },
         {b, a}},
        {"moving an owner onto itself keeps its value open",
         [=] {
             Owner owner(a);
             Owner& same = owner;
             // Moving through a reference to itself must neither close the value nor empty the
             // owner.
             owner = std::move(same);
             EXPECT_TRUE(closed.empty());
             EXPECT_EQ(owner.get(), a);
         },
         {a}},
    };
}

template <class Kind>
class OwnerTemplate : public ::testing::Test {
protected:
    void SetUp() override { closed.clear(); }
};
using Kinds = ::testing::Types<NullInvalid, MinusOneInvalid>;
TYPED_TEST_SUITE(OwnerTemplate, Kinds);

TYPED_TEST(OwnerTemplate, TableOfOperations) {
    for (const Case& c : Cases<TypeParam>()) {
        SCOPED_TRACE(c.name);
        // closed is shared by every case, so it is cleared before each one, not only in SetUp.
        closed.clear();
        c.run();
        EXPECT_EQ(closed, c.closedAtEnd);
    }
}

// Each kind has exactly one invalid value: the other kind's is a value like any other, owned and closed.
TEST(OwnerKinds, TheOtherKindsInvalidValueIsOwned) {
    closed.clear();
    {
        qx::UniqueResource<NullInvalid> nullKind(INVALID_HANDLE_VALUE);
        qx::UniqueResource<MinusOneInvalid> minusOneKind(nullptr);
        EXPECT_TRUE(nullKind);
        EXPECT_TRUE(minusOneKind);
    }
    // Locals end in reverse order, so minusOneKind, holding nullptr, closes first.
    EXPECT_EQ(closed, (std::vector<HANDLE>{nullptr, INVALID_HANDLE_VALUE}));
}

TEST(OwnerKinds, RealKindsNameTheInvalidValueTheirCreatingCallsReturn) {
    EXPECT_EQ(qx::KernelHandleTraits::invalid(), nullptr);         // CreateEvent, CreateThread, OpenProcessToken
    EXPECT_EQ(qx::FileHandleTraits::invalid(), INVALID_HANDLE_VALUE);  // CreateFile, CreateToolhelp32Snapshot
    // The process id makes the event name unlikely to exist, so OpenEventA fails and returns null,
    // which UniqueHandle treats as empty.
    const std::string noSuchEvent = "QXNoSuchEvent_" + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(qx::UniqueHandle(OpenEventA(EVENT_ALL_ACCESS, FALSE, noSuchEvent.c_str())));
    // CreateFileA fails on a path with no such folder and returns INVALID_HANDLE_VALUE, which
    // UniqueFile treats as empty.
    EXPECT_FALSE(qx::UniqueFile(CreateFileA("Z:\\no\\such\\folder\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// GetHandleInformation fails on a handle value the process no longer has open, so it tells whether
// the owner closed it.
bool IsOpenHandle(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

TEST(RealOwners, AKernelHandleIsClosedByResetAndNotByRelease) {
    qx::UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event) << GetLastError();
    const HANDLE raw = event.get();
    EXPECT_TRUE(IsOpenHandle(raw));
    event.reset();
    EXPECT_FALSE(IsOpenHandle(raw));

    qx::UniqueHandle kept(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(kept) << GetLastError();
    const HANDLE released = kept.release();
    EXPECT_TRUE(IsOpenHandle(released));
    EXPECT_TRUE(CloseHandle(released));
}

TEST(RealOwners, LocalMemoryFromASystemCallIsReceivedThroughPut) {
    qx::UniqueLocal<char*> text;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is taken as the address of a pointer
    // that receives a buffer the call allocates, so put() hands over the owner's slot cast to the
    // declared char*.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<char*>(text.put()), 0,
                                        nullptr);
    ASSERT_GT(length, 0u);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get(), length).empty(), false);
}

// A lock is held for exactly the owner's life: another holder is refused meanwhile and admitted after.
TEST(LockOwners, SlimLocksAreReleasedAtTheEndOfTheHold) {
    SRWLOCK lock = SRWLOCK_INIT;
    {
        // While the exclusive hold lives, even a shared attempt is refused.
        auto hold = qx::AcquireExclusive(lock);
        EXPECT_TRUE(hold);
        EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    }
    {
        auto first = qx::AcquireShared(lock);
        auto second = qx::AcquireShared(lock);
        // Two shared holds may coexist, but an exclusive attempt is refused while either lives.
        EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    }
    // Succeeds only if all three holds released the lock; the test took it by hand, so it releases
    // it by hand.
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
}

TEST(LockOwners, ACriticalSectionIsLeftWhenItsHoldMovesOutAndEnds) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Starts empty and receives the hold by move, so leaving the inner scope must not leave the
    // section.
    qx::CriticalSectionHold outer;
    {
        auto inner = qx::Enter(section);
        outer = std::move(inner);
    }
    // Still entered by the moved-to hold: another thread cannot enter.
    auto tryFromOtherThread = [&section] {
        bool entered = false;
        // The check runs on another thread because the owning thread may re-enter a critical
        // section it holds, so TryEnter from here would succeed.
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section) != FALSE;
            // Leaving at once keeps the probe from holding the section after its thread ends.
            if (entered) LeaveCriticalSection(&section);
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(tryFromOtherThread());
    outer.reset();
    EXPECT_TRUE(tryFromOtherThread());
    DeleteCriticalSection(&section);
}

TEST(LockOwners, AWholeFileRangeLockRefusesOtherHandlesUntilReleased) {
    qxtest::TempDir dir;
    const std::string path = dir.file("range.lock");
    auto openFile = [&path] {
        // Both opens share reading and writing so the second handle opens too; the range locks
        // then conflict between the two handles of one process.
        return qx::UniqueFile(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    qx::UniqueFile mine = openFile();
    qx::UniqueFile theirs = openFile();
    ASSERT_TRUE(mine && theirs) << GetLastError();
    auto theyCanLock = [&theirs] {
        OVERLAPPED start{};
        // The whole range, offset 0 with MAXDWORD as both halves of the length, and
        // FAIL_IMMEDIATELY so a held lock gives a refusal instead of a wait.
        if (!LockFileEx(theirs.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                        &start))
            return false;
        EXPECT_TRUE(qx::UnlockWholeFile(theirs.get()));
        return true;
    };

    OVERLAPPED start{};
    // The lock is taken by hand; FileRangeLock below takes over an already locked handle and
    // unlocks it at its end.
    ASSERT_TRUE(LockFileEx(mine.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &start));
    {
        qx::FileRangeLock range(mine.get());
        EXPECT_FALSE(theyCanLock());
    }
    EXPECT_TRUE(theyCanLock());

    // Released by hand, the range is free and the owner has nothing left to release.
    ASSERT_TRUE(LockFileEx(mine.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &start));
    qx::FileRangeLock range(mine.get());
    // release hands back the handle still locked, and the unlock is done by hand.
    EXPECT_TRUE(qx::UnlockWholeFile(range.release()));
    EXPECT_FALSE(range);
    EXPECT_TRUE(theyCanLock());
    // A range that is not locked cannot be unlocked: the failure is seen by whoever checks the result.
    // (Windows says ERROR_NOT_LOCKED, Wine 8 ERROR_LOCK_VIOLATION.)
    EXPECT_FALSE(qx::UnlockWholeFile(mine.get()));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
