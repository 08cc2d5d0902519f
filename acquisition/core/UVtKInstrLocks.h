#pragma once
// The instrument object's locks: the order in which they nest (checked in debug builds) and the
// transaction lock, which a stuck transaction can be taken away from.
// Order when nested: the transaction lock, then the status lock, then the settings lock.
// Thread-safe.

#include "common/UCmnLocks.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pellion {

enum class TInstrLockLevel : std::int32_t { Transaction = 1, Status = 2, Settings = 3 };

#ifdef NDEBUG
constexpr bool InstrLockOrderChecked = false;
#else
constexpr bool InstrLockOrderChecked = true;
#endif

// Per thread, the instrument locks it holds. Entering a lock of a lower level than one the
// thread already holds on the same object (other than re-entering that level) raises
// EAssertionFailed: two threads nesting the other way round would deadlock.
class TInstrLockOrder {
public:
    static void Entering(const void* Owner, TInstrLockLevel Level);
    static void Left(const void* Owner, TInstrLockLevel Level);
    static std::int32_t HeldCount();  // by this thread, all owners
};

// Records an entry with TInstrLockOrder when the order is checked; does nothing otherwise.
class TInstrLockOrderMark {
public:
    TInstrLockOrderMark(const void* Owner, TInstrLockLevel Level) : FOwner(Owner), FLevel(Level) {
        if constexpr (InstrLockOrderChecked)
            TInstrLockOrder::Entering(FOwner, FLevel);
    }
    ~TInstrLockOrderMark() {
        if constexpr (InstrLockOrderChecked)
            TInstrLockOrder::Left(FOwner, FLevel);
    }
    TInstrLockOrderMark(const TInstrLockOrderMark&) = delete;
    TInstrLockOrderMark& operator=(const TInstrLockOrderMark&) = delete;

private:
    const void* FOwner;
    TInstrLockLevel FLevel;
};

// Re-entrant lock of the device transactions. Replace() hands later transactions a new
// generation while a stuck holder keeps its own; a transaction that enters the new generation
// is held back until every abandoned holder has left (the link library's time-outs bound
// that), so two transactions never reach the device at once.
class TInstrTransactionLock {
public:
    TInstrTransactionLock();

    // Enters at once or answers false. A thread that holds its generation re-enters it.
    bool TryAcquire();
    // Waits through EnterCSLockEx with WaitLimitMs, then for abandoned holders to leave.
    void Acquire(std::uint32_t WaitLimitMs);
    void Release();

    // Someone other than the calling thread holds the current generation.
    bool Busy();
    // When busy, the holders of the current generation are abandoned to it and a new
    // generation takes its place. True when it replaced it.
    bool Replace();

    std::int32_t AbandonedCount();
    std::uint64_t Generation();

private:
    using TGeneration = std::shared_ptr<TCmnCriticalSection>;
    struct THolder {
        TGeneration Lock;
        std::int32_t Depth = 0;
    };

    bool ReEnter();
    // With FState held: takes Lock as this thread's when it is still the current generation.
    bool Adopt(const TGeneration& Lock);
    void WaitForAbandoned();

    std::mutex FState;
    std::condition_variable_any FAbandonedLeft;
    TGeneration FCurrent;
    std::uint64_t FGeneration = 0;
    std::map<std::thread::id, THolder> FHolders;
    std::int32_t FAbandoned = 0;
};

} // namespace pellion
