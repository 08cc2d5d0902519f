/*
 * Records a clicked frequency with a rounded label, e.g. 1234.6 shows "Selected freq : 1235Hz",
 * and enables OK.
 */
#include "acquisition/control/dialogs/USweepFreqSelectModel.h"

#include "rtl/DelphiRtl.h"

namespace pellion {

void TSweepFreqSelectModel::DisplayFreq(double AFreq) {
    FFreq = AFreq;
    FHasFreq = true;
    FSelectedFreqText = "Selected freq : " + std::to_string(Round(AFreq)) + "Hz";
    FOkEnabled = true;
}

} // namespace pellion
