/*
 * Builds the rows of the absolute frequency and dissipation table. AbsFnDsRows keeps only the
 * resonances included with their crystal, in their index order. AbsFnDsRow formats each one from a
 * valid fit, or else from its series' last stored point.
 */
#include "acquisition/control/datawindow/UAcqAbsFnDsRows.h"

#include "common/UCmnUtil.h"

namespace pellion {

namespace {

std::string AbsFnDsXtalResText(const TResonance& Res) {
    // A resonance with no crystal is shown as crystal 1. The zero-based index gets 1 added, so
    // index 0 at overtone 3 gives "1 : 3rd".
    const std::int32_t xtalNumber = Res.Xtal() ? Res.Xtal()->Index() + 1 : 1;
    return IntToStr(xtalNumber) + " : " + IntToOrdinal(Res.Overtone());
}

} // namespace

TAbsFnDsRow AbsFnDsRow(TResonance& Res, const TFormatSettings& Settings) {
    // Both values start as "Not found", so any path that writes nothing leaves that text.
    TAbsFnDsRow row{AbsFnDsXtalResText(Res), AbsFnDsNotFound, AbsFnDsNotFound};
    if (Res.FitParamsOK()) {
        row.F = FloatToStrF(Res.FittedFreq(), 2, Settings);
        // The fitted D is scaled, so 2.5e-6 shows as "2.50".
        row.D = FloatToStrF(Res.FittedD() * 1e6, 2, Settings);
        return row;
    }
    // Values only ever join behind the last one, so the attributes' index stays valid while
    // an append runs; the arrays are checked anyway rather than trusted.
    TResSeries& series = Res.Series();
    const TSeriesAttributes attributes = series.Attributes();
    const std::int32_t last = attributes.Index;
    // A single stored value is not enough, and the row stays "Not found".
    if (attributes.Count > 1 && last >= 0) {
        const TDoubleArray& freqs = series.AcqFreqs();
        const TDoubleArray& dis = series.AcqDis();
        if (std::size_t(last) < freqs.size() && std::size_t(last) < dis.size()) {
            row.F = FloatToStrF(freqs[std::size_t(last)], 2, Settings);
            // The stored D is shown as stored, without the 1e6 scaling the fitted D gets.
            row.D = FloatToStrF(dis[std::size_t(last)], 2, Settings);
        }
    }
    return row;
}

std::vector<TAbsFnDsRow> AbsFnDsRows(const TXtals& Xtals, const TFormatSettings& Settings) {
    std::vector<TAbsFnDsRow> rows;
    const TResonances& resonances = Xtals.Resonances();
    for (std::int32_t i = 0; i < resonances.Count(); ++i) {
        TResonance& res = resonances.Items(i);
        if (res.IncludedWithXtal())
            rows.push_back(AbsFnDsRow(res, Settings));
    }
    return rows;
}

} // namespace pellion
