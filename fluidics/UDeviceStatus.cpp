#include "fluidics/UDeviceStatus.h"

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/UPumps.h"
#include "common/UCmnUtil.h"

namespace pellion {

TDeviceStatus PumpStatus(TCustomPump* Pump) {
    if (!Pump)
        return {StatusImageIdle, "Initializing"};
    if (!Pump->Connected()) {
        const std::string lost = Pump->LostReason();
        return lost.empty() ? TDeviceStatus{StatusImageIdle, "Not connected"} : TDeviceStatus{StatusImageError, "Pump lost: " + lost};
    }
    // Before the error: a command whose answer did not come also set one ("Failed to start
    // pump"), and the pump may well run.
    if (Pump->StateUnknown())
        return {StatusImageError, PumpStateUnknownText};
    if (Pump->ErrorIndex() >= 1)
        return {StatusImageError, Pump->ErrorStr()};
    // An emptying ends by the pump's word or at its limit: the user sees how long at most.
    if (auto* univentor = dynamic_cast<TUniventorPump*>(Pump))
        if (const std::int64_t left = univentor->EmptyingMsLeft(); left >= 0)
            return {StatusImageConnected, "Emptying syringes (at most " + SecondsToShortStr((left + 999) / 1000) + " left)"};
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
