#pragma once
// The system parameters window: the parameter records of the instrument or of an opened data
// file in three grids, the software versions, and (with modification allowed) the panel that
// reads, writes, formats, saves and loads them. A thin view over THardwareParametersModel; the
// controller opens it through IHardwareParametersView, modally.
// GUI thread only.

#include "acquisition/control/datawindow/UDataFormSystemParams.h"
#include "acquisition/control/service/UHardwareParametersModel.h"
#include "acquisition/control/service/UHardwareParametersView.h"
#include "acquisition/ui/service/UGridListTable.h"

#include <QDialog>

#include <functional>
#include <memory>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace pellion {

class TfrmHardwareParameters : public QDialog, public IHardwareParametersView {
public:
    // DataForms: the data-window list, asked for the active data file's records (may be null).
    explicit TfrmHardwareParameters(QWidget* Parent = nullptr, IDataFormSystemParams* DataForms = nullptr);
    ~TfrmHardwareParameters() override;

    void SetCurrentInstr(bool AllowModification) override;
    void SetCurrentMeasFile(bool AllowModification) override;
    void SetInstr(TKCommonInstr* Instr) override;
    TModalResult ShowModal() override;
    // Set and Format go on only with this service password (the service window's).
    void RequireServicePassword(const std::string& Password) { FModel->RequireServicePassword(Password); }
    // A data file's records, as SetCurrentMeasFile shows them.
    void ShowDataFileParams(const TDataFileSystemParams& Params, bool AllowModification);

    const THardwareParametersModel& Model() const { return *FModel; }
    QTableWidget* ConfigGrid() const { return asgConfig; }
    QTableWidget* CalibrationGrid() const { return asgCalibration; }
    QTableWidget* StatisticGrid() const { return asgStatistic; }
    QWidget* UpdatePanel() const { return pnlUpdate; }
    QPushButton* GetParamsButton() const { return btnGetParams; }
    QPushButton* SetParamsButton() const { return btnSetParams; }
    QPushButton* UpdateVersionButton() const { return btnMinor1To2; }
    QPushButton* FormatButton() const { return btnFormateEEPROM; }
    QPushButton* SaveButton() const { return btnSaveToFile; }
    QPushButton* OpenButton() const { return btnOpen; }
    QPlainTextEdit* SoftwareVersions() const { return Memo1; }
    QPlainTextEdit* ErrorLog() const { return mmoError; }

private:
    QTableWidget* NewGrid(const QString& Caption);
    QPushButton* NewButton(const QString& Caption, std::function<void()> Action);
    void SetAllowModification(bool AllowModification);
    void ModelToControls();

    QTabWidget* pgcParams;
    QTableWidget* asgConfig;
    QTableWidget* asgCalibration;
    QTableWidget* asgStatistic;
    QPlainTextEdit* Memo1;
    QWidget* pnlUpdate;
    QPushButton* btnGetParams = nullptr;
    QPushButton* btnSetParams = nullptr;
    QPushButton* btnMinor1To2 = nullptr;
    QPushButton* btnFormateEEPROM = nullptr;
    QPushButton* btnSaveToFile = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnSetParamsForSession = nullptr;
    QGroupBox* grbError;
    QPlainTextEdit* mmoError;
    IDataFormSystemParams* FDataForms;
    TGridListTable FConfigCells;
    TGridListTable FCalibrationCells;
    TGridListTable FStatisticCells;
    std::unique_ptr<THardwareParametersModel> FModel;
};

} // namespace pellion
