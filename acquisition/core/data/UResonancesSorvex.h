#pragma once
// The analysis-program sweep file as one resonance and the flat list of resonances contribute
// to it: the summary lines of block 2100 (the columns are TResonance::WriteResSweepToSorvexStream).
// Read under the same locks as the grid export: the caller holds the container lock.

#include "acquisition/core/data/UResonances.h"
#include "rtl/UCmnTypes.h"

#include <string>

namespace pellion {

// "Sensor", "Res", "F [Hz]", "D [1E-6]", "Amp (a.u.)", tab-separated.
std::string SorvexSweepSummaryHeader();
// Sensor number (from 1), overtone, then the fitted F, D and amplitude, or "Not found" /
// "Not searched". Numbers with ".", whatever the user's locale.
std::string SorvexSweepSummaryLine(const TResonance& Res);
// The header, then a line for each resonance that is included on an included sensor.
TStringArray SorvexSweepSummaryLines(const TResonances& FlatList);

} // namespace pellion
