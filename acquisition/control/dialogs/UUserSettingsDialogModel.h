#pragma once
// The rules of the user settings dialog: the boxes it loads from the options, the restart
// notice of the KtAuto box, and what "OK" applies (the options, the current container's
// resonance search mode, the registry).
// GUI thread only.

#include "acquisition/control/dialogs/UPellionPxUserSettings.h"

namespace pellion {

class TUserSettingsDialogModel {
public:
    explicit TUserSettingsDialogModel(TPellionPxUserOptions& Options);

    // The check boxes, in the dialog's order; loaded from the options when the model is made.
    bool AutoNewVersions = false;
    bool AutoSendBugReports = false;
    bool InclScreenShotInBugReport = false;
    bool DeselectFundamental = false;
    bool DefaultHideTemperaturePlot = false;
    bool EnableSlopeAdjust = false;
    bool UseQuickFind = false;
    bool DisableKtAuto = false;

    void LoadFromOptions();
    // The KtAuto box was clicked to Checked: the restart notice when that differs from the
    // stored option.
    void DisableKtAutoClicked(bool Checked);
    // "OK": the boxes into the options; with QuickFind on, the current container searches by
    // its first significant peak; then the options are saved.
    void Apply();

    static constexpr std::int32_t QuickFindSweepFreqToUse = 1;  // the first-peak mode
    static constexpr std::int32_t ContainerLockPosition = 13;

private:
    TPellionPxUserOptions& FOptions;
};

} // namespace pellion
