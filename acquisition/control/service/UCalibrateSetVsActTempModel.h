#pragma once
// The set-versus-actual temperature calibration without its widgets: it averages the
// instrument's temperature readings, walks the measured set-temperature offset until the
// displayed set temperature meets the measured actual one, tries it on the instrument and
// stores it in the calibration record of both parameter memories. Its waits pump the GUI (the
// window keeps painting) while it is busy: every button is disabled and the window may not
// close, so nothing re-enters.
// GUI thread only.

#include "acquisition/core/UInstrTypes.h"
#include "common/UUserPrompts.h"  // TModalResult

#include <cstdint>
#include <functional>
#include <string>

namespace pellion {

class IAcqCtrlrTemperature;
class TKSeriesInstr;

class TCalibrateSetVsActTempModel {
public:
    static constexpr const char* InstructionText =
        "Wait until Tact has stabilized. Tact should be a horizontal line for at least the last two minutes. Then "
        "click Calibrate and Tset will be adjusted to match Tact. By clicking Apply, these settings will be stored in "
        "the instrument's calibration settings.";
    static constexpr const char* PreparingText =
        "Preparing instrument for storing calibrated parameters. Please wait 10 sec.";
    static constexpr const char* ApplyingText =
        "Applying calibrated parameters. Please wait, it might take less then one minute...";
    static constexpr const char* TooLargeText =
        "Temperature difference between Tact and Tset is too large for calibration. Make sure temperature control is "
        "on and temperature in chamber has reached equilibrium.";
    static constexpr const char* NoReadingsText =
        "The instrument did not report its temperatures. Make sure it is connected and try again.";
    static constexpr const char* ApplyFailedText =
        "Failed to apply parameters. Please, restart PellionPx and try one more time.";
    static constexpr const char* AppliedText = "Changes were applied succesfully.";
    static constexpr const char* ReadFailedText =
        "Failed to read initial parameters. Please, restart PellionPx and try one more time.";
    // The progress of "Calibrate": its step, and how long the readings still take at most.
    static constexpr const char* ReadingProgressText = "Calibrating, step 1 of 2: reading the temperatures";
    static constexpr const char* WalkProgressText =
        "Calibrating, step 2 of 2: finding the offset at which Tset meets Tact...";
    static constexpr const char* NoOffsetPlaceText =
        "The instrument's calibration record has no place for the set temperature offset. Nothing was stored.";

    // The offset walk never leaves this range.
    static constexpr double OffsetLimit = 30;

    // The means of one AverageTemperatureReadings; Valid is false when a status read failed or
    // the actual temperature is no number.
    struct TTemperatureAverages {
        double SetTempDac = 0;
        double ActTempDac = 0;
        double ActTemp = 0;
        bool Valid = false;
    };

    // Both outlive the model.
    TCalibrateSetVsActTempModel(TKSeriesInstr& Instr, IAcqCtrlrTemperature& Ctrlr);

    double OriginalDacOffset() const { return FOriginalDacOffset; }
    // 100 status reads 20 ms apart with the controller's background measurement off (on again
    // however it ends); the readings are taken under the controller's temperature lock.
    TTemperatureAverages AverageTemperatureReadings();

    // ---- the buttons and closing ----
    void Calibrate();
    // mrOk after a stored offset or unreadable records, mrAbort (3) after a write that did not
    // read back.
    TModalResult Apply();
    // Puts back the offset of the start: mrCancel. During "Calibrate" it asks the readings to
    // end instead (mrNone); the window then calls it again once Calibrate has returned
    // (CancelRequested).
    TModalResult Cancel();
    bool CancelRequested() const { return FCancelRequested; }
    // False while a button's work runs (its waits pump the GUI).
    bool CanClose() const { return !FBusy; }
    // The window closes: a pending or applying calibration gives the background measurement back.
    void Closed();

    // ---- what the window shows ----
    const std::string& LabelText() const { return FLabelText; }
    bool CalibrateEnabled() const { return FCalibrateEnabled && !FBusy; }
    bool ApplyEnabled() const { return FApplyEnabled && !FBusy; }
    // "Calibrate" may be cancelled while it reads; "Apply" may not once it writes.
    bool CancelEnabled() const { return !FBusy || (FCalibrating && !FCancelRequested); }
    bool Busy() const { return FBusy; }
    // Called whenever the label or a button changes.
    void SetOnChange(std::function<void()> OnChange) { FOnChange = std::move(OnChange); }

private:
    class TBusyScope;
    // The five records as one read gives them.
    struct TRecords {
        TInstrumentParConfig Config;
        TInstrumentParCalibrate Calibrate;
        TInstrumentParStatistic Statistics;
        TInstrumentParPrivate Private;
        TInstrumentParBootstat Bootstat;
    };
    using TRecordCheck = std::function<bool(const TRecords&)>;

    void Changed();
    void SetLabel(const std::string& Text);
    void ShowReadingProgress(std::int32_t Done, std::int64_t SlowestReadMs);
    double WalkOffset(double ActTemp);
    void ReadRecords(TRecords& Records);
    bool ReadUntil(std::int32_t Reads, bool WaitFirst, TRecords& Records, const TRecordCheck& Good);
    bool ReadInitialRecords(TRecords& Copies);
    bool PlaceOffset(TInstrumentParCalibrate& Calibrate) const;
    bool WriteAndReadBack(const TRecords& Copies);
    bool OffsetReadBack(const TInstrumentParCalibrate& Written, const TInstrumentParCalibrate& Read) const;
    void InstrumentRereads();

    TKSeriesInstr& FInstr;
    IAcqCtrlrTemperature& FCtrlr;
    double FOriginalDacOffset;
    TRecords FCopies;  // the working copies of the records
    std::string FLabelText = InstructionText;
    bool FCalibrateEnabled = true;
    bool FApplyEnabled = false;
    bool FBusy = false;
    bool FCalibrating = false;
    bool FCancelRequested = false;
    std::function<void()> FOnChange;
};

} // namespace pellion
