/*
 * Holds the state of the "Stitch measurement runs" dialog. SetOpenAcqDataForms sorts the open
 * measurements by start time and fills the first combo. UpdateForm runs directly, or is posted
 * through FMessages after each selection or cell edit; it resolves both combo choices to
 * containers, refills the second combo without the first entry, and rebuilds the gap and time
 * texts. Stitch checks the chamber type, the sign of the gap and, for an out-of-order pair, the
 * user's consent, and only then opens the save dialog. The save dialog's callback,
 * WriteStitchedFile, copies the first container, appends the second shifted in time, and saves the
 * result.
 */
#include "acquisition/control/datawindow/UStitchAcqDataFilesModel.h"

#include "acquisition/control/dialogs/UDialogSaveChoice.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnColorUtils.h"
#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <limits>

namespace pellion {

namespace {

// ShowDifference picks one caption and hint pair by the sign of the measured gap: a positive gap
// makes the new value optional, and zero or negative makes it required.
constexpr const char* optionalCaption = "New time difference between data files (optional): ";
constexpr const char* requiredCaption = "New time difference between data files (required): ";
constexpr const char* optionalHint =
    "If you want, you can change how many seconds there should be between the two data files.";
constexpr const char* requiredHint =
    "You have to specify how many seconds there should be between the two data files when stitching an older "
    "data file after a newer one.";

// Formats with the user's own long time format and settings, so the four time texts follow the
// system's locale.
std::string TimeOfDay(TDateTime Value) {
    const TFormatSettings& user = UserFormatSettings();
    return FormatDateTime(user.LongTimeFormat, Value, user);
}

// A measurement that was never stopped (a window that waits for its acquisition) has no stop
// time of its own; its last point stands for it, as the stop time is that point once stopped.
TDateTime StopTimeOf(const TAcqDataContainer& Container) {
    return Container.AcqStopped() ? Container.AcqStopTime() : Container.Xtals().LastAcqTime();
}

} // namespace

// FMessages is given UpdateForm as its callback on Loop. Refreshes posted by SelectFirst,
// SelectSecond and ValidateTimeDifferenceText therefore run after the combo or cell event has
// finished, not inside it.
TStitchAcqDataFilesModel::TStitchAcqDataFilesModel(EventLoop& Loop, TOpenAcqDataFile OpenFile, IDialogFormView* View)
    : FOpenFile(std::move(OpenFile)), FView(View), FMessages(Loop, [this] { UpdateForm(); }) {}

void TStitchAcqDataFilesModel::SetOpenAcqDataForms(const TAcqDataCntnrWindows& CurrentOpenAcqDataForms) {
    Assert(CurrentOpenAcqDataForms.size() > 1, "At least two data files are needed to be able to Stitch");
    FSortedAcqDataList.clear();
    // Each window is kept as its display name plus a shared container, so the containers stay
    // alive even if their windows close while the dialog is open.
    for (const auto& window : CurrentOpenAcqDataForms) {
        Assert(window && window->AcqDataCntnr(), "A data window without data cannot be stitched");
        FSortedAcqDataList.push_back({AcqDataWindowName(*window), window->AcqDataCntnr()});
    }
    // stable_sort keeps the windows' own order among measurements with equal start times. For
    // example, starts of 10:00, 09:00 and 10:00 sort to 09:00 first, then the two 10:00 entries in
    // window order.
    std::stable_sort(FSortedAcqDataList.begin(), FSortedAcqDataList.end(),
                     [](const TSortedEntry& A, const TSortedEntry& B) {
                         return A.Container->AcqStartTime() < B.Container->AcqStartTime();
                     });
    FFirstItems.clear();
    for (const TSortedEntry& entry : FSortedAcqDataList)
        FFirstItems.push_back(entry.Name);
    // The first combo starts on the earliest measurement. FillSecondCombo(0) drops sorted entry 0,
    // so the second combo's index 0 is the next earliest.
    FFirstIndex = 0;
    FillSecondCombo(0);
    FSecondIndex = 0;
    UpdateForm();
}

// Lists every sorted entry except FirstEntry, in sorted order, and records each item's sorted
// index. With three entries and FirstEntry 1, the items are entries 0 and 2 and FSecondEntries is
// {0, 2}.
void TStitchAcqDataFilesModel::FillSecondCombo(std::int32_t FirstEntry) {
    FSecondItems.clear();
    FSecondEntries.clear();
    for (std::int32_t i = 0; i < std::int32_t(FSortedAcqDataList.size()); ++i)
        if (i != FirstEntry) {
            FSecondItems.push_back(FSortedAcqDataList[std::size_t(i)].Name);
            FSecondEntries.push_back(i);
        }
}

// ---- Refreshing

void TStitchAcqDataFilesModel::UpdateForm() {
    // There is nothing to resolve before SetOpenAcqDataForms has filled the list. The guard also
    // keeps FSecondEntries[0] below from indexing an empty vector.
    if (FSortedAcqDataList.size() < 2)
        return;
    // FFirstIndex arrives unchecked from SelectFirst, so it is clamped into the list.
    const std::int32_t firstEntry = std::clamp(FFirstIndex, 0, std::int32_t(FSortedAcqDataList.size()) - 1);
    // FSecondIndex refers to the second combo as it was before this call, so it is translated
    // through the old FSecondEntries before the refill. An invalid index falls back to the first
    // entry, which the check below then replaces.
    const std::int32_t secondEntry =
        FSecondIndex >= 0 && FSecondIndex < std::int32_t(FSecondEntries.size()) ? FSecondEntries[std::size_t(FSecondIndex)]
                                                                                 : firstEntry;
    FAcqData1 = FSortedAcqDataList[std::size_t(firstEntry)].Container;
    FAcqData2 = FSortedAcqDataList[std::size_t(secondEntry)].Container;
    FillSecondCombo(firstEntry);
    // The entry refilled keeps its place unless the first does not start before it (the same
    // measurement included): then the earliest of the others is appended.
    const auto kept = std::find(FSecondEntries.begin(), FSecondEntries.end(), secondEntry);
    // Example: sorted A 09:00, B 10:00, C 11:00, with B chosen as second. If the first changes to
    // C, C does not start before B, so the second becomes index 0, which is A. If the second was
    // the new first itself, it is missing from the refill and index 0 is taken too.
    if (!(FAcqData1->AcqStartTime() < FAcqData2->AcqStartTime()) || kept == FSecondEntries.end()) {
        FSecondIndex = 0;
        FAcqData2 = FSortedAcqDataList[std::size_t(FSecondEntries[0])].Container;
    } else {
        FSecondIndex = std::int32_t(kept - FSecondEntries.begin());
    }
    FFirstIndex = firstEntry;
    // The gap is in days and is negative when the second measurement starts before the first one
    // stops. A stop at 10:00:00 and a start at 10:00:30 give 30/86400 day, which ShowDifference
    // displays as "30 s".
    FActualTimeDifference = FAcqData2->AcqStartTime() - StopTimeOf(*FAcqData1);
    ShowDifference();
    ShowTimes();
    if (FView)
        FView->FormUpdated();
}

void TStitchAcqDataFilesModel::ShowDifference() {
    // A gap of exactly zero counts as out of order: it is shown red and the new value becomes
    // required.
    const bool inOrder = FActualTimeDifference > 0;
    FDeltaTimeColor = inOrder ? clBlack : clRed;
    FNewTimeDiffCaption = inOrder ? optionalCaption : requiredCaption;
    FNewTimeDiffHint = inOrder ? optionalHint : requiredHint;
    FActualDeltaTimeText = IntToStr(Round(FActualTimeDifference * SecsPerDay)) + " s";
}

void TStitchAcqDataFilesModel::ShowTimes() {
    FFirstFileStartTimeText = "First file start time : " + TimeOfDay(FAcqData1->AcqStartTime());
    FFirstFileStopTimeText = "First file stop time : " + TimeOfDay(StopTimeOf(*FAcqData1));
    FSecondFileStartTimeText = "Second file start time : " + TimeOfDay(FAcqData2->AcqStartTime());
    FSecondFileStopTimeText = "Second file stop time : " + TimeOfDay(StopTimeOf(*FAcqData2));
}

// ---- Input

void TStitchAcqDataFilesModel::SelectFirst(std::int32_t Index) {
    // Clearing the cell keeps a gap typed for one pair from being stitched with another pair.
    FFirstIndex = Index;
    FTimeDifferenceText.clear();
    FMessages.PostUpdateForm();
}

void TStitchAcqDataFilesModel::SelectSecond(std::int32_t Index) {
    FSecondIndex = Index;
    FTimeDifferenceText.clear();
    FMessages.PostUpdateForm();
}

void TStitchAcqDataFilesModel::ValidateTimeDifferenceText(const std::string& Text) {
    std::int32_t value = 0;
    const bool empty = Trim(Text).empty();
    // An empty or all-blank text is accepted and stored as empty, which means Stitch uses the
    // measured gap. Any other text must parse as an integer from 0 to the int32 maximum; an
    // accepted text is stored untrimmed.
    if (empty || TryStrToIntInRange(Text, 0, std::numeric_limits<std::int32_t>::max(), value)) {
        FTimeDifferenceText = empty ? std::string() : Text;
    } else {
        FTimeDifferenceText.clear();
        // A refused value leaves the cell empty, so a later Stitch falls back to the measured gap
        // instead of a value the user saw rejected.
        FMessages.PostError("Value must be an integer larger or equal to zero.");
    }
    FMessages.PostUpdateForm();
}

bool TStitchAcqDataFilesModel::CellInteger(std::int32_t& Value) const {
    // An empty cell yields false here, which is what sends Stitch to the measured gap.
    return TryWholeNumberStr(FTimeDifferenceText, Value);
}

// ---- Stitching

bool TStitchAcqDataFilesModel::Stitch() {
    if (!FAcqData1 || !FAcqData2)
        return false;
    // Differing chamber types stop the stitch before any question or save dialog is shown.
    if (FAcqData1->ChamberId() != FAcqData2->ChamberId()) {
        ShowError("These files have been measured with different chamber types and cannot be stitched together.");
        return false;
    }
    std::int32_t seconds = 0;
    // A whole number in the cell replaces the measured gap; otherwise the measured gap is used as
    // it is.
    FUsedTimeDifference = CellInteger(seconds) ? seconds / SecsPerDay : FActualTimeDifference;
    // The cell only accepts values of zero and up, so a negative result here comes from an empty
    // cell and a negative measured gap.
    if (FUsedTimeDifference < 0) {
        ShowError("The time difference between the first and second file is negative. Please enter a positive "
                  "time difference or switch order of the files");
        return false;
    }
    // With a negative measured gap and a value typed in the cell, the user must still confirm the
    // order before the save dialog appears.
    if (!ConfirmOrder())
        return false;
    // Stitch returns SaveThroughChoice's result, and WriteStitchedFile receives the file name
    // chosen in the save dialog.
    return SaveThroughChoice({"Save merged acquisition data", "Pellion Data Files|*.pld", "pld"},
                             [this](const std::string& FileName) { WriteStitchedFile(FileName); });
}

bool TStitchAcqDataFilesModel::ConfirmOrder() {
    // A zero gap passes without a question, even though ShowDifference marks zero in red.
    if (FActualTimeDifference >= 0)
        return true;
    return AskQuestion(TMsgDlgType::mtWarning,
                       "You are about to append a newer data file to an older data file. Do you want to continue?",
                       mbYesNo, mbYes) == mrYes;
}

// The new container is this function's alone: whatever fails, it goes with the scope, and the
// busy cursor with it.
void TStitchAcqDataFilesModel::WriteStitchedFile(const std::string& FileName) {
    const TBusyCursor busy;
    // Re-resolves FAcqData1, FAcqData2 and FActualTimeDifference from the current indexes before
    // the shift is taken.
    UpdateForm();
    // The shift is the wanted gap minus the measured one. Measured 30 s and wanted 10 s give a
    // shift of -20 s, passed to AppendAcqData for the second measurement.
    const TDateTime shift = FUsedTimeDifference - FActualTimeDifference;
    Assert(FAcqData1->ChamberId() == FAcqData2->ChamberId(),
           "Files to be stitched together must have been measured with the same chamber type");
    std::int32_t chamberModel = FAcqData1->ChamberModel();
    // The new container takes the first measurement's chamber model and instrument version; the
    // Assert above has already required both measurements to share a chamber type.
    std::unique_ptr<TAcqDataContainer> stitched = CreateAcqDataCntnr(chamberModel, FAcqData1->DIZUInstrumentVersion());
    TAcqDataContainer::CopyAcqData(*FAcqData1, *stitched);
    stitched->SetFileName(FAcqData1->FileName());
    stitched->AppendAcqData(*FAcqData2, shift);
    stitched->SaveToFile(FileName);
    // The stitched container is freed before the file is opened, so the opened window reads the
    // saved file and shares nothing with this container.
    stitched.reset();
    // The file is opened only when the dialog's checkbox is set and an opener was passed to the
    // constructor.
    if (FOpenStitchedDataFile && FOpenFile)
        FOpenFile(FileName);
}

} // namespace pellion
