#pragma once
// The user settings dialog of PellionPx: the options the user may change, loaded when it opens
// and applied (and saved) by "OK". Modal, made by the main window. GUI thread only.

#include "acquisition/control/dialogs/UUserSettingsDialogModel.h"
#include "common/ui/UOfficeHintPanel.h"

#include <QDialog>

class QPushButton;

namespace pellion {

class TfrmUserSettingsDialog : public QDialog {
public:
    // Centred on MainWindow (the screen when null); Options outlive the dialog.
    explicit TfrmUserSettingsDialog(TPellionPxUserOptions& Options, QWidget* MainWindow = nullptr);

    static constexpr int ClientWidth = 319;
    static constexpr int ClientHeight = 511;

    TAdvOfficeCheckBoxEx* chbAutoNewVersions;
    TAdvOfficeCheckBoxEx* chbAutoSendBugReports;
    TAdvOfficeCheckBoxEx* chbInclScreenShotInBugReport;
    TAdvOfficeCheckBoxEx* chbDeselectFundamental;
    TAdvOfficeCheckBoxEx* chbDefaultHideTemperaturePlot;
    TAdvOfficeCheckBoxEx* chbEnableSlopeAdjust;
    TAdvOfficeCheckBoxEx* chbUseQuickFind;
    TAdvOfficeCheckBoxEx* chbDisableKtAuto;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void reject() override;  // Escape: Cancel (2)

private:
    void BuildControls();
    void ModelToControls();
    void ControlsToModel();
    void OkClicked();

    TUserSettingsDialogModel FModel;
};

} // namespace pellion
