/*
 * Builds the result grid model: a header row, then one row for each resonance included with its
 * crystal. Each row holds caption, frequency, dissipation and amplitude texts, with a colour and
 * hint chosen by search state. MakeResultGrid marks the row of the resonance under search and
 * selects either that row or the caller's active row. RowOfRes maps a resonance back to its row.
 * ResultGridHeight and ResultGridTopRowFor size the grid and choose its scroll position, keeping
 * row 0, the header, out of scrolling.
 */
#include "acquisition/control/setup/USetupMeasResultGrid.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "common/UCmnUtil.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

enum class TResState { rsNotSearched, rsNotFound, rsFound };

// A good fit counts as found whatever the search flags say.
TResState StateOf(const TResonance& Res) {
    if (Res.FitParamsOK())
        return TResState::rsFound;
    return Res.QuickSearched() || Res.FullSearched() ? TResState::rsNotFound : TResState::rsNotSearched;
}

std::string OneDecimal(double Value, const TFormatSettings& Settings) { return FloatToStrF(Value, 1, Settings); }

// The amplitude the user compares between resonances: before the instrument's gains. Without a
// gain there is nothing to divide by, and no number to show.
std::string AmplitudeText(const TResonance& Res, const TFormatSettings& Settings) {
    const double gain = Res.TotalSignalGain();
    // The check covers a zero gain, and isfinite covers infinite and NaN gains; all three show a
    // blank.
    if (!(gain != 0) || !std::isfinite(gain))
        return " ";
    return OneDecimal(Res.FittedAmp() / gain, Settings);
}

std::string FoundHint(const TResultGridRow& Row, const TResonance& Res, bool ShowPurityHint,
                      const TFormatSettings& Settings) {
    // The hint reuses the value cells' texts, so FillValueCells must run before FillCaptionCell,
    // as MakeResultGrid does.
    std::string hint = "Resonance\r\n  Frequency : " + Row.Cells[1].Text + " Hz" + "\r\n" + "  Dissipation : " +
                       Row.Cells[2].Text + " 1E-6" + "\r\n" + "  Amplitude : " + Row.Cells[3].Text + " arb. unit";
    if (ShowPurityHint)
        hint += "\r\n  Purity : " + OneDecimal(Res.PeakPurity(), Settings) + "%";
    return hint;
}

void FillValueCells(TResultGridRow& Row, const TResonance& Res, bool Searching, const TFormatSettings& Settings) {
    auto& c = Row.Cells;
    // The searching state overrides whatever the resonance stored, and the amplitude is blanked.
    if (Searching) {
        c[1].Text = c[2].Text = "Searching...";
        c[3].Text = " ";
        return;
    }
    switch (StateOf(Res)) {
    case TResState::rsFound:
        c[1].Text = ResultFreqText(Res.FittedFreq(), Settings);
        c[2].Text = OneDecimal(Res.FittedD() * 1e6, Settings);
        c[3].Text = AmplitudeText(Res, Settings);
        break;
    case TResState::rsNotFound:
        c[1].Text = c[2].Text = "Not found";
        c[3].Text = " ";
        break;
    // Cells 2 and 3 keep the texts the row was constructed with.
    case TResState::rsNotSearched:
        c[1].Text = "Not searched";
        break;
    }
}

void FillCaptionCell(TResultGridRow& Row, const TResonance& Res, bool ShowPurityHint, const TFormatSettings& Settings) {
    TResultGridCell& cell = Row.Cells[0];
    cell.Bold = true;
    switch (StateOf(Res)) {
    case TResState::rsFound:
        cell.FontColor = ResultSearchedFontColor;
        // The background follows peak purity, so found rows are coloured by fit quality.
        cell.Background = Res.PeakPurityColor();
        cell.Hint = FoundHint(Row, Res, ShowPurityHint, Settings);
        break;
    case TResState::rsNotFound:
        cell.FontColor = ResultSearchedFontColor;
        cell.Background = ResultNotFoundColor;
        cell.Hint = Res.FullSearched() ? "Not found with full search" : "Not found with quick search";
        break;
    // The font colour and background keep the row's defaults.
    case TResState::rsNotSearched:
        cell.Hint = "Not searched";
        break;
    }
}

} // namespace

std::int32_t TResultGrid::RowOfRes(std::int32_t ResIndex) const {
    // The scan starts at 1 to skip the header. It answers -1 for a resonance with no row, such as
    // one not included.
    for (std::size_t r = 1; r < Rows.size(); ++r)
        if (Rows[r].ResIndex == ResIndex)
            return std::int32_t(r);
    return -1;
}

std::string ResultRowCaption(std::int32_t XtalIndex, std::int32_t Overtone) {
    // The crystal index is shown 1-based, so crystal 0 at overtone 3 reads "1 : " followed by
    // IntToOrdinal(3).
    return IntToStr(XtalIndex + 1) + " : " + IntToOrdinal(Overtone);
}

std::string ResultFreqText(double Freq, const TFormatSettings& Settings) {
    // Frequencies at or above the threshold are shown without decimals, and lower ones with one.
    return FloatToStrF(Freq, Freq >= ResultFreqWithoutDecimals ? 0 : 1, Settings);
}

TResultGrid MakeResultGrid(const TXtals& Xtals, std::int32_t ResToFind, std::int32_t ActiveRow, bool ShowPurityHint,
                           const TFormatSettings& Settings) {
    TResultGrid grid;
    TResultGridRow header;
    for (std::int32_t c = 0; c < ResultGridColCount; ++c)
        header.Cells[std::size_t(c)].Text = ResultGridTitles[std::size_t(c)];
    grid.Rows.push_back(header);
    for (const auto& res : Xtals.Resonances()) {
        if (!res->IncludedWithXtal())
            continue;
        TResultGridRow row;
        row.ResIndex = res->ResIndex();
        // Only the row whose ResIndex equals ResToFind shows "Searching...".
        const bool searching = row.ResIndex == ResToFind;
        // A resonance without a crystal is captioned as crystal 1.
        row.Cells[0].Text = ResultRowCaption(res->Xtal() ? res->Xtal()->Index() : 0, res->Overtone());
        FillValueCells(row, *res, searching, Settings);
        FillCaptionCell(row, *res, ShowPurityHint, Settings);
        // The size is read before push_back, so it is the new row's position.
        if (searching)
            grid.SearchingRow = std::int32_t(grid.Rows.size());
        grid.Rows.push_back(row);
    }
    // The searching row takes precedence over ActiveRow. An active row of 0 or past the end
    // selects nothing, and column 0 is never selected.
    const std::int32_t active = grid.SearchingRow >= 0 ? grid.SearchingRow : ActiveRow;
    if (active >= 1 && active < std::int32_t(grid.Rows.size()))
        for (std::size_t c = 1; c < std::size_t(ResultGridColCount); ++c)
            grid.Rows[std::size_t(active)].Cells[c].Selected = true;
    return grid;
}

std::int32_t ResultGridHeight(std::int32_t RowHeightSum, std::int32_t ScrollBarExtent, std::int32_t Space) {
    // The grid fits its rows up to the available space, with at least 100. For example, sum 300,
    // bar 17 and space 250 give min(321, 250), which is 250; space 60 gives 100.
    return std::max(100, std::min(RowHeightSum + 4 + ScrollBarExtent, Space));
}

std::int32_t ResultGridTopRowFor(std::int32_t Row, std::int32_t TopRow, std::int32_t VisibleRows,
                                 std::int32_t RowCount) {
    // At least one visible row is assumed, so the later arithmetic stays meaningful for a grid too
    // small to show a row.
    const std::int32_t visible = std::max(1, VisibleRows);
    const std::int32_t lastTop = std::max(1, RowCount - visible);
    // A row above the view becomes the top row, but never above row 1.
    if (Row < TopRow)
        return std::max(1, Row);
    if (Row < TopRow + visible)
        return TopRow;
    // Half a view on, as a search walks down the rows; a row further down is brought in whole.
    const std::int32_t top = std::max(TopRow + visible / 2, Row - visible + 1);
    return std::max(1, std::min(top, lastTop));
}

} // namespace pellion
