#pragma once
// The instrument object's locks: the order in which they nest (checked in debug builds and with
// PELLION_LOCK_ORDER_CHECK) and the transaction lock, which a stuck transaction can be taken
// away from.
// Order when nested: the transaction lock, then the status lock, then the settings lock.
// Thread-safe.

#include "common/UCmnLocks.h"
#include "platform/Messages.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pellion {

enum class TInstrLockLevel : std::int32_t { Transaction = 1, Status = 2, Settings = 3 };

// On in debug builds and wherever PELLION_LOCK_ORDER_CHECK is defined (the sanitizer tree of CI).
#if defined(PELLION_LOCK_ORDER_CHECK) || !defined(NDEBUG)
constexpr bool InstrLockOrderChecked = true;
#else
constexpr bool InstrLockOrderChecked = false;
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
// generation while a stuck holder keeps its own. A transaction that enters a generation is held
// back until every holder of an older generation has left (the link library's time-outs bound
// that), so two transactions never reach the device at once. It never waits for its own
// generation: replacing again while it waits makes it an older holder for later transactions,
// not a holder it waits for itself.
class TInstrTransactionLock {
public:
    TInstrTransactionLock();

    // Enters at once or answers false, also while holders of older generations remain, so a
    // caller that polls keeps its own bound. A thread that holds its generation re-enters it.
    bool TryAcquire();
    // Waits through EnterCSLockEx with WaitLimitMs, then for the holders of older generations
    // to leave; on the GUI thread that second wait keeps running the thread's messages.
    void Acquire(std::uint32_t WaitLimitMs);
    void Release();

    // Someone other than the calling thread holds the current generation.
    bool Busy();
    // When busy, the holders of the current generation are abandoned to it and a new
    // generation takes its place. True when it replaced it.
    bool Replace();

    // Holders of generations older than the current one.
    std::int32_t AbandonedCount();
    std::uint64_t Generation();

private:
    using TGeneration = std::shared_ptr<TCmnCriticalSection>;
    struct THolder {
        TGeneration Lock;
        std::uint64_t Generation = 0;
        std::int32_t Depth = 0;
    };

    // With FState held: holders of generations before Generation.
    std::int32_t OlderHolders(std::uint64_t Generation) const;
    // Enters the current generation as this thread's; answers its number.
    std::uint64_t EnterCurrent(std::uint32_t WaitLimitMs);
    // Waits for the older holders; gives this thread's entry back when the wait raises.
    void WaitForOlderOrLeave(std::uint64_t Generation);
    void WaitForOlder(std::uint64_t Generation);
    // The GUI thread's wait: false when the loop closed before the older holders left.
    bool PumpUntilOlderLeft(std::uint64_t Generation, EventLoop& Loop);

    std::mutex FState;
    std::condition_variable_any FHolderLeft;
    TGeneration FCurrent;
    std::uint64_t FGeneration = 0;
    std::map<std::thread::id, THolder> FHolders;
    std::int32_t FPumpingWaiters = 0;  // GUI threads to wake through their loop when a holder leaves
};

} // namespace pellion
