/*
 * Drives the Condense data dialog. It keeps the list of open data windows and, on each refresh,
 * feeds the selected window's container, the time step and the temperature choice into the owned
 * condenser. It shows size and row-count estimates read under container locks. Input handlers
 * store a value and post a refresh through FMessages, whose handler is UpdateForm; Condense
 * rereads the form and writes the file while holding the same read lock.
 */
#include "acquisition/control/datawindow/UCondenseAcqDataModel.h"

#include "acquisition/control/dialogs/UDialogSaveChoice.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnLocks.h"
#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <cmath>

namespace pellion {

namespace {

// Names the condense window in the lock reports.
constexpr std::int32_t condenseLockPos = 163;

// A container read while an acquisition may append to it: the global container section first
// when it is the current one (the lock order everywhere), then its sensor lock.
class TContainerReadLock {
public:
    explicit TContainerReadLock(TAcqDataContainer& Container)
        : FCurrent(CurrentGuardFor(Container)), FXtals(Container.Xtals().LockThread()) {}

private:
    // The guard is built to see which container is current and is dropped at once when that is
    // another one, so only a read of the running acquisition's container keeps the global section.
    static std::unique_ptr<TCurrentAcqDataCntnrGuard> CurrentGuardFor(const TAcqDataContainer& Container) {
        auto guard = std::make_unique<TCurrentAcqDataCntnrGuard>(condenseLockPos, false);
        if (guard->Container().get() != &Container)
            guard.reset();
        return guard;
    }

    // Declared before FXtals, so the global section is taken before the sensor lock and released
    // after it.
    std::unique_ptr<TCurrentAcqDataCntnrGuard> FCurrent;
    TCSGuardEx FXtals;
};

// The condenser's run with its dumps, and without them again however it ends.
class TDebugFileScope {
public:
    TDebugFileScope(TCondenseAcqDataToSorvexFile& Condenser, bool Debug)
        : FCondenser(Condenser), FSaved(Condenser.WriteToDebugFile()) {
        FCondenser.SetWriteToDebugFile(Debug);
    }
    // Restores the flag saved on entry, also when the run ends in an exception.
    ~TDebugFileScope() { FCondenser.SetWriteToDebugFile(FSaved); }
    TDebugFileScope(const TDebugFileScope&) = delete;
    TDebugFileScope& operator=(const TDebugFileScope&) = delete;

private:
    TCondenseAcqDataToSorvexFile& FCondenser;
    bool FSaved;
};

} // namespace

TCondenseAcqDataModel::TCondenseAcqDataModel(EventLoop& Loop, IDialogFormView* View)
    : FView(View), FMessages(Loop, [this] { UpdateForm(); }) {
    SetNewTimeStep(DefaultTimeStep);
    // No container is set yet, so this fills the size texts with 0 B and the row count with 0.
    ShowEstimates(0);
}

void TCondenseAcqDataModel::SetNewTimeStep(double Value) {
    FCondenser.SetNewTimeStep(Value);
    FTimeStepText = FloatToStr(Value, UserFormatSettings());
}

void TCondenseAcqDataModel::SetOpenAcqDataForms(const TAcqDataCntnrWindows& Windows, std::int32_t ActiveIndex) {
    FWindows.clear();
    FChamberItems.clear();
    for (const auto& window : Windows)
        if (window) {
            FWindows.push_back(window);
            FChamberItems.push_back(AcqDataWindowName(*window));
        }
    // An index outside the list falls back to the first window; an empty list selects nothing with
    // -1.
    const bool activeListed = ActiveIndex >= 0 && ActiveIndex < std::int32_t(FWindows.size());
    FChamberIndex = FWindows.empty() ? -1 : activeListed ? ActiveIndex : 0;
}

// ---- Refreshing

void TCondenseAcqDataModel::UpdateForm() {
    // The condenser takes the cell's text, so a step that ValidateTimeStepText accepted reaches it
    // only here.
    FCondenser.SetNewTimeStep(StrToFloatAnySeparator(FTimeStepText));
    FCondenser.SetCondenseActTemperature(FCondenseActTemp);
    FCondenser.SetCondenseSetTemperature(false);
    std::int64_t currentSize = 0;
    if (FChamberIndex >= 0 && FChamberIndex < std::int32_t(FWindows.size())) {
        IAcqDataCntnrWindow& window = *FWindows[std::size_t(FChamberIndex)];
        window.BringToFront();
        // The shared pointer keeps the container alive for as long as the condenser holds its raw
        // pointer.
        FContainer = window.AcqDataCntnr();
        FCondenser.SetAcqDataContainer(FContainer.get());
        currentSize = FContainer ? FContainer->GetFileSize() : 0;
    } else {
        FCondenser.SetAcqDataContainer(nullptr);
        FContainer.reset();
    }
    ShowEstimates(currentSize);
    if (FView)
        FView->FormUpdated();
}

void TCondenseAcqDataModel::ShowEstimates(std::int64_t CurrentSize) {
    std::int64_t condensedSize = 0;
    std::int32_t rowCount = 0;
    // Without a container both estimates stay 0 and no lock is taken.
    if (FContainer) {
        const TContainerReadLock lock(*FContainer);
        condensedSize = FCondenser.EstimatedCondensedSize();
        rowCount = FCondenser.GetNewTimeCount();
    }
    FCurrentFileSizeText = "Current file size : " + FileSizeText(CurrentSize);
    FCondensedFileSizeText = "Condensed file size : " + FileSizeText(condensedSize);
    FCondensedRowCountText = "Condensed file row count : " + IntToStr(rowCount);
}

std::string TCondenseAcqDataModel::FileSizeText(std::int64_t Bytes) {
    constexpr double kilo = 1024.0;
    constexpr double mega = 1048576.0;
    // 1536 bytes exceeds 1024 and gives Round(1.5) = 2 kB; exactly 1048576 is not above the
    // megabyte bound and shows as 1024 kB.
    if (double(Bytes) > mega)
        return IntToStr(Round(double(Bytes) / mega)) + " MB";
    if (double(Bytes) > kilo)
        return IntToStr(Round(double(Bytes) / kilo)) + " kB";
    return IntToStr(Bytes) + " B";
}

// ---- Input

void TCondenseAcqDataModel::SelectChamber(std::int32_t Index) {
    // The index is not checked here: UpdateForm treats one outside the list as no selection.
    FChamberIndex = Index;
    FMessages.PostUpdateForm();
}

void TCondenseAcqDataModel::SetCondenseActTemp(bool Value) {
    FCondenseActTemp = Value;
    FMessages.PostUpdateForm();
}

void TCondenseAcqDataModel::ValidateTimeStepText(const std::string& Text) {
    double value = 0;
    bool valid = false;
    try {
        value = StrToFloatAnySeparator(Text);
        valid = value >= FMinTimeStep && value <= FMaxTimeStep;  // false for NaN
    } catch (const EStrToFloatError&) {
    }
    // A refused text leaves FTimeStepText as it was, so the refresh puts the step in use back into
    // the cell.
    if (valid)
        FTimeStepText = Text;
    else
        FMessages.PostError("Value not in range " + FloatToStrN(FMinTimeStep, 2) + " to  " +
                            FloatToStrN(FMaxTimeStep, 2));
    FMessages.PostUpdateForm();
}

// ---- Condensing

bool TCondenseAcqDataModel::Condense(bool Debug) {
    const TDebugFileScope debug(FCondenser, Debug);
    return SaveThroughChoice({"Condens acquisition data", "Sorvex Data Files|*.sxd", "sxd"},
                             [this](const std::string& FileName) { WriteCondensedFile(FileName); });
}

void TCondenseAcqDataModel::WriteCondensedFile(const std::string& FileName) {
    const TBusyCursor busy;
    // Refreshing first loads the current inputs and the selected container into the condenser
    // before it writes.
    UpdateForm();
    // Without a container the condenser's assertion says so.
    std::unique_ptr<TContainerReadLock> lock;
    if (FContainer)
        lock = std::make_unique<TContainerReadLock>(*FContainer);
    FCondenser.CondenseAcqDataContainerToSorvexFile(FileName);
}

} // namespace pellion
