/*
 * Holds the process-wide current instrument and current data container, and the locks that guard
 * them. The instrument pointers are atomics that readers load without a lock. The container
 * pointers are read and replaced under one global critical section, optionally together with the
 * container's Xtals lock, which is taken after it and left before it. LockCurrentAcqDataCntnr and
 * UnlockCurrentAcqDataCntnr do this by hand; TCurrentAcqDataCntnrGuard does it by scope and can
 * give up when stopped. New containers are built by chamber model, and StartNewCurrentAcqDataCntnr
 * replaces the current one with a copy of its settings.
 */
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

#include <utility>

namespace pellion {

std::atomic<TKCommonInstr*> CurrentInstrument{nullptr};
std::atomic<TKSeriesInstr*> CurrentKSeriesInstrument{nullptr};

// Plain shared pointers, not atomics: the functions here read and replace them while holding the
// global section.
std::shared_ptr<TAcqDataContainer> CurrentAcqDataCntnr;
std::shared_ptr<TAcqDataContainerKt> CurrentKtAcqDataCntnr;

void SetCurrentInstrument(TKCommonInstr* Instrument) {
    // Readers take either reference without a lock: the K-Series one goes first when clearing
    // and last when setting, so no reader sees it without the common one.
    if (!Instrument)
        CurrentKSeriesInstrument = nullptr;
    CurrentInstrument = Instrument;
    CurrentKSeriesInstrument = dynamic_cast<TKSeriesInstr*>(Instrument);
}

// ---- The global section and its locks

TCmnCriticalSection& AcqDataCntnrCriticalSection() {
    // A function-local static, so it is built once on first use, and that first use may come from
    // any thread.
    static TCmnCriticalSection section;
    return section;
}

namespace {

// Made while the program loads, as the unit's initialisation made it.
[[maybe_unused]] const TCmnCriticalSection& sectionAtStart = AcqDataCntnrCriticalSection();

TCmnCriticalSection& xtalsLockOf(const TAcqDataContainer& Container) { return Container.Xtals().ThreadLock(); }

} // namespace

void LockCurrentAcqDataCntnr(std::int32_t PosID, bool WithXtalsLock) {
    (void)PosID;
    TCmnCriticalSection& section = AcqDataCntnrCriticalSection();
    EnterCSLockEx(&section, AcqDataCntnrLockWaitMs);
    // With no current container only the section is held. The unlock looks at the container that
    // is current then, so it must get the same flag while the same container is still current.
    if (!WithXtalsLock || !CurrentAcqDataCntnr)
        return;
    try {
        EnterCSLockEx(&xtalsLockOf(*CurrentAcqDataCntnr), AcqDataCntnrLockWaitMs);
    } catch (...) {
        section.Leave();
        throw;
    }
}

void UnlockCurrentAcqDataCntnr(bool WithXtalsLock) {
    if (WithXtalsLock && CurrentAcqDataCntnr)
        xtalsLockOf(*CurrentAcqDataCntnr).Leave();
    AcqDataCntnrCriticalSection().Leave();
}

TCurrentAcqDataCntnrGuard::TCurrentAcqDataCntnrGuard(std::int32_t PosID, bool WithXtalsLock)
    : TCurrentAcqDataCntnrGuard(PosID, WithXtalsLock, std::stop_token()) {}

TCurrentAcqDataCntnrGuard::TCurrentAcqDataCntnrGuard(std::int32_t PosID, bool WithXtalsLock,
                                                     std::stop_token Stop) {
    (void)PosID;
    TCmnCriticalSection& section = AcqDataCntnrCriticalSection();
    // Without a stop source the plain wait: it reports and waits on, never giving up.
    if (!Stop.stop_possible())
        EnterCSLockEx(&section, AcqDataCntnrLockWaitMs);
    else if (!EnterCSLockEx(&section, AcqDataCntnrLockWaitMs, Stop))
        return;
    // A copy, so the guard keeps this container alive and leaves its Xtals lock even after
    // CurrentAcqDataCntnr has been replaced.
    FContainer = CurrentAcqDataCntnr;
    if (WithXtalsLock && FContainer) {
        bool entered = false;
        try {
            if (!Stop.stop_possible()) {
                EnterCSLockEx(&xtalsLockOf(*FContainer), AcqDataCntnrLockWaitMs);
                entered = true;
            } else {
                entered = EnterCSLockEx(&xtalsLockOf(*FContainer), AcqDataCntnrLockWaitMs, Stop);
            }
        } catch (...) {
            // Undoes the entry in reverse order before rethrowing or returning, leaving the guard
            // unentered.
            FContainer.reset();
            section.Leave();
            throw;
        }
        if (!entered) {
            FContainer.reset();
            section.Leave();
            return;
        }
        FXtalsLocked = true;
    }
    FEntered = true;
}

TCurrentAcqDataCntnrGuard::~TCurrentAcqDataCntnrGuard() {
    if (!FEntered)
        return;
    // Leaves the locks in the reverse of the order they were entered.
    if (FXtalsLocked)
        xtalsLockOf(*FContainer).Leave();
    AcqDataCntnrCriticalSection().Leave();
}

// ---- Queries

bool CurrentAcqDataCntnrExists() {
    TCurrentAcqDataCntnrGuard guard(0, false);
    return CurrentAcqDataCntnr != nullptr;
}

bool InstrumentDllLoaded() {
    // Loaded once, so the null check and the call use the same pointer.
    TKCommonInstr* instrument = CurrentInstrument.load();
    return instrument && instrument->DllLoaded();
}

// ---- Making containers

std::unique_ptr<TAcqDataContainer> CreateAcqDataCntnr(std::int32_t& ChamberModel, std::int32_t InstrumentVersion) {
    // Models 7 and 21 are service variants of the four-sensor chamber, 8 a variant of it.
    if (ChamberModel == 7 || ChamberModel == 21)
        ChamberModel = 5;
    else if (ChamberModel == 8)
        ChamberModel = 3;
    // ChamberModel is a reference, so the caller sees the mapped model. For example, 21 comes back
    // as 5 and builds a TAcqDataContainerKtDebug.
    switch (ChamberModel) {
    case 0:
        return MakeAcqDataCntnr<TAcqDataContainerKm>(InstrumentVersion);
    case 3:
        return MakeAcqDataCntnr<TAcqDataContainerKt>(InstrumentVersion);
    case 5:
        return MakeAcqDataCntnr<TAcqDataContainerKtDebug>(InstrumentVersion);
    case 6:
        return MakeAcqDataCntnr<TAcqDataContainerXTR>(InstrumentVersion);
    case 100:
        return MakeAcqDataCntnr<TAcqDataContainerKz>(InstrumentVersion);
    default:
        throw EAcqDataCntnrError("Unknown controller version. Cannot initialize data container.");
    }
}

std::unique_ptr<TAcqDataContainer> CloneCurrentAcqDataCntnr() {
    TCurrentAcqDataCntnrGuard guard(0, true);
    const std::shared_ptr<TAcqDataContainer>& current = guard.Container();
    if (!current)
        throw EAcqDataCntnrError("There is no current data container to copy.");
    std::int32_t model = current->ChamberModel();
    // The clone keeps the same chamber model and instrument version and then takes the settings
    // over, all while the guard holds both locks.
    std::unique_ptr<TAcqDataContainer> clone = CreateAcqDataCntnr(model, current->DIZUInstrumentVersion());
    clone->CopyAllAcqSettings(*current);
    return clone;
}

void StartNewCurrentAcqDataCntnr() {
    // The guard holds the old container's sensor-list lock and leaves exactly that one, after
    // the replacement and on every way out.
    TCurrentAcqDataCntnrGuard guard(0, true);
    if (!guard.Container())
        throw EAcqDataCntnrError("There is no current data container to replace.");
    std::shared_ptr<TAcqDataContainer> fresh = CloneCurrentAcqDataCntnr();
    CurrentAcqDataCntnr = fresh;
    // Cleared first, so the Kt pointer never names the replaced container. It is set again only
    // for models 3 and 5; for an unknown model the new container is already current when the
    // exception leaves.
    CurrentKtAcqDataCntnr.reset();
    switch (fresh->ChamberModel()) {
    case 0:
    case 6:
    case 100:
        break;
    case 3:
    case 5:
        CurrentKtAcqDataCntnr = std::dynamic_pointer_cast<TAcqDataContainerKt>(fresh);
        break;
    default:
        throw EAcqDataCntnrError("Unknown controller version. Cannot generate new data container.");
    }
}

} // namespace pellion
