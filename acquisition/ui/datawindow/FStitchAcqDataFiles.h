#pragma once
// The window "Stitch measurement runs": two open measurements of the same chamber type joined
// into a new data file, the second after a chosen gap. A thin view over
// TStitchAcqDataFilesModel; the main window gives it the open data windows and the list's
// way of opening a file, then shows it modally.
// GUI thread only.

#include "acquisition/control/datawindow/UStitchAcqDataFilesModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pellion {

class TfrmStitchAcqDataFiles : public QDialog, private IDialogFormView {
public:
    // Loop runs the window's own messages (the program's main loop when none is given).
    explicit TfrmStitchAcqDataFiles(TOpenAcqDataFile OpenFile, QWidget* Parent = nullptr, EventLoop* Loop = nullptr);

    // EAssertionFailed for fewer than two windows.
    void SetOpenAcqDataForms(const TAcqDataCntnrWindows& CurrentOpenAcqDataForms);
    const TStitchAcqDataFilesModel& Model() const { return FModel; }

    QLabel* Label1;
    QComboBox* cbDataFile1;
    QLabel* Label2;
    QComboBox* cbDataFile2;
    QLabel* lblFirstFileStartTime;
    QLabel* lblFirstFileStopTime;
    QLabel* lblSecondFileStartTime;
    QLabel* lblSecondFileStopTime;
    QLabel* lblNewTimeStep;
    QLabel* lblActualDeltaTime;
    QLabel* lblNewTimeDiff;
    QLineEdit* asgPrereredTimeDifference;
    QLabel* Label4;
    QCheckBox* cbOpenStitchedDataFile;
    QPushButton* btnStitch;
    QPushButton* btnClose;
    QPushButton* btnHelp;

private:
    void BuildControls();
    void ConnectControls();
    void FormUpdated() override;

    TStitchAcqDataFilesModel FModel;
};

} // namespace pellion
