#include "fluidics/UDeviceStatus.h"

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/UPumps.h"

namespace pellion {

TDeviceStatus PumpStatus(TCustomPump* Pump) {
    if (!Pump)
        return {StatusImageIdle, "Initializing"};
    if (!Pump->Connected())
        return {StatusImageIdle, "Not connected"};
    if (Pump->ErrorIndex() >= 1)
        return {StatusImageError, Pump->ErrorStr()};
    return {StatusImageConnected, "Connected"};
}

TDeviceStatus LiqHndlrStatus(TGX274LiqHndlr* LiqHndlr) {
    if (!LiqHndlr)
        return {StatusImageIdle, "Initializing"};
    if (LiqHndlr->Connected())
        return {StatusImageConnected, "Connected"};
    return {StatusImageIdle, "Not connected"};
}

bool TStatusPanelState::Update(const TDeviceStatus& Status) {
    if (FPainted && Status == FShown)
        return false;
    FShown = Status;
    FPainted = true;
    return true;
}

} // namespace pellion
