/*
 * Builds and runs the advanced K-series service window as a view over TAdvKSeriesAnalysisModel.
 * The constructor assembles a scrolling left column (two tab pages, the settings and fit grids,
 * and the hidden parameter panel) beside three charts, and ties each button, check box, line edit
 * and grid cell to the model. Clicks go through Run, which calls the model, turns a thrown
 * std::exception into an error box and then calls ModelToControls. ModelToControls is the single
 * way back: it copies the controls record, grid cells, chart texts and axis ranges into the
 * widgets. Model changes made outside a click come in through OnChanged and are merged into one
 * queued refresh, while FFilling keeps the widgets' own change signals from counting as user edits
 * during a refill.
 */
#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"

#include "acquisition/control/datawindow/UAcqPlotReadOut.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/service/FAdvKSeriesParamsPanel.h"
#include "common/UCmnUtil.h"
#include "common/UUserPrompts.h"
#include "common/ui/UGridColumns.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace pellion {

namespace {

// Converts the model's std::string texts to QString wherever this file sets a widget's text.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The settings grid's editors, as the model says per cell: a list for the drop-down rows (one
// that also takes typed text for the sampling rate), a line for the rest. What the editor holds
// goes to the model, never straight into the grid: the grid is refilled from the model.
class TSettingsDelegate : public QStyledItemDelegate {
public:
    // Refill runs after every commit so that the cell shows what the model kept, not what the
    // editor held.
    TSettingsDelegate(TAdvKSeriesAnalysisModel& Model, std::function<void()> Refill, QObject* Parent)
        : QStyledItemDelegate(Parent), FModel(Model), FRefill(std::move(Refill)) {}

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // The model chooses the editor from column and row. Check-box cells never get an editor
        // here, because FillSettingsGrid gives them ItemIsUserCheckable instead of ItemIsEditable.
        const TAdvGridEditor kind = FModel.GetEditorType(Index.column(), Index.row());
        if (kind == TAdvGridEditor::geComboList || kind == TAdvGridEditor::geComboEdit) {
            auto* combo = new QComboBox(Parent);
            // ComboItems is keyed by row only, so every editable cell of one row offers the same
            // list.
            for (const std::string& item : FModel.ComboItems(Index.row()))
                combo->addItem(Q(item));
            // Only geComboEdit accepts free text; a geComboList combo offers just the listed
            // entries.
            combo->setEditable(kind == TAdvGridEditor::geComboEdit);
            combo->setMaxVisibleItems(20);
            return combo;
        }
        return QStyledItemDelegate::createEditor(Parent, Option, Index);
    }
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(Editor)) {
            // Starts the combo on the entry whose text equals the cell's shown text.
            combo->setCurrentText(Index.data().toString());
            return;
        }
        QStyledItemDelegate::setEditorData(Editor, Index);
    }
    // The Qt model argument is ignored: the value goes to TAdvKSeriesAnalysisModel and the grid is
    // rebuilt from it by FRefill.
    void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const override {
        const std::int32_t col = Index.column(), row = Index.row();
        if (auto* combo = qobject_cast<QComboBox*>(Editor)) {
            // findText gives -1 when the text matches no entry. Only then is an editable combo's
            // text validated as free text. Typing an entry's exact text is passed by its index to
            // ComboChange, just like picking it from the list.
            const std::int32_t item = combo->findText(combo->currentText());
            if (combo->isEditable() && item < 0)
                FModel.CellValidate(col, row, combo->currentText().toStdString());
            else
                FModel.ComboChange(col, row, item);
        } else if (auto* line = qobject_cast<QLineEdit*>(Editor)) {
            FModel.CellValidate(col, row, line->text().toStdString());
        }
        // Runs even when the model left the value unchanged, so the cell ends up showing the
        // model's value.
        FRefill();
    }

private:
    TAdvKSeriesAnalysisModel& FModel;
    std::function<void()> FRefill;
};

// The grids have no headers, use 18-pixel rows and select one cell at a time. That row height also
// feeds the minimum-height sum in MakeSettingsPanel.
QTableWidget* NewGrid(std::int32_t Rows, std::int32_t Cols, QWidget* Parent) {
    auto* grid = new QTableWidget(Rows, Cols, Parent);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    return grid;
}

// Width of the settings grid's first column. It is also handed to FitGridColumns when the left
// column is fitted.
constexpr int settingsTitleWidth = 170;
// Each grid's minimum height holds this many rows at the default row height.
constexpr int settingsGridMinRows = 10;
constexpr int chartMinimumWidth = 360;  // room for both axes, the plot and the legend

// Chart object names indexed by TAdvChart value. The order must follow the enum so that each chart
// gets its own name.
constexpr std::array<const char*, AdvChartCount> ChartNames{"crtFFT", "crtDecay", "crtContAcq"};

} // namespace

// FModel is made in the initialiser list because the page builders and the grid delegate bind to
// *FModel. Every widget pointer used by ModelToControls is set before OnChanged is wired and
// before the first fill at the end.
TfrmAdvKSeriesAnalysis::TfrmAdvKSeriesAnalysis(TKSeriesInstr& Instr, IAcqCtrlrServiceMeasure& Measure,
                                               IAcqCtrlrTemperature& Temperature, QWidget* Parent)
    : TfrmPellionPxMDIChildTemplet(Parent),
      FModel(std::make_unique<TAdvKSeriesAnalysisModel>(Instr, Measure, Temperature)) {
    setWindowTitle(QStringLiteral("Advanced KSeries controls"));
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Horizontal, this);
    // The controls, the settings and the parameter panel keep their heights on a small screen:
    // the column scrolls instead of crushing them.
    scbLeft = new QScrollArea(split);
    scbLeft->setFrameShape(QFrame::NoFrame);
    scbLeft->setWidgetResizable(true);
    scbLeft->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* left = new QWidget(scbLeft);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    pgcPages = new QTabWidget(left);
    pgcPages->addTab(MakeControlPage(), QStringLiteral("Adv Instrument Control"));
    pgcPages->addTab(MakeDecayAnalysisPage(), QStringLiteral("Adv Decay Analysis"));
    leftLayout->addWidget(pgcPages);
    leftLayout->addWidget(MakeSettingsPanel(), 1);
    // The parameter panel gets Run as its runner, so its actions share this window's error box and
    // refresh.
    pnlHwParams = new TfrmAdvKSeriesParamsPanel(*FModel, [this](const std::function<void()>& Action) { Run(Action); },
                                                left);
    // Stays hidden until "Toggle Calibs" or SetSetupForCalibration(true) shows it.
    pnlHwParams->hide();
    leftLayout->addWidget(pnlHwParams, 1);
    scbLeft->setWidget(left);
    split->addWidget(scbLeft);
    split->addWidget(MakeCharts());
    // Only the chart pane (index 1) takes extra width as the splitter grows. The left column keeps
    // the minimum width that FitLeftColumn sets.
    split->setStretchFactor(1, 1);
    // In a tile or a small area the window scrolls rather than crushing its charts below a
    // readable size.
    auto* whole = new QScrollArea(this);
    whole->setFrameShape(QFrame::NoFrame);
    whole->setWidgetResizable(true);
    whole->setWidget(split);
    layout->addWidget(whole, 1);
    sbMouseChartPosition = new QStatusBar(this);
    // Three panels, one for each string that SweepChartReadOut returns in ShowMousePosition.
    for (QLabel*& panel : FPositionPanels) {
        panel = new QLabel(sbMouseChartPosition);
        panel->setMinimumWidth(140);
        sbMouseChartPosition->addWidget(panel);
    }
    layout->addWidget(sbMouseChartPosition);
    // A decay changes the model several times; the window follows once per turn of the loop
    // (the runs keep the loop turning between decays).
    FModel->OnChanged = [this] {
        if (FRefreshQueued)
            return;
        FRefreshQueued = true;
        QMetaObject::invokeMethod(this, [this] { ModelToControls(); }, Qt::QueuedConnection);
    };
    resize(1280, 860);
    // The first fill, so the widgets show the model's state before the window appears.
    ModelToControls();
}

// The model's lines leave their charts before the charts go with the widgets.
TfrmAdvKSeriesAnalysis::~TfrmAdvKSeriesAnalysis() {
    // Cleared first so that no model change during teardown queues a refresh into this window.
    FModel->OnChanged = nullptr;
    for (std::int32_t i = 0; i < AdvSeriesCount; ++i)
        FModel->Series(TAdvSeries(i)).SetParentChart(nullptr);
}

// ---- building -------------------------------------------------------------------------------

QPushButton* TfrmAdvKSeriesAnalysis::NewButton(const QString& Caption, std::function<void()> Action) {
    // The object name is the creation caption, which Button() searches. Captions that
    // ModelToControls later rewrites (continuous decay, sweep, quick find) leave the name
    // unchanged.
    auto* button = new QPushButton(Caption, this);
    button->setObjectName(Caption);
    // Action is copied into the lambda, so it stays valid after NewButton returns.
    QObject::connect(button, &QPushButton::clicked, this, [this, Action] { Run(Action); });
    FButtons.push_back(button);
    return button;
}

// Field is where ModelToControls reads the box's state. It is also where a click without an Action
// is written.
QCheckBox* TfrmAdvKSeriesAnalysis::NewCheckBox(const QString& Caption, bool TAdvKSeriesControls::*Field,
                                                std::function<void(bool)> Action) {
    auto* box = new QCheckBox(Caption, this);
    box->setObjectName(Caption);
    // With an Action, the model's handler sets the state through Run. Without one, the click is
    // written straight to Field. Either way ModelToControls follows, so the box shows the model's
    // value.
    QObject::connect(box, &QCheckBox::clicked, this, [this, Field, Action](bool Checked) {
        if (Action)
            Run([&] { Action(Checked); });
        else
            FModel->Controls().*Field = Checked;
        ModelToControls();
    });
    FCheckBoxes.emplace_back(box, Field);
    return box;
}

// textEdited fires only on user typing, not on setText, so the refills in ModelToControls are not
// written back. Each keystroke is stored without Run, so there is no error box and no refresh.
QLineEdit* TfrmAdvKSeriesAnalysis::NewEdit(std::string TAdvKSeriesControls::*Field) {
    auto* edit = new QLineEdit(this);
    edit->setMaximumWidth(90);
    QObject::connect(edit, &QLineEdit::textEdited, this,
                     [this, Field](const QString& Text) { FModel->Controls().*Field = Text.toStdString(); });
    FEdits.emplace_back(edit, Field);
    return edit;
}

QWidget* TfrmAdvKSeriesAnalysis::MakeSettingsPanel() {
    pnlSettings = new QWidget(this);
    auto* layout = new QHBoxLayout(pnlSettings);
    layout->setContentsMargins(0, 0, 0, 0);
    // The grid size comes from the model's row and column counts, the same bounds FillSettingsGrid
    // walks.
    asgSettings = NewGrid(AdvGridRowCount, AdvGridColCount, pnlSettings);
    asgSettings->setColumnWidth(0, settingsTitleWidth);
    asgSettings->setItemDelegate(new TSettingsDelegate(*FModel, [this] { ModelToControls(); }, asgSettings));
    // itemChanged also fires for the fill's own setText, setFlags and setCheckState. FFilling
    // drops those, and the editor-type test leaves only check-box toggles, because text commits
    // reach the model through the delegate.
    QObject::connect(asgSettings, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* Item) {
        if (FFilling || FModel->GetEditorType(Item->column(), Item->row()) != TAdvGridEditor::geCheckBox)
            return;
        Run([&] { FModel->CheckBoxClick(Item->column(), Item->row(), Item->checkState() == Qt::Checked); });
    });
    // 7 rows by 3 columns, the same bounds FillFitParamsGrid loops over.
    asgFitParams = NewGrid(7, 3, pnlSettings);
    // Read-only: it only shows what FitParamsCell returns.
    asgFitParams->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // More than a handful of rows of each grid, whatever else the column shows.
    for (QTableWidget* grid : {asgSettings, asgFitParams})
        grid->setMinimumHeight(settingsGridMinRows * grid->verticalHeader()->defaultSectionSize() + 2 * grid->frameWidth());
    // The settings grid takes three parts of spare width and the fit grid two.
    layout->addWidget(asgSettings, 3);
    layout->addWidget(asgFitParams, 2);
    return pnlSettings;
}

QWidget* TfrmAdvKSeriesAnalysis::MakeCharts() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stacked top to bottom as decay, spectrum, run chart, which is not the enum order. FCharts is
    // still indexed by enum value, so lookups do not depend on the layout.
    for (std::int32_t c : {std::int32_t(TAdvChart::crtDecay), std::int32_t(TAdvChart::crtFFT),
                           std::int32_t(TAdvChart::crtContAcq)}) {
        auto* chart = new TVtChartWidget(box);
        chart->setObjectName(ChartNames[std::size_t(c)]);
        chart->setMinimumSize(chartMinimumWidth, 180);
        // A new row 0 holds a title element. FollowCharts finds it at element(0, 0) by this
        // position.
        chart->plotLayout()->insertRow(0);
        chart->plotLayout()->addElement(0, 0, new QCPTextElement(chart, QString(), QFont(QStringLiteral("Arial"), 9)));
        chart->legend->setVisible(true);
        FCharts[std::size_t(c)] = chart;
        layout->addWidget(chart, 1);
        QObject::connect(chart, &QCustomPlot::mouseMove, this,
                         [this, c](QMouseEvent* Event) { ShowMousePosition(TAdvChart(c), Event); });
        QObject::connect(chart, &TVtChartWidget::doubleClicked, this, [this, c] { EditChartProperties(TAdvChart(c)); });
    }
    for (std::int32_t i = 0; i < AdvSeriesCount; ++i) {
        const TAdvSeries line = TAdvSeries(i);
        // Each model line is drawn in the chart that ChartOf names. The destructor detaches them
        // again.
        FModel->Series(line).SetParentChart(&FCharts[std::size_t(TAdvKSeriesAnalysisModel::ChartOf(line))]->Chart());
    }
    return box;
}

QWidget* TfrmAdvKSeriesAnalysis::MakeControlPage() {
    // [&m] captures the model object itself, not this local reference, so the button lambdas stay
    // valid after the function returns.
    TAdvKSeriesAnalysisModel& m = *FModel;
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    std::int32_t row = 0;
    // Places a widget in the current row; the ++row lines between groups move to the next row.
    const auto put = [&](QWidget* W, std::int32_t Col, std::int32_t Span = 1) { grid->addWidget(W, row, Col, 1, Span); };
    put(NewButton(QStringLiteral("Set settings"), [&m] { m.SetSettingsClick(); }), 0);
    put(NewButton(QStringLiteral("One decay"), [&m] { m.OneDecayClick(); }), 1);
    btnContDecay = NewButton(QStringLiteral("Cont. decay"), [&m] { m.ContDecayClick(); });
    put(btnContDecay, 2);
    btnQuickFind = NewButton(QStringLiteral("Quick find Res"), [&m] { m.QuickFindClick(); });
    put(btnQuickFind, 3);
    ++row;
    put(NewButton(QStringLiteral("btnSpeed1"), [&m] { m.Speed1Click(); }), 0);
    put(NewButton(QStringLiteral("Stop"), [&m] { m.RequestStop(); }), 1);
    // Only the widget's visibility changes; the model holds no state for it.
    put(NewButton(QStringLiteral("Toggle Params"), [this] { pnlSettings->setVisible(!pnlSettings->isVisible()); }), 2);
    put(NewButton(QStringLiteral("Toggle Calibs"), [this] { pnlHwParams->setVisible(!pnlHwParams->isVisible()); }), 3);
    ++row;
    put(NewCheckBox(QStringLiteral("Track drive freq."), &TAdvKSeriesControls::TrackDriveFreq), 0);
    put(NewCheckBox(QStringLiteral("Fit"), &TAdvKSeriesControls::Fit, [&m](bool On) { m.FitClick(On); }), 1);
    put(NewCheckBox(QStringLiteral("FFT"), &TAdvKSeriesControls::FFT), 2);
    put(NewCheckBox(QStringLiteral("Track mix freq. also"), &TAdvKSeriesControls::TrackMixFreqAlso), 3);
    ++row;
    put(NewCheckBox(QStringLiteral("Diff"), &TAdvKSeriesControls::Diff, [&m](bool On) { m.DiffClick(On); }), 0);
    put(NewCheckBox(QStringLiteral("AutoGain"), &TAdvKSeriesControls::AutoGain), 1);
    put(NewCheckBox(QStringLiteral("No thread"), &TAdvKSeriesControls::NoThread), 2);
    auto* offset = new QWidget(page);
    auto* offsetLayout = new QFormLayout(offset);
    offsetLayout->setContentsMargins(0, 0, 0, 0);
    offsetLayout->addRow(QStringLiteral("Drive F offset"), NewEdit(&TAdvKSeriesControls::DriveFOffset));
    put(offset, 3);
    ++row;
    put(NewCheckBox(QStringLiteral("Stop if:"), &TAdvKSeriesControls::StopIf), 0);
    put(NewCheckBox(QStringLiteral("Ymax in range"), &TAdvKSeriesControls::YmaxInRange), 1);
    put(NewEdit(&TAdvKSeriesControls::YmaxLow), 2);
    put(NewEdit(&TAdvKSeriesControls::YmaxHigh), 3);
    ++row;
    put(NewCheckBox(QStringLiteral("Ymin in range"), &TAdvKSeriesControls::YminInRange), 1);
    put(NewEdit(&TAdvKSeriesControls::YminLow), 2);
    put(NewEdit(&TAdvKSeriesControls::YminHigh), 3);
    ++row;
    auto* phase = new QGroupBox(QStringLiteral("DecPhase"), page);
    auto* phaseLayout = new QHBoxLayout(phase);
    // The index i is cast to TDecPhase, so this order must match that enum. ModelToControls checks
    // FDecPhase[DecPhase].
    const std::array<const char*, 3> phases{"normal", "+", "-"};
    for (std::size_t i = 0; i < phases.size(); ++i) {
        FDecPhase[i] = new QRadioButton(QString::fromLatin1(phases[i]), phase);
        phaseLayout->addWidget(FDecPhase[i]);
        // Written straight to the controls record without Run, so no refresh follows the click.
        QObject::connect(FDecPhase[i], &QRadioButton::clicked, this,
                         [this, i] { FModel->Controls().DecPhase = TDecPhase(i); });
    }
    put(phase, 0, 2);
    cbSetFreq = new QComboBox(page);
    for (const std::string& item : m.SetFreqItems())
        cbSetFreq->addItem(Q(item));
    // No item is selected at first, so the placeholder shows. activated fires on every user pick,
    // even of the same entry.
    cbSetFreq->setCurrentIndex(-1);
    cbSetFreq->setPlaceholderText(QStringLiteral("Set freq"));
    QObject::connect(cbSetFreq, &QComboBox::activated, this, [this](int Index) { Run([&] { FModel->SetFreqChange(Index); }); });
    put(cbSetFreq, 2);
    // Filled later from SetResItems in ModelToControls.
    cbSetRes = new QComboBox(page);
    QObject::connect(cbSetRes, &QComboBox::activated, this, [this](int Index) { Run([&] { FModel->SetResChange(Index); }); });
    put(cbSetRes, 3);
    ++row;
    auto* sweep = new QGroupBox(QStringLiteral("Sweep"), page);
    auto* sweepLayout = new QFormLayout(sweep);
    cbSweepType = new QComboBox(sweep);
    for (const std::string& item : SweepTypeItems())
        cbSweepType->addItem(Q(item));
    // The sweep type is stored as the combo index, without Run, like the phase buttons.
    QObject::connect(cbSweepType, &QComboBox::activated, this, [this](int Index) { FModel->Controls().SweepType = Index; });
    sweepLayout->addRow(cbSweepType);
    sweepLayout->addRow(QStringLiteral("Start value"), NewEdit(&TAdvKSeriesControls::SweepStart));
    sweepLayout->addRow(QStringLiteral("Stop value"), NewEdit(&TAdvKSeriesControls::SweepStop));
    sweepLayout->addRow(QStringLiteral("Step"), NewEdit(&TAdvKSeriesControls::SweepStep));
    sweepLayout->addRow(QStringLiteral("Pause (ms)"), NewEdit(&TAdvKSeriesControls::SweepPause));
    sweepLayout->addRow(QStringLiteral("Rep. count"), NewEdit(&TAdvKSeriesControls::SweepRepCount));
    btnSweep = NewButton(QStringLiteral("Sweep"), [&m] { m.SweepClick(); });
    sweepLayout->addRow(btnSweep);
    put(sweep, 0, 2);
    auto* files = new QWidget(page);
    auto* filesLayout = new QFormLayout(files);
    filesLayout->addRow(NewButton(QStringLiteral("Save sweep..."), [&m] { m.SaveSweepClick(); }));
    filesLayout->addRow(NewButton(QStringLiteral("Open sweep..."), [&m] { m.OpenSweepClick(); }));
    filesLayout->addRow(QStringLiteral("CalibFreq"), NewEdit(&TAdvKSeriesControls::CalibFreq));
    auto* diff = new QGroupBox(QStringLiteral("Diff analysis"), files);
    auto* diffLayout = new QFormLayout(diff);
    diffLayout->addRow(NewButton(QStringLiteral("Fit vs dec #"), [&m] { m.FitVsDecClick(); }));
    diffLayout->addRow(NewButton(QStringLiteral("btnAvsTime"), [&m] { m.AvsTimeClick(); }));
    diffLayout->addRow(QStringLiteral("Fit length"), NewEdit(&TAdvKSeriesControls::FitLength));
    diffLayout->addRow(QStringLiteral("Fit start incr."), NewEdit(&TAdvKSeriesControls::FitStartIncr));
    filesLayout->addRow(diff);
    put(files, 2, 2);
    return page;
}

QWidget* TfrmAdvKSeriesAnalysis::MakeDecayAnalysisPage() {
    TAdvKSeriesAnalysisModel& m = *FModel;
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    form->addRow(NewButton(QStringLiteral("Open decays"), [&m] { m.OpenDecaysClick(); }));
    lblDecaysLoaded = new QLabel(page);
    form->addRow(lblDecaysLoaded);
    udDecayToShow = new QSpinBox(page);
    // valueChanged fires when typing is finished, not on each digit.
    udDecayToShow->setKeyboardTracking(false);
    // FFilling drops the valueChanged that ModelToControls' own setRange and setValue emit.
    QObject::connect(udDecayToShow, &QSpinBox::valueChanged, this, [this](int Value) {
        if (!FFilling)
            Run([&] { FModel->DecayToShowChanging(Value); });
    });
    form->addRow(QStringLiteral("Decay"), udDecayToShow);
    auto* peaks = new QWidget(page);
    auto* peaksLayout = new QHBoxLayout(peaks);
    peaksLayout->addWidget(NewButton(QStringLiteral("Find first peak"), [&m] { m.FindFirstPeakClick(); }));
    // The repeated captions get distinct object names. Button() then finds "Find first peak",
    // "ColorButton1", "Button2" (the scan) and "Button3" (the draw) separately.
    QPushButton* second = NewButton(QStringLiteral("Find first peak"), [&m] { m.FindFirstPeakHarmonicClick(); });
    second->setObjectName(QStringLiteral("ColorButton1"));
    peaksLayout->addWidget(second);
    QPushButton* scan = NewButton(QStringLiteral("Button2"), [&m] { m.PeakScanClick(); });
    peaksLayout->addWidget(scan);
    QPushButton* draw = NewButton(QStringLiteral("Button2"), [&m] { m.DrawPeakClick(); });
    draw->setObjectName(QStringLiteral("Button3"));
    peaksLayout->addWidget(draw);
    form->addRow(peaks);
    form->addRow(QStringLiteral("Cutoff"), NewEdit(&TAdvKSeriesControls::Cutoff));
    form->addRow(QStringLiteral("Amp"), NewEdit(&TAdvKSeriesControls::Amp));
    form->addRow(QStringLiteral("F"), NewEdit(&TAdvKSeriesControls::F));
    form->addRow(QStringLiteral("Width"), NewEdit(&TAdvKSeriesControls::Width));
    form->addRow(QStringLiteral("Start"), NewEdit(&TAdvKSeriesControls::Start));
    lblChiSqr = new QLabel(page);
    form->addRow(lblChiSqr);
    return page;
}

// ---- the model shown ------------------------------------------------------------------------

void TfrmAdvKSeriesAnalysis::SetSetupForCalibration(bool Value) {
    // The model is told first, then visibility follows. Turning calibration off does not hide the
    // parameter panel again.
    FModel->SetSetupForCalibration(Value);
    pnlSettings->setVisible(!Value);
    FCharts[std::size_t(TAdvChart::crtFFT)]->setVisible(!Value);
    pnlHwParams->SetupForCalibration(Value);
    if (Value)
        pnlHwParams->show();
}

void TfrmAdvKSeriesAnalysis::ModelToControls() {
    // Cleared first so that a model change during this refill queues a new one.
    FRefreshQueued = false;
    // Guarded so that a call before the parameter panel exists skips it.
    if (pnlHwParams)
        pnlHwParams->ModelToControls();
    const TAdvKSeriesControls& k = FModel->Controls();
    for (const auto& [box, field] : FCheckBoxes)
        box->setChecked(k.*field);
    for (const auto& [edit, field] : FEdits)
        if (edit->text().toStdString() != k.*field)
            edit->setText(Q(k.*field));
    FDecPhase[std::size_t(k.DecPhase)]->setChecked(true);
    cbSweepType->setCurrentIndex(k.SweepType);
    btnContDecay->setText(Q(k.ContDecayCaption));
    btnSweep->setText(Q(k.SweepCaption));
    btnQuickFind->setText(Q(k.QuickFindCaption));
    lblDecaysLoaded->setText(Q(k.DecaysLoaded));
    lblChiSqr->setText(Q(k.ChiSqr));
    {
        FFilling = true;
        // The range is never empty. For example, DecayToShowMax 0 gives 1..1 and 5 gives 1..5, and
        // setValue clamps DecayToShow into it.
        udDecayToShow->setRange(std::min(1, k.DecayToShowMax), std::max(1, k.DecayToShowMax));
        udDecayToShow->setValue(k.DecayToShow);
        FFilling = false;
    }
    const std::vector<std::string> found = FModel->SetResItems();
    // The list is compared by count only. An equal-length list with other texts is not reloaded,
    // and an unchanged list keeps its selection.
    if (cbSetRes->count() != std::int32_t(found.size())) {
        cbSetRes->clear();
        for (const std::string& item : found)
            cbSetRes->addItem(Q(item));
    }
    // The grids are filled before FitLeftColumn measures them, and the column is fitted before the
    // charts.
    FillSettingsGrid();
    FillFitParamsGrid();
    FitLeftColumn();
    FollowCharts();
}

// The grids' columns as wide as their values and titles, each grid as wide as its columns,
// and the column as wide as what it holds: nothing in it is cut or scrolled sideways.
void TfrmAdvKSeriesAnalysis::FitLeftColumn() {
    // FitGridColumns' returned width becomes each grid's minimum width.
    asgSettings->setMinimumWidth(FitGridColumns(*asgSettings, {settingsTitleWidth}));
    asgFitParams->setMinimumWidth(FitGridColumns(*asgFitParams));
    QWidget* left = scbLeft->widget();
    // The scroll bar's width is added so that, when the column scrolls, the bar does not cover its
    // content.
    const int width = left->minimumSizeHint().width() + scbLeft->verticalScrollBar()->sizeHint().width();
    // Returns early when the width is unchanged, so the splitter is not laid out again on every
    // refresh.
    if (scbLeft->minimumWidth() == width)
        return;
    scbLeft->setMinimumWidth(width);
    // The splitter places its panes again: a pane that grew by itself would lie over the charts.
    if (auto* split = qobject_cast<QSplitter*>(scbLeft->parentWidget()))
        split->refresh();
}

void TfrmAdvKSeriesAnalysis::FillSettingsGrid() {
    // Held over the whole fill so that itemChanged from setText, setFlags and setCheckState is
    // ignored.
    FFilling = true;
    for (std::int32_t row = 0; row < AdvGridRowCount; ++row)
        for (std::int32_t col = 0; col < AdvGridColCount; ++col) {
            QTableWidgetItem* item = asgSettings->item(row, col);
            // Items are made on the first fill and reused by later ones.
            if (!item) {
                item = new QTableWidgetItem;
                asgSettings->setItem(row, col, item);
            }
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            // Cells the model refuses stay enabled and selectable but are neither editable nor
            // checkable.
            if (FModel->CanEditCell(col, row))
                flags |= FModel->GetEditorType(col, row) == TAdvGridEditor::geCheckBox ? Qt::ItemIsUserCheckable
                                                                                        : Qt::ItemIsEditable;
            item->setFlags(flags);
            // A check state is shown only in rows 1 to AdvGridUsedRows, and each box shows the one
            // model-wide CheckBoxState. Other check-box cells show Cell text.
            if (FModel->GetEditorType(col, row) == TAdvGridEditor::geCheckBox && row > 0 && row <= AdvGridUsedRows) {
                item->setCheckState(FModel->CheckBoxState() ? Qt::Checked : Qt::Unchecked);
                item->setText(QString());
            } else {
                item->setText(Q(FModel->Cell(col, row)));
            }
        }
    FFilling = false;
}

void TfrmAdvKSeriesAnalysis::FillFitParamsGrid() {
    // The grid is filled even while hidden, so it is current when it shows.
    asgFitParams->setVisible(FModel->Controls().FitParamsVisible);
    for (std::int32_t row = 0; row < 7; ++row)
        for (std::int32_t col = 0; col < 3; ++col) {
            const QString text = Q(FModel->FitParamsCell(col, row));
            if (QTableWidgetItem* item = asgFitParams->item(row, col))
                item->setText(text);
            else
                asgFitParams->setItem(row, col, new QTableWidgetItem(text));
        }
}

void TfrmAdvKSeriesAnalysis::FollowCharts() {
    for (std::int32_t c = 0; c < AdvChartCount; ++c) {
        TVtChartWidget& chart = *FCharts[std::size_t(c)];
        const TAdvChartTexts& texts = FModel->ChartTexts(TAdvChart(c));
        if (auto* title = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(0, 0)))
            title->setText(Q(texts.Title));
        chart.AxisOf(TChartAxisKind::akBottom)->setLabel(Q(texts.Bottom));
        chart.AxisOf(TChartAxisKind::akLeft)->setLabel(Q(texts.Left));
        chart.AxisOf(TChartAxisKind::akRight)->setLabel(Q(texts.Right));
        chart.legend->setVisible(texts.LegendVisible);
        // A chart the user zoomed keeps its ranges; the others refit to their lines on every
        // refresh.
        if (!chart.Zoomed())
            FitAxesToLines(TAdvChart(c));
        chart.Invalidate();
    }
}

// The axes span what the chart's shown lines hold (the lines are plain value lists, which the
// chart widget does not range by itself).
void TfrmAdvKSeriesAnalysis::FitAxesToLines(TAdvChart Which) {
    // lo starts at +infinity and hi at -infinity, so an axis that gets no values keeps lo > hi and
    // is skipped below.
    std::array<double, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    const auto take = [&](std::size_t Axis, const TDoubleArray& Values) {
        double a = 0, b = 0;
        ExtremesOfValues(Values.data(), Values.size(), a, b);
        // Only a result with a <= b is merged into the axis range.
        if (a <= b) {
            lo[Axis] = std::min(lo[Axis], a);
            hi[Axis] = std::max(hi[Axis], b);
        }
    };
    for (std::int32_t i = 0; i < AdvSeriesCount; ++i) {
        const TLineSeries& line = FModel->Series(TAdvSeries(i));
        if (TAdvKSeriesAnalysisModel::ChartOf(TAdvSeries(i)) != Which || !line.Active() || line.Count() == 0)
            continue;
        take(std::size_t(TChartAxisKind::akBottom), line.XValues());
        // X values always go to the bottom axis. Y values go to the axis the line is drawn
        // against.
        take(std::size_t(line.VertAxis() == TVertAxis::aLeftAxis ? TChartAxisKind::akLeft : TChartAxisKind::akRight),
             line.YValues());
    }
    TVtChartWidget& chart = *FCharts[std::size_t(Which)];
    for (TChartAxisKind axis : {TChartAxisKind::akBottom, TChartAxisKind::akLeft, TChartAxisKind::akRight}) {
        const std::size_t k = std::size_t(axis);
        if (lo[k] > hi[k])
            continue;
        // A 2% margin on each side: 10..20 becomes 9.8..20.2. A flat line at 500 gets max(1, 5) =
        // 5, giving 495..505. A flat line at 0 gets 1, giving -1..1.
        const double margin = hi[k] > lo[k] ? 0.02 * (hi[k] - lo[k]) : std::max(1.0, std::abs(lo[k]) * 0.01);
        chart.AxisOf(axis)->setRange(lo[k] - margin, hi[k] + margin);
    }
}

// "X = " and "Y1 = " by the lines on the left axis, "Y2 = " by those on the right.
void TfrmAdvKSeriesAnalysis::ShowMousePosition(TAdvChart Which, QMouseEvent* Event) {
    TVtChartWidget& chart = *FCharts[std::size_t(Which)];
    const QPoint at = Event->position().toPoint();
    double x = 0, y1 = 0, y2 = 0;
    // If the point cannot be mapped to values, the panels keep their last text.
    if (!chart.Chart().GetPositions(at.x(), at.y(), x, y1, y2))
        return;
    const auto span = [&](TChartAxisKind Axis) { return chart.AxisMaximum(Axis) - chart.AxisMinimum(Axis); };
    const std::array<std::string, 3> panels =
        SweepChartReadOut(x, span(TChartAxisKind::akBottom), !std::isnan(y1), y1, span(TChartAxisKind::akLeft),
                          !std::isnan(y2), y2, span(TChartAxisKind::akRight), UserFormatSettings());
    for (std::size_t i = 0; i < panels.size(); ++i)
        FPositionPanels[i]->setText(Q(panels[i]));
}

// Our small stand-in for the chart component's editor: which lines show, and the legend.
void TfrmAdvKSeriesAnalysis::EditChartProperties(TAdvChart Which) {
    // A modal dialog on the stack; its widgets go with it when the function returns.
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Chart properties"));
    auto* layout = new QVBoxLayout(&dialog);
    std::vector<std::pair<QCheckBox*, TAdvSeries>> lines;
    for (std::int32_t i = 0; i < AdvSeriesCount; ++i) {
        const TAdvSeries line = TAdvSeries(i);
        if (TAdvKSeriesAnalysisModel::ChartOf(line) != Which)
            continue;
        // One box per line of this chart, starting from the line's current Active state.
        auto* box = new QCheckBox(Q(FModel->Series(line).Title()), &dialog);
        box->setChecked(FModel->Series(line).Active());
        layout->addWidget(box);
        lines.emplace_back(box, line);
    }
    auto* legend = new QCheckBox(QStringLiteral("Legend"), &dialog);
    legend->setChecked(FCharts[std::size_t(Which)]->legend->visible());
    layout->addWidget(legend);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel leaves the lines and the legend unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // ModelToControls is not called here. The axes refit to the newly active lines at the next
    // refresh, and Invalidate only redraws.
    for (const auto& [box, line] : lines)
        FModel->Series(line).SetActive(box->isChecked());
    FCharts[std::size_t(Which)]->legend->setVisible(legend->isChecked());
    FCharts[std::size_t(Which)]->Invalidate();
}

// ---- events ---------------------------------------------------------------------------------

void TfrmAdvKSeriesAnalysis::Run(const std::function<void()>& Action) {
    // Only std::exception is caught; other exception types propagate. ModelToControls runs after
    // success and failure alike, so the window shows whatever state the model was left in.
    try {
        Action();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    ModelToControls();
}

// Linear search by creation caption; the first match wins, or nullptr if there is none.
QPushButton* TfrmAdvKSeriesAnalysis::Button(const QString& Caption) const {
    for (QPushButton* button : FButtons)
        if (button->objectName() == Caption)
            return button;
    return nullptr;
}

// Same lookup for the check boxes made by NewCheckBox.
QCheckBox* TfrmAdvKSeriesAnalysis::CheckBox(const QString& Caption) const {
    for (const auto& entry : FCheckBoxes)
        if (entry.first->objectName() == Caption)
            return entry.first;
    return nullptr;
}

// The window never closes itself: the controller closes it on the notice.
void TfrmAdvKSeriesAnalysis::closeEvent(QCloseEvent* Event) {
    // Ignoring the event keeps the window open; only the model is told of the close request.
    Event->ignore();
    Run([this] { FModel->FormClose(); });
}

bool TfrmAdvKSeriesAnalysis::event(QEvent* Event) {
    // WindowActivate and FocusIn both call FormActivate, so one activation can call it twice. The
    // event is then passed on unchanged.
    if (Event->type() == QEvent::WindowActivate || Event->type() == QEvent::FocusIn)
        Run([this] { FModel->FormActivate(); });
    return TfrmPellionPxMDIChildTemplet::event(Event);
}

void TfrmAdvKSeriesAnalysis::showEvent(QShowEvent* Event) {
    TfrmPellionPxMDIChildTemplet::showEvent(Event);
    // Show, then activate, in this order, then one refresh through Run.
    Run([this] {
        FModel->FormShow();
        FModel->FormActivate();
    });
}

void TfrmAdvKSeriesAnalysis::Show() {
    // Inside an MDI area the subwindow frame must be shown too; without one, only the window
    // itself is shown.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->show();
    show();
}

void TfrmAdvKSeriesAnalysis::Release() {
    // The model is released first. The frame, or the window alone, is then deleted later from the
    // event loop, so the caller returns before the deletion.
    FModel->Release();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->deleteLater();
    else
        deleteLater();
}

TAdvKSeriesAnalysisFactory AdvKSeriesAnalysisFactory(QMdiArea& Area, TKSeriesInstr& Instr) {
    // Area and Instr are captured by reference and must outlive the factory. The window is handed
    // to ShowMDIChild, and the returned interface pointer stays valid until Release deletes it.
    return [&Area, &Instr](IAcqCtrlrServiceMeasure& Measure, IAcqCtrlrTemperature& Temperature) {
        auto window = std::make_unique<TfrmAdvKSeriesAnalysis>(Instr, Measure, Temperature);
        TfrmAdvKSeriesAnalysis* view = window.get();
        ShowMDIChild(Area, std::move(window));
        return static_cast<IAdvKSeriesAnalysisView*>(view);
    };
}

} // namespace pellion
