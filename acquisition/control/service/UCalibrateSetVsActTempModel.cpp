#include "acquisition/control/service/UCalibrateSetVsActTempModel.h"

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/service/UInstrTransaction.h"
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "instrument_link/kslnk01.h"
#include "platform/Clock.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pellion {

namespace {

constexpr std::int32_t AverageRounds = 100;
constexpr std::int64_t AverageIntervalMs = 20;
constexpr std::int64_t PrepareMs = 10000;
constexpr std::int64_t SettleMs = 5000;
constexpr std::int64_t WriteWaitMs = 2000;
constexpr std::int64_t ReadIntervalMs = 1000;
constexpr std::int32_t ConfigReads = 8;
constexpr std::int32_t CalibrateExtraReads = 3;
constexpr std::int32_t WriteAttempts = 3;
constexpr std::int32_t ReadBackReads = 4;
// The walk reverses with a tenth of its step at each change of sign and ends once it has
// walked in thousandths: it goes on while the step is 0.001 or more.
constexpr double SmallestStep = 0.001;
constexpr double SingleTolerance = 0.000001;

// The walk's offsets are whole ten-thousandths. Kept on that grid, ten steps of 0.1 from -29
// end at -30 itself, not a rounding beyond it that would end the walk.
double OnWalkGrid(double Offset) { return std::round(Offset * 10000) / 10000; }

int SignOf(double Value) { return (Value > 0) - (Value < 0); }

bool ConfigPlausible(const TInstrumentParConfig& Config) { return InstrumentParConfigIsPlausible(Config); }
bool CalibratePlausible(const TInstrumentParCalibrate& Calib) { return InstrumentParCalibrateIsPlausible(Calib); }

// Records of major version 0 and minor 0 or 1 keep the offset where later minors keep the
// third coefficient of the actual-temperature chain.
bool OffsetInAdcActMath(const TInstrumentParCalibrate& Calib) { return Calib.usMajor == 0 && Calib.usMinor <= 1; }

} // namespace

// All three buttons disabled and closing refused for the life of the object; the busy cursor
// with it.
class TCalibrateSetVsActTempModel::TBusyScope {
public:
    explicit TBusyScope(TCalibrateSetVsActTempModel& Model) : FModel(Model) {
        FModel.FBusy = true;
        FModel.Changed();
    }
    ~TBusyScope() {
        FModel.FBusy = false;
        FModel.Changed();
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TCalibrateSetVsActTempModel& FModel;
    TBusyCursor FCursor;
};

TCalibrateSetVsActTempModel::TCalibrateSetVsActTempModel(TKSeriesInstr& Instr, IAcqCtrlrTemperature& Ctrlr)
    : FInstr(Instr), FCtrlr(Ctrlr), FOriginalDacOffset(Instr.MeasSetDacOffset()) {}

void TCalibrateSetVsActTempModel::Changed() {
    if (FOnChange)
        FOnChange();
}

void TCalibrateSetVsActTempModel::SetLabel(const std::string& Text) {
    FLabelText = Text;
    Changed();
}

// ---- measuring ----

TCalibrateSetVsActTempModel::TTemperatureAverages TCalibrateSetVsActTempModel::AverageTemperatureReadings() {
    struct TBackgroundOff {
        explicit TBackgroundOff(IAcqCtrlrTemperature& C) : Ctrlr(C) { Ctrlr.SetEnableBackgroundTemperatureMeasurement(false); }
        ~TBackgroundOff() { Ctrlr.SetEnableBackgroundTemperatureMeasurement(true); }
        TBackgroundOff(const TBackgroundOff&) = delete;
        TBackgroundOff& operator=(const TBackgroundOff&) = delete;
        IAcqCtrlrTemperature& Ctrlr;
    };
    TBusyCursor cursor;
    TBackgroundOff background(FCtrlr);
    TTemperatureAverages sums;
    bool allRead = true;
    std::int64_t slowestMs = 0;
    for (std::int32_t round = 0; round < AverageRounds; ++round) {
        if (round > 0)
            DelayMs(AverageIntervalMs);
        if (FCancelRequested)
            return TTemperatureAverages{};  // not valid: nothing is tried
        const std::int64_t start = CurrentClock().now();
        std::uint32_t transaction = 0;
        allRead = FInstr.UpdateInstrStatus(transaction) == ResultSuccess && allRead;
        {
            TMultiReadGuard lock(FCtrlr.TemperaturesLock());
            sums.SetTempDac += FInstr.GetMeasuredSetTempDac();
            sums.ActTempDac += FInstr.GetMeasuredActTempDac();
            sums.ActTemp += FInstr.ActTemps().LastValue();
        }
        slowestMs = std::max(slowestMs, CurrentClock().now() - start);
        if (FCalibrating)
            ShowReadingProgress(round + 1, slowestMs);
    }
    sums.SetTempDac /= AverageRounds;
    sums.ActTempDac /= AverageRounds;
    sums.ActTemp /= AverageRounds;
    // A failed read leaves an older status in the sums, and a sensor beyond its chain gives
    // NaN, whose sign would end the walk at once with -30 taken.
    sums.Valid = allRead && std::isfinite(sums.ActTemp);
    return sums;
}

// ---- "Calibrate" ----

// The readings left, each taking at most as long as the slowest so far and its pause: the
// user sees the window is working and about how long it still needs.
void TCalibrateSetVsActTempModel::ShowReadingProgress(std::int32_t Done, std::int64_t SlowestReadMs) {
    const std::int64_t leftMs = (AverageRounds - Done) * (SlowestReadMs + AverageIntervalMs);
    SetLabel(std::string(ReadingProgressText) + " (" + std::to_string(Done) + " of " +
             std::to_string(AverageRounds) + "), at most about " + std::to_string((leftMs + 999) / 1000) +
             " s left. Cancel ends it.");
}

// From -30 up in steps of 1; at each change of sign of Tset - Tact the step becomes a tenth of
// itself in the other direction. Ends beyond +-30 or after the walk in thousandths.
double TCalibrateSetVsActTempModel::WalkOffset(double ActTemp) {
    double x = -OffsetLimit;
    FInstr.SetMeasSetDacOffset(x);
    int s = SignOf(FInstr.GetDesiredSetTemperature() - ActTemp);
    double step = 1;
    while (std::fabs(step) > SmallestStep / 2 && s != 0) {
        if (std::fabs(x) > OffsetLimit)
            break;
        FInstr.SetMeasSetDacOffset(x);
        if ((FInstr.GetDesiredSetTemperature() - ActTemp) * s < 0) {
            step = step / -10;
            s = -s;
        }
        x = OnWalkGrid(x + step);
    }
    return x;
}

void TCalibrateSetVsActTempModel::Calibrate() {
    if (!CalibrateEnabled())
        return;
    // Cancel is offered from the first moment the buttons go grey, and the instruction is back
    // once they come back.
    struct TCalibrating {
        explicit TCalibrating(TCalibrateSetVsActTempModel& M) : Model(M) { Model.FCalibrating = true; }
        ~TCalibrating() {
            Model.FCalibrating = false;
            Model.SetLabel(InstructionText);
        }
        TCalibrating(const TCalibrating&) = delete;
        TCalibrating& operator=(const TCalibrating&) = delete;
        TCalibrateSetVsActTempModel& Model;
    } calibrating(*this);
    TBusyScope busy(*this);
    const TTemperatureAverages averages = AverageTemperatureReadings();
    if (FCancelRequested)
        return;
    if (!averages.Valid) {
        ShowError(NoReadingsText);
        return;
    }
    SetLabel(WalkProgressText);
    const double kept = FInstr.MeasSetDacOffset();
    double x = kept;
    try {
        x = WalkOffset(averages.ActTemp);
    } catch (...) {
        FInstr.SetMeasSetDacOffset(kept);
        throw;
    }
    FInstr.SetMeasSetDacOffset(kept);
    if (std::fabs(x) > OffsetLimit) {
        ShowError(TooLargeText);
        return;
    }
    FInstr.SetMeasSetDacOffset(x);
    FCtrlr.SetDesiredSetTemp(FInstr.GetDesiredSetTemperature());  // the display follows the offset
    FCalibrateEnabled = false;
    FApplyEnabled = true;
    FCtrlr.SetEnableBackgroundTemperatureMeasurement(false);
}

// ---- "Apply" ----

void TCalibrateSetVsActTempModel::ReadRecords(TRecords& Records) {
    TInstrTransaction transaction(FInstr);
    FInstr.LinkOps().ReadEepromParameters(Records.Config, Records.Calibrate, Records.Statistics, Records.Private,
                                          Records.Bootstat, EepromParameterMemory);
}

// Up to Reads reads, ReadIntervalMs apart (and before the first when WaitFirst), until Good.
bool TCalibrateSetVsActTempModel::ReadUntil(std::int32_t Reads, bool WaitFirst, TRecords& Records,
                                            const TRecordCheck& Good) {
    for (std::int32_t read = 0; read < Reads; ++read) {
        if (read > 0 || WaitFirst)
            DelayMs(ReadIntervalMs);
        ReadRecords(Records);
        if (Good(Records))
            return true;
    }
    return false;
}

// The calibration's later reads may spoil a configuration that was read well: that one is kept.
bool TCalibrateSetVsActTempModel::ReadInitialRecords(TRecords& Copies) {
    if (!ReadUntil(ConfigReads, false, Copies, [](const TRecords& R) { return ConfigPlausible(R.Config); }))
        return false;
    const TInstrumentParConfig config = Copies.Config;
    const bool calibrate = CalibratePlausible(Copies.Calibrate) ||
                           ReadUntil(CalibrateExtraReads, true, Copies,
                                     [](const TRecords& R) { return CalibratePlausible(R.Calibrate); });
    Copies.Config = config;
    return calibrate;
}

// A record of major version 1 lays out other fields where version 0 keeps the offset: it gets
// nothing, rather than a float over its drive gains.
bool TCalibrateSetVsActTempModel::PlaceOffset(TInstrumentParCalibrate& Calibrate) const {
    const auto offset = float(FInstr.MeasSetDacOffset());
    if (Calibrate.usMajor != 0)
        return false;
    if (OffsetInAdcActMath(Calibrate)) {
        TParCalibrateCnfg1 c = Calibrate.Cnfg1();
        c.AdcActMath[2] = offset;
        Calibrate.SetCnfg1(c);
    } else {
        TParCalibrateCnfg2 c = Calibrate.Cnfg2();
        c.MeasSetDacOffset = offset;
        Calibrate.SetCnfg2(c);
    }
    return true;
}

bool TCalibrateSetVsActTempModel::OffsetReadBack(const TInstrumentParCalibrate& Written,
                                                 const TInstrumentParCalibrate& Read) const {
    if (OffsetInAdcActMath(Written))
        return std::bit_cast<std::uint32_t>(Read.Cnfg1().AdcActMath[2]) ==
               std::bit_cast<std::uint32_t>(Written.Cnfg1().AdcActMath[2]);
    return std::fabs(double(Read.Cnfg2().MeasSetDacOffset) - double(Written.Cnfg2().MeasSetDacOffset)) <=
           SingleTolerance;
}

// An attempt succeeds when both records read back plausible with the offset as written; a
// memory that keeps its old offset is written again like one that reads back garbled.
bool TCalibrateSetVsActTempModel::WriteAndReadBack(const TRecords& Copies) {
    bool stored = false;
    for (std::int32_t attempt = 0; attempt < WriteAttempts && !stored; ++attempt) {
        DelayMs(WriteWaitMs);
        {
            TInstrTransaction transaction(FInstr);
            FInstr.LinkOps().WriteEepromParameters(Copies.Config, Copies.Calibrate, Copies.Statistics, Copies.Private,
                                                   Copies.Bootstat, KSLNK_RECORD_CALIBRATION, EepromBothMemories);
        }
        DelayMs(WriteWaitMs);
        TRecords read;
        if (!ReadUntil(ReadBackReads, false, read, [](const TRecords& R) { return ConfigPlausible(R.Config); }))
            continue;
        const bool calibrate = CalibratePlausible(read.Calibrate) ||
                               ReadUntil(ReadBackReads, true, read,
                                         [](const TRecords& R) { return CalibratePlausible(R.Calibrate); });
        stored = calibrate && OffsetReadBack(Copies.Calibrate, read.Calibrate);
    }
    return stored;
}

void TCalibrateSetVsActTempModel::InstrumentRereads() {
    TStringArray errors;
    FInstr.GetParametersFromEEPROM(errors);
    FInstr.GetEepromParameters(FCopies.Config, FCopies.Calibrate, FCopies.Statistics, FCopies.Private,
                               FCopies.Bootstat);
}

TModalResult TCalibrateSetVsActTempModel::Apply() {
    if (!ApplyEnabled())
        return mrNone;
    TBusyScope busy(*this);
    // However it ends, the controller measures again and a new calibration may start.
    struct TFinally {
        TCalibrateSetVsActTempModel& M;
        ~TFinally() {
            M.FCtrlr.SetEnableBackgroundTemperatureMeasurement(true);
            M.FCalibrateEnabled = true;
            M.FApplyEnabled = false;
            M.SetLabel(InstructionText);
        }
    } restore{*this};
    if (FCtrlr.EnableBackgroundTemperatureMeasurement()) {
        FCtrlr.SetEnableBackgroundTemperatureMeasurement(false);
        SetLabel(PreparingText);
        DelayMs(PrepareMs);
    }
    SetLabel(ApplyingText);
    DelayMs(SettleMs);

    if (!ReadInitialRecords(FCopies)) {
        ShowWarning(ReadFailedText);
        return mrOk;
    }
    if (!PlaceOffset(FCopies.Calibrate)) {
        ShowError(NoOffsetPlaceText);
        return mrOk;
    }
    const TModalResult result = WriteAndReadBack(FCopies) ? mrOk : mrAbort;
    if (result == mrAbort)
        ShowWarning(ApplyFailedText);
    else
        ShowInformation(AppliedText);
    InstrumentRereads();
    return result;
}

// ---- "Cancel" and closing ----

TModalResult TCalibrateSetVsActTempModel::Cancel() {
    if (FCalibrating) {
        FCancelRequested = true;
        Changed();
        return mrNone;
    }
    FInstr.SetMeasSetDacOffset(FOriginalDacOffset);
    return mrCancel;
}

void TCalibrateSetVsActTempModel::Closed() {
    if (!FCalibrateEnabled)
        FCtrlr.SetEnableBackgroundTemperatureMeasurement(true);
}

} // namespace pellion
