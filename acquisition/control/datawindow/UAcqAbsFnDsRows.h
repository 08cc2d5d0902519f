#pragma once
// The rows of the table of absolute F and D: one per included overtone of an included sensor,
// in the order of the container's resonances.
// Reads the resonances' fit results and their series' last stored values; the caller holds
// the container's lock, the series' attribute locks are taken here.

#include "acquisition/core/data/UResonancesXtals.h"
#include "rtl/DelphiRtl.h"

#include <string>
#include <vector>

namespace pellion {

inline constexpr const char* AbsFnDsNotFound = "Not found";

struct TAbsFnDsRow {
    std::string XtalRes;  // "1 : 3rd"
    std::string F;
    std::string D;
};

// Columns 1 and 2: the last valid fit (D x 1e6); else, with more than one stored value, the
// last stored F and D; else "Not found" in both. Fixed with 2 decimals.
TAbsFnDsRow AbsFnDsRow(TResonance& Res, const TFormatSettings& Settings);
std::vector<TAbsFnDsRow> AbsFnDsRows(const TXtals& Xtals, const TFormatSettings& Settings);

} // namespace pellion
