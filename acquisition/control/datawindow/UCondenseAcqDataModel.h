#pragma once
// The rules of the window "Condense data": which open measurement is condensed, the new time
// step within its limits, whether the actual temperature goes along, the sizes and the row
// count the condensed file will have, and the condensing into an analysis-program file. The
// model owns the condenser; the window (acquisition/ui/datawindow/FCondenseAcqData.h) shows the texts and
// hands the user's choices here.
// GUI thread only. The estimates and the condensing read the container under its sensor lock
// (and the global container lock when it is the running acquisition's), so an acquisition may
// go on appending meanwhile.

#include "acquisition/control/datawindow/UAcqDataWindowList.h"
#include "acquisition/control/dialogs/UDialogSelfMessages.h"
#include "acquisition/core/data/UCondenseAcqDataToSorvexFile.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pellion {

class TCondenseAcqDataModel {
public:
    static constexpr std::int32_t HelpContext = 1003;
    static constexpr double DefaultTimeStep = 10.0;  // s

    // Loop: where the dialog's own messages run. View may be null (tests of the rules).
    explicit TCondenseAcqDataModel(EventLoop& Loop, IDialogFormView* View = nullptr);

    // The main window's list, with the active window's index (-1 or outside: the first).
    void SetOpenAcqDataForms(const TAcqDataCntnrWindows& Windows, std::int32_t ActiveIndex);
    // The inputs into the condenser, the selected window to the front, the estimates shown.
    void UpdateForm();

    // ---- The user's input
    void SelectChamber(std::int32_t Index);  // posts a refresh
    void SetCondenseActTemp(bool Value);     // posts a refresh
    // The cell's text once its editing ended: a number from the minimum to the maximum step
    // (either decimal separator), else refused with its error box and the cell back at the
    // step in use, so that no refused step is condensed with. A refresh is posted either way.
    void ValidateTimeStepText(const std::string& Text);
    // "Condense...": true when a file was written. Debug adds the condenser's dumps for this run.
    bool Condense(bool Debug = false);

    // ---- What the window shows
    const TStringArray& ChamberItems() const { return FChamberItems; }
    std::int32_t ChamberIndex() const { return FChamberIndex; }
    const std::string& TimeStepText() const { return FTimeStepText; }
    bool CondenseActTemp() const { return FCondenseActTemp; }
    const std::string& CurrentFileSizeText() const { return FCurrentFileSizeText; }
    const std::string& CondensedFileSizeText() const { return FCondensedFileSizeText; }
    const std::string& CondensedRowCountText() const { return FCondensedRowCountText; }
    const std::string& LastErrorStr() const { return FMessages.LastErrorStr(); }

    // Seconds; setting it also sets the cell.
    double NewTimeStep() const { return FCondenser.NewTimeStep(); }
    void SetNewTimeStep(double Value);
    double MinTimeStep() const { return FMinTimeStep; }
    double MaxTimeStep() const { return FMaxTimeStep; }
    const TCondenseAcqDataToSorvexFile& Condenser() const { return FCondenser; }

    // Bytes as the window shows them: " B", above 1024 " kB", above 1 048 576 " MB", each a
    // whole number (halves to even).
    static std::string FileSizeText(std::int64_t Bytes);

private:
    void ShowEstimates(std::int64_t CurrentSize);
    void WriteCondensedFile(const std::string& FileName);

    TCondenseAcqDataToSorvexFile FCondenser;
    IDialogFormView* FView;
    double FMinTimeStep = 0.1;
    double FMaxTimeStep = 3600;
    TAcqDataCntnrWindows FWindows;
    TStringArray FChamberItems;
    std::int32_t FChamberIndex = -1;
    std::shared_ptr<TAcqDataContainer> FContainer;  // the condenser's, kept alive while it has it
    std::string FTimeStepText;
    bool FCondenseActTemp = true;
    std::string FCurrentFileSizeText;
    std::string FCondensedFileSizeText;
    std::string FCondensedRowCountText;
    TDialogSelfMessages FMessages;  // last: its messages reach a whole model
};

} // namespace pellion
