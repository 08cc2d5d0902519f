#pragma once
// The choice of the initial resonance frequency on a sweep: stays on top, centred on the main
// window, and frees itself on close after handing the choice to its owner's close callback.
// Make it with new. GUI thread only.

#include "acquisition/control/dialogs/USweepFreqSelectModel.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace pellion {

// HasFreq false: the maximum peak is to be taken.
using TOnSweepFreqSelectClose = std::function<void(bool HasFreq, double Freq)>;

class TfrmSweepFreqUserSelect : public QDialog {
public:
    // Centred on MainWindow (the screen when null).
    explicit TfrmSweepFreqUserSelect(QWidget* MainWindow = nullptr);

    void DisplayFreq(double AFreq);
    void SetOnClose(TOnSweepFreqSelectClose Handler) { FOnClose = std::move(Handler); }

    bool FHasFreq() const { return FModel.HasFreq(); }
    double FFreq() const { return FModel.Freq(); }
    QPushButton* OkButton() const { return btnOk; }
    QPushButton* MaxPeakButton() const { return btnCancel; }
    QLabel* SelectedFreqLabel() const { return lblSelectedFreq; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    TSweepFreqSelectModel FModel;
    TOnSweepFreqSelectClose FOnClose;
    QLabel* lblSelectedFreq;
    QPushButton* btnCancel;
    QPushButton* btnOk;
};

} // namespace pellion
