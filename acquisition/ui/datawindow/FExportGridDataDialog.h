#pragma once
// The export dialog: the user picks the format and the text options, then the target file.
// The caller sets the proposed file name (and adds the Sorvex format where it is offered),
// shows the dialog modally and, after OK, reads the options and the chosen name. It writes
// nothing. GUI thread only.

#include "acquisition/control/datawindow/UExportGridDataDialogModel.h"
#include "common/ui/UOfficeHintPanel.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace pellion {

class TfrmExportGridDataDialog : public QDialog {
public:
    explicit TfrmExportGridDataDialog(QWidget* Parent = nullptr);

    void EnableSorvexExport();
    void SetExportOptions(const TExportOptions& Value);
    void GetExportOptions(TExportOptions& Options);
    const std::string& FFileName() const { return FModel.FileName(); }
    void SetFileName(const std::string& Value) { FModel.SetFileName(Value); }

    TRadioGroupBox* rgFileFormat;
    QGroupBox* gbTextFileOptions;
    TRadioGroupBox* rgDelimiter;
    QLineEdit* ledtDelimiter;
    QComboBox* cbDecimalCount;
    QCheckBox* chbInclColNames;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    void reject() override;  // Escape: Cancel (2)

private:
    void BuildControls();
    void AddRadioItems(TRadioGroupBox& Group, const TStringArray& Items);
    void ConnectControls();
    void ControlsToModel();
    void ModelToControls();
    void ShowEnabling();
    void OkClicked();

    TExportGridDataDialogModel FModel;
};

// The dialog over Parent, modally: the proposed name and options in, the chosen ones out;
// false on cancel. WithSorvex offers the analysis-program format as well.
bool RunExportGridDataDialog(QWidget* Parent, std::string& FileName, TExportOptions& Options, bool WithSorvex);

} // namespace pellion
