// The container's creation, settings, properties, copying and stitching.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

#include <filesystem>
#include <system_error>

namespace pellion {

// A function-local static, so the log is built on the first call and every later call returns the
// same object.
const TCmnLogFiler& AcqDataCntnrLog() {
    static const TCmnLogFiler log("AcqDataCntnr", 0x00408000);
    return log;
}

bool CurrentAcqClockNow(TDateTime& Now) {
    // The instrument pointer is loaded once, so the null check and the clock read below use the
    // same instrument.
    TKCommonInstr* instrument = CurrentInstrument.load();
    if (instrument == nullptr)
        return false;
    Now = instrument->AcqTimer().Now();
    return true;
}

// ---- Creation

TAcqDataContainer::TAcqDataContainer(std::int32_t AnInstrumentVersion, TCreateKey)
    : FInstrumentVersion(AnInstrumentVersion) {}

// Called by MakeAcqDataCntnr after construction, so the virtual calls below reach the subclass.
// Order matters: the contents must exist before SetScaleFWithOvertone touches FXtals, and the
// filer must exist before AddSettingsToFiler registers variables in it.
void TAcqDataContainer::Initialize() {
    CreateContents();
    FXtals->SetScaleFWithOvertone(true);
    FFiler = std::make_unique<TVariablesFiler>();
    AddSettingsToFiler();
}

void TAcqDataContainer::CreateContents() {
    // The sensor and resonance counts come from the subclass. For example, the one-sensor chamber
    // gets 1 sensor with 9 resonances, the entry model 1 with 2, and the four-sensor chamber 4
    // with 9.
    FXtals = std::make_unique<TXtals>(MaxXtalCount(), DefaultResCountPerXtal());
    FNotes = std::make_unique<TNotes>();
    CreateTemperatureSeries();
    CreatePressureSeries();
    FTemperatureProgram = std::make_unique<TTemperatureProgram>();
}

void TAcqDataContainer::CreateTemperatureSeries() {
    FActTemperatureSeries = std::make_unique<TActTemperatureSeries>(1);
    FSetTemperatureSeries = std::make_unique<TSetTemperatureSeries>();
}

void TAcqDataContainer::CreatePressureSeries() { FActPressureSeries = std::make_unique<TActPressureSeries>(1); }

// ---- Settings

void TAcqDataContainer::AddSettingsToFiler() {
    // Must come first: the subclass's SetRegistryPath fills FRegPath and FRegSection, which every
    // following line uses.
    SetRegistryPath();
    FFiler->SetRegistryPath(FRegPath);
    TVariableList& list = FFiler->GetVariableList(FRegSection);
    // Each field is registered by reference, so the filer's registry and file reads write straight
    // into these members and its writes take their current values.
    list.AddVariable(FNoisePriority, "NoisePriority");
    list.AddVariable(FSweepFreqToUse, "SweepFreqToUse");
    list.AddVariable(FDefaultSweepFreqRange, "DefaultSweepFreqRange");
    list.AddVariable(FMaxSweepFreqStep, "MaxSweepFreqStep");
    list.AddVariable(FSweepDecayAverage, "SweepDecayAverage");
    list.AddVariable(FUseTemperatureProgram, "UseTemperatureProgram");
    list.AddVariable(FAutostartPrimingDefault, "AutostartPrimingDefault");
    // The temperature program keeps its own registry entries outside the filer. That is why
    // ReadSettingsFromRegistry and WriteSettingsToRegistry handle it next to the filer.
    FTemperatureProgram->ReadFromRegistry(FRegPath, FRegSection);
    // The sensors' settings go in a subsection, FRegSection followed by "\\Xtals".
    FXtals->AddXtalsSettingsToFiler(*FFiler, FRegSection + "\\Xtals");
}

void TAcqDataContainer::ReadSettingsFromRegistry() {
    FFiler->ReadFromReg();
    FTemperatureProgram->ReadFromRegistry(FRegPath, FRegSection);
}

void TAcqDataContainer::WriteSettingsToRegistry() {
    FFiler->WriteToReg();
    FTemperatureProgram->SaveToRegistry(FRegPath, FRegSection);
}

// Only the filer's variables go through files; the temperature program is not read here, nor
// written by WriteSettingsToFile.
void TAcqDataContainer::ReadSettingsFromFile(const std::string& FileName) { FFiler->ReadFromFile(FileName); }

void TAcqDataContainer::WriteSettingsToFile(const std::string& FileName) { FFiler->WriteToFile(FileName); }

// ---- Properties

bool TAcqDataContainer::UnsavedAcqData() const { return FUnsaved || FXtals->UnsavedAcqData(); }

bool TAcqDataContainer::UserModified() const { return FXtals->UserModified() || FNotes->Modified(); }

// A program without rows has nothing to run, whatever the flag says.
bool TAcqDataContainer::UseTemperatureProgram() const {
    return FUseTemperatureProgram && FTemperatureProgram->RowCount() > 0;
}

void TAcqDataContainer::SetUseTemperatureProgram(bool Value) { FUseTemperatureProgram = Value; }

void TAcqDataContainer::SetAcqStartTime(TDateTime Value) {
    FXtals->SetAcqStartTime(Value);
    // Containers without a liquid-handler series skip this. Otherwise the events are timed from
    // the acquisition start at scale 1.0.
    if (FLiqHndlrEventSeries) {
        FLiqHndlrEventSeries->SetTimeOffset(Value);
        FLiqHndlrEventSeries->SetTimeScale(1.0);
    }
}

TDateTime TAcqDataContainer::AcqStopTime() const {
    // Raises before SetAcqStopped has been called, even if the sensors already hold points.
    Assert(FAcqStopped, "Cannot get acquisition stop time before acquisition has been stopped");
    return FXtals->LastAcqTime();
}

std::shared_ptr<IAcqDataCntnrForm> TAcqDataContainer::Form() const {
    // lock() gives null once the window list has destroyed the window. FHasForm also gives null
    // after SetHasNoForm.
    return FHasForm ? FForm.lock() : nullptr;
}

void TAcqDataContainer::SetForm(const std::shared_ptr<IAcqDataCntnrForm>& Value) {
    FForm = Value;
    FHasForm = Value != nullptr;
}

void TAcqDataContainer::SetHasNoForm() { SetForm(nullptr); }

// The slope tools may change the sensors only while nothing runs and everything is saved.
void TAcqDataContainer::SetAcqRunning(bool Value) {
    // Running and pre-running exclude each other. Setting either true clears the other; setting
    // one false leaves the other as it is.
    FAcqRunning = Value;
    if (Value)
        FPreAcqRunning = false;
    // Slope adjustment is allowed only when stopping with nothing unsaved at the moment of this
    // call. A later save does not re-enable it until SetAcqRunning is called again.
    FXtals->SetAllowSlopeAdjust(!Value && !UnsavedAcqData());
}

void TAcqDataContainer::SetPreAcqRunning(bool Value) {
    FPreAcqRunning = Value;
    if (Value)
        FAcqRunning = false;
}

// ---- Data

void TAcqDataContainer::ClearAcqData() {
    FXtals->ClearAcqData();
    ClearTemperatureSeries();
    FActPressureSeries->ClearValues();
}

void TAcqDataContainer::ClearTemperatureSeries() {
    FSetTemperatureSeries->ClearValues();
    FActTemperatureSeries->ClearValues();
}

// The saved file's size once there is one; else about ten bytes per stored value.
std::int64_t TAcqDataContainer::GetFileSize() const {
    if (!FFileName.empty()) {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable file fall back to the estimate
        // instead of throwing.
        const std::uintmax_t size = std::filesystem::file_size(FFileName, ec);
        if (!ec)
            return std::int64_t(size);
    }
    std::int64_t resPoints = 0;
    for (const auto& res : FXtals->Resonances())
        resPoints += res->Series().Count();
    // Each resonance point counts 3 values and each temperature point 2. For example, 100
    // resonance points, 50 actual and 20 set temperatures give 10*(300+100+40) = 4400 bytes.
    return 10 * (3 * resPoints + 2 * std::int64_t(FActTemperatureSeries->Count()) +
                 2 * std::int64_t(FSetTemperatureSeries->Count()));
}

void TAcqDataContainer::GetInclSensorsFromXtals(TInclSensors& InclSensors) const {
    InclSensors.fill(false);
    // Stops at the smaller of the sensor count and the array's 8 slots. Slots beyond the sensors
    // stay false from the fill.
    for (std::int32_t i = 0; i < FXtals->Count() && i < std::int32_t(InclSensors.size()); ++i)
        InclSensors[std::size_t(i)] = FXtals->Items(i).Include();
}

// Without an instrument no limit can be checked, so nothing passes.
bool TAcqDataContainer::AllIncludedResWithinFreqLimits() const {
    TKCommonInstr* instrument = CurrentInstrument.load();
    for (std::int32_t x = 0; x < FXtals->Count(); ++x) {
        TXtal& xtal = FXtals->Items(x);
        if (!xtal.Include())
            continue;
        for (const auto& res : xtal.Resonances())
            if (res->Include() && (instrument == nullptr || !instrument->WithinFreqLimits(res->SearchCenterFreq())))
                return false;
    }
    return true;
}

// ---- Copying and stitching

void TAcqDataContainer::CopyAllAcqSettings(const TAcqDataContainer& FromAcqDataCntnr) {
    const TAcqDataContainer& from = FromAcqDataCntnr;
    FXtals->CopyAllAcqSettings(*from.FXtals);
    FRegSection = from.FRegSection;
    FRegPath = from.FRegPath;
    FNotes->CopyAllAcqSettings(*from.FNotes);
    FBackupSavePeriod = from.FBackupSavePeriod;
    FSearchFreqStepCount = from.FSearchFreqStepCount;
    FNoisePriority = from.FNoisePriority;
    FAutostartPrimingDefault = from.FAutostartPrimingDefault;
    // Copies the effective value, not the raw flag: a source whose program has no rows gives false
    // even if its flag was set.
    SetUseTemperatureProgram(from.UseTemperatureProgram());
    FTemperatureProgram->CopyAllAcqSettings(*from.FTemperatureProgram);
    // The instrument version travels with the settings, overwriting the one this container was
    // created with.
    FInstrumentVersion = from.FInstrumentVersion;
    FSweepFreqToUse = from.FSweepFreqToUse;
    FDefaultSweepFreqRange = from.FDefaultSweepFreqRange;
    FMaxSweepFreqStep = from.FMaxSweepFreqStep;
    FSweepDecayAverage = from.FSweepDecayAverage;
}

void TAcqDataContainer::AppendAcqData(TAcqDataContainer& AcqDataToAdd, double UsedTimeDifference) {
    TAcqDataContainer& other = AcqDataToAdd;
    // The notes first: notes that cannot be read stop the stitch before anything changed.
    FNotes->StitchNotes("Notes from " + FFileName, *other.FNotes, "Notes from " + other.FFileName);
    // Every part is shifted by the same UsedTimeDifference, so the sensors, both temperature
    // series and the pressure stay aligned in time.
    FXtals->AppendAcqData(*other.FXtals, UsedTimeDifference);
    FSetTemperatureSeries->AddSeries(*other.FSetTemperatureSeries, UsedTimeDifference);
    FActTemperatureSeries->AddSeries(*other.FActTemperatureSeries, UsedTimeDifference);
    FActPressureSeries->AddSeries(*other.FActPressureSeries, UsedTimeDifference);
}

} // namespace pellion
