/*
 * A temperature settings form that shows a TTemperatureSettingsModel, either as its own window or
 * embedded in a page by the setup window. The manual part holds the type of control, the
 * control-on box, the set temperature, and Apply and Help. The program part holds the step grid,
 * the default ramp time, the loop group, the file buttons and a chart of the program. Every
 * handler hands its edit to the model; TemperatureSettingsUpdated copies the model's state back
 * for the named sections, with signals blocked and fields being typed in left alone. The chart
 * shows the model's TempSeries plus arrow items that are rebuilt on each program refresh.
 */
#include "acquisition/ui/setup/FTemperatureSettings.h"

#include "acquisition/core/series/UPellionFastVtSeries.h"  // clSetTempControlOn
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/setup/UXtalSettingsGrids.h"
#include "common/UCmnUtilMessages.h"
#include "common/ui/UFinishedEdit.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Fixed geometry of the step grid and chart: the row height, the grid's outer size, one width per
// tpc column, and the chart's minimum height.
constexpr int GridRowHeight = 18;
constexpr int GridWidth = 306;
constexpr int GridHeight = 260;
constexpr int ColumnWidths[tpcCount] = {38, 72, 80, 96};
constexpr int ChartHeight = 240;

const char* const UseLoopHint =
    "When checked, the program goes back to the step in \"Return to step\" after its last step and runs "
    "from there again.";

// The model's texts as the cells of the grid mapping the crystal settings grids use too.
TXtalSettingsGrid ProgramGridCells(const TTemperatureSettingsModel& Model) {
    const std::vector<TTempProgGridRow>& rows = Model.ProgramCells();
    // One row of cells for each model row and one cell for each tpc column, with editability taken
    // from the model cell by cell.
    TXtalSettingsGrid cells(rows.size(), std::vector<TXtalSettingsCell>(tpcCount));
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::int32_t column = 0; column < tpcCount; ++column) {
            TXtalSettingsCell& cell = cells[row][std::size_t(column)];
            cell.Text = rows[row][std::size_t(column)];
            cell.Editable = Model.CellEditable(std::int32_t(row), column);
            // Slope texts get the slope colour on every row but the first; row 0 keeps the default
            // colour.
            if (column == tpcSlope && row > 0)
                cell.FontColor = TempProgSlopeColor;
        }
    return cells;
}

// A field being typed in keeps what the user typed; the model's text shows once it is handed over.
void ShowFieldText(QLineEdit& Field, const std::string& Text) {
    // QLineEdit's modified flag is set only by typing, and setText clears it. A field the user has
    // changed therefore keeps its text until it is handed over.
    if (!Field.isModified())
        Field.setText(QStr(Text));
}

// A field counts as being edited only while it has focus and holds typed text.
bool FieldEditing(const QLineEdit& Field) { return Field.hasFocus() && Field.isModified(); }

} // namespace

TfrmTemperatureSettings::TfrmTemperatureSettings(QWidget* Parent, IAcqCtrlrTemperature* Controller, EventLoop* Loop)
    : QWidget(Parent, Qt::Window),
      FModel(LoopOrMainEventLoop(Loop, "TfrmTemperatureSettings"), Controller, this) {
    setWindowTitle(QStringLiteral("Temperature control"));
    BuildControls();
    ConnectControls();
    // Fills both sections from the model once the controls exist.
    TemperatureSettingsUpdated(tssBoth);
}

// The line leaves the chart while both still exist.
TfrmTemperatureSettings::~TfrmTemperatureSettings() { FModel.TempSeries().SetParentChart(nullptr); }

// ---- Building

void TfrmTemperatureSettings::BuildControls() {
    auto* layout = new QHBoxLayout(this);
    // The manual part stays at the top with its natural size, and the program part takes the extra
    // width.
    layout->addWidget(BuildManualPart(), 0, Qt::AlignTop);
    layout->addWidget(BuildProgramPart(), 1);
    BuildChart();
    // The popup for the step column, shown by StepCellClicked.
    pmuTempItems = new QMenu(this);
    InsertRow1 = pmuTempItems->addAction(QStringLiteral("Insert row"));
    DeleteRow1 = pmuTempItems->addAction(QStringLiteral("Delete row"));
}

QWidget* TfrmTemperatureSettings::BuildManualPart() {
    auto* panel = new QWidget(this);
    rgTypeOfControl = new TRadioGroupBox(panel);
    rgTypeOfControl->setTitle(QStringLiteral("Type of control"));
    rgTypeOfControl->AddItem(QStringLiteral("Manual"));
    rgTypeOfControl->AddItem(QStringLiteral("Programmed"));
    chbTempControlOn = new QCheckBox(QStringLiteral("Temperature control active"), panel);
    chbTempControlOn->setToolTip(QStringLiteral("Turns temperature control of the sensor module on or off."));
    asgSetTemp = new QLineEdit(panel);
    asgSetTemp->setFixedWidth(70);
    btnApply = new QPushButton(QStringLiteral("Apply"), panel);
    btnApply->setToolTip(QStringLiteral("Apply temperature settings"));
    btnHelp = new QPushButton(QStringLiteral("Help"), panel);
    auto* setTemp = new QHBoxLayout;
    setTemp->addWidget(new QLabel(QStringLiteral("Set temperature (C)"), panel));
    setTemp->addWidget(asgSetTemp);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnApply);
    buttons->addWidget(btnHelp);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rgTypeOfControl);
    layout->addWidget(chbTempControlOn);
    layout->addLayout(setTemp);
    layout->addLayout(buttons);
    layout->addStretch();
    return panel;
}

QWidget* TfrmTemperatureSettings::BuildProgramPart() {
    pnlTempProg = new QWidget(this);
    asgTemp = new TTempProgGridWidget(pnlTempProg);
    SetUpXtalSettingsGrid(*asgTemp, GridRowHeight);
    asgTemp->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    asgTemp->setColumnCount(tpcCount);
    for (int column = 0; column < tpcCount; ++column)
        asgTemp->setColumnWidth(column, ColumnWidths[column]);
    asgTemp->setFixedSize(GridWidth, GridHeight);
    auto* top = new QHBoxLayout;
    top->addWidget(asgTemp, 0, Qt::AlignTop);
    top->addWidget(BuildProgramButtons(), 0, Qt::AlignTop);
    top->addStretch();
    auto* layout = new QVBoxLayout(pnlTempProg);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    return pnlTempProg;
}

QWidget* TfrmTemperatureSettings::BuildProgramButtons() {
    auto* panel = new QWidget(pnlTempProg);
    asgDefaultRampTime = new QLineEdit(panel);
    asgDefaultRampTime->setFixedWidth(60);
    gbLoop = new QGroupBox(QStringLiteral("Loop"), panel);
    Action1 = new QAction(QStringLiteral("Use loop"), this);
    Action1->setCheckable(true);
    Action1->setToolTip(QString::fromUtf8(UseLoopHint));
    // The box mirrors the action's text and tip, and a click on it triggers the action (see
    // ConnectControls).
    chbUseLoop = new QCheckBox(Action1->text(), gbLoop);
    chbUseLoop->setToolTip(Action1->toolTip());
    asgLoopStart = new QLineEdit(gbLoop);
    asgLoopStart->setFixedWidth(40);
    auto* loopStart = new QHBoxLayout;
    loopStart->addWidget(new QLabel(QStringLiteral("Return to step"), gbLoop));
    loopStart->addWidget(asgLoopStart);
    auto* loop = new QVBoxLayout(gbLoop);
    loop->addWidget(chbUseLoop);
    loop->addLayout(loopStart);
    btnSave = new QPushButton(QStringLiteral("Save..."), panel);
    btnOpen = new QPushButton(QStringLiteral("Open..."), panel);
    btnClear = new QPushButton(QStringLiteral("Clear all..."), panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Default ramp time (minutes)"), panel));
    layout->addWidget(asgDefaultRampTime);
    layout->addWidget(gbLoop);
    layout->addWidget(btnSave);
    layout->addWidget(btnOpen);
    layout->addWidget(btnClear);
    layout->addStretch();
    return panel;
}

void TfrmTemperatureSettings::BuildChart() {
    crtTemp = new TVtChartWidget(pnlTempProg);
    crtTemp->setMinimumHeight(ChartHeight);
    crtTemp->xAxis->setLabel(QStringLiteral("Time (minutes)"));
    crtTemp->yAxis->setLabel(QStringLiteral("Temperature (C)"));
    crtTemp->yAxis2->setVisible(false);
    TLineSeries& line = FModel.TempSeries();
    line.SetSeriesColor(clSetTempControlOn);
    line.SetPointerVisible(true);
    line.SetPointerStyle(TSeriesPointerStyle::psCircle);
    line.SetShowInLegend(false);
    line.SetParentChart(&crtTemp->Chart());
    // BuildChart runs after BuildProgramPart, so the chart lands below the grid row in
    // pnlTempProg's layout.
    pnlTempProg->layout()->addWidget(crtTemp);
}

// ---- Wiring: every handler hands the edit to the model, which posts the redraw

void TfrmTemperatureSettings::ConnectControls() {
    // Button i becomes TTypeOfControl(i), so the order findChildren returns must match the enum:
    // Manual, then Programmed.
    const QList<QAbstractButton*> types = rgTypeOfControl->findChildren<QAbstractButton*>();
    for (qsizetype i = 0; i < types.size(); ++i)
        connect(types[i], &QAbstractButton::clicked, this, Guarded([this, i] {
                    FModel.SetTypeOfControl(TTypeOfControl(i));
                }));
    // clicked is emitted only by user action, so the model's own updates through setChecked never
    // come back here.
    connect(chbTempControlOn, &QCheckBox::clicked, this,
            Guarded([this](bool Checked) { FModel.SetTempControlOn(Checked); }));
    ConnectField(*asgSetTemp, [this](const std::string& Text) { FModel.SetSetTempText(Text); });
    ConnectField(*asgDefaultRampTime, [this](const std::string& Text) { FModel.SetDefaultRampTimeText(Text); });
    ConnectField(*asgLoopStart, [this](const std::string& Text) { FModel.SetLoopStartText(Text); });
    // A click on the box triggers the action; the action's checked state then goes to the model,
    // and ShowProgramPart keeps the two in step.
    connect(chbUseLoop, &QCheckBox::clicked, Action1, &QAction::trigger);
    connect(Action1, &QAction::triggered, this, Guarded([this](bool Checked) { FModel.SetUseLoop(Checked); }));
    connect(btnApply, &QPushButton::clicked, this, Guarded([this] { FModel.ApplyUserSettings(); }));
    connect(btnHelp, &QPushButton::clicked, this, Guarded([] { UserPrompts().ShowHelp(HelpContext); }));
    connect(btnSave, &QPushButton::clicked, this, Guarded([this] { FModel.SaveProgram(); }));
    connect(btnOpen, &QPushButton::clicked, this, Guarded([this] { FModel.OpenProgram(); }));
    connect(btnClear, &QPushButton::clicked, this, Guarded([this] { FModel.ClearAll(); }));
    connect(InsertRow1, &QAction::triggered, this, Guarded([this] { FModel.InsertStep(); }));
    connect(DeleteRow1, &QAction::triggered, this, Guarded([this] { FModel.DeleteStep(); }));
    ConnectGrid();
}

void TfrmTemperatureSettings::ConnectGrid() {
    connect(asgTemp, &QTableWidget::cellClicked, this,
            Guarded([this](int Row, int Column) { StepCellClicked(Row, Column); }));
    // Every cell gets the default editor kind. A committed text goes to the model with its row and
    // column.
    asgTemp->setItemDelegate(new TXtalSettingsEditDelegate(
        asgTemp, [](int, int) { return TXtalSettingsEditDelegate::TEditorKind{}; },
        [this](int Row, int Column, const std::string& Text, int) { FModel.SetProgramCellText(Row, Column, Text); }));
}

void TfrmTemperatureSettings::ConnectField(QLineEdit& Field, const std::function<void(const std::string&)>& Commit) {
    // Each finished edit reaches the model inside the handler guard.
    ApplyWhenFinished(Field, [Commit](const std::string& Text) { RunGuarded([&] { Commit(Text); }); });
}

void TfrmTemperatureSettings::StepCellClicked(int Row, int Column) {
    // Only the step column opens the menu, and only when the model accepts the clicked row.
    if (Column != tpcStep || !FModel.StepClicked(Row))
        return;
    // The model supplies the delete caption before the menu shows at the cursor.
    DeleteRow1->setText(QStr(FModel.DeleteStepCaption()));
    pmuTempItems->popup(QCursor::pos());
}

bool TfrmTemperatureSettings::SettingsChanging() {
    const bool editing = asgTemp->Editing() || FieldEditing(*asgSetTemp) || FieldEditing(*asgDefaultRampTime) ||
                         FieldEditing(*asgLoopStart);
    if (editing) {
        const QList<QAbstractButton*> types = rgTypeOfControl->findChildren<QAbstractButton*>();
        // Focus moves to the checked radio button, or to the first when none is checked, so the
        // open edit loses focus. The caller learns an edit was in progress from the true result.
        const std::int32_t index = std::max(rgTypeOfControl->ItemIndex(), 0);
        if (index < types.size())
            types[index]->setFocus(Qt::OtherFocusReason);
    }
    return editing;
}

void TfrmTemperatureSettings::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // A show the program makes, as when an owner calls show(), reloads from the instrument. One
    // the window system makes, such as restoring a minimised window, does not.
    if (!Event->spontaneous())
        RunGuarded([this] { FModel.SetSettingsFromInstrument(); });
}

// ---- Showing what the model filled

void TfrmTemperatureSettings::TemperatureSettingsUpdated(std::int32_t Section) {
    // The type of control and the program panel's visibility are refreshed whichever section is
    // named.
    rgTypeOfControl->SetItemIndex(std::int32_t(FModel.TypeOfControl()));
    pnlTempProg->setVisible(FModel.ProgramPanelVisible());
    if (Section == tssManual || Section == tssBoth)
        ShowManualPart();
    if (Section == tssProgram || Section == tssBoth)
        ShowProgramPart();
}

void TfrmTemperatureSettings::ShowManualPart() {
    const QSignalBlocker blocker(chbTempControlOn);
    chbTempControlOn->setChecked(FModel.TempControlOn());
    ShowFieldText(*asgSetTemp, FModel.SetTempText());
}

void TfrmTemperatureSettings::ShowProgramPart() {
    MapXtalSettingsGrid(*asgTemp, ProgramGridCells(FModel));
    {
        // Both signals are blocked so that setting the box and the action does not trigger
        // SetUseLoop.
        const QSignalBlocker box(chbUseLoop);
        const QSignalBlocker action(Action1);
        chbUseLoop->setChecked(FModel.UseLoopChecked());
        Action1->setChecked(FModel.UseLoopChecked());
    }
    asgLoopStart->setEnabled(FModel.LoopStartEnabled());
    ShowFieldText(*asgLoopStart, FModel.LoopStartText());
    ShowFieldText(*asgDefaultRampTime, FModel.DefaultRampTimeText());
    // The arrows are rebuilt before the ranges are fitted, because FitChartRanges reads the
    // model's arrows as well as the line.
    ShowArrows();
    FitChartRanges();
    crtTemp->Invalidate();
}

void TfrmTemperatureSettings::ShowArrows() {
    // removeItem deletes each item from the plot, so only the cleared pointer list remains.
    for (QCPItemLine* item : FArrowItems)
        crtTemp->removeItem(item);
    FArrowItems.clear();
    const QPen pen(QColor(0x40, 0x40, 0xC0), 1.5);
    for (const TTempProgArrow& arrow : FModel.Arrows()) {
        auto* item = new QCPItemLine(crtTemp);
        item->setPen(pen);
        item->start->setCoords(arrow.X1, arrow.Y1);
        item->end->setCoords(arrow.X2, arrow.Y2);
        // Only arrows flagged with Head get a spike end; the others are plain segments.
        if (arrow.Head)
            item->setHead(QCPLineEnding(QCPLineEnding::esSpikeArrow, 9, 12));
        FArrowItems.push_back(item);
    }
}

// The ranges hold the ramps and the loop's way back, which no line carries.
void TfrmTemperatureSettings::FitChartRanges() {
    // Infinite sentinels: any single point makes all four bounds finite.
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    double minY = minX;
    double maxY = -minX;
    auto take = [&](double X, double Y) {
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    };
    const TLineSeries& line = FModel.TempSeries();
    for (std::int32_t i = 0; i < line.Count(); ++i)
        take(line.XValues()[std::size_t(i)], line.YValues()[std::size_t(i)]);
    for (const TTempProgArrow& arrow : FModel.Arrows()) {
        take(arrow.X1, arrow.Y1);
        take(arrow.X2, arrow.Y2);
    }
    // With no points and no arrows the chart shows 0 to 60 minutes and 20 to 40 C.
    if (!std::isfinite(minX)) {
        minX = 0;
        maxX = 60;
        minY = 20;
        maxY = 40;
    }
    // Margins are 3 % of the time span and 8 % of the temperature span, at least 1 each. Example:
    // times 0 to 120 give 3.6, so the axis runs from -3.6 to 123.6. Temperatures 25 to 30 give
    // 0.4, raised to 1, so the axis runs from 24 to 31.
    const double xMargin = std::max(1.0, 0.03 * (maxX - minX));
    const double yMargin = std::max(1.0, 0.08 * (maxY - minY));
    crtTemp->xAxis->setRange(minX - xMargin, maxX + xMargin);
    crtTemp->yAxis->setRange(minY - yMargin, maxY + yMargin);
}

} // namespace pellion
