/*
 * Writes resonances into the analysis program's sweep file. Each resonance writes its swept
 * frequencies and amplitudes as two data columns. The summary functions build a tab-separated
 * header and one line per resonance from its fit and search state. The column helper fills the
 * properties both columns share and names each column after its quantity, its sensor number
 * counted from 1 and its overtone.
 */
#include "acquisition/core/data/UResonancesSorvex.h"

#include "acquisition/core/data/UDataColumnStreamCommon.h"
#include "common/LinearRegression.h"
#include "rtl/DelphiRtl.h"

namespace pellion {

namespace {

// From 10 MHz on the summary drops the tenths, keeping its frequency column narrow.
constexpr double oneDecimalFreqLimit = 10000000.0;

// Both columns get model type 1, scale 1, offset 0, StdDev -1 and width 100. For example, quantity
// "Freq" with sensor index 0 and overtone 3 gives the name "Freq (S1R3)".
TDataColumnProperties SweepColumn(const std::string& Quantity, std::int32_t XtalIndex, std::int32_t Overtone) {
    TDataColumnProperties column;
    column.ID = NewColumnID();
    column.Name = Quantity + " (S" + std::to_string(XtalIndex + 1) + "R" + std::to_string(Overtone) + ")";
    column.ModelType = 1;
    column.Scale = 1.0;
    column.Offset = 0.0;
    column.StdDev = -1.0;
    column.Width = 100;
    column.Xtal = XtalIndex;
    return column;
}

// Formats through the invariant settings, so the fraction is always set off by a point, whatever
// the user's locale.
std::string Fixed(double Value, int Decimals) { return FloatToStrF(Value, Decimals, InvariantFormatSettings()); }

} // namespace

void TResonance::WriteResSweepToSorvexStream(TStream& Stream) const {
    // A resonance with no sweep frequencies writes nothing, not even empty columns.
    if (FSweepFreqs.empty())
        return;
    const IResonanceXtal* xtal = Xtal();
    // A resonance with no sensor is written as sensor index 0, which shows as S1.
    const std::int32_t xtalIndex = xtal ? xtal->Index() : 0;

    TDataColumnProperties freqs = SweepColumn("Freq", xtalIndex, Overtone());
    freqs.Units = "Hz";
    freqs.ModelingID = "miSweepF";
    freqs.ValueFormat = TValueFormat::vfFixed;
    // Frequencies go out fixed with no decimals, while amplitudes use the general format with five
    // digits.
    freqs.Digits = 0;
    WriteDataColumn(freqs, FSweepFreqs, Stream);

    TDataColumnProperties amps = SweepColumn("Amp", xtalIndex, Overtone());
    amps.Units = "a.u.";
    amps.ModelingID = "miSweepAmp";
    amps.ValueFormat = TValueFormat::vfGeneral;
    amps.Digits = 5;
    WriteDataColumn(amps, FSweepAmps, Stream);
}

std::string SorvexSweepSummaryHeader() { return "Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp (a.u.)"; }

std::string SorvexSweepSummaryLine(const TResonance& Res) {
    // The sensor number counts from 1, and a resonance with no sensor shows as 1.
    const std::int32_t xtalIndex = Res.Xtal() ? Res.Xtal()->Index() : 0;
    std::string line = std::to_string(xtalIndex + 1) + "\t" + std::to_string(Res.Overtone()) + "\t";
    if (Res.FitParamsOK()) {
        const double freq = Res.FittedFreq();
        // 4999876.54 Hz is below the 10 MHz limit and keeps one decimal, while 15000123.4 Hz gets
        // none.
        line += Fixed(freq, freq < oneDecimalFreqLimit ? 1 : 0) + "\t";
        // D is kept as a plain ratio and printed in units of 1e-6, so a fitted D of 1.234e-6
        // prints with one decimal as 1.2.
        line += Fixed(Res.FittedD() * 1e6, 1) + "\t";
        // A found resonance always has a gain; zero means a damaged record, which is refused.
        line += Fixed(CheckedDivide(Res.FittedAmp(), Res.TotalSignalGain()), 1);
    } else if (Res.QuickSearched() || Res.FullSearched()) {
        // The resonance was searched, but no fit was accepted.
        line += "Not found";
    } else {
        line += "Not searched";
    }
    return line;
}

TStringArray SorvexSweepSummaryLines(const TResonances& FlatList) {
    // The header always comes first, so an empty list still gives one line. Only entries that are
    // set and included with their sensor add a line.
    TStringArray lines{SorvexSweepSummaryHeader()};
    for (const auto& res : FlatList)
        if (res && res->IncludedWithXtal())
            lines.push_back(SorvexSweepSummaryLine(*res));
    return lines;
}

} // namespace pellion
