/*
 * High-pressure controller on top of the extreme-temperature one. Loading the sensor library at
 * sensor initialization remembers the instance for unloading in the destructor. Each status tick,
 * PollPressureSensor searches for a sensor while the state is 0 or -1. When the state is 1 or
 * more, it reads the pressure and passes a good value to every resonance series and to the monitor
 * text. The status line and each temperature sample then use FActualPressure and FSensorState.
 */
#include "acquisition/control/controllers/FAcqCtrlrwithHP.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/instrument/HP_HwLib.h"
#include "rtl/DelphiRtl.h"

#include <cmath>

namespace pellion {

namespace {

// A search waits for the counter to pass this; the first one runs on the second tick.
constexpr std::int32_t PressurePollCount = 30;

} // namespace

// Example: a text of "12.50000" loses its trailing zeros to "12.5", and "3.00000" becomes "3". A
// text with no point keeps its zeros, so "100" stays "100".
std::string FormatPressure(double Bar) {
    std::string text = FloatToStrF(Bar, 18, 5, InvariantFormatSettings());
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t digits = negative ? 1 : 0;
    // One zero right after an optional minus is dropped: "0.25" becomes ".25" and "-0.75" becomes
    // "-.75".
    if (text.size() > digits && text[digits] == '0')
        text.erase(digits, 1);
    return text;
}

TPressureSensorLibrary& TfrmAcqCtrlrwithHP::PressureLibrary() { return PressureSensorLibrary(); }

void TfrmAcqCtrlrwithHP::FormCreate() {
    TfrmAcqCtrlrXTR::FormCreate();
    TAcqChamberControls& controls = Monitor().ChamberControls;
    controls.DiffVisible = false;
    controls.PressureVisible = true;
    // The monitor keeps the click handler, so it holds only a weak reference; after the controller
    // is gone the click does nothing.
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    controls.OnApplyDiffClick = [self] {
        if (auto ctrlr = std::dynamic_pointer_cast<TfrmAcqCtrlrwithHP>(self.lock()))
            ctrlr->ApplyDiffClick();
    };
    FActualPressure = 1.0;
}

void TfrmAcqCtrlrwithHP::InitializeSensorAndTriggerControls() {
    TfrmAcqCtrlrXTR::InitializeSensorAndTriggerControls();
    FActualPressure = 0;
    // Starting at 30 makes the first search come on the second tick: 30 <= 30 is counted up to 31,
    // then 31 > 30 searches.
    FPollCounter = PressurePollCount;
    // Kept so the destructor unloads this same instance; a virtual call there would reach only
    // this class's PressureLibrary.
    FLoadedLibrary = &PressureLibrary();
    // A load result of -2 or -3 is never searched again, because searching happens only in states
    // 0 and -1.
    FSensorState = FLoadedLibrary->LoadPressureSensorLibrary();
}

// The base has shut everything down in PrepareToDie; nothing reads the sensor any more. The
// library is the one loaded at creation (a virtual call would not reach a subclass's here).
TfrmAcqCtrlrwithHP::~TfrmAcqCtrlrwithHP() {
    if (FLoadedLibrary)
        FLoadedLibrary->UnloadPressureSensorLibrary();
}

void TfrmAcqCtrlrwithHP::tmrStatusTimer() {
    TfrmAcqCtrlrXTR::tmrStatusTimer();
    PollPressureSensor();
}

void TfrmAcqCtrlrwithHP::PollPressureSensor() {
    TPressureSensorLibrary& library = PressureLibrary();
    if (FSensorState == -1 || FSensorState == 0) {
        // After a search the counter is 0; it counts 0 through 30 on 31 ticks, and the search runs
        // on the 32nd.
        if (FPollCounter <= PressurePollCount) {
            ++FPollCounter;
        } else {
            FSensorState = library.FindPressureSensors();
            if (FSensorState >= 1) {
                FSensorInfoText = library.PressureSensorInfoText();
                // A found sensor that the library will not use is treated as a communication error
                // (-1), so it is searched for again.
                if (!library.UsePressureSensor())
                    FSensorState = -1;
            }
            FPollCounter = 0;
        }
    }
    // Covers no sensor, library errors and a failed search; nothing is read.
    if (FSensorState < 1)
        return;
    if (!library.UsePressureSensor()) {
        FSensorState = -1;
        return;
    }
    float reading = 0;
    const bool read = library.ReadPressure(reading);
    // A failed read sets -1 and keeps the last good pressure, and the search cycle resumes from
    // the current counter.
    if (!read || library.LastPressureResult() != 0) {
        FSensorState = -1;
        return;
    }
    // A NaN would make every compensated frequency of the measurement NaN: it counts as a
    // failed read, and the last good pressure stays.
    if (std::isnan(reading) || reading >= HighPressureReadingLimit)
        return;
    FActualPressure = reading;
    // Each accepted reading updates every resonance series and the monitor line, then notifies the
    // monitor with Changed.
    SetResSeriesPressure(FActualPressure);
    TAcqChamberControls& controls = Monitor().ChamberControls;
    controls.PressureData = "Pressure " + FormatPressure(FActualPressure) + " bar";
    controls.Changed();
}

void TfrmAcqCtrlrwithHP::SetResSeriesPressure(double Pressure) {
    // Under the container lock; with no container, no series is updated.
    TCurrentAcqDataCntnrGuard guard(1181, true);
    if (!guard.Container())
        return;
    const TResonances& resonances = guard.Container()->Xtals().Resonances();
    for (std::int32_t i = 0; i < resonances.Count(); ++i)
        resonances.Item(i)->Series().SetactualPressure(Pressure);
}

std::string TfrmAcqCtrlrwithHP::GetStatusString() {
    std::string prefix;
    // States 2 and 3 share one text, and any other value adds no prefix before the base status.
    switch (FSensorState) {
    case 0: prefix = "High Pressure sensor not found! "; break;
    case 1:
        prefix = "High Pressure sensor connected: " + FSensorInfoText + " Actual pressure [ " +
                 FormatPressure(FActualPressure) + " ] bar";
        break;
    case 2:
    case 3: prefix = "Few High Pressure sensors are connected. Only first will be used. "; break;
    case -3: prefix = "Error loading library. Reinstall needed! "; break;
    case -2: prefix = "No ESI dll library found. Reinstall needed! "; break;
    case -1:
        prefix = "High Pressure sensor communication error [" + PressureLibrary().LastPressureSensorErrorText() + "]! ";
        break;
    default: break;
    }
    return prefix + TfrmAcqCtrlrXTR::GetStatusString();
}

void TfrmAcqCtrlrwithHP::AddActTemperatureToAcqData() {
    // The base call comes first; pressure then goes into slot 0 of the same array, and the whole
    // array is stored against the acquisition timer's time.
    TfrmAcqCtrlrXTR::AddActTemperatureToAcqData();
    TCurrentAcqDataCntnrGuard guard(1182, true);
    // Skipped when the container does not show pressure; BeforeAcqRunning turns showing on for
    // each container it gets.
    if (!guard.Container() || !guard.Container()->ShowPressure())
        return;
    FtmpTempArray[0] = FActualPressure;
    guard.Container()->ActPressureSeries().AddActPressures(Instrument()->AcqTimer().Now(), FtmpTempArray);
}

void TfrmAcqCtrlrwithHP::BeforeAcqRunning(TAcqDataContainer& Cntnr) { Cntnr.SetShowPressure(true); }

void TfrmAcqCtrlrwithHP::BeforeShowXtalCharts(IAcqDataCntnrWindow& Form) { Form.ShowCompensatedFSwitch(); }

// A new data form gets the current pressure without waiting for the next good reading.
void TfrmAcqCtrlrwithHP::AfterDataFormSetup() { SetResSeriesPressure(FActualPressure); }

void TfrmAcqCtrlrwithHP::ApplyDiffClick() {
    const TAcqChamberControls& controls = Monitor().ChamberControls;
    TPressureSensorLibrary& library = PressureLibrary();
    // Mode 1 is absolute and 0 is gauge. The differential text is parsed with the invariant
    // settings, so it needs a decimal point whatever the locale.
    library.PressureReadingMode = controls.Absolute ? 1 : 0;
    library.GaugeDifferential = StrToFloat(controls.Diff, InvariantFormatSettings());
    library.ApplyGaugeDifferential();
}

} // namespace pellion
