/*
 * Names a data window for the dialogs' lists: its file name without the folder, or its caption
 * when it has no file.
 */
#include "acquisition/control/datawindow/UAcqDataWindowList.h"

#include <filesystem>

namespace pellion {

std::string AcqDataWindowName(const IAcqDataCntnrWindow& Window) {
    const std::string fileName = Window.FileName();
    if (fileName.empty())
        return Window.Caption();
    return std::filesystem::path(fileName).filename().string();
}

} // namespace pellion
