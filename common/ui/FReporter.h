#pragma once
// The event-log window ("Reporter"): a thin view over TReporterModel. It receives the events
// of ReportEvent as message 0x1154 while it is shown, repaints from the rings every 1000 ms,
// and wires the filter group, the time offset, clipboard, file dialogs and date converter.
// GUI thread only.

#include "common/FReporterModel.h"
#include "common/ui/QtEventLoop.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QTableView;

namespace pellion {

class TVariablesFiler;

// The grid: paints each cell from the model's rings when asked (no cell copies).
class TReporterTableModel : public QAbstractTableModel {
public:
    explicit TReporterTableModel(const TReporterModel& Model, QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

    // After the model changed: rows follow its row count, the visible cells repaint.
    void Refresh();

private:
    const TReporterModel& FModel;
    int FRows = 0;  // data rows the view knows (the model's grid rows without the header)
};

class TfrmReporter : public QWidget {
    Q_OBJECT
public:
    // Made once, hidden, without owner; Loop delivers its events and its timer.
    explicit TfrmReporter(EventLoop& Loop, QWidget* Parent = nullptr);
    ~TfrmReporter() override;

    TReporterModel& Model() { return FModel; }
    TargetRef Target() const { return FTarget.Ref(); }

    void SaveToFile(const std::string& FileName);
    void ReadFromFile(const std::string& FileName);  // raises on a bad file; nothing changes then

    // Keeps the three filter texts in the filer's section "Reporter" (the filer outlives the
    // window); they are written back to the registry when the window goes.
    void SetVariablesFiler(TVariablesFiler& AFiler);

    // The refresh timer's work (public for the tests that drive it).
    void OnTimer();

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void BuildControls();
    void PlaceOnScreen();
    LRESULT OnReportEvent(const TMessage& Message);
    void ControlsToModel();
    void ModelToControls();
    void Repaint();

    void ApplyFilterClicked();
    void RemoveFilterClicked();
    void CopyClicked();
    void ClearClicked();
    void SaveClicked();
    void OpenClicked();
    void TimeOffsetEdited();
    void CellDoubleClicked(const QModelIndex& Index);
    void Convert(bool ToDate);
    void ShowError(const std::exception& Error);

    TReporterModel FModel;
    TReporterTableModel* FTableModel = nullptr;  // children of this window
    QTableView* asgEvents = nullptr;
    QCheckBox* cbHighliteText = nullptr;
    QCheckBox* cbUseIncludeFilter = nullptr;
    QCheckBox* cbUseExclFilter = nullptr;
    QCheckBox* cbCaseSensitiveFilters = nullptr;
    QCheckBox* chbAutomaticallyShowAgain = nullptr;
    QLineEdit* edtHighlite = nullptr;
    QLineEdit* edtInclFilter = nullptr;
    QLineEdit* edtExcludeFilter = nullptr;
    QLineEdit* edtTimeOffset = nullptr;
    QLineEdit* edtDateTime = nullptr;

    TVariablesFiler* FFiler = nullptr;  // not owned
    std::string FLastUsedReportInclFilter;
    std::string FLastUsedReportExludeFilter;
    std::string FLastUsedReportHighliteFilter;

    std::unique_ptr<PeriodicTick> FTimer;
    WidgetMessageTarget FTarget;  // last: goes first, so no event reaches a window half gone
};

} // namespace pellion
