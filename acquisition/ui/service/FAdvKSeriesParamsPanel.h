#pragma once
// The service window's parameter panel: the configuration and calibration grids, the calibration
// pages, and the password with the record buttons. A thin view over TAdvKSeriesParamsModel and
// TAdvKSeriesCalibrations; the service window places it, shows it with "Toggle Calibs" and hands
// it the handler guard that turns a click's exception into an error box.
// GUI thread only.

#include "acquisition/control/service/UAdvKSeriesCalibrations.h"
#include "acquisition/control/service/UAdvKSeriesParamsModel.h"
#include "acquisition/ui/service/UGridListTable.h"

#include <QWidget>

#include <array>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;

namespace pellion {

class TAdvKSeriesAnalysisModel;

class TfrmAdvKSeriesParamsPanel : public QWidget {
public:
    using TRunner = std::function<void(const std::function<void()>&)>;
    // Analysis outlives the panel; Run runs a click and shows the window again.
    TfrmAdvKSeriesParamsPanel(TAdvKSeriesAnalysisModel& Analysis, TRunner Run, QWidget* Parent = nullptr);

    // Hides the manual controls (true) or shows them again.
    void SetupForCalibration(bool Value);
    void ModelToControls();

    TAdvKSeriesParamsModel& Params() { return *FParams; }
    TAdvKSeriesCalibrations& Calibrations() { return *FCalibrations; }
    QPushButton* Button(const QString& Caption) const;  // by caption when made
    QWidget* Control(const QString& Name) const;         // labelled edits and boxes by their label
    QLineEdit* Password() const { return edtPassword; }
    QTabWidget* ParameterPages() const { return pcParameters; }
    QTabWidget* CalibrationPages() const { return pcCalibrations; }
    QTableWidget* ConfigGrid() const { return asgConfig; }
    QTableWidget* CalibrationGrid() const { return asgCalibration; }

private:
    QWidget* MakeRecordsPanel();
    QWidget* MakeDacAmpPage();
    QWidget* MakeFilterPage();
    QWidget* MakeSetTempPage();
    QWidget* MakeResistancePage();
    QWidget* MakeRunPage(const QString& Text, const QString& Caption, std::function<void()> Action);
    QPushButton* NewButton(const QString& Caption, std::function<void()> Action);
    QWidget* NewEdit(const QString& Label, std::string* Field);  // the label with its edit
    QTableWidget* NewGrid();
    void ShowHints(QTableWidget& Table, const IGridListCells& Cells);
    void OpenHardwareParameters();

    TAdvKSeriesAnalysisModel& FAnalysis;
    TRunner FRun;
    QTableWidget* asgConfig = nullptr;
    QTableWidget* asgCalibration = nullptr;
    TGridListTable FConfigCells;
    TGridListTable FCalibCells;
    std::unique_ptr<TAdvKSeriesParamsModel> FParams;
    std::unique_ptr<TAdvKSeriesCalibrations> FCalibrations;
    QTabWidget* pcParameters = nullptr;
    QTabWidget* pcCalibrations = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* btnGetParams = nullptr;
    QPushButton* btnSetParams = nullptr;
    QPushButton* btnCheckSpi = nullptr;
    std::array<QRadioButton*, 2> FAmplifiers{};
    std::array<QRadioButton*, 3> FDummies{};
    std::vector<QPushButton*> FButtons;
    std::vector<std::pair<QLineEdit*, std::string*>> FEdits;
    std::vector<std::pair<QString, QWidget*>> FLabelled;
};

} // namespace pellion
