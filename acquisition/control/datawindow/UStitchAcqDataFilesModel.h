#pragma once
// The rules of the window "Stitch measurement runs": the open measurements sorted by their
// start, the choice of a first and an appended one, the gap between them as it is and as the
// user wants it, and the stitch itself: a copy of the first with the second appended, shifted
// in time, saved as a new data file and opened when asked. The window
// (acquisition/ui/datawindow/FStitchAcqDataFiles.h) shows the texts and hands the user's choices here.
// GUI thread only; the containers are held shared, so a window closed meanwhile frees nothing
// under the dialog.

#include "acquisition/control/datawindow/UAcqDataWindowList.h"
#include "acquisition/control/dialogs/UDialogSelfMessages.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

class TStitchAcqDataFilesModel {
public:
    static constexpr std::int32_t HelpContext = 10010;

    // Loop: where the dialog's own messages run. View may be null (tests of the rules).
    TStitchAcqDataFilesModel(EventLoop& Loop, TOpenAcqDataFile OpenFile, IDialogFormView* View = nullptr);

    // EAssertionFailed "At least two data files are needed to be able to Stitch" for fewer
    // than two windows. The earliest measurement becomes the first, the next one the appended.
    void SetOpenAcqDataForms(const TAcqDataCntnrWindows& CurrentOpenAcqDataForms);
    void UpdateForm();

    // ---- The user's input
    // A combo's choice (an index into its items): the cell is cleared, a refresh posted.
    void SelectFirst(std::int32_t Index);
    void SelectSecond(std::int32_t Index);
    // The cell's text once its editing ended. A text that is no integer from 0 to 2147483647
    // is refused with its error box and the cell is cleared (so no refused value is stitched
    // with); a refresh is posted either way.
    void ValidateTimeDifferenceText(const std::string& Text);
    // "Stitch...": true when a file was written.
    bool Stitch();
    bool OpenStitchedDataFile() const { return FOpenStitchedDataFile; }
    void SetOpenStitchedDataFile(bool Value) { FOpenStitchedDataFile = Value; }

    // ---- What the window shows
    const TStringArray& FirstItems() const { return FFirstItems; }
    std::int32_t FirstIndex() const { return FFirstIndex; }
    const TStringArray& SecondItems() const { return FSecondItems; }
    std::int32_t SecondIndex() const { return FSecondIndex; }
    const std::string& TimeDifferenceText() const { return FTimeDifferenceText; }
    const std::string& ActualDeltaTimeText() const { return FActualDeltaTimeText; }
    const std::string& NewTimeDiffCaption() const { return FNewTimeDiffCaption; }
    const std::string& NewTimeDiffHint() const { return FNewTimeDiffHint; }
    // Black while the second starts after the first stopped, else red.
    TColor DeltaTimeColor() const { return FDeltaTimeColor; }
    const std::string& FirstFileStartTimeText() const { return FFirstFileStartTimeText; }
    const std::string& FirstFileStopTimeText() const { return FFirstFileStopTimeText; }
    const std::string& SecondFileStartTimeText() const { return FSecondFileStartTimeText; }
    const std::string& SecondFileStopTimeText() const { return FSecondFileStopTimeText; }
    const std::string& LastErrorStr() const { return FMessages.LastErrorStr(); }

    // ---- State
    TDateTime ActualTimeDifference() const { return FActualTimeDifference; }
    TDateTime UsedTimeDifference() const { return FUsedTimeDifference; }
    TAcqDataContainer* AcqData1() const { return FAcqData1.get(); }
    TAcqDataContainer* AcqData2() const { return FAcqData2.get(); }

private:
    struct TSortedEntry {
        std::string Name;
        std::shared_ptr<TAcqDataContainer> Container;
    };

    // Indexes into FSortedAcqDataList of the second combo's items.
    void FillSecondCombo(std::int32_t FirstEntry);
    void ShowDifference();
    void ShowTimes();
    // The cell's value when it holds an integer.
    bool CellInteger(std::int32_t& Value) const;
    bool ConfirmOrder();
    void WriteStitchedFile(const std::string& FileName);

    TOpenAcqDataFile FOpenFile;
    IDialogFormView* FView;
    std::shared_ptr<TAcqDataContainer> FAcqData1;
    std::shared_ptr<TAcqDataContainer> FAcqData2;
    TDateTime FActualTimeDifference = 0;
    TDateTime FUsedTimeDifference = 0;
    std::vector<TSortedEntry> FSortedAcqDataList;
    TStringArray FFirstItems;
    std::int32_t FFirstIndex = -1;
    TStringArray FSecondItems;
    std::vector<std::int32_t> FSecondEntries;  // FSortedAcqDataList index of each second item
    std::int32_t FSecondIndex = -1;
    std::string FTimeDifferenceText;
    bool FOpenStitchedDataFile = false;
    std::string FActualDeltaTimeText;
    std::string FNewTimeDiffCaption;
    std::string FNewTimeDiffHint;
    TColor FDeltaTimeColor = 0;
    std::string FFirstFileStartTimeText;
    std::string FFirstFileStopTimeText;
    std::string FSecondFileStartTimeText;
    std::string FSecondFileStopTimeText;
    TDialogSelfMessages FMessages;  // last: its messages reach a whole model
};

} // namespace pellion
