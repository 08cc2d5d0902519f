#pragma once
// The acquisition monitor: a stay-on-top window, hidden until the main window's debug action
// shows it, with the last decay (its fit and residual), the capture error log and a few
// diagnostic labels. It draws the controller's TAcqMonitorModel and hands the user's clicks
// back to it.
// GUI thread only.

#include "acquisition/control/controllers/UAcqMonitorModel.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace pellion {

class TVtChartWidget;
class TfrmAcqChamberControls;

class TfrmAcqMonitor : public QWidget {
public:
    explicit TfrmAcqMonitor(TAcqMonitorModel& Model, QWidget* Parent = nullptr);
    ~TfrmAcqMonitor() override;  // the model's lines leave the chart first

    // Shows what the model holds now.
    void ModelToControls();

    TVtChartWidget* crtDecay;
    QLabel *lblHwDebug, *lblHtcTemp, *lblOverheated, *lblPcbTemp;
    QCheckBox *chbShowAllDecays, *chbStopAfterShowDecay, *chbLogErrors;
    QPushButton *btnRunAfterStopShowDecay, *btnCopyErrorLogToClipboard;
    QPlainTextEdit* mmoError;
    QGroupBox* gbSaveDecays;
    QCheckBox *chbSaveDecays, *chbSaveRawDecays;
    QSpinBox* ledtDecayCurveSaveInterval;
    QComboBox *cbXtalToSave, *cbResToSave;
    TfrmAcqChamberControls* ChamberControls;  // the chamber model's own

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void CreateControls();
    QWidget* CreateSaveDecaysGroup();
    void CopyErrorLogToClipboard();

    TAcqMonitorModel& FModel;
    bool FUpdating = false;  // controls being set from the model: their signals are not the user's
};

} // namespace pellion
