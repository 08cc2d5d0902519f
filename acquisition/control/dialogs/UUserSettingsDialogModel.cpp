/*
 * Edits a copy of some user options. The constructor loads the public fields, the window changes
 * them, and Apply writes them back, updates the current acquisition container when quick find is
 * on, and saves to the registry. The options stay unchanged before Apply.
 */
#include "acquisition/control/dialogs/UUserSettingsDialogModel.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UUserPrompts.h"

namespace pellion {

TUserSettingsDialogModel::TUserSettingsDialogModel(TPellionPxUserOptions& Options) : FOptions(Options) {
    LoadFromOptions();
}

void TUserSettingsDialogModel::LoadFromOptions() {
    AutoNewVersions = FOptions.AutomaticWebUpdate;
    AutoSendBugReports = FOptions.AutomaticallyEmailBugReport;
    InclScreenShotInBugReport = FOptions.OkToIncludeScreenShotInBugReport;
    DeselectFundamental = FOptions.DeselectFundamental;
    DefaultHideTemperaturePlot = FOptions.DefaultHideTemperaturePlot;
    EnableSlopeAdjust = FOptions.AllowSlopeAdjust;
    UseQuickFind = FOptions.UseQuickFindInBackground;
    DisableKtAuto = FOptions.DisableKtAuto;
}

void TUserSettingsDialogModel::DisableKtAutoClicked(bool Checked) {
    DisableKtAuto = Checked;
    // Compares with the stored value, not the previous click. Unticking back to the stored state
    // gives no notice, and every change away from it gives one.
    if (Checked != FOptions.DisableKtAuto)
        ShowInformation("You need to restart PellionPx for this option to take place");
}

void TUserSettingsDialogModel::Apply() {
    FOptions.AutomaticWebUpdate = AutoNewVersions;
    FOptions.AutomaticallyEmailBugReport = AutoSendBugReports;
    FOptions.OkToIncludeScreenShotInBugReport = InclScreenShotInBugReport;
    FOptions.DeselectFundamental = DeselectFundamental;
    FOptions.DefaultHideTemperaturePlot = DefaultHideTemperaturePlot;
    FOptions.AllowSlopeAdjust = EnableSlopeAdjust;
    FOptions.UseQuickFindInBackground = UseQuickFind;
    FOptions.DisableKtAuto = DisableKtAuto;
    // Tested after the options are written, so the container follows the new quick find choice.
    // With quick find off, the container is left as it is.
    if (CurrentAcqDataCntnrExists() && FOptions.UseQuickFindInBackground) {
        TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
        if (guard.Container())
            guard.Container()->SetSweepFreqToUse(QuickFindSweepFreqToUse);
    }
    FOptions.SaveToRegistry();
}

} // namespace pellion
