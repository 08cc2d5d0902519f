/*
 * A measurement setup window that acts as a thin view over its model. The constructor builds a
 * left column (the results grid above the find groups and buttons) and a tab widget holding the
 * sensor page (a settings scroll area beside two charts over a read-out status bar) and the
 * temperature page. Every control signal goes to a TSetupMeasurementsModel handler through Guarded
 * or RunGuarded. The model reports back through ControlsChanged and ResultGridChanged, which copy
 * its state into the widgets with signals blocked. The embedded sensor and temperature forms exist
 * only after the first InitializeForm, and page changes are intercepted so the model can refuse
 * them.
 */
#include "acquisition/ui/setup/FSetupMeasurements.h"

#include "acquisition/control/datawindow/UAcqPlotReadOut.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"
#include "acquisition/ui/setup/FAdvanceFindFnDOptions.h"
#include "acquisition/ui/setup/FTemperatureSettings.h"
#include "acquisition/ui/setup/FXtalSettings.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "common/ui/UFinishedEdit.h"
#include "common/ui/UGridColumns.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtColor.h"
#include "common/ui/UQtText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellion {

// Names of their own: the unity build joins this file with its neighbours.
namespace {

// Pixel height of every grid row. FitGridHeight and ScrollToActiveRow use it in their arithmetic,
// so the grid's default section size must stay equal to it.
constexpr int SetupGridRowHeight = 18;
// Starting width of each results column, indexed by column. FitGridColumns starts from these and
// widens a column only when its contents need more room.
constexpr std::array<int, ResultGridColCount> SetupGridColumnWidths{64, 84, 72, 62};
// Fixed width of each of the three read-out labels in the chart status bar.
constexpr int SetupStatusPanelWidth = 160;

const char* const SetupFindAllHint =
    "Find all included resonances and then, if autostart is checked, start acquisition.";
const char* const SetupOnlySweepUnfoundHint =
    "Found resonances are swept again only when their decay measurement (the quick check) fails.";

// Blocks the box's signals, so a value the model pushes in never emits toggled and never calls the
// model's setter again.
void SetCheckedQuietly(QCheckBox& Box, bool Value) {
    const QSignalBlocker block(Box);
    Box.setChecked(Value);
}

// The items are replaced only when the count differs, so a list of the same length keeps the texts
// already shown. An out-of-range Index, such as 3 for three items, becomes -1 and clears the
// selection.
void SetComboItems(QComboBox& Box, const TStringArray& Items, std::int32_t Index) {
    const QSignalBlocker block(Box);
    if (Box.count() != std::int32_t(Items.size())) {
        Box.clear();
        for (const std::string& item : Items)
            Box.addItem(QStr(item));
    }
    Box.setCurrentIndex(Index >= 0 && Index < Box.count() ? Index : -1);
}

// The cell as the model made it: colours through the item's roles, the selection colour from
// the grid's palette.
void ShowResultCell(QTableWidgetItem& Item, const TResultGridCell& Cell, const QPalette& Palette) {
    Item.setText(QStr(Cell.Text));
    Item.setToolTip(QStr(Cell.Hint));
    QFont font = Item.font();
    font.setBold(Cell.Bold);
    Item.setFont(font);
    QVariant background, foreground;
    // A selected cell takes the palette's highlight colours first; an explicit Background or
    // FontColor then overrides just that role.
    if (Cell.Selected) {
        background = Palette.color(QPalette::Highlight);
        foreground = Palette.color(QPalette::HighlightedText);
    }
    if (Cell.Background)
        background = TColorToQColor(*Cell.Background);
    if (Cell.FontColor)
        foreground = TColorToQColor(*Cell.FontColor);
    // Setting an empty QVariant clears a colour left by an earlier refresh, because items are
    // reused from one refresh to the next.
    Item.setData(Qt::BackgroundRole, background);
    Item.setData(Qt::ForegroundRole, foreground);
}

// Parented to the bar and added to it, so the bar owns the label. Only the pointer is kept in
// FStatusPanels.
QLabel* AddStatusPanel(QStatusBar& Bar) {
    auto* panel = new QLabel(&Bar);
    panel->setFixedWidth(SetupStatusPanelWidth);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    Bar.addWidget(panel);
    return panel;
}

} // namespace

// FLoop is initialised before FModel, which is built with it; this follows the members'
// declaration order. The export dialog stored in FExportDialog can be swapped later through
// SetExportDialog.
TfrmSetupMeasurements::TfrmSetupMeasurements(IFindResonancesCtrlr& Ctrlr, IAcqCtrlrTemperature* TempCtrlr,
                                             QWidget* Parent, EventLoop* Loop)
    : TfrmPellionPxMDIChildTemplet(Parent),
      FLoop(LoopOrMainEventLoop(Loop, "TfrmSetupMeasurements")),
      FTempCtrlr(TempCtrlr),
      FModel(FLoop, Ctrlr, this),
      FExportDialog([this](std::string& FileName, TExportOptions& Options) {
          return RunExportGridDataDialog(this, FileName, Options, true);
      }) {
    setWindowTitle(QString::fromLatin1(SetupMeasCaption));
    BuildControls();
    ConnectControls();
    // Runs only after the controls are built and connected, so any view callback made during
    // FormCreate finds the widgets in place.
    FModel.FormCreate();
    // Both tabs start hidden; ShowXtalTab and ShowTempTab reveal them by their TSetupMeasPage
    // index.
    for (int i = 0; i < pcSettings->count(); ++i)
        pcSettings->tabBar()->setTabVisible(i, false);  // until the controller shows them
}

TfrmSetupMeasurements::~TfrmSetupMeasurements() {
    // The model's teardown runs under the same handler guard as every other handler.
    RunGuarded([this] { FModel.FormDestroy(); });
}

// ---- Building

void TfrmSetupMeasurements::BuildControls() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(BuildLeftColumn());
    BuildPages();
    // The left column keeps a fixed width, and stretch factor 1 gives all remaining width to the
    // pages.
    layout->addWidget(pcSettings, 1);
    resize(1100, 700);
}

QWidget* TfrmSetupMeasurements::BuildLeftColumn() {
    // This width is the minimum. ResultGridChanged widens the column when the fitted grid columns
    // need more.
    FLeftColumn = new QWidget(this);
    FLeftColumn->setFixedWidth(LeftColumnWidth);
    asgResonances = new QTableWidget(0, ResultGridColCount, FLeftColumn);
    asgResonances->setObjectName(QStringLiteral("asgResonances"));
    asgResonances->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid has no selection or focus of its own. The highlight comes from each model cell's
    // Selected flag, and presses go to the model through cellPressed.
    asgResonances->setSelectionMode(QAbstractItemView::NoSelection);
    asgResonances->setFocusPolicy(Qt::NoFocus);
    asgResonances->verticalHeader()->hide();
    asgResonances->verticalHeader()->setDefaultSectionSize(SetupGridRowHeight);
    asgResonances->horizontalHeader()->setFixedHeight(SetupGridRowHeight + 2);
    // Scrolling per item makes the vertical scroll bar's value a row index, which
    // ScrollToActiveRow relies on when it converts to and from model rows.
    asgResonances->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    asgResonances->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int c = 0; c < ResultGridColCount; ++c) {
        asgResonances->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(ResultGridTitles[std::size_t(c)])));
        asgResonances->setColumnWidth(c, SetupGridColumnWidths[std::size_t(c)]);
    }
    FFindPart = new QWidget(FLeftColumn);
    auto* find = new QVBoxLayout(FFindPart);
    find->setContentsMargins(0, 0, 0, 0);
    find->addWidget(BuildFindGroups(FFindPart));
    find->addWidget(BuildButtons(FFindPart));
    auto* column = new QVBoxLayout(FLeftColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(asgResonances);
    // The stretch pushes the find part to the bottom, leaving the grid the space above it;
    // FitGridHeight sets the grid's height.
    column->addStretch(1);
    column->addWidget(FFindPart);
    // Each resize of the column runs FitGridHeight through eventFilter.
    FLeftColumn->installEventFilter(this);  // the grid's height follows the column's
    return FLeftColumn;
}

QWidget* TfrmSetupMeasurements::BuildFindGroups(QWidget* Parent) {
    auto* panel = new QWidget(Parent);
    gbFindAll = new QGroupBox(QStringLiteral("Find all resonances"), panel);
    btnFindAll = new QPushButton(QStringLiteral("Find all"), gbFindAll);
    btnFindAll->setToolTip(QString::fromLatin1(SetupFindAllHint));
    chbAutostartMeasurement = new QCheckBox(QStringLiteral("Autostart measurement"), gbFindAll);
    chbOnlySweepUnfound = new QCheckBox(QStringLiteral("Quick-check found resonances"), gbFindAll);
    chbOnlySweepUnfound->setToolTip(QString::fromLatin1(SetupOnlySweepUnfoundHint));
    chbAutostartPriming = new QCheckBox(QStringLiteral("Autostart priming"), gbFindAll);
    auto* all = new QGridLayout(gbFindAll);
    // The Find all button spans the first two rows, beside the first two check boxes.
    all->addWidget(btnFindAll, 0, 0, 2, 1);
    all->addWidget(chbAutostartMeasurement, 0, 1);
    all->addWidget(chbOnlySweepUnfound, 1, 1);
    all->addWidget(chbAutostartPriming, 2, 1);

    gbFindSpecific = new QGroupBox(QStringLiteral("Find specific resonance"), panel);
    cbXtalToFind = new QComboBox(gbFindSpecific);
    cbResToFind = new QComboBox(gbFindSpecific);
    btnFindSpecific = new QPushButton(QStringLiteral("Find"), gbFindSpecific);
    auto* specific = new QHBoxLayout(gbFindSpecific);
    specific->addWidget(new QLabel(QStringLiteral("Sensor"), gbFindSpecific));
    specific->addWidget(cbXtalToFind);
    specific->addWidget(new QLabel(QStringLiteral("Res."), gbFindSpecific));
    specific->addWidget(cbResToFind);
    specific->addWidget(btnFindSpecific);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gbFindAll);
    layout->addWidget(gbFindSpecific);
    return panel;
}

QWidget* TfrmSetupMeasurements::BuildButtons(QWidget* Parent) {
    auto* panel = new QWidget(Parent);
    btnHelp = new QPushButton(QStringLiteral("Help"), panel);
    btnAdvancedOptions = new QPushButton(QStringLiteral("Advanced..."), panel);
    btnSaveSweep = new QPushButton(QStringLiteral("Save..."), panel);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(btnHelp);
    layout->addWidget(btnAdvancedOptions);
    layout->addWidget(btnSaveSweep);
    return panel;
}

void TfrmSetupMeasurements::BuildPages() {
    // Tab index 0 is the sensor page and 1 is the temperature page. ActivePage casts the index
    // straight to TSetupMeasPage, and FilterTabEvent assumes exactly two tabs.
    pcSettings = new QTabWidget(this);
    tsCrystals = new QWidget(pcSettings);
    tsTemperature = new QWidget(pcSettings);
    pcSettings->addTab(tsCrystals, QStringLiteral("Sensors"));
    pcSettings->addTab(tsTemperature, QStringLiteral("Temperature"));
    // The tab bar sees the clicks, while the tab widget itself handles the Ctrl+Tab keys. Both are
    // filtered so every page change goes through RequestPage.
    pcSettings->tabBar()->installEventFilter(this);
    pcSettings->installEventFilter(this);

    pnlXtalSettings = new QScrollArea(tsCrystals);
    pnlXtalSettings->setWidgetResizable(true);
    pnlXtalSettings->setFrameShape(QFrame::NoFrame);
    pnlXtalSettings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The width makes room for the settings form plus a vertical scroll bar, so the bar never
    // covers the form.
    pnlXtalSettings->setFixedWidth(TfrmXtalSettings::FormWidth + pnlXtalSettings->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    BuildCharts();
    auto* crystals = new QHBoxLayout(tsCrystals);
    crystals->setContentsMargins(0, 0, 0, 0);
    crystals->addWidget(pnlXtalSettings);
    crystals->addWidget(pnlCharts, 1);
    // The layout starts empty. InitializeForm adds the temperature form to it once.
    new QVBoxLayout(tsTemperature);
    tsTemperature->layout()->setContentsMargins(0, 0, 0, 0);
}

void TfrmSetupMeasurements::BuildCharts() {
    pnlCharts = new QWidget(tsCrystals);
    pnlCharts->setObjectName(QStringLiteral("pnlCharts"));
    crtFreqSweep = BuildChart("(Sweep)", "Frequency [Hz]", "Magnitude");
    crtDecay = BuildChart("(Decay)", "Time [ms]", "Amplitude");
    // The model owns the series; they are attached here to the charts that draw them.
    FModel.SweepSeries().SetParentChart(&crtFreqSweep->Chart());
    for (TLineSeries* s : {&FModel.DecayFitSeries(), &FModel.DecayMeasSeries(), &FModel.DecayResSeries()})
        s->SetParentChart(&crtDecay->Chart());
    sbMouseChartPosition = new QStatusBar(pnlCharts);
    sbMouseChartPosition->setObjectName(QStringLiteral("sbMouseChartPosition"));
    sbMouseChartPosition->setSizeGripEnabled(false);
    // Three labels in a row; ChartMouseMove writes the three read-out texts into them by index.
    for (QLabel*& panel : FStatusPanels)
        panel = AddStatusPanel(*sbMouseChartPosition);
    // pnlCharts has no layout. LayoutCharts places both charts and the status bar by setGeometry
    // whenever the panel resizes.
    pnlCharts->installEventFilter(this);  // LayoutCharts on every resize
}

TVtChartWidget* TfrmSetupMeasurements::BuildChart(const char* Title, const char* XLabel, const char* YLabel) {
    auto* chart = new TVtChartWidget(pnlCharts);
    // Inserts a new first row of the plot layout for the title, above the axis rect.
    chart->plotLayout()->insertRow(0);
    chart->plotLayout()->addElement(0, 0, new QCPTextElement(chart, QString::fromLatin1(Title)));
    chart->xAxis->setLabel(QString::fromLatin1(XLabel));
    chart->yAxis->setLabel(QString::fromLatin1(YLabel));
    chart->yAxis2->setVisible(false);
    // The model's background text is drawn beneath the axes on every paint.
    // ChartBackgroundTextChanged therefore only has to invalidate the charts.
    chart->SetBeforeAxesPainter([this](QPainter& Painter, const TChartRect& PlotRect) {
        DrawChartBackgroundText(Painter, PlotRect, FModel.ChartBackgroundText(), ChartBackgroundTextColor);
    });
    // The value axes follow the lines, as the chart component's automatic axes; the sweep's
    // frequency axis is set by the search (SetSweepAxisRange makes it manual).
    QObject::connect(chart, &QCustomPlot::beforeReplot, chart, [chart] {
        RunGuarded([chart] {
            chart->AdjustAutomaticRange(TChartAxisKind::akLeft);
            chart->AdjustAutomaticRange(TChartAxisKind::akBottom);
        });
    });
    // Each mouse move over a chart refreshes the three read-out panels from that chart.
    QObject::connect(chart, &QCustomPlot::mouseMove, chart, [this, chart](QMouseEvent* Event) {
        RunGuarded([&] { ChartMouseMove(*chart, Event->position().toPoint()); });
    });
    return chart;
}

void TfrmSetupMeasurements::ConnectControls() {
    connect(btnFindAll, &QPushButton::clicked, this, Guarded([this] { FModel.FindAllClick(); }));
    connect(btnFindSpecific, &QPushButton::clicked, this, Guarded([this] { FModel.FindSpecificClick(); }));
    connect(chbAutostartMeasurement, &QCheckBox::toggled, this,
            Guarded([this](bool Checked) { FModel.SetAutostartMeasurement(Checked); }));
    connect(chbOnlySweepUnfound, &QCheckBox::toggled, this,
            Guarded([this](bool Checked) { FModel.SetOnlySweepUnfoundRes(Checked); }));
    connect(chbAutostartPriming, &QCheckBox::toggled, this,
            Guarded([this](bool Checked) { FModel.SetAutostartPriming(Checked); }));
    connect(cbXtalToFind, &QComboBox::currentIndexChanged, this,
            Guarded([this](int Index) { FModel.SelectXtalItem(Index); }));
    connect(cbResToFind, &QComboBox::currentIndexChanged, this,
            Guarded([this](int Index) { FModel.SelectResItem(Index); }));
    connect(asgResonances, &QTableWidget::cellPressed, this,
            Guarded([this](int Row, int) { FModel.SelectRow(Row + 1); }));
    connect(btnHelp, &QPushButton::clicked, this, Guarded([] { UserPrompts().ShowHelp(SetupMeasHelpContext); }));
    connect(btnAdvancedOptions, &QPushButton::clicked, this, Guarded([this] { btnAdvancedOptionsClick(); }));
    connect(btnSaveSweep, &QPushButton::clicked, this, Guarded([this] { FModel.SaveSweepClick(FExportDialog); }));
    // Only a left-button press on the sweep chart is passed to the model, as a frequency.
    connect(crtFreqSweep, &QCustomPlot::mousePress, this, [this](QMouseEvent* Event) {
        if (Event->button() == Qt::LeftButton)
            RunGuarded([&] { SweepChartPressed(Event->position().toPoint()); });
    });
    // After a page change the sensor panels are shown or hidden, and the charts are laid out again
    // for the new sizes.
    connect(pcSettings, &QTabWidget::currentChanged, this, Guarded([this](int) {
                ShowPageContents();
                LayoutCharts();
            }));
}

// ---- The controller's calls

void TfrmSetupMeasurements::InitializeForm(TargetRef AcqCtrlrHandle, TSetupMeasPage ActivePage) {
    // The model is initialised before the page is set. Setting the page emits currentChanged only
    // when the index actually changes.
    FModel.InitializeForm(std::move(AcqCtrlrHandle));
    pcSettings->setCurrentIndex(int(ActivePage));
    // The embedded forms are created on the first call only; later calls reuse them.
    if (!FfrmXtalSettings) {
        FfrmXtalSettings = new TfrmXtalSettings(nullptr, &FLoop);
        FfrmXtalSettings->Embed(pnlXtalSettings, FModel.MessageTarget());
        // setWidget reparents the parentless form into the scroll area, which then owns it.
        pnlXtalSettings->setWidget(FfrmXtalSettings);
        FfrmXtalSettings->SetXtalSettingsToForm();
        FfrmXtalSettings->show();
        FfrmXtalSettings->Model().UpdateForm();
        // ControlsChanged only updates this state while the form exists, so its first state is
        // copied here.
        FfrmXtalSettings->setEnabled(FModel.Controls().XtalSettingsEnabled);
    }
    if (!FfrmTemperatureSettings) {
        FfrmTemperatureSettings = new TfrmTemperatureSettings(tsTemperature, FTempCtrlr, &FLoop);
        // Plain widget flags make the form embed in the page instead of opening as the top-level
        // window its constructor sets up.
        FfrmTemperatureSettings->setWindowFlags(Qt::Widget);
        tsTemperature->layout()->addWidget(FfrmTemperatureSettings);
        FfrmTemperatureSettings->show();
        FfrmTemperatureSettings->DoUpdate(tssBoth);
        // Marked unmodified after the first fill, so that the fill is not counted as a user
        // change.
        FfrmTemperatureSettings->SetNotModified();
    }
    // Called directly because currentChanged does not fire when the requested page was already
    // current.
    ShowPageContents();
    LayoutCharts();
}

void TfrmSetupMeasurements::ShowXtalTab() { pcSettings->tabBar()->setTabVisible(int(TSetupMeasPage::smpCrystals), true); }

void TfrmSetupMeasurements::ShowTempTab() {
    pcSettings->tabBar()->setTabVisible(int(TSetupMeasPage::smpTemperature), true);
}

void TfrmSetupMeasurements::SetOnClickedSweepChart(TOnClickedSweepChart Handler) {
    FModel.SetOnClickedSweepChart(std::move(Handler));
}

// ---- What the model shows

void TfrmSetupMeasurements::ControlsChanged() {
    const TSetupMeasControls& c = FModel.Controls();
    btnFindAll->setText(QStr(c.FindAllCaption));
    btnFindSpecific->setText(QStr(c.FindSpecificCaption));
    SetCheckedQuietly(*chbAutostartMeasurement, c.AutostartMeasurementChecked);
    SetCheckedQuietly(*chbOnlySweepUnfound, c.OnlySweepUnfoundChecked);
    SetCheckedQuietly(*chbAutostartPriming, c.AutostartPrimingChecked);
    chbAutostartPriming->setVisible(c.AutostartPrimingVisible);
    SetComboItems(*cbXtalToFind, c.XtalItems, c.XtalItemIndex);
    SetComboItems(*cbResToFind, c.ResItems, c.ResItemIndex);
    // ChoicesEnabled switches all these together. The priming box also needs its own
    // AutostartPrimingEnabled (below).
    for (QWidget* w : std::initializer_list<QWidget*>{chbAutostartMeasurement, chbOnlySweepUnfound, cbXtalToFind,
                                                      cbResToFind, asgResonances, btnAdvancedOptions})
        w->setEnabled(c.ChoicesEnabled);
    chbAutostartPriming->setEnabled(c.ChoicesEnabled && c.AutostartPrimingEnabled);
    btnSaveSweep->setEnabled(c.SaveEnabled);
    if (c.BusyCursor)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    // Null until the first InitializeForm.
    if (FfrmXtalSettings)
        FfrmXtalSettings->setEnabled(c.XtalSettingsEnabled);
}

void TfrmSetupMeasurements::ResultGridChanged(bool ScrollToActive) {
    const TResultGrid& grid = FModel.Grid();
    // Model row 0 is the header, so five model rows give four table rows, and table row r shows
    // Rows[r + 1]. An empty model gives zero rows rather than -1.
    const int rows = std::max(0, int(grid.Rows.size()) - 1);
    asgResonances->setRowCount(rows);
    const QPalette pal = asgResonances->palette();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < ResultGridColCount; ++c) {
            QTableWidgetItem* item = asgResonances->item(r, c);
            // Items are created once per cell and reused, so a later refresh only rewrites their
            // text, font and colours.
            if (!item) {
                item = new QTableWidgetItem;
                asgResonances->setItem(r, c, item);
            }
            ShowResultCell(*item, grid.Rows[std::size_t(r + 1)].Cells[std::size_t(c)], pal);
        }
    }
    // Columns as wide as "Searching..." and the values in the font at hand, the column wider
    // only when they need it.
    const int columns = FitGridColumns(*asgResonances, {SetupGridColumnWidths.begin(), SetupGridColumnWidths.end()});
    // Keeps the column at least LeftColumnWidth wide, and wider when the fitted columns sum to
    // more.
    FLeftColumn->setFixedWidth(std::max(LeftColumnWidth, columns));
    // The row count may have changed, so the grid's height is fitted again.
    FitGridHeight();
    if (ScrollToActive)
        ScrollToActiveRow();
}

void TfrmSetupMeasurements::FitGridHeight() {
    // The height every row needs: the header plus 18 pixels per row. ResultGridHeight weighs it
    // against the scroll bar's width and the space left above the find part.
    const int rowHeights = asgResonances->horizontalHeader()->height() + asgResonances->rowCount() * SetupGridRowHeight;
    const int scrollBar = asgResonances->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int space = FLeftColumn->height() - FFindPart->sizeHint().height() - FLeftColumn->layout()->spacing();
    asgResonances->setFixedHeight(ResultGridHeight(rowHeights, scrollBar, space));
}

void TfrmSetupMeasurements::ScrollToActiveRow() {
    // A model row number from 1 upwards; anything below 1 means no active row, and nothing
    // scrolls.
    const std::int32_t active = FModel.ActiveAsgResonancesRow();
    if (active < 1)
        return;
    QScrollBar* bar = asgResonances->verticalScrollBar();
    // The number of fully visible rows, at least 1. A 100-pixel viewport gives 5.
    const int visible = std::max(1, asgResonances->viewport()->height() / SetupGridRowHeight);
    // The scroll value counts from 0 and the model counts from 1, so the top row is passed as
    // value + 1 and rowCount + 1 includes the header. The result is shifted back by 1 when
    // written.
    const std::int32_t top = ResultGridTopRowFor(active, bar->value() + 1, visible, asgResonances->rowCount() + 1);
    bar->setValue(top - 1);
}

void TfrmSetupMeasurements::SetSweepAxisRange(double MinXValue, double MaxXValue) {
    // Turns off the automatic bottom axis before the search's range is set, so the sweep shows the
    // given span.
    crtFreqSweep->SetAxisAutomatic(TChartAxisKind::akBottom, false);
    crtFreqSweep->xAxis->setRange(MinXValue, MaxXValue);
    crtFreqSweep->Invalidate();
}

void TfrmSetupMeasurements::ChartBackgroundTextChanged() {
    crtFreqSweep->Invalidate();
    crtDecay->Invalidate();
}

// ---- The embedded temperature settings, as leaving their page asks them

bool TfrmSetupMeasurements::SettingsChanging() {
    // Without the temperature form nothing is being edited.
    return FfrmTemperatureSettings && FfrmTemperatureSettings->SettingsChanging();
}

bool TfrmSetupMeasurements::SettingsChanged() const {
    return FfrmTemperatureSettings && FfrmTemperatureSettings->SettingsChanged();
}

bool TfrmSetupMeasurements::ApplyUserSettings() {
    // Without the temperature form there is nothing to apply, which counts as success.
    return !FfrmTemperatureSettings || FfrmTemperatureSettings->ApplyUserSettings();
}

void TfrmSetupMeasurements::ReloadSettingsFromInstrument() {
    if (!FfrmTemperatureSettings)
        return;
    // Reloads from the instrument, refreshes both sections and then clears the modified state, so
    // the reload is not counted as a user change.
    FfrmTemperatureSettings->SetSettingsFromInstrument();
    FfrmTemperatureSettings->DoUpdate(tssBoth);
    FfrmTemperatureSettings->SetNotModified();
}

// ---- Pages

TSetupMeasPage TfrmSetupMeasurements::ActivePage() const { return TSetupMeasPage(pcSettings->currentIndex()); }

bool TfrmSetupMeasurements::RequestPage(TSetupMeasPage Page) {
    // Asking for the current page succeeds without consulting the model.
    if (Page == ActivePage())
        return true;
    // A hidden tab is refused. Otherwise the model decides whether the current page may be left.
    if (!pcSettings->tabBar()->isTabVisible(int(Page)) || !FModel.CanLeavePage(ActivePage(), this))
        return false;
    pcSettings->setCurrentIndex(int(Page));
    return true;
}

void TfrmSetupMeasurements::ShowPageContents() {
    // Only the sensor page's panels are toggled; the temperature page's content stays in its own
    // tab.
    const bool crystals = ActivePage() == TSetupMeasPage::smpCrystals;
    pnlXtalSettings->setVisible(crystals);
    pnlCharts->setVisible(crystals);
}

// The tab widget cannot refuse a change by itself: the clicks, keys and wheel turns that would
// change the page are taken here and the page is asked for through the rules.
bool TfrmSetupMeasurements::FilterTabEvent(QEvent* Event) {
    QTabBar* bar = pcSettings->tabBar();
    const int current = pcSettings->currentIndex();
    // With two tabs, every keyboard step leads to the other page.
    auto other = [&] { return current == 0 ? 1 : 0; };
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        const int index = bar->tabAt(mouse->position().toPoint());
        // A press on empty bar space or on the current tab goes on to the bar unchanged.
        if (index < 0 || index == current)
            return false;
        // The event is consumed whether or not the request succeeds, so a refused change leaves
        // the tab where it was.
        RunGuarded([&] { RequestPage(TSetupMeasPage(index)); });
        return true;
    }
    case QEvent::Wheel:
        // Wheel turns over the tab bar are swallowed and never change the page.
        return true;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(Event);
        // The arrow, Home and End keys here, and the Ctrl+Tab family below, all ask for the other
        // page.
        const bool arrows = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Home ||
                            key->key() == Qt::Key_End;
        const bool ctrlTab = (key->modifiers() & Qt::ControlModifier) &&
                             (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
                              key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown);
        if (!arrows && !ctrlTab)
            return false;
        RunGuarded([&] { RequestPage(TSetupMeasPage(other())); });
        return true;
    }
    default:
        return false;
    }
}

bool TfrmSetupMeasurements::eventFilter(QObject* Watched, QEvent* Event) {
    // Every event on the tab bar goes to the page rules, but on the tab widget only key presses
    // do.
    if (Watched == pcSettings->tabBar() || (Watched == pcSettings && Event->type() == QEvent::KeyPress))
        return FilterTabEvent(Event);
    // Resizes are also passed on to the base filter after the layout work below.
    if (Event->type() == QEvent::Resize) {
        if (Watched == pnlCharts)
            RunGuarded([this] { LayoutCharts(); });
        else if (Watched == FLeftColumn)
            RunGuarded([this] { FitGridHeight(); });
    }
    return TfrmPellionPxMDIChildTemplet::eventFilter(Watched, Event);
}

// ---- Charts

void TfrmSetupMeasurements::LayoutCharts() {
    // Skipped while the sensor page is hidden; the page change later runs it again with real
    // sizes.
    if (ActivePage() != TSetupMeasPage::smpCrystals)
        return;
    const int width = pnlCharts->width();
    const int status = sbMouseChartPosition->sizeHint().height();
    // The two charts share the height left above the status bar equally. Example: height 500 with
    // a 22-pixel bar gives half = 239, charts at 0 and 239, and the bar at 478 with height 22. An
    // odd remainder goes to the bar.
    const int half = std::max(0, pnlCharts->height() - status) / 2;
    crtFreqSweep->setGeometry(0, 0, width, half);
    crtDecay->setGeometry(0, half, width, half);
    sbMouseChartPosition->setGeometry(0, 2 * half, width, pnlCharts->height() - 2 * half);
}

void TfrmSetupMeasurements::ChartMouseMove(TVtChartWidget& Chart, QPoint At) {
    TVtChart& chart = Chart.Chart();
    double x = 0, y1 = 0, y2 = 0;
    // Outside the plot the panels keep their last texts.
    if (!chart.GetPositions(At.x(), At.y(), x, y1, y2))
        return;
    // The read-out uses the cursor's values, the span of each axis, and whether any series sits on
    // the left or the right axis.
    const std::array<std::string, 3> panels =
        SweepChartReadOut(x, Chart.xAxis->range().size(), chart.AxisHasSeries(TVertAxis::aLeftAxis), y1,
                          Chart.yAxis->range().size(), chart.AxisHasSeries(TVertAxis::aRightAxis), y2,
                          Chart.yAxis2->range().size(), UserFormatSettings());
    for (std::size_t i = 0; i < panels.size(); ++i)
        FStatusPanels[i]->setText(QStr(panels[i]));
}

void TfrmSetupMeasurements::SweepChartPressed(QPoint At) {
    double x = 0, y1 = 0, y2 = 0;
    // Only a press that maps into the plot reaches the model, with x in the axis's frequency
    // units.
    if (crtFreqSweep->Chart().GetPositions(At.x(), At.y(), x, y1, y2))
        FModel.SweepChartClicked(x);
}

// ---- Buttons, show and close

void TfrmSetupMeasurements::btnAdvancedOptionsClick() {
    // A modal dialog whose result is not used here.
    TfrmAdvanceFindFnDOptions dialog(this);
    dialog.exec();
}

void TfrmSetupMeasurements::showEvent(QShowEvent* Event) {
    TfrmPellionPxMDIChildTemplet::showEvent(Event);
    // Sizes are valid once the window shows, so the charts and the grid height are fitted then.
    RunGuarded([this] {
        LayoutCharts();
        FitGridHeight();
    });
}

void TfrmSetupMeasurements::FinishPendingEdits() {
    pellion::FinishEdits(*this);  // the embedded settings' edits too
    // The sensor settings model applies whatever is pending as the window is left.
    if (FfrmXtalSettings)
        FfrmXtalSettings->Model().ApplyOnLeave();
}

// The close box, Escape and the window menu's Close: what was typed counts, then the controller
// decides: it stores the choices and releases the window.
void TfrmSetupMeasurements::closeEvent(QCloseEvent* Event) {
    // Ignored first, so the window stays open whatever the guarded calls do; releasing it is left
    // to the controller.
    Event->ignore();
    RunGuarded([this] {
        FinishPendingEdits();
        FModel.CloseRequest();
    });
}

// Escape reaches the window only when no control took it (an open cell editor or list keeps it).
void TfrmSetupMeasurements::keyPressEvent(QKeyEvent* Event) {
    // Only a bare Escape closes; close() leads into closeEvent and the controller's decision.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Every other key goes to the base window.
    TfrmPellionPxMDIChildTemplet::keyPressEvent(Event);
}

} // namespace pellion
