/*
 * Holds the info dialog's texts and count-down, and tells the close handler at most once.
 * Initialize and SetInfoMessage set it up, Tick runs once per second of the count-down, and Close
 * runs when the window goes.
 */
#include "acquisition/control/dialogs/UInfoDialogModel.h"

#include "common/UCmnUtilMessages.h"

namespace pellion {

void TInfoDialogModel::Initialize(TargetRef CloseHandler, bool ShowCopyButton) {
    // Taken before the move, so a handler that is already gone at Initialize counts as none, and
    // Close never posts to it.
    FHasCloseHandler = !CloseHandler.expired();
    FCloseHandler = std::move(CloseHandler);
    FShowCopyButton = ShowCopyButton;
}

void TInfoDialogModel::SetInfoMessage(const std::string& MessageCaption, const std::string& InfoMessage,
                                      std::int32_t SecondsBeforeAutoClose) {
    FInfoMessage = InfoMessage;
    FCaption = MessageCaption;
    FTimerEnabled = SecondsBeforeAutoClose > 0;
    // Example: 3 seconds gives "OK (3 s)". The first two ticks leave 2 and 1 with matching
    // captions, and the third returns true without touching the caption.
    FTimerCount = FTimerEnabled ? SecondsBeforeAutoClose : 0;
    FCloseButtonCaption = FTimerEnabled ? CountDownCaption(FTimerCount) : "OK";
}

bool TInfoDialogModel::Tick() {
    if (!FTimerEnabled)
        return false;
    --FTimerCount;
    if (FTimerCount <= 0)
        return true;
    FCloseButtonCaption = CountDownCaption(FTimerCount);
    return false;
}

bool TInfoDialogModel::Close() {
    FTimerEnabled = false;
    if (FHandlerTold)
        return true;
    // A handler that is gone cannot release the dialog: it frees itself then.
    FHandlerTold = FHasCloseHandler && SafePostMessage(FCloseHandler, WM_INFO_DIALOG_CLOSED, 0, 0);
    return FHandlerTold;
}

std::string TInfoDialogModel::CountDownCaption(std::int32_t Seconds) {
    return "OK (" + std::to_string(Seconds) + " s)";
}

} // namespace pellion
