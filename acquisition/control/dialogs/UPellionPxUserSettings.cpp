/*
 * Keeps the per-user options. The constructor points the filer at RegistryPath, registers each
 * field under a stored value name and reads the registry. SaveToRegistry writes every registered
 * field back. UserOptions holds the one instance, which CreateUserOptions makes and
 * FreeUserOptions releases.
 */
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"

#include "acquisition/core/UGlobals.h"
#include "common/ULogFiler.h"

namespace pellion {

std::unique_ptr<TPellionPxUserOptions> UserOptions;

TPellionPxUserOptions::TPellionPxUserOptions() {
    FFiler.SetRegistryPath(RegistryPath);
    // Registers before reading, so that ReadFromReg has the fields to fill.
    RegisterOptions();
    FFiler.ReadFromReg();
}

TPellionPxUserOptions::~TPellionPxUserOptions() {
    try {
        SaveToRegistry();
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "Saving the user options");
    }
}

void TPellionPxUserOptions::SaveToRegistry() const { FFiler.WriteToReg(); }

void TPellionPxUserOptions::RegisterOptions() {
    // The second argument is the stored value name. Renaming it leaves the value that users
    // already have stored under the old name unread.
    TVariableList& list = FFiler.GetVariableList(FRegSection);
    list.AddVariable(WriteFnDToSharedMem, "WriteFnDToSharedMem");
    list.AddVariable(DisableKtAuto, "DisableKtAuto");
    list.AddVariable(MainFormMonitor, "FormMonitor");
    list.AddVariable(MainFormMaximized, "FormMaximized");
    list.AddVariable(MainFormLeft, "FormLeft");
    list.AddVariable(MainFormWidth, "FormWidth");
    list.AddVariable(MainFormTop, "FormTop");
    list.AddVariable(MainFormHeight, "FormHeight");
    // Several stored names differ from their field names, here and at FormLeft,
    // DefaultShowTemperaturePlot and UserDefinedInstrument. Look values up by the stored name.
    list.AddVariable(UseUserDefinedDIZUInstrAndChamber, "UseUserDefinedInstrAndChamber");
    list.AddVariable(AutomaticWebUpdate, "AutomaticWebUpdate");
    list.AddVariable(AllowSlopeAdjust, "AllowSlopeAdjust");
    list.AddVariable(HaveShownNewPreferenceDialog, "HaveShownNewPreferenceDialog");
    list.AddVariable(UseQuickFindInBackground, "UseQuickFindInBackground");
    list.AddVariable(AutomaticallyEmailBugReport, "AutomaticallyEmailBugReport");
    list.AddVariable(OkToIncludeScreenShotInBugReport, "OkToIncludeScreenShotInBugReport");
    list.AddVariable(DeselectFundamental, "DeselectFundamental");
    list.AddVariable(DefaultHideTemperaturePlot, "DefaultShowTemperaturePlot");
    list.AddVariable(SpectralPurityColor0, "SpectralPurityColor0");
    list.AddVariable(SpectralPurityColor1, "SpectralPurityColor1");
    list.AddVariable(SpectralPurityColor2, "SpectralPurityColor2");
    list.AddVariable(SpectralPurityColor3, "SpectralPurityColor3");
    list.AddVariable(SpectralPurityCutoff0, "SpectralPurityCutoff0");
    list.AddVariable(SpectralPurityCutoff1, "SpectralPurityCutoff1");
    list.AddVariable(SpectralPurityCutoff2, "SpectralPurityCutoff2");
    list.AddVariable(SpectralPurityCutoff3, "SpectralPurityCutoff3");
    list.AddVariable(ShowPeakPurityHint, "ShowPeakPurityHint");
    list.AddVariable(UserDefinedInstrFamily, "UserDefinedInstrument");
    list.AddVariable(UserDefinedChamber, "UserDefinedChamber");
}

void CreateUserOptions() {
    // A call while options exist does nothing, so the registry is read once per Create and Free
    // pair.
    if (!UserOptions)
        UserOptions = std::make_unique<TPellionPxUserOptions>();
}

void FreeUserOptions() {
    if (!UserOptions)
        return;
    // UserOptions is null from here on, so even when the save below raises, a later
    // CreateUserOptions makes fresh options.
    std::unique_ptr<TPellionPxUserOptions> options = std::move(UserOptions);
    options->SaveToRegistry();  // raises past the release below: the unique_ptr frees it
}

} // namespace pellion
