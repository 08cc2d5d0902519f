/*
 * Fills a file choice from the kind, asks the user for a save file, then runs Write on the chosen
 * name.
 */
#include "acquisition/control/dialogs/UDialogSaveChoice.h"

#include "common/UUserPrompts.h"

#include <exception>

namespace pellion {

bool SaveThroughChoice(const TSaveChoiceKind& Kind, const std::function<void(const std::string& FileName)>& Write) {
    TFileChoice choice;
    choice.Title = Kind.Title;
    choice.Filter = Kind.Filter;
    choice.DefaultExt = Kind.DefaultExt;
    if (!UserPrompts().SaveFile(choice))
        return false;
    try {
        Write(choice.FileName);
    } catch (const std::exception& E) {
        // Only a std::exception becomes an error box and false; any other exception leaves through
        // the caller.
        ShowError(E.what());
        return false;
    }
    return true;
}

} // namespace pellion
