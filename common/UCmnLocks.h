#pragma once
// The locks of the system. TCmnCriticalSection is a recursive mutex that remembers the thread
// that last entered it, entered through EnterCSLockEx: a wait that, when the lock stays taken
// too long, reports the stack traces of both threads ("Locked more than ...") and waits on.
// TMultiReadExclusiveWriteSynchronizer is the re-entrant multi-reader lock.
// Thread-safe.

#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pellion {

class TCmnCriticalSection {
public:
    void Acquire();
    void Enter() { Acquire(); }
    bool TryEnter();
    void Release();
    void Leave() { Release(); }
    // The thread that last entered; leaving does not clear it (a report value only).
    std::uint32_t OwnerThreadID() const { return FOwnerThreadID.load(std::memory_order_relaxed); }

private:
    std::recursive_mutex FMutex;
    std::atomic<std::uint32_t> FOwnerThreadID{0};
};

constexpr std::uint32_t CSLockPollIntervalMs = 50;

// Enters Lock, polling every 50 ms; after Milliseconds it writes the "Locked more than" report
// to the "General" log and the thread error log, then waits without limit. A null lock is
// logged and not entered. When reporting fails the caller gets an Exception and no lock.
void EnterCSLockEx(TCmnCriticalSection* Lock, std::uint32_t Milliseconds);
// The same, but every wait also ends on Stop: false when stopped before the lock was entered.
bool EnterCSLockEx(TCmnCriticalSection* Lock, std::uint32_t Milliseconds, std::stop_token Stop);

// Scoped Enter / Leave.
class TCSGuard {
public:
    explicit TCSGuard(TCmnCriticalSection& Lock) : FLock(Lock) { FLock.Enter(); }
    ~TCSGuard() { FLock.Leave(); }
    TCSGuard(const TCSGuard&) = delete;
    TCSGuard& operator=(const TCSGuard&) = delete;

private:
    TCmnCriticalSection& FLock;
};

// Scoped EnterCSLockEx / Leave.
class TCSGuardEx {
public:
    TCSGuardEx(TCmnCriticalSection& Lock, std::uint32_t Milliseconds) : FLock(Lock) {
        EnterCSLockEx(&FLock, Milliseconds);
    }
    ~TCSGuardEx() { FLock.Leave(); }
    TCSGuardEx(const TCSGuardEx&) = delete;
    TCSGuardEx& operator=(const TCSGuardEx&) = delete;

private:
    TCmnCriticalSection& FLock;
};

// Many readers or one writer. Re-entrant: a reader may read again, the writer may read and
// write again. A reader asking to write gives up its reads while it waits, so two readers
// upgrading at once cannot deadlock; BeginWrite then answers false when another writer got in
// meanwhile (what was read may have changed). Writers are preferred over new readers.
class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead();
    void EndRead();
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::thread::id, int> FReaders;  // read depth per thread
    std::thread::id FWriter;
    int FWriteDepth = 0;
    int FSavedReadDepth = 0;                  // the writer's own reads, given back on EndWrite
    int FWaitingWriters = 0;
    std::uint64_t FWriteCount = 0;
};

// The read side of a TMultiReadExclusiveWriteSynchronizer for the life of the object.
class TMultiReadGuard {
public:
    explicit TMultiReadGuard(TMultiReadExclusiveWriteSynchronizer& Lock) : FLock(Lock) { FLock.BeginRead(); }
    ~TMultiReadGuard() { FLock.EndRead(); }
    TMultiReadGuard(const TMultiReadGuard&) = delete;
    TMultiReadGuard& operator=(const TMultiReadGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& FLock;
};

// The write side for the life of the object. The section is held either way; Intact() is
// BeginWrite's answer (false: this reader upgraded and another writer got in meanwhile).
class TExclusiveWriteGuard {
public:
    explicit TExclusiveWriteGuard(TMultiReadExclusiveWriteSynchronizer& Lock)
        : FLock(Lock), FIntact(FLock.BeginWrite()) {}
    ~TExclusiveWriteGuard() { FLock.EndWrite(); }
    TExclusiveWriteGuard(const TExclusiveWriteGuard&) = delete;
    TExclusiveWriteGuard& operator=(const TExclusiveWriteGuard&) = delete;

    bool Intact() const { return FIntact; }

private:
    TMultiReadExclusiveWriteSynchronizer& FLock;
    const bool FIntact;
};

} // namespace pellion
