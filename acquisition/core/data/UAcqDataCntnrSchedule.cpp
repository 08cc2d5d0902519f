// The background choice of the next resonance while no acquisition runs: unsearched included
// resonances first, then found ones that waited too long, then the excluded ones.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "rtl/DelphiDateTime.h"

namespace pellion {

namespace {

// The conditions the eight tries look for.
using TXR = const TXtal&;
using TRR = const TResonance&;

// The exclusion conditions below negate this whole test, so a resonance counts as excluded when
// either its sensor's flag or its own flag is off.
bool Included(TXR X, TRR R) { return X.Include() && R.Include(); }
// Unsearched means it has no valid fit and has not even had a quick search.
bool Unsearched(TRR R) { return !R.FitParamsOK() && !R.QuickSearched(); }

bool SensorInclUnsearched(TXR X, TRR R) { return X.Include() && Unsearched(R); }
bool ResIncluded(TXR, TRR R) { return R.Include(); }
bool InclUnsearched(TXR X, TRR R) { return Included(X, R) && Unsearched(R); }
// A quick search alone still leaves the resonance eligible here, until it has a fit or a full
// search.
bool InclNotFullSearched(TXR X, TRR R) { return Included(X, R) && !R.FitParamsOK() && !R.FullSearched(); }
bool SensorExclUnsearched(TXR X, TRR R) { return !X.Include() && Unsearched(R); }
// Used as Cond2 in FindCrystal, this makes only Cond1 matter, and the first reachable resonance is
// chosen.
bool Any(TXR, TRR) { return true; }
bool ExclUnsearched(TXR X, TRR R) { return !Included(X, R) && Unsearched(R); }
bool ExclOnlyQuickSearched(TXR X, TRR R) {
    return !Included(X, R) && !R.FitParamsOK() && R.QuickSearched() && !R.FullSearched();
}

} // namespace

// The position (sensor, resonance) runs sensor-major over the container's sensors. A
// resonance is reachable when the current instrument can drive its search centre.
class TAcqDataContainer::TBackgroundScheduler {
public:
    using TCond = bool (*)(const TXtal&, const TResonance&);

    // FTotal is the number of positions in one full lap and bounds the loops in Step and Seek. X()
    // and R() alias the container's own indices, so the position persists between calls.
    explicit TBackgroundScheduler(TAcqDataContainer& Container)
        : FContainer(Container), FXtals(*Container.FXtals), FInstrument(CurrentInstrument.load()),
          FTotal(FXtals.Count() * FXtals.NumOfResPerXtal()) {}

    void SelectNext();

private:
    std::int32_t& X() { return FContainer.FCurrentBackgroundXtalIndex; }
    std::int32_t& R() { return FContainer.FCurrentBackgroundResIndex; }
    TResonance& Res(std::int32_t XIndex, std::int32_t RIndex) const {
        return FXtals.Items(XIndex).Resonances().Items(RIndex);
    }
    bool Reachable(std::int32_t XIndex, std::int32_t RIndex) const;
    bool Holds(const TCond& Cond, std::int32_t XIndex, std::int32_t RIndex) const {
        return Cond(FXtals.Items(XIndex), Res(XIndex, RIndex));
    }

    void NextCrystal();
    void Step();
    bool FindCrystal(const TCond& Cond1, const TCond& Cond2);
    bool Seek(const TCond& Cond);
    void PrePosition(const TCond& Cond);
    bool SelectOverdueRecheck();

    TAcqDataContainer& FContainer;
    TXtals& FXtals;
    TKCommonInstr* FInstrument;  // null: nothing is reachable
    std::int32_t FTotal;
};

bool TAcqDataContainer::TBackgroundScheduler::Reachable(std::int32_t XIndex, std::int32_t RIndex) const {
    return FInstrument != nullptr && FInstrument->WithinFreqLimits(Res(XIndex, RIndex).SearchCenterFreq());
}

void TAcqDataContainer::TBackgroundScheduler::NextCrystal() {
    X() = X() + 1 >= FXtals.Count() ? 0 : X() + 1;
    R() = 0;
}

void TAcqDataContainer::TBackgroundScheduler::Step() {
    // An out-of-range sensor index restarts at sensor 0 with R = -1, so the increment below lands
    // on resonance 0.
    if (X() < 0 || X() >= FXtals.Count()) {
        X() = 0;
        R() = -1;
    }
    for (std::int32_t attempts = 1;; ++attempts) {
        // The step throws once it has tried FTotal positions and none was reachable. With 2
        // sensors of 2 resonances each, the fifth attempt throws, and with no instrument every
        // call ends here.
        if (attempts > FTotal)
            throw EAcqDataCntnrError("Could not find a valid resonance to measure.");
        R() += 1;
        if (R() >= FXtals.NumOfResPerXtal())
            NextCrystal();
        if (Reachable(X(), R()))
            return;
    }
}

// A sensor qualifies when all its reachable resonances satisfy Cond1 and one satisfies Cond2;
// the first of those is chosen.
bool TAcqDataContainer::TBackgroundScheduler::FindCrystal(const TCond& Cond1, const TCond& Cond2) {
    const std::int32_t startX = X(), startR = R();
    if (X() < 0 || X() >= FXtals.Count())
        X() = 0;
    for (std::int32_t k = 0; k < FXtals.Count(); ++k) {
        bool all = true;
        std::int32_t chosen = -1;
        // Unreachable resonances are skipped for both conditions, and the scan stops at the first
        // reachable one that fails Cond1. A sensor with no reachable resonance never qualifies,
        // because chosen stays -1.
        for (std::int32_t r = 0; r < FXtals.NumOfResPerXtal() && all; ++r) {
            if (!Reachable(X(), r))
                continue;
            all = Holds(Cond1, X(), r);
            if (chosen < 0 && Holds(Cond2, X(), r))
                chosen = r;
        }
        if (all && chosen >= 0) {
            R() = chosen;
            return true;
        }
        NextCrystal();
    }
    // On failure the position goes back to where it was, so the next try starts from the same
    // place.
    X() = startX;
    R() = startR;
    return false;
}

bool TAcqDataContainer::TBackgroundScheduler::Seek(const TCond& Cond) {
    const std::int32_t startX = X(), startR = R();
    // Each Step advances to a reachable position and may throw. The loop ends after one lap, or
    // earlier when it comes back to the starting position.
    for (std::int32_t steps = 0; steps < FTotal; ++steps) {
        Step();
        if (Holds(Cond, X(), R()))
            return true;
        if (X() == startX && R() == startR)
            break;
    }
    X() = startX;
    R() = startR;
    return false;
}

// One before the first match, so that the next step lands on it.
void TAcqDataContainer::TBackgroundScheduler::PrePosition(const TCond& Cond) {
    // If nothing matches, the position is left untouched. A match at resonance 0 sets R to -1,
    // which Step then raises to 0.
    for (std::int32_t x = 0; x < FXtals.Count(); ++x)
        for (std::int32_t r = 0; r < FXtals.NumOfResPerXtal(); ++r)
            if (Reachable(x, r) && Holds(Cond, x, r)) {
                X() = x;
                R() = r - 1;
                return;
            }
}

bool TAcqDataContainer::TBackgroundScheduler::SelectOverdueRecheck() {
    TDateTime now = 0;
    // Without a clock reading this try is skipped.
    if (!CurrentAcqClockNow(now))
        return false;
    // The limit grows with the load: with 6 included resonances, a fit older than 6 ×
    // BackgroundRecheckSecondsPerRes seconds (divided by SecsPerDay to get days) is overdue.
    const TDateTime overdue = now - FXtals.IncludedResCount() * BackgroundRecheckSecondsPerRes / SecsPerDay;
    for (std::int32_t x = 0; x < FXtals.Count(); ++x)
        for (std::int32_t r = 0; r < FXtals.NumOfResPerXtal(); ++r) {
            const TResonance& res = Res(x, r);
            // The scan always starts from sensor 0 and ignores reachability; the first overdue
            // resonance found wins.
            if (FXtals.Items(x).Include() && res.Include() && res.FitParamsOK() && res.AcqTime() < overdue) {
                X() = x;
                R() = r;
                return true;
            }
        }
    return false;
}

// The eight tries, in order; the first that succeeds sets the position.
void TAcqDataContainer::TBackgroundScheduler::SelectNext() {
    if (FindCrystal(SensorInclUnsearched, ResIncluded))
        return;
    PrePosition(InclUnsearched);
    if (Seek(InclUnsearched) || Seek(InclNotFullSearched) || SelectOverdueRecheck())
        return;
    if (FindCrystal(SensorExclUnsearched, Any))
        return;
    PrePosition(ExclUnsearched);
    if (Seek(ExclUnsearched) || Seek(ExclOnlyQuickSearched))
        return;
    // When no try succeeds, the position simply advances to the next reachable resonance, which
    // throws if there is none.
    Step();
}

// ---- The container's side

void TAcqDataContainer::SetNextBackgroundXtalAndResIndex() { TBackgroundScheduler(*this).SelectNext(); }

// R = -1 so that the first Step lands on resonance 0 of sensor 0.
void TAcqDataContainer::ResetBackgroundXtalAndResIndex() {
    FCurrentBackgroundXtalIndex = 0;
    FCurrentBackgroundResIndex = -1;
}

std::shared_ptr<TResonance> TAcqDataContainer::GetNextBackgroundResonance() {
    SetNextBackgroundXtalAndResIndex();
    // The indices come from the scheduler, which either leaves them on a reachable resonance or
    // throws.
    return FXtals->Items(FCurrentBackgroundXtalIndex).Resonances().Item(FCurrentBackgroundResIndex);
}

} // namespace pellion
