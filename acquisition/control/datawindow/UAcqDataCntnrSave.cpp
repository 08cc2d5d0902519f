/*
 * Drives the save and export dialogs for one container. Saving loops on the file chooser until a
 * new name is picked or the user cancels. Export takes its name and options from the window's
 * dialog and writes through the container.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrSave.h"

#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "common/UUserPrompts.h"

#include <exception>
#include <filesystem>

namespace pellion {

std::string ExistingDataFileText(const std::string& FileName) {
    return "There is already a file called \"" + std::filesystem::path(FileName).filename().string() + "\". \r\n"
           "It is not possible to overwrite an existing data file. Please choose a different file name.";
}

bool AskToSaveAcqDataCntnr(TAcqDataContainer& Container, bool SuggestBlankFileName, const TOnAcqDataSaved& OnSaved) {
    TFileChoice choice;
    choice.Title = AcqDataSaveTitle;
    choice.Filter = AcqDataSaveFilter;
    choice.DefaultExt = AcqDataSaveExt;
    choice.FileName = SuggestBlankFileName ? std::string() : Container.FileName();
    choice.OverwritePrompt = false;  // an existing data file is refused below, not replaced
    try {
        // Each refused name shows the error and reopens the chooser; a cancel ends the loop with
        // false.
        while (UserPrompts().SaveFile(choice)) {
            // Shift is read at the moment of the check; if held, an existing file is passed on to
            // SaveToFile.
            if (FileExists(choice.FileName) && !IsShiftDown()) {
                ShowError(ExistingDataFileText(choice.FileName));
                continue;
            }
            // OnSaved runs only after SaveToFile returns; an exception from either is shown and
            // the result is false.
            Container.SaveToFile(choice.FileName);
            if (OnSaved)
                OnSaved(choice.FileName);
            return true;
        }
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    return false;
}

bool AskToExportAcqDataCntnr(TAcqDataContainer& Container, bool SuggestBlankFileName, const TExportDataDialog& Dialog) {
    TExportOptions options;
    // These are only the defaults offered to the dialog, which may change any of them.
    options.Format = TExportDataFormat::edfASCII;
    options.Delimiter = "\t";
    options.InclHeaders = true;
    options.DecimalPlaces = 2;
    std::string fileName = SuggestBlankFileName ? std::string() : RemoveFileExt(Container.FileName());
    // A missing dialog counts as a cancel.
    if (!Dialog || !Dialog(fileName, options))
        return false;
    std::string error;
    const bool exported = Container.ExportToFile(fileName, options, error);
    // A failure with an empty error text returns false without a message.
    if (!exported && !error.empty())
        ShowError("Error when exporting data: " + error);
    return exported;
}

} // namespace pellion
