// The transaction lock of the instrument: acquiring with the report of long waits, Busy, taking
// the lock away from a stuck transaction, and the parameter records read under it.
#include "acquisition/core/instrument/UVtKInstruments.h"

#include "common/UCmnThreads.h"
#include "common/UCmnUtilMessages.h"
#include "platform/Clock.h"
#include "platform/StackTrace.h"

namespace pellion {

namespace {

// Serialises instrument transactions behind FInstrTransactionLock. AcquireTransactionLock records
// the caller's thread name and last instrument position, tries the lock without waiting, and only
// on contention calls Acquire with TransactionLockWaitMs, reporting any wait over
// TransactionLockReportMs with the holder's name and position. Each successful acquire must be
// paired with ReleaseTransactionLock, which also closes the lock-order entry opened on entry. The
// EEPROM record getters copy their records out under a TTransactionGuard. ForceNotBusy swaps in a
// fresh lock so that new transactions need not wait on a stuck one.
constexpr std::uint32_t TransactionLockWaitMs = 10000;
constexpr std::int64_t TransactionLockReportMs = 50;

} // namespace

// Falls back to the numeric thread id when the thread has no registered name.
std::string TKCommonInstr::ThreadNameOfCaller() const {
    const std::uint32_t id = CurrentThreadId();
    std::string name;
    if (FindThreadName(id, name))
        return name;
    return std::to_string(id);
}

void TKCommonInstr::AcquireTransactionLock() {
    std::uint32_t transaction = 0;
    AcquireTransactionLock(transaction);
}

void TKCommonInstr::AcquireTransactionLock(std::uint32_t& TransactionNumber) {
    if constexpr (InstrLockOrderChecked)
        TInstrLockOrder::Entering(this, TInstrLockLevel::Transaction);
    const std::string caller = ThreadNameOfCaller();
    std::int32_t callerPos = 0;
    {
        TSettingsGuard guard(*this);
        // Read before the position is set to ipAcquireTransactionLock, so the recorded holder
        // position is where the caller came from.
        callerPos = FLastInstrPositions[std::size_t(FLastInstrPosCounter)];
    }
    SetCurrentInstrPos(ipAcquireTransactionLock);
    // The number is drawn before the lock is held, so numbers follow the order in which callers
    // arrive, not the order in which they get the lock.
    TransactionNumber = ++FTransactionLockCount;
    try {
        EnterTransactionLock(caller);
    } catch (...) {
        // A failed enter undoes the lock-order entry made above before rethrowing, so no
        // transaction level stays recorded.
        if constexpr (InstrLockOrderChecked)
            TInstrLockOrder::Left(this, TInstrLockLevel::Transaction);
        throw;
    }
    // Holder name and position are written only once the lock is held; contending callers read
    // them in EnterTransactionLock to say whom they waited for.
    TSettingsGuard guard(*this);
    FTransactionHolderName = caller;
    FTransactionHolderPos = callerPos;
}

void TKCommonInstr::EnterTransactionLock(const std::string& Caller) {
    // The uncontended path takes the lock with no timing and no report.
    if (!FInstrTransactionLock.TryAcquire()) {
        const std::int64_t start = CurrentClock().now();
        std::string holder;
        std::int32_t holderPos = 0;
        {
            TSettingsGuard guard(*this);
            holder = FTransactionHolderName;
            holderPos = FTransactionHolderPos;
        }
        // While waiting, the current position is the holder's position plus
        // ipWaitingForHolderOffset.
        SetCurrentInstrPos(holderPos + ipWaitingForHolderOffset);
        FInstrTransactionLock.Acquire(TransactionLockWaitMs);
        const std::int64_t waited = CurrentClock().now() - start;
        // Waits of 50 ms or less are not reported.
        if (waited > TransactionLockReportMs)
            ReportTransactionLockWait(Caller, holder, holderPos, waited);
    }
}

void TKCommonInstr::ReportTransactionLockWait(const std::string& Waiter, const std::string& Holder,
                                              std::int32_t HolderPos, std::int64_t WaitedMs) {
    try {
        PostInstrMessage(WM_INSTRUMENT_DEBUG, idmTransactionLockWaited, LPARAM(FTransactionLockCount.load()));
        OutputDebugMsg("Thread " + Waiter + " could not AcquireTransactionLock. It was held by thread " + Holder + ":" +
                           std::to_string(HolderPos) + " for " + std::to_string(WaitedMs) + " ms.",
                       false);
    } catch (const std::exception& E) {
        // The lock is held now; a report that fails must not leave it taken.
        VtKInstrLog().Exception(E, "Reporting a wait for the transaction lock");
    }
}

void TKCommonInstr::ReleaseTransactionLock() {
    SetCurrentInstrPos(ipReleaseTransactionLock);
    FInstrTransactionLock.Release();
    if constexpr (InstrLockOrderChecked)
        TInstrLockOrder::Left(this, TInstrLockLevel::Transaction);
}

// Busy only reflects a current holder; TransactionLockTaken also counts abandoned generations.
bool TKCommonInstr::Busy() { return FInstrTransactionLock.Busy(); }

bool TKCommonInstr::TransactionLockTaken() { return Busy() || FInstrTransactionLock.AbandonedCount() > 0; }

// ---- the parameter records, copied out whole ---------------------------------------------------

TInstrumentParConfig TKCommonInstr::ConfigEEPROM() {
    TTransactionGuard transaction(*this);
    return FConfigEEPROM;
}

TInstrumentParCalibrate TKCommonInstr::CalibrateEEPROM() {
    TTransactionGuard transaction(*this);
    return FCalibrateEEPROM;
}

TInstrumentParStatistic TKCommonInstr::StatisticsEEPROM() {
    TTransactionGuard transaction(*this);
    return FStatisticsEEPROM;
}

TInstrumentParPrivate TKCommonInstr::PrivateEEPROM() {
    TTransactionGuard transaction(*this);
    return FPrivateEEPROM;
}

TInstrumentParBootstat TKCommonInstr::BootstatEEPROM() {
    TTransactionGuard transaction(*this);
    return FBootstatEEPROM;
}

// The stuck holder keeps its generation of the lock; later transactions take the new one and
// start once the stuck one has returned from the link library.
void TKCommonInstr::ForceNotBusy() {
    // Logs only when Replace reports that it replaced the lock.
    if (FInstrTransactionLock.Replace())
        VtKInstrLog().Error("Transaction lock replaced; a stuck transaction keeps the old one");
}

// Polls up to Count times with IntervalMs between polls and checks once more after the last delay;
// a Count of zero or less just returns the current !Busy().
bool TKCommonInstr::WaitWhileBusy(std::int32_t Count, std::int64_t IntervalMs) {
    for (std::int32_t i = 0; i < Count; ++i) {
        if (!Busy())
            return true;
        DelayMs(IntervalMs);
    }
    return !Busy();
}

} // namespace pellion
