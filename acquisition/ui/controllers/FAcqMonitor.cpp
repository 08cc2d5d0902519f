/*
 * Builds the acquisition monitor window and keeps it in step with its TAcqMonitorModel. The
 * constructor creates every control and attaches the model's fit, decay and residual lines to the
 * chart. The destructor detaches those lines again. ModelToControls copies the model into the
 * controls with FUpdating set, so the toggled signals that setChecked raises are not sent back to
 * the model as user changes. Clicks on the switches and buttons go straight to the model's setters
 * and PressRun. Each show refreshes the window, and each hide turns "Show all decay captures" off
 * through the model.
 */
#include "acquisition/ui/controllers/FAcqMonitor.h"

#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/controllers/FAcqChamberControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Adds one entry per string of Items, in their order; an empty Items gives an empty box.
QComboBox* ComboOf(const TStringArray& Items, QWidget* Parent) {
    auto* box = new QComboBox(Parent);
    for (const std::string& item : Items)
        box->addItem(QString::fromStdString(item));
    return box;
}

} // namespace

TfrmAcqMonitor::TfrmAcqMonitor(TAcqMonitorModel& Model, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::WindowStaysOnTopHint), FModel(Model) {
    setWindowTitle(QString::fromUtf8(AcqMonitorCaption));
    CreateControls();
    // The guard lives to the end of the constructor, so ModelToControls below also runs while the
    // chart's lock is held.
    TCSGuard guard(crtDecay->Chart().CSLock());
    for (TLineSeries* line : {&FModel.flsFit(), &FModel.flsDecay(), &FModel.flsResidual()})
        line->SetParentChart(&crtDecay->Chart());
    // Runs after CreateControls, because it dereferences every control pointer.
    ModelToControls();
}

TfrmAcqMonitor::~TfrmAcqMonitor() {
    // The lines are the model's; they leave the chart before the chart, a child widget, is
    // destroyed with the window.
    for (TLineSeries* line : {&FModel.flsFit(), &FModel.flsDecay(), &FModel.flsResidual()})
        line->SetParentChart(nullptr);
}

void TfrmAcqMonitor::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    crtDecay = new TVtChartWidget(this);
    // The new top row holds an empty text element that serves as the chart's title;
    // ModelToControls finds it again at cell (0, 0).
    crtDecay->plotLayout()->insertRow(0);
    crtDecay->plotLayout()->addElement(0, 0, new QCPTextElement(crtDecay, QString()));
    crtDecay->AxisOf(TChartAxisKind::akBottom)->setLabel(QString::fromUtf8(TAcqMonitorModel::BottomAxisTitle));
    crtDecay->AxisOf(TChartAxisKind::akLeft)->setLabel(QString::fromUtf8(TAcqMonitorModel::LeftAxisTitle));
    // Small enough to fit the data area of a main window that is not maximized (900 x 600): it
    // opens inside that area and grows with the window the user makes larger.
    crtDecay->setMinimumSize(360, 160);
    // Stretch 1 here and on mmoError splits the spare height between the chart and the log.
    layout->addWidget(crtDecay, 1);

    auto* labels = new QHBoxLayout;
    lblHwDebug = new QLabel(this);
    lblHtcTemp = new QLabel(this);
    lblOverheated = new QLabel(this);
    lblPcbTemp = new QLabel(this);
    for (QLabel* label : {lblHwDebug, lblHtcTemp, lblOverheated, lblPcbTemp})
        labels->addWidget(label);
    layout->addLayout(labels);

    auto* switches = new QHBoxLayout;
    chbShowAllDecays = new QCheckBox(QStringLiteral("Show all decay captures"), this);
    chbStopAfterShowDecay = new QCheckBox(QStringLiteral("Stop after each decay"), this);
    btnRunAfterStopShowDecay = new QPushButton(QStringLiteral("Run"), this);
    chbLogErrors = new QCheckBox(QStringLiteral("Show transaction errors"), this);
    btnCopyErrorLogToClipboard = new QPushButton(QStringLiteral("Copy to clipboard"), this);
    // The list is spelled out because a braced list of QCheckBox and QPushButton pointers cannot
    // deduce one element type.
    for (QWidget* w : std::initializer_list<QWidget*>{chbShowAllDecays, chbStopAfterShowDecay, btnRunAfterStopShowDecay,
                                                      chbLogErrors, btnCopyErrorLogToClipboard})
        switches->addWidget(w);
    switches->addStretch();
    layout->addLayout(switches);

    mmoError = new QPlainTextEdit(this);
    mmoError->setReadOnly(true);
    mmoError->setMinimumHeight(60);
    layout->addWidget(mmoError, 1);
    layout->addWidget(CreateSaveDecaysGroup());
    ChamberControls = new TfrmAcqChamberControls(FModel.ChamberControls, this);
    layout->addWidget(ChamberControls);

    // While FUpdating is set the change came from ModelToControls, so it is not passed on.
    connect(chbShowAllDecays, &QCheckBox::toggled, this, [this](bool On) {
        if (!FUpdating)
            FModel.SetShowAllDecays(On);
    });
    connect(chbStopAfterShowDecay, &QCheckBox::toggled, this, [this](bool On) {
        if (!FUpdating)
            FModel.SetStopAfterShowDecay(On);
    });
    connect(chbLogErrors, &QCheckBox::toggled, this, [this](bool On) {
        if (!FUpdating)
            FModel.SetLogErrors(On);
    });
    // No FUpdating check is needed: clicked is not emitted by setEnabled, only by a click.
    connect(btnRunAfterStopShowDecay, &QPushButton::clicked, this, [this] { FModel.PressRun(); });
    connect(btnCopyErrorLogToClipboard, &QPushButton::clicked, this, [this] { CopyErrorLogToClipboard(); });
}

// Kept hidden: decay saving is a service tool the window carries but does not offer.
QWidget* TfrmAcqMonitor::CreateSaveDecaysGroup() {
    gbSaveDecays = new QGroupBox(QStringLiteral("Save decay curves"), this);
    auto* layout = new QHBoxLayout(gbSaveDecays);
    chbSaveDecays = new QCheckBox(QStringLiteral("Save Decays"), gbSaveDecays);
    chbSaveRawDecays = new QCheckBox(QStringLiteral("Save Raw Decays"), gbSaveDecays);
    chbSaveRawDecays->hide();
    layout->addWidget(chbSaveDecays);
    layout->addWidget(chbSaveRawDecays);
    layout->addWidget(new QLabel(QStringLiteral("Save interval (s)"), gbSaveDecays));
    ledtDecayCurveSaveInterval = new QSpinBox(gbSaveDecays);
    // The save interval runs from 1 to 10000 seconds and starts at 1.
    ledtDecayCurveSaveInterval->setRange(1, 10000);
    ledtDecayCurveSaveInterval->setValue(1);
    layout->addWidget(ledtDecayCurveSaveInterval);
    cbXtalToSave = ComboOf(TAcqMonitorModel::XtalToSaveItems(), gbSaveDecays);
    cbResToSave = ComboOf(TAcqMonitorModel::ResToSaveItems(), gbSaveDecays);
    layout->addWidget(cbXtalToSave);
    layout->addWidget(cbResToSave);
    gbSaveDecays->hide();
    return gbSaveDecays;
}

void TfrmAcqMonitor::ModelToControls() {
    // Set for the whole refresh, so every setChecked below leaves the model unchanged.
    FUpdating = true;
    // If cell (0, 0) holds no QCPTextElement, qobject_cast gives null and the title is skipped.
    if (auto* title = qobject_cast<QCPTextElement*>(crtDecay->plotLayout()->element(0, 0)))
        title->setText(QString::fromStdString(FModel.ChartTitle()));
    lblHwDebug->setText(QString::fromStdString(FModel.lblHwDebug));
    lblHtcTemp->setText(QString::fromStdString(FModel.lblHtcTemp));
    lblOverheated->setText(QString::fromStdString(FModel.lblOverheated));
    lblPcbTemp->setText(QString::fromStdString(FModel.lblPcbTemp));
    chbShowAllDecays->setChecked(FModel.ShowAllDecays());
    chbStopAfterShowDecay->setChecked(FModel.StopAfterShowDecay());
    chbLogErrors->setChecked(FModel.LogErrors());
    btnRunAfterStopShowDecay->setEnabled(FModel.RunEnabled());
    ChamberControls->ModelToControls();
    const QString text = QString::fromStdString(FModel.ErrorText());
    // Compared first, because setPlainText would reset the log's cursor and scroll even when the
    // text is the same.
    if (mmoError->toPlainText() != text)
        mmoError->setPlainText(text);
    // Each decay has its own length and amplitude: both axes follow the lines.
    crtDecay->SetAxisAutomatic(TChartAxisKind::akBottom, true);
    crtDecay->SetAxisAutomatic(TChartAxisKind::akLeft, true);
    // Once the axes are automatic, their ranges are recomputed from the lines' current data before
    // the repaint.
    crtDecay->AdjustAutomaticRange(TChartAxisKind::akBottom);
    crtDecay->AdjustAutomaticRange(TChartAxisKind::akLeft);
    crtDecay->Invalidate();
    FUpdating = false;
}

void TfrmAcqMonitor::CopyErrorLogToClipboard() {
    // Copies the whole log to the clipboard; the text stays selected afterwards.
    mmoError->selectAll();
    mmoError->copy();
}

void TfrmAcqMonitor::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Refreshes at each show, so the window opens with the model's current state.
    ModelToControls();
}

// A hidden monitor shows no decays: the measuring thread stops handing them over.
void TfrmAcqMonitor::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    // The setter is called only when the switch is on; a hide with it already off leaves the model
    // alone.
    if (FModel.ShowAllDecays())
        FModel.SetShowAllDecays(false);
}

} // namespace pellion
