/*
 * Keeps the panel's copies of the five parameter records in step with two grids and with the
 * instrument. UpdateConfigGrid and UpdateCalibGrid each walk one fixed row list, and W picks the
 * direction: true fills the grid from the record, false reads the grid back into it, so a row
 * always maps to the same field. Get reads the parameter memory, upgrades an old configuration and
 * shows it. Set reads the grids back, writes one record after the password check, then shows what
 * the instrument holds. Format asks first and passes copies, so the panel keeps what it shows.
 */
#include "acquisition/control/service/UAdvKSeriesParamsModel.h"

#include "acquisition/control/service/UButtonDisabled.h"
#include "acquisition/control/service/UEepromFormatResult.h"
#include "acquisition/control/service/UInstrTransaction.h"
#include "acquisition/control/service/UServicePassword.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "instrument_link/kslnk01.h"

#include <span>

namespace pellion {

namespace {

// Each pass of the configuration grid shows this trimmer value, so a configuration written from
// the panel carries it unless the row was edited.
constexpr std::uint16_t ShownPeltTrimmer = 250;
// A calibration record whose major is this value is never upgraded to minor 2.
constexpr std::uint16_t UnusedMajor = 65535;

// The hints of the rows that tell something; minor 1 carries them in Swedish.
struct TConfigHints {
    const char* UnitMinor;
    const char* MbrdMinor;
    const char* Current;
    const char* Switches;
    const char* Trimmer;
};

// Chosen only for configuration minor 1; every later minor gets the English texts.
constexpr TConfigHints SwedishHints{
    "0 = första minorversionen, 1 = patchad med mikrofläkt på ståltråget för att kyla HTC3000",
    "1 = patchad med termobrytare 50 C",
    "Strömbegränsningen för HTC3000 ska vara 1000 mA",
    "DIP-omkopplarnas (SW-DIP6) inställning 1 = till, 0 = från.  Ska vara 10010000. De två sista nollorna är bara "
    "utfyllnad",
    "Uppskattat värde på R93 (trimpotentiometern nära HTC3000), normalt 250 = 25 kOhm"};

constexpr TConfigHints EnglishHints{
    "0 = first minor version, 1 = patched with microfan on steel tray to cool HTC3000",
    "1 = patched with thermoswitch 50 C",
    "Current limit for HTC3000 should be 1000 mA",
    "DIP switch (SW-DIP6) configuration 1 = on, 0 = off.  Should be 10010000. The last two zeros are just padding",
    "Estimated value of R93 (trimmer resistor close to HTC3000), typically 250 = 25 kOhm"};

const char* const SetTempDacHint =
    "Coefficient of MeasuredSetTempDacValue = a + b * SetTempDacValue + c * SetTempDacValue^2";
const char* const ActTempHint = "DacLevelActTemp = d + e* R + f * R^2 (R is resistans in Ohms)";

// Builds a row title such as Quoted('b', " in SetTempDac") giving "b" in quotes followed by " in
// SetTempDac".
std::string Quoted(char Letter, const char* Rest) { return std::string("\"") + Letter + "\"" + Rest; }

} // namespace

TAdvKSeriesParamsModel::TAdvKSeriesParamsModel(TKCommonInstr& Instr, IGridListCells& Config,
                                               IGridListCells& Calibration)
    : FInstr(Instr), FConfigGridList(Config), FCalibGridList(Calibration) {
    // Needed because reading a grid back writes into privileged rows as well.
    FConfigGridList.SetCanWritePrivilegedValues(true);
    FCalibGridList.SetCanWritePrivilegedValues(true);
}

// ---- the grids ----

void TAdvKSeriesParamsModel::UpdateParamGrids(bool WriteToGrid) {
    UpdateConfigGrid(WriteToGrid);
    UpdateCalibGrid(WriteToGrid);
}

void TAdvKSeriesParamsModel::UpdateConfigGrid(bool W) {
    TGridListUtil& g = FConfigGridList;
    const std::uint16_t minor = FConfig.usMinor;
    g.StartUpdate(W);
    // A minor-0 configuration gets no rows, and its record is left untouched in either direction.
    if (minor == 0)
        return;
    const TConfigHints& hints = minor == 1 ? SwedishHints : EnglishHints;
    // Takes the shared base, so both the minor-1 and the later layout pass their unit and board
    // identifiers through the same six rows.
    const auto unitIds = [&](TParConfigUnitIds& v) {
        g.UpdateByteArrayAsString(W, "Instrumentets Serienummer", "", CharBytes(v.ucSNO_unit));
        g.UpdateValueW(W, "UnitMajor", "", v.usUnitMajor);
        g.UpdateValueW(W, "UnitMinor", hints.UnitMinor, v.usUnitMinor);
        g.UpdateByteArrayAsString(W, "PCB serienummer", "", CharBytes(v.ucSNO_Mbrd));
        g.UpdateValueW(W, "MbrdMajor", "", v.usMbrdMajor);
        g.UpdateValueW(W, "MbrdMinor", hints.MbrdMinor, v.usMbrdMinor);
    };
    if (minor == 1) {
        TParConfigCnfg1 v = FConfig.Cnfg1();
        v.usPeltTrimmer = ShownPeltTrimmer;
        unitIds(v);
        g.UpdateValueW(W, "Temp. strömbegränsning (mA)", hints.Current, v.usPeltCurrent);
        g.UpdateValueDIPSwitch(W, "SW-DIP6 settings", hints.Switches, v.usPeltSwitch);
        g.UpdateValueW(W, "R93 vridpot (100 * Ohm)", hints.Trimmer, v.usPeltTrimmer);
        // The copy is stored back in both directions, so the record holds the shown trimmer value
        // from the first pass on.
        FConfig.SetCnfg1(v);
        return;
    }
    TParConfigCnfg2 v = FConfig.Cnfg2();
    v.usPeltTrimmer = ShownPeltTrimmer;
    unitIds(v);
    g.UpdateValueW(W, "Temperature controller current limit [mA]", hints.Current, v.usPeltCurrent);
    g.UpdateValueDIPSwitch(W, "SW-DIP6 settings", hints.Switches, v.usPeltSwitch);
    g.UpdateValueSingle(W, "HTC voltage (V)", "Voltage supply for HTC3000 in volts", v.ucHTC_Voltage);
    g.UpdateValueW(W, "R93 trimmer resistor (in 100s of Ohms)", hints.Trimmer, v.usPeltTrimmer);
    g.UpdateValueW(W, "Calib Values copied", "", v.usDuplicated);
    // The family row exists only from configuration minor 3; minor 2 shows none.
    if (minor >= 3) {
        // The family is read into a local so the row can change it, then set back through the
        // accessor.
        std::uint16_t family = v.usIntrumentFamily();
        g.UpdateValueW(W, "Instrument family", "0=Unknown 1=Kz 2=Km 3=Kt 4=KmorKt", family);
        v.SetusIntrumentFamily(family);
    }
    FConfig.SetCnfg2(v);
}

void TAdvKSeriesParamsModel::UpdateCalibGrid(bool W) {
    TGridListUtil& g = FCalibGridList;
    TInstrumentParCalibrate& c = FCalibrate;
    g.StartUpdate(W);
    g.UpdateValueW(W, "Length", "", c.usLength);
    g.UpdateValueW(W, "Allocated size", "", c.usAllocatedSize);
    g.UpdateValueW(W, "Major version", "", c.usMajor);
    g.UpdateValueW(W, "Minor version", "", c.usMinor);
    const char* const offsetTitle = "Measured Set Temp Dac Offset";
    const char* const offsetHint =
        "The offset that has to be removed from MeasSetTempDac value to make MeasSetTemp = MeasActTemp at equilibrium";
    // One row list for the tables shared by both calibration layouts, walked after the layout's
    // own rows.
    const auto tables = [&](TParCalibrateTables& v) {
        g.UpdateValueW(W, "MaxDriveGain", "Max drive gain times 10 (to get a whole number), typical 600 (ie 60 times gain)",
                       v.DacDdsGain);
        g.UpdateValueW(W, "MaxDriveDacValue", "Dac value at above gain, typcially 650", v.DacDdsMax);
        g.UpdateValueW(W, "MaxDecayGain", "Max decay gain times 10 (to get a whole number)", v.DacMixGain);
        g.UpdateValueW(W, "MaxDecayDacValue", "Dac value at above gain, typcially 650", v.DacMixMax);
        // Row order differs from array order: the factor is element 3, the lower, upper and peak
        // frequencies are elements 0, 1 and 2.
        g.UpdateValueSingle(W, "FilterAmpFactor", "Relative amplitude at the cut-off frequencies", v.DacMixMath[3]);
        g.UpdateValueSingle(W, "FilterLowerFreq [Hz]", "Lower cut-off frequency of the filter after the mixer",
                            v.DacMixMath[0]);
        g.UpdateValueSingle(W, "FilterUpperFreq [Hz]", "Upper cut-off frequency of the filter after the mixer",
                            v.DacMixMath[1]);
        g.UpdateValueSingle(W, "FilterPeakFreq [Hz] ", "Frequency at max amplitude", v.DacMixMath[2]);
        g.UpdateValueW(W, "MinSetTempDacVärde", "Lowest SetTempDac value of the fit", v.AdcSetGain);
        g.UpdateValueW(W, "MaxSetTempDacVärde", "Highest SetTempDac value of the fit", v.AdcSetMax);
        // Rows "a", "b", "c" map to AdcSetMath[0], [1], [2] in that order.
        for (std::size_t i = 0; i < 3; ++i)
            g.UpdateValueSingle(W, Quoted(char('a' + i), " in SetTempDac"), SetTempDacHint, v.AdcSetMath[i]);
        // Rows "d", "e", "f" map to AdcActMath[0], [1], [2].
        for (std::size_t i = 0; i < 3; ++i)
            g.UpdateValueSingle(W, Quoted(char('d' + i), " in ActTempEq"), ActTempHint, v.AdcActMath[i]);
        g.UpdateValueW(W, "DecayDiscardTime (us)", "Part of the decay that is discarded", v.DecayDiscardTime);
    };
    // Only minor 2 uses the layout with its own offset field; every other minor is shown in the
    // minor-1 layout.
    if (c.usMinor == 2) {
        TParCalibrateCnfg2 v = c.Cnfg2();
        g.UpdateValueSingle(W, offsetTitle, offsetHint, v.MeasSetDacOffset);
        tables(v);
        c.SetCnfg2(v);
        return;
    }
    TParCalibrateCnfg1 v = c.Cnfg1();
    // In this layout the offset row and row "f" both show AdcActMath[2].
    g.UpdateValueSingle(W, offsetTitle, offsetHint, v.AdcActMath[2]);
    g.UpdateValueSingle(W, "TempMin", "", v.TempMins);
    g.UpdateValueSingle(W, "TempMax", "", v.TempMaxs);
    g.UpdateValueSingle(W, "TempCoolingMax", "", v.TempCoolingMaxs);
    g.UpdateValueSingle(W, "TempHeatingMax", "", v.TempHeatingMaxs);
    tables(v);
    c.SetCnfg1(v);
}

// Column 4 holds the hint and column 1 the hexadecimal form; with an empty hex cell the hint
// stands alone.
std::string TAdvKSeriesParamsModel::GridHint(const IGridListCells& Grid, std::int32_t Row) {
    std::string hint = Grid.Cell(4, Row);
    const std::string hex = Grid.Cell(1, Row);
    if (!hex.empty())
        hint += "\nHexadecimalt = " + hex;
    return hint;
}

void TAdvKSeriesParamsModel::UpgradeCalibrationToMinor2() {
    if (FCalibrate.usMajor == UnusedMajor || FCalibrate.usMinor != 1)
        return;
    // The old coefficient is copied out first, because the minor-2 view covers the same record and
    // is written over below.
    const TParCalibrateCnfg1 old = FCalibrate.Cnfg1();
    TParCalibrateCnfg2 v = FCalibrate.Cnfg2();
    v.MeasSetDacOffset = old.AdcActMath[2];
    v.AdcSetMath[2] = 0;
    v.AdcActMath[2] = 0;
    FCalibrate.SetCnfg2(v);
    FCalibrate.usMinor = 2;
}

// ---- the buttons ----

void TAdvKSeriesParamsModel::GetParamsClick() {
    std::string notes;
    bool upgraded = false;
    {
        // Get stays disabled until the read, the upgrade and the grid update end, and is then set
        // back however they end.
        TButtonDisabled button(FGetParamsEnabled);
        TBusyCursor busy;
        {
            // The transaction covers only the link read, not the upgrade or the grid work.
            TInstrTransaction transaction(FInstr);
            FInstr.LinkOps().ReadEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat,
                                                  EepromParameterMemory);
        }
        upgraded = UpgradeInstrumentParConfig(FConfig, notes);
        UpdateParamGrids(true);
    }
    // Set is enabled only when the read and grid update did not throw, so nothing is written
    // before a read.
    FSetParamsEnabled = true;
    // The notes appear once the cursor and button are back.
    if (upgraded)
        ShowWarning(notes);
}

void TAdvKSeriesParamsModel::SetParamsClick(const std::string& Password, bool CalibrationPageShown) {
    // A refused password returns before the grids are read back or anything is written.
    if (!CheckServiceWriteAllowed(Password))
        return;
    std::int32_t result = 0;
    {
        TBusyCursor busy;
        TButtonDisabled getButton(FGetParamsEnabled);
        TButtonDisabled setButton(FSetParamsEnabled);
        // Reads the grids back into the records, so the engineer's edits are what gets written.
        UpdateParamGrids(false);
        // The calibration page writes only the calibration record; any other page writes the
        // guarded configuration.
        const std::uint32_t mask = CalibrationPageShown ? KSLNK_RECORD_CALIBRATION : KSLNK_RECORD_CONFIG_GUARD;
        {
            TInstrTransaction transaction(FInstr);
            result = FInstr.LinkOps().WriteEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat,
                                                            mask, EepromBothMemories);
        }
        // Runs even when the write failed, so the grids then show what the instrument actually
        // holds.
        FetchInstrumentRecords();
    }
    // The engineer must not believe the instrument holds a record that was not written.
    if (result != ResultSuccess)
        ShowError("The parameters could not be written to the instrument: " + DeviceErrorText(result));
}

void TAdvKSeriesParamsModel::FetchInstrumentRecords() {
    TStringArray scratch;
    // The instrument rereads its memory first; its error texts are not used here.
    FInstr.GetParametersFromEEPROM(scratch);
    FInstr.GetEepromParameters(FConfig, FCalibrate, FStatistics, FPrivate, FBootstat);
    UpdateParamGrids(true);
}

void TAdvKSeriesParamsModel::FormatParamsClick() {
    if (AskQuestion(TMsgDlgType::mtWarning, "This will erase all data (if there is any). Are you sure?", mbYesNo,
                    mbNo) != mrYes)
        return;
    std::int32_t result = 0;
    {
        TBusyCursor busy;
        TInstrTransaction transaction(FInstr);
        // The records give only their version headers; the panel keeps what it shows.
        TInstrumentParConfig config = FConfig;
        TInstrumentParCalibrate calib = FCalibrate;
        TInstrumentParStatistic stat = FStatistics;
        TInstrumentParPrivate priv = FPrivate;
        TInstrumentParBootstat boot = FBootstat;
        result = FInstr.LinkOps().FormatEepromParameters(config, calib, stat, priv, boot, EepromParameterMemory, true);
    }
    // An empty text means no message is shown.
    const std::string text = EepromFormatResultText(result);
    if (!text.empty())
        ShowError(text);
}

} // namespace pellion
