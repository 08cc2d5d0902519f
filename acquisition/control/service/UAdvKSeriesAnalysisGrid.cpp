// The service window's measurement settings grid: what each row shows, which editor each cell
// gets, and what an edit of a cell does. An edit that does not convert, or that the instrument's
// conversions refuse, leaves every setting as it was.
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "acquisition/control/dialogs/UTempControlModel.h"  // SetTempOutsideRangeText

#include "acquisition/core/instrument/KR_HwLib.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Row r of the grid takes entry r − 1 as its title; row 0 is the heading row written in
// FillSettingsGrid.
const std::array<const char*, AdvGridUsedRows> RowTitles{
    "1 Xtal",
    "2 Temp Ctrl On",
    "3 Set Temp ",
    "4 Not used",
    "5 MeasActTemp",
    "6 MeasSetTemp",
    "7 Center freq Not used",
    "8 Freg range Not used",
    "9 DriveFreq (Hz)",
    "10 MixFreq(Hz)",
    "11 MixFreqOffset (Hz)",
    "12 Drive amplitude",
    "13 Drive DAC max",
    "14 Drive Amp Max",
    "15 Drive time (ms)",
    "16 Decay amplification",
    "17 Decay DAC max",
    "18 Decay Amp Max",
    "19 Decay length",
    "20 Decay discard (us)",
    "21 Decay average",
    "22 Decay Ave type",
    "23 Decay sample rate (Hz)",
    "24 After Decay Delay (ms)",
    "25 MixFreqPhase (0-31)",
    "26 HTC Max current",
    "27 HTC Ovrheat tmp|thhold",
    "28 HTC Temperature",
    "29 PCB Temperature",
    "30 HTC Overheated",
};

// Row 1's list and the crystal index each item stands for ("2 + 3" both, the last "0" none).
const std::vector<std::string> XtalItems{"0", "1", "2", "3", "2 + 3", "0"};
constexpr std::array<std::int32_t, 6> XtalItemIndex{0, 1, 2, 3, 11, -1};
// Each length is both the text of row 19's list and the value stored in Wavelength when that item
// is picked.
const std::vector<std::int32_t> DecayLengthItems{256, 512, 768, 1024, 2048, 4096};
const std::vector<std::string> DecayTypeItems{"Raw", "Average"};
// The clock that the sample-rate list divides and that a typed digital ratio divides in ApplyCell:
// a ratio of 8 gives 1875000 Hz.
constexpr double SamplingClockHz = 15e6;

// Each enumerator is its own grid row, starting at 1 because row 0 holds the column headings; the
// order must follow RowTitles.
enum TRow : std::int32_t {
    rXtal = 1, rTempCtrlOn, rSetTemp, rNotUsed4, rMeasActTemp, rMeasSetTemp, rNotUsed7, rNotUsed8,
    rDriveFreq, rMixFreq, rMixFreqOffset, rDriveAmp, rDriveDacMax, rDriveAmpMax, rDriveTime, rDecayAmp,
    rDecayDacMax, rDecayAmpMax, rDecayLength, rDecayDiscard, rDecayAverage, rDecayType, rSampleRate,
    rAfterDecayDelay, rMixPhase, rHtcMaxCurrent, rHtcOverheatThreshold, rHtcTemperature, rPcbTemperature,
    rHtcOverheated
};

// Fixed-point text with three decimals unless told otherwise, used for the numeric value cells.
std::string Fixed(double Value, int Decimals = 3) { return FloatToStrF(Value, Decimals); }

// The rates of row 23's list: 15 MHz over 1..4, over 2i for i = 3..5 and over 8i for i = 2..32.
std::vector<std::string> SampleRateItems() {
    std::vector<std::string> items;
    // For example the first loop gives 15000000 down to 3750000, the second loop's i = 3 gives
    // 2500000, and the last loop ends at i = 32 with 15e6 / 256 = 58593.75, shown as 58594; the 38
    // divisors all differ, so no rate repeats.
    for (std::int32_t i = 1; i <= 4; ++i)
        items.push_back(IntToStr(Round(SamplingClockHz / i)));
    for (std::int32_t i = 3; i <= 5; ++i)
        items.push_back(IntToStr(Round(SamplingClockHz / (2 * i))));
    for (std::int32_t i = 2; i <= 32; ++i)
        items.push_back(IntToStr(Round(SamplingClockHz / (8 * i))));
    return items;
}

// A whole number in Low..High, or ERangeError / EConvertError.
std::int64_t WholeIn(const std::string& Text, std::int64_t Low, std::int64_t High) {
    std::int64_t value = 0;
    // Both bounds are inclusive: with 0..65535, '65535' passes and '65536' raises ERangeError,
    // while text that is not a whole number raises EConvertError before any range test.
    if (!TryWholeNumberStr(Text, value))
        throw EConvertError("'" + Text + "' is not a valid integer value");
    if (value < Low || value > High)
        throw ERangeError();
    return value;
}

double FloatOf(const std::string& Text) {
    // Blanks around the text are trimmed before conversion, and a non-finite result is refused
    // with ERangeError.
    const double value = StrToFloatAnySeparator(Trim(Text));
    if (!std::isfinite(value))
        throw ERangeError();
    return value;
}

// The service grid holds the set point to the instrument's range, as every other way of setting
// it does: the chamber would otherwise be driven towards whatever was typed.
double SetTempInRange(TKCommonInstr& Instr, double Celsius) {
    const double min = Instr.SetTemperatureMin();
    const double max = Instr.SetTemperatureMax();
    // The negated range test also refuses a NaN, which fails both comparisons; the message is
    // shown before the throw.
    if (!(Celsius >= min && Celsius <= max)) {
        const std::string text = SetTempOutsideRangeText(min, max);
        ShowError(text);
        throw ERangeError(text);
    }
    return Celsius;
}

} // namespace

// Replaces both gains and both DDS frequencies by what the instrument's Actual* calls return for
// them, so the grid and later measurements use those values, then rebuilds every cell from a fresh
// binary image and notifies the view. Each accepted or rolled-back edit ends here.
void TAdvKSeriesAnalysisModel::RefreshSettingsGrid() {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    s.DecayGain = FInstr.ActualDecayGain(s.DecayGain);
    s.XtalDriveGain = FInstr.ActualXtalDriveGain(s.XtalDriveGain);
    s.XtalDriveFreq = FInstr.ActualDDSFrequency(s.XtalDriveFreq);
    s.MixFreq = FInstr.ActualDDSFrequency(s.MixFreq);
    FillSettingsGrid(ImageOfSettings());
    Changed();
}

// Rebuilds the whole cell table: clears it, writes headings and row titles, then fills column 1
// with the engineering value and column 2 with the digital value where one exists. Rows 4, 7 and 8
// keep empty value cells. The discard row's digital value is the discard time times the sampling
// rate, so 10 µs at 1500000 Hz shows 15.
void TAdvKSeriesAnalysisModel::FillSettingsGrid(const TBinaryMeasSettings& Image) {
    const TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    const TKRSeriesMeasData& d = FCapItem->MeasData;
    const TMainPcbLimitsAndValues& l = FMainPcbLimitsAndValues;
    for (auto& row : FCells)
        row.fill(std::string());
    FCells[0] = {"", "Num Value", "Dig Value"};
    for (std::int32_t r = 1; r <= AdvGridUsedRows; ++r)
        FCells[std::size_t(r)][0] = RowTitles[std::size_t(r - 1)];
    // Rows set with only one text leave the digital column empty.
    const auto set = [this](std::int32_t Row, std::string Num, std::string Dig = std::string()) {
        FCells[std::size_t(Row)][1] = std::move(Num);
        FCells[std::size_t(Row)][2] = std::move(Dig);
    };
    // Read from the instrument on every fill, so the checkbox shows the instrument's state rather
    // than the value cached at construction.
    FTemperatureControlOn = FInstr.GetTemperatureControlOn();
    set(rXtal, IntToStr(s.XtalIndex), IntToStr(s.XtalIndex));
    set(rTempCtrlOn, FTemperatureControlOn ? "1" : "0");
    // The set temperature comes from the instrument, not from the capture item, and its digital
    // value is the instrument's set word for it.
    const double setTemp = FInstr.GetDesiredSetTemperature();
    set(rSetTemp, FloatToStr(setTemp), IntToStr(FInstr.CelsiusToSetWord(setTemp)));
    set(rMeasActTemp, Fixed(d.ActTemp), IntToStr(FInstr.GetMeasuredActTempDac()));
    set(rMeasSetTemp, Fixed(d.SetTemp), IntToStr(FInstr.GetMeasuredSetTempDac()));
    set(rDriveFreq, Fixed(s.XtalDriveFreq), IntToStr(Image.XtalDriveFreq));
    set(rMixFreq, Fixed(s.MixFreq), IntToStr(Image.MixFreq));
    set(rMixFreqOffset, Fixed(s.XtalDriveFreq - s.MixFreq));
    set(rDriveAmp, Fixed(s.XtalDriveGain), IntToStr(Image.XtalDriveGain));
    set(rDriveDacMax, IntToStr(l.DriveDacMax));
    set(rDriveAmpMax, Fixed(l.DriveGainMax), IntToStr(FInstr.GainToDacLevel(TAmplificationDAC::adDrive, l.DriveGainMax)));
    set(rDriveTime, Fixed(s.XtalDriveTime * 1000, 1));
    set(rDecayAmp, Fixed(s.DecayGain), IntToStr(Image.DecayGain));
    set(rDecayDacMax, IntToStr(l.DecayDacMax));
    set(rDecayAmpMax, Fixed(l.DecayGainMax), IntToStr(FInstr.GainToDacLevel(TAmplificationDAC::adDecay, l.DecayGainMax)));
    set(rDecayLength, IntToStr(s.Wavelength));
    set(rDecayDiscard, Fixed(l.DecayDiscardTime * 1e6), IntToStr(Round(l.DecayDiscardTime * s.DecaySamplingFreq)));
    set(rDecayAverage, IntToStr(s.DecayAverage));
    set(rDecayType, s.DecayType == DecayTypeAveraged ? "Average" : "Raw");
    set(rSampleRate, Fixed(s.DecaySamplingFreq), IntToStr(Image.DecaySamplingRatio));
    set(rAfterDecayDelay, Fixed(s.AfterDecayDelay * 1000, 1), IntToStr(Image.AfterDecayDelay));
    set(rMixPhase, IntToStr(s.MixPhase));
    set(rHtcMaxCurrent, Fixed(TKCommonInstr::HtcMaxCurrentByteToAmp(Image.HtcMaxCurrent), 2),
        IntToStr(Image.HtcMaxCurrent));
    set(rHtcOverheatThreshold, Fixed(TKCommonInstr::HTCOverheatedThresholdByteToCelsius(Image.OverheatThreshold), 1),
        IntToStr(Image.OverheatThreshold));
    set(rHtcTemperature, Fixed(FInstr.MeanHTC3000Temperature(), 1), IntToStr(d.HtcBlockTempADC));
    set(rPcbTemperature, Fixed(FInstr.HtcPcbTemperature(), 1), IntToStr(d.HtcPcbTempADC));
    set(rHtcOverheated, d.OverHeated ? "YES" : "no");
}

// Out-of-range coordinates return a reference to a static empty string, so the caller gets a valid
// reference in every case.
const std::string& TAdvKSeriesAnalysisModel::Cell(std::int32_t Col, std::int32_t Row) const {
    static const std::string none;
    if (Col < 0 || Col >= AdvGridColCount || Row < 0 || Row >= AdvGridRowCount)
        return none;
    return FCells[std::size_t(Row)][std::size_t(Col)];
}

// Column 2 gets a non-negative integer editor whatever the row, and unlisted column 1 rows get a
// float editor; whether a cell may be edited at all is decided by CanEditCell.
TAdvGridEditor TAdvKSeriesAnalysisModel::GetEditorType(std::int32_t Col, std::int32_t Row) const {
    if (Col == 2)
        return TAdvGridEditor::geNonNegativeInt;
    if (Col != 1)
        return TAdvGridEditor::geNone;
    switch (Row) {
    case rXtal:
    case rDecayLength:
    case rDecayType:
        return TAdvGridEditor::geComboList;
    case rSampleRate:
        return TAdvGridEditor::geComboEdit;
    case rTempCtrlOn:
        return TAdvGridEditor::geCheckBox;
    case rDriveDacMax:
    case rDriveTime:
    case rDecayDacMax:
    case rDecayDiscard:
    case rDecayAverage:
    case rMixPhase:
        return TAdvGridEditor::geNonNegativeInt;
    default:
        return TAdvGridEditor::geFloat;
    }
}

bool TAdvKSeriesAnalysisModel::CanEditCell(std::int32_t Col, std::int32_t Row) const {
    // Row 0 is the heading row and rows past AdvGridUsedRows hold nothing.
    if (Row <= 0 || Row > AdvGridUsedRows)
        return false;
    if (Col == 1)
        return Row < rNotUsed4 || Row > rNotUsed8;
    if (Col == 2)
        return Row == rSetTemp || Row == rDriveFreq || Row == rMixFreq || Row == rDriveAmp || Row == rDriveAmpMax ||
               Row == rDecayAmp || Row == rDecayAmpMax || Row == rDecayDiscard || Row == rSampleRate ||
               Row >= rHtcMaxCurrent;
    return false;
}

// The same lists back both the editor's items and ComboChange's mapping from item index to value;
// rows without a list get an empty one.
std::vector<std::string> TAdvKSeriesAnalysisModel::ComboItems(std::int32_t Row) const {
    switch (Row) {
    case rXtal:
        return XtalItems;
    case rDecayLength: {
        std::vector<std::string> items;
        for (std::int32_t length : DecayLengthItems)
            items.push_back(IntToStr(length));
        return items;
    }
    case rDecayType:
        return DecayTypeItems;
    case rSampleRate:
        return SampleRateItems();
    default:
        return {};
    }
}

// Only column 1 has lists. The index is checked against the current list before use, so -1 or an
// index past the end returns false with nothing changed.
bool TAdvKSeriesAnalysisModel::ComboChange(std::int32_t Col, std::int32_t Row, std::int32_t ItemIndex) {
    if (Col != 1)
        return false;
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    const std::vector<std::string> items = ComboItems(Row);
    if (ItemIndex < 0 || ItemIndex >= std::int32_t(items.size()))
        return false;
    switch (Row) {
    case rXtal:
        // Picking '2 + 3' stores 11 and picking the last '0' stores -1, as XtalItemIndex lists
        // them.
        s.XtalIndex = XtalItemIndex[std::size_t(ItemIndex)];
        break;
    case rDecayLength:
        s.Wavelength = DecayLengthItems[std::size_t(ItemIndex)];
        break;
    case rDecayType:
        s.DecayType = ItemIndex == 0 ? DecayTypeRaw : DecayTypeAveraged;
        break;
    case rSampleRate:
        // The sample rate goes through CellValidate with the item's text, as if typed, so it gets
        // the same conversion, rollback and refresh; that is why it returns here instead of
        // refreshing below.
        return CellValidate(Col, Row, items[std::size_t(ItemIndex)]);
    default:
        return false;
    }
    RefreshSettingsGrid();
    return true;
}

// Writes the temperature control state straight to the instrument; the refresh then reads it back
// for the checkbox.
void TAdvKSeriesAnalysisModel::CheckBoxClick(std::int32_t Col, std::int32_t Row, bool State) {
    if (Col != 1 || Row != rTempCtrlOn)
        return;
    FInstr.SetTemperatureControlOn(State);
    RefreshSettingsGrid();
}

// Snapshots both settings structures, applies the text, and on a std::exception restores them and
// refreshes, so the cell shows its last accepted value again. Returns whether the edit was kept.
bool TAdvKSeriesAnalysisModel::CellValidate(std::int32_t Col, std::int32_t Row, const std::string& Value) {
    if (!CanEditCell(Col, Row))
        return false;
    const TDecayMeasSettings settingsBefore = FCapItem->DecayMeasSettings;
    const TMainPcbLimitsAndValues limitsBefore = FMainPcbLimitsAndValues;
    try {
        ApplyCell(Col, Row, Value);
        RefreshSettingsGrid();
        return true;
    } catch (const std::exception&) {
        FCapItem->DecayMeasSettings = settingsBefore;
        FMainPcbLimitsAndValues = limitsBefore;
        RefreshSettingsGrid();
        return false;
    }
}

// What an accepted text does; raises for a text that does not convert or a value out of range.
void TAdvKSeriesAnalysisModel::ApplyCell(std::int32_t Col, std::int32_t Row, const std::string& Value) {
    TDecayMeasSettings& s = FCapItem->DecayMeasSettings;
    TMainPcbLimitsAndValues& l = FMainPcbLimitsAndValues;
    constexpr std::int64_t word16 = 65535, word32 = std::numeric_limits<std::uint32_t>::max();
    // Column 2 takes the instrument's digital value and converts it to engineering units through
    // the instrument; column 1 takes the engineering value itself.
    if (Col == 2) {
        switch (Row) {
        case rSetTemp:
            // The range check runs before SetDesiredSetTemperature, so an out-of-range word never
            // reaches the instrument; the set point is not part of the snapshots CellValidate
            // restores.
            FInstr.SetDesiredSetTemperature(
                SetTempInRange(FInstr, FInstr.TsetWordToCelsius(std::uint16_t(WholeIn(Value, 0, word16)))));
            break;
        case rDriveFreq:
            s.XtalDriveFreq = FInstr.DdsIntToFreq(std::uint32_t(WholeIn(Value, 0, word32)));
            break;
        case rMixFreq:
            s.MixFreq = FInstr.DdsIntToFreq(std::uint32_t(WholeIn(Value, 0, word32)));
            break;
        case rDriveAmp:
            s.XtalDriveGain = FInstr.DacLevelToGain(std::uint16_t(WholeIn(Value, 0, word16)), TAmplificationDAC::adDrive);
            break;
        case rDriveAmpMax:
            l.DriveGainMax = FInstr.DacLevelToGain(std::uint16_t(WholeIn(Value, 0, word16)), TAmplificationDAC::adDrive);
            break;
        case rDecayAmp:
            s.DecayGain = FInstr.DacLevelToGain(std::uint16_t(WholeIn(Value, 0, word16)), TAmplificationDAC::adDecay);
            break;
        case rDecayAmpMax:
            l.DecayGainMax = FInstr.DacLevelToGain(std::uint16_t(WholeIn(Value, 0, word16)), TAmplificationDAC::adDecay);
            break;
        case rDecayDiscard:
            // The digital discard is a sample count divided by the current sampling rate: 15
            // samples at 1500000 Hz gives 10 µs.
            l.DecayDiscardTime = double(WholeIn(Value, 0, word16)) / s.DecaySamplingFreq;
            break;
        case rSampleRate:
            // The low bound of 1 keeps the division finite; a ratio of 8 gives 1875000 Hz.
            s.DecaySamplingFreq = SamplingClockHz / double(WholeIn(Value, 1, word16));
            break;
        default:  // the bytes of the temperature controller are shown, not set here
            WholeIn(Value, 0, 255);
            break;
        }
        return;
    }
    switch (Row) {
    case rSetTemp:
        FInstr.SetDesiredSetTemperature(SetTempInRange(FInstr, FloatOf(Value)));
        break;
    case rDriveFreq:
        s.XtalDriveFreq = FloatOf(Value);
        break;
    case rMixFreq:
        s.MixFreq = FloatOf(Value);
        break;
    case rMixFreqOffset:
        // Drive minus offset: a drive of 32000 Hz with an offset of 1000 gives a mix of 31000 Hz,
        // and the drive frequency is left alone.
        s.MixFreq = s.XtalDriveFreq - FloatOf(Value);
        break;
    case rDriveAmp:
        s.XtalDriveGain = FloatOf(Value);
        break;
    case rDriveDacMax:
        l.DriveDacMax = std::uint16_t(WholeIn(Value, 0, word16));
        break;
    case rDriveAmpMax:
        l.DriveGainMax = FloatOf(Value);
        break;
    case rDriveTime:
        // Whole milliseconds are stored as seconds: 250 becomes 0.25.
        s.XtalDriveTime = double(WholeIn(Value, 0, word16)) / 1000;
        break;
    case rDecayAmp:
        s.DecayGain = FloatOf(Value);
        break;
    case rDecayDacMax:
        l.DecayDacMax = std::uint16_t(WholeIn(Value, 0, word16));
        break;
    case rDecayAmpMax:
        l.DecayGainMax = FloatOf(Value);
        break;
    case rDecayDiscard:
        // Whole microseconds are stored as seconds: 20 becomes 0.00002.
        l.DecayDiscardTime = double(WholeIn(Value, 0, word16)) / 1e6;
        break;
    case rDecayAverage:
        // At least one decay must be averaged, so 0 raises ERangeError.
        s.DecayAverage = std::int32_t(WholeIn(Value, 1, word16));
        break;
    case rSampleRate: {
        const double rate = FloatOf(Value);
        // Zero and negative rates are refused.
        if (!(rate > 0))
            throw ERangeError();
        s.DecaySamplingFreq = rate;
        break;
    }
    case rAfterDecayDelay: {
        const double ms = FloatOf(Value);
        if (ms < 0)
            throw ERangeError();
        s.AfterDecayDelay = ms / 1000;
        break;
    }
    case rMixPhase:
        s.MixPhase = std::uint8_t(WholeIn(Value, 0, 255));
        break;
    default:  // shown only: the refresh writes the value back
        break;
    }
}

// A 7 × 3 table: row 0 holds headings, column 0 parameter titles, column 1 the fitted values and
// column 2 their errors. D and its error are scaled by 1e6, and anything outside the table is
// empty text.
std::string TAdvKSeriesAnalysisModel::FitParamsCell(std::int32_t Col, std::int32_t Row) const {
    static const std::array<const char*, 7> titles{"", "Amp", "Freq", "Dec", "Phi", "DC", "ChiSqr"};
    if (Row < 0 || Row >= 7 || Col < 0 || Col > 2)
        return {};
    if (Row == 0)
        return Col == 1 ? "Fit" : Col == 2 ? "Error" : "";
    if (Col == 0)
        return titles[std::size_t(Row)];
    const TResonanceSettings& r = FCapItem->ResWC();
    if (Col == 1) {
        const std::array<double, 6> fit{r.FittedAmp(), r.FittedFreq(), r.FittedD() * 1e6,
                                        r.FittedPhi(), r.FittedDC(),   r.FittedChiSqr()};
        return Fixed(fit[std::size_t(Row - 1)], 4);
    }
    const TDoubleArray& e = r.FitErrors();
    // Maps the display rows Amp, Freq, Dec, Phi and DC to indices of FitErrors, so Freq reads e[1]
    // and Dec reads e[0].
    static const std::array<std::int32_t, 5> errorIndex{3, 1, 0, 2, 4};
    // ChiSqr in row 6 has no error, and an error array shorter than FitParamCount gives empty
    // cells instead of an out-of-range read.
    if (Row > 5 || e.size() < FitParamCount)
        return {};
    const double scale = Row == 3 ? 1e6 : 1.0;
    return Fixed(e[std::size_t(errorIndex[std::size_t(Row - 1)])] * scale, 4);
}

} // namespace pellion
