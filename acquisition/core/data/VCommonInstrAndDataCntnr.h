#pragma once
// The process-wide references of the acquisition program: the one instrument object, the data
// container of the current acquisition with the global section that guards it, and the
// factory that makes a container of the right class for a chamber model.
// Thread-safe as follows: the instrument references are written only by the system manager in
// the GUI thread and read by everyone without a lock (the manager frees the instrument only
// after the threads that read it have ended; the instrument guards its own state). The
// container references are read and replaced only under the global section.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UCmnLocks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace pellion {

// Both locks report after this long and then wait on.
constexpr std::uint32_t AcqDataCntnrLockWaitMs = 10000;

// ---- The instrument

// The one instrument object, or null; not owned here (the system manager creates and frees it,
// and clears this reference before it does).
extern std::atomic<TKCommonInstr*> CurrentInstrument;
// The same object under its K-Series type, or null; set and cleared with CurrentInstrument.
extern std::atomic<TKSeriesInstr*> CurrentKSeriesInstrument;
// Sets both references: the K-Series one is Instrument when it is a K-Series instrument, else
// null. Null clears both.
void SetCurrentInstrument(TKCommonInstr* Instrument);

// ---- The container of the current acquisition (read and replaced only under the section)

// Null when none. Shared: the data window that shows a container keeps its own reference, so
// neither the window nor the shutdown can free it under another holder.
extern std::shared_ptr<TAcqDataContainer> CurrentAcqDataCntnr;
// The current container when it belongs to a four-sensor chamber (models 3 and 5), else null.
extern std::shared_ptr<TAcqDataContainerKt> CurrentKtAcqDataCntnr;

// The global container section; made before anything can ask for it.
TCmnCriticalSection& AcqDataCntnrCriticalSection();

// Enters the global section, then, WithXtalsLock and with a current container, that
// container's sensor-list lock; each through EnterCSLockEx with AcqDataCntnrLockWaitMs.
// PosID names the caller for diagnostics only. Nothing stays entered when it raises.
void LockCurrentAcqDataCntnr(std::int32_t PosID, bool WithXtalsLock);
// WithXtalsLock and with a current container, leaves that container's sensor-list lock; then
// leaves the global section.
void UnlockCurrentAcqDataCntnr(bool WithXtalsLock);

// The pair as a scope. It leaves the sensor-list lock it entered, even when the current
// container was replaced meanwhile, and keeps that container alive until then.
class TCurrentAcqDataCntnrGuard {
public:
    TCurrentAcqDataCntnrGuard(std::int32_t PosID, bool WithXtalsLock);
    // For worker threads: gives up when Stop is requested before both locks are entered, and
    // then holds nothing (Entered() is false).
    TCurrentAcqDataCntnrGuard(std::int32_t PosID, bool WithXtalsLock, std::stop_token Stop);
    ~TCurrentAcqDataCntnrGuard();
    TCurrentAcqDataCntnrGuard(const TCurrentAcqDataCntnrGuard&) = delete;
    TCurrentAcqDataCntnrGuard& operator=(const TCurrentAcqDataCntnrGuard&) = delete;

    bool Entered() const { return FEntered; }
    // The container that was current when the guard entered, null when none.
    const std::shared_ptr<TAcqDataContainer>& Container() const { return FContainer; }

private:
    std::shared_ptr<TAcqDataContainer> FContainer;
    bool FEntered = false;
    bool FXtalsLocked = false;
};

// CurrentAcqDataCntnr is not null (read under the section).
bool CurrentAcqDataCntnrExists();
// CurrentInstrument exists and its link library is loaded.
bool InstrumentDllLoaded();

// A container of the class for ChamberModel, made with InstrumentVersion. The model is mapped
// first (7 and 21 to 5, 8 to 3) and ChamberModel receives the mapped value. EAcqDataCntnrError
// "Unknown controller version. Cannot initialize data container." for a model without a class
// (ChamberModel then holds the mapped value).
std::unique_ptr<TAcqDataContainer> CreateAcqDataCntnr(std::int32_t& ChamberModel, std::int32_t InstrumentVersion);
// Under the lock with the sensor-list lock: a new container of the current one's model and
// instrument version with all of its acquisition settings. EAcqDataCntnrError without a
// current container.
std::unique_ptr<TAcqDataContainer> CloneCurrentAcqDataCntnr();
// Replaces the current container by its clone and sets the four-sensor alias by the new
// model; the old container is not freed here (its data window keeps it). EAcqDataCntnrError
// "Unknown controller version. Cannot generate new data container." for a model without an
// alias rule (the clone stays current), or, changing nothing, without a current container.
void StartNewCurrentAcqDataCntnr();

} // namespace pellion
