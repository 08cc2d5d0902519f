#pragma once
// The modal set-versus-actual temperature calibration dialog over its model: "Calibrate" tries
// an offset on the instrument, "Apply" stores it and ends with 1 (or 3 when the write did not
// read back), "Cancel" and Escape put back the offset of the start and end with 2, the close
// box ends with 2 and keeps a tried offset. While a button's work waits, the window paints its
// progress but refuses the other buttons and the close box; only "Calibrate" may be cancelled
// (the button or Escape) while it reads.
// GUI thread only.

#include "acquisition/control/service/UCalibrateSetVsActTempModel.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace pellion {

class TfrmCalibrateSetVsActTemp : public QDialog {
public:
    // Both outlive the dialog.
    TfrmCalibrateSetVsActTemp(TKSeriesInstr& Instr, IAcqCtrlrTemperature& Ctrlr, QWidget* Parent = nullptr);

    const TCalibrateSetVsActTempModel& Model() const { return FModel; }
    QLabel* InstructionLabel() const { return Label1; }
    QPushButton* CalibrateButton() const { return btnCalibrate; }
    QPushButton* ApplyButton() const { return btnApply; }
    QPushButton* CancelButton() const { return btnCancel; }

    void done(int Result) override;  // every way out; refused while busy
    void reject() override;          // Escape: "Cancel"

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void Refresh();
    void CalibrateClicked();
    void ApplyClicked();
    void CancelClicked();

    TCalibrateSetVsActTempModel FModel;
    QLabel* Label1;
    QPushButton* btnCalibrate;
    QPushButton* btnApply;
    QPushButton* btnCancel;
};

} // namespace pellion
