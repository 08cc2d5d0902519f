#pragma once
// The window services of PellionPx for the life of the object: the shared prompts and desktop
// of common/ui, and the grid export's open-document hook over the desktop's file associations.
// main() makes one after its QApplication. GUI thread only.

#include "acquisition/core/data/USaveGridData.h"
#include "common/ui/UQtUserPrompts.h"

namespace pellion {

class TPellionPxServices {
public:
    TPellionPxServices();
    ~TPellionPxServices();
    TPellionPxServices(const TPellionPxServices&) = delete;
    TPellionPxServices& operator=(const TPellionPxServices&) = delete;

private:
    TWindowServices FWindowServices;
    TOpenDocumentHook FReplacedHook;
};

} // namespace pellion
