#pragma once
// The window "Condense data": one open measurement resampled on a regular time grid and
// written as an analysis-program file, with its size shown beforehand. A thin view over
// TCondenseAcqDataModel; the main window gives it the open data windows and the active one,
// then shows it modally.
// GUI thread only.

#include "acquisition/control/datawindow/UCondenseAcqDataModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pellion {

class TfrmCondenseAcqData : public QDialog, private IDialogFormView {
public:
    // Loop runs the window's own messages (the program's main loop when none is given).
    explicit TfrmCondenseAcqData(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);

    // The list, the active window selected (-1: the first), then a refresh.
    void SetOpenAcqDataForms(const TAcqDataCntnrWindows& Windows, std::int32_t ActiveIndex);
    void UpdateForm() { FModel.UpdateForm(); }
    double NewTimeStep() const { return FModel.NewTimeStep(); }
    void SetNewTimeStep(double Value);
    const TCondenseAcqDataModel& Model() const { return FModel; }

    QLabel* Label1;
    QComboBox* cbChambers;
    QLabel* lblNewTimeStep;
    QLineEdit* asgNewTimeStep;
    QCheckBox* chbCondenseActTemp;
    QLabel* lblCurrentFileSize;
    QLabel* lblCondensedFileSize;
    QLabel* lblCondensedFileRowCount;
    QPushButton* btnCondense;
    QPushButton* btnClose;
    QPushButton* btnHelp;
    QPushButton* btnDebug;  // hidden: condenses with the condenser's dumps

private:
    void BuildControls();
    void ConnectControls();
    void FormUpdated() override;

    TCondenseAcqDataModel FModel;
};

} // namespace pellion
