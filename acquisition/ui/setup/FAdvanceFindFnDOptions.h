#pragma once
// The advanced find resonance settings: how the resonance search takes its first estimate from
// a sweep, the acceptable decay fit residual, the default sweep range, the largest sweep step
// and the averaging per step, of the current data container. Modal, opened by the measurement
// setup window. GUI thread only.

#include "acquisition/control/setup/UAdvanceFindFnDOptionsModel.h"
#include "common/ui/UOfficeHintPanel.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace pellion {

class TfrmAdvanceFindFnDOptions : public QDialog {
public:
    explicit TfrmAdvanceFindFnDOptions(QWidget* Parent = nullptr);

    TAdvOfficeRadioGroupEx* rgInitialResonanceEstimate;
    TAdvEditEx* aedMaxDecayDeviation;
    TAdvEditEx* aedtDefaultSweepRange;
    TAdvEditEx* aedtMaxSweepStep;
    TAdvComboBoxEx* cbDecayAverage;
    QLabel* lblNoContainer;  // shown only without a current container
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* ColorButton2;  // "Help"

    void reject() override;  // Escape: Cancel (2)

private:
    void BuildControls();
    void ModelToControls();
    void ControlsToModel();
    void OkClicked();

    TAdvanceFindFnDOptionsModel FModel;
};

} // namespace pellion
