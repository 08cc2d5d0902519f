#pragma once
// The rules of the information dialog: its texts, the count-down that closes it, and whom it
// tells when it closes. The window (acquisition/ui/dialogs/FInfoDialog.h) shows what this holds.
// GUI thread only.

#include "platform/Messages.h"

#include <cstdint>
#include <string>

namespace pellion {

inline constexpr std::uint32_t WM_INFO_DIALOG_CLOSED = 0x894F;

class TInfoDialogModel {
public:
    void Initialize(TargetRef CloseHandler, bool ShowCopyButton);
    // Shows the message; a positive count closes the dialog after that many ticks of a second.
    void SetInfoMessage(const std::string& MessageCaption, const std::string& InfoMessage,
                        std::int32_t SecondsBeforeAutoClose);
    // One second of the count-down; true when the dialog is to close now.
    bool Tick();
    // The dialog closes: true when its close handler was told (once; the owner then releases
    // the dialog), false when it must free itself (no handler, or the handler is gone).
    bool Close();

    const std::string& Caption() const { return FCaption; }
    const std::string& InfoMessage() const { return FInfoMessage; }
    const std::string& CloseButtonCaption() const { return FCloseButtonCaption; }
    bool TimerEnabled() const { return FTimerEnabled; }
    std::int32_t TimerCount() const { return FTimerCount; }
    bool ShowCopyButton() const { return FShowCopyButton; }

private:
    static std::string CountDownCaption(std::int32_t Seconds);

    TargetRef FCloseHandler;
    bool FHasCloseHandler = false;
    bool FHandlerTold = false;
    bool FShowCopyButton = true;
    std::string FCaption = "Error";
    std::string FInfoMessage;
    std::string FCloseButtonCaption = "Close";
    bool FTimerEnabled = false;
    std::int32_t FTimerCount = 0;
};

} // namespace pellion
