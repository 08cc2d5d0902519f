#pragma once
// The acquisition controller as the measurement setup window reaches it: starting and stopping
// the user's resonance search, and whether an automatic liquid handler can prime. The
// controller implements it; window tests use a fake. The posted messages go to the
// controller's message target, and the sweep-chart click to the callback the controller sets.
// GUI thread only.

#include "rtl/UCmnTypes.h"  // TStringArray

#include <cstdint>

namespace pellion {

class IFindResonancesCtrlr {
public:
    virtual ~IFindResonancesCtrlr() = default;

    // ResToFind: a flat resonance index, -1 every included resonance (found data reset first)
    // or -2 every included one with found data kept and good fits only quick-checked.
    virtual void StartFindResonancesWithFeedback(std::int32_t ResToFind) = 0;
    // True when the search under way stopped within the controller's bound.
    virtual bool StopFindResonances() = 0;
    // ErrorList (may be null) receives the reasons when it answers false.
    virtual bool AutoLiqHndlrAvailable(TStringArray* ErrorList) = 0;

protected:
    IFindResonancesCtrlr() = default;
    IFindResonancesCtrlr(const IFindResonancesCtrlr&) = default;
    IFindResonancesCtrlr& operator=(const IFindResonancesCtrlr&) = default;
};

} // namespace pellion
