#pragma once
// Saving and exporting the container of a data window on the user's choice. Saving never
// replaces an existing data file unless Shift is held: the name is refused and the choice
// comes again. Export goes through the export dialog the window shows.
// GUI thread only: the choices are modal.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/USaveGridData.h"

#include <functional>
#include <string>

namespace pellion {

inline constexpr const char* AcqDataSaveTitle = "Save acquisition data";
inline constexpr const char* AcqDataSaveFilter = "Pellion Data Files|*.pld";
inline constexpr const char* AcqDataSaveExt = "pld";

// "There is already a file called "<name>". " CR LF "It is not possible ..." (name without folder).
std::string ExistingDataFileText(const std::string& FileName);

// Runs after a save with the file's name: the window's caption and the notes' modified mark.
using TOnAcqDataSaved = std::function<void(const std::string& FileName)>;
// True when the container was saved; false on cancel or a failed save (its message shown).
bool AskToSaveAcqDataCntnr(TAcqDataContainer& Container, bool SuggestBlankFileName, const TOnAcqDataSaved& OnSaved);

// The window's export dialog: proposed name in, chosen name and options out; false on cancel.
using TExportDataDialog = std::function<bool(std::string& FileName, TExportOptions& Options)>;
// True when the file was written; a failure with a text shows "Error when exporting data: ".
bool AskToExportAcqDataCntnr(TAcqDataContainer& Container, bool SuggestBlankFileName, const TExportDataDialog& Dialog);

} // namespace pellion
