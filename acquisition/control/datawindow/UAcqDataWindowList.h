#pragma once
// The open data windows as the dialogs that work on them receive them: the windows in the
// list's order and the list's way of opening a data file. The main window hands both over.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqDataCntnrWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

using TAcqDataCntnrWindows = std::vector<std::shared_ptr<IAcqDataCntnrWindow>>;
// Opens a data file in a window of its own (or brings the window that shows it to the front);
// raises when the file cannot be opened.
using TOpenAcqDataFile = std::function<void(const std::string& FileName)>;

// How a window is named in the dialogs' lists: its file name without the folder, or its
// caption while it has no file.
std::string AcqDataWindowName(const IAcqDataCntnrWindow& Window);

} // namespace pellion
