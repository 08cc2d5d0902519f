/*
 * Builds the service parameter panel: two tables, each wrapped in a TGridListTable, feed a
 * TAdvKSeriesParamsModel, which in turn backs TAdvKSeriesCalibrations, and the calibration tabs
 * and record row are built from NewButton and NewEdit. Every button click is handed to the runner
 * FRun rather than run directly. Each edit writes its text into a std::string field of a controls
 * record as the user types, and ModelToControls copies those fields and the models' state back
 * into the widgets. FButtons, FEdits and FLabelled record widgets as they are made, so Button,
 * Control, SetupForCalibration and ModelToControls can find them later.
 */
#include "acquisition/ui/service/FAdvKSeriesParamsPanel.h"

#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"
#include "acquisition/ui/service/FHardwareParameters.h"
#include "common/ui/UQtText.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Shown at calibration only when done by hand.
const char* const ManualControls[] = {"Try fit",         "Accept fit",      "DAC to calibrate",
                                      "Max DAC value in fit", "Accept filter", "Relative cut-off limit",
                                      "Fit set vs set T", "Accept Values",  "Min SetDacValue",
                                      "Max SetDacValue", "Accept Dac fit"};
// Used both as the tab caption in the constructor and as the key SetupForCalibration searches for,
// so the tab is found only while both come from this one constant.
const char* const DecayDiscardPage = "Decay Discard Time DC offset";

} // namespace

// Members initialise in header declaration order: both tables exist before the cell adapters bind
// to them, the adapters before FParams takes them, and FParams before FCalibrations takes it.
// NewGrid may use this as parent because the QWidget base is already built.
TfrmAdvKSeriesParamsPanel::TfrmAdvKSeriesParamsPanel(TAdvKSeriesAnalysisModel& Analysis, TRunner Run, QWidget* Parent)
    : QWidget(Parent), FAnalysis(Analysis), FRun(std::move(Run)), asgConfig(NewGrid()), asgCalibration(NewGrid()),
      FConfigCells(*asgConfig), FCalibCells(*asgCalibration),
      FParams(std::make_unique<TAdvKSeriesParamsModel>(Analysis.Instr(), FConfigCells, FCalibCells)),
      FCalibrations(std::make_unique<TAdvKSeriesCalibrations>(Analysis, *FParams)) {
    setObjectName(QStringLiteral("pnlHwParams"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pcParameters = new QTabWidget(this);
    pcParameters->addTab(asgConfig, QStringLiteral("Configuration"));
    pcParameters->addTab(asgCalibration, QStringLiteral("Calibration"));
    layout->addWidget(pcParameters, 1);
    pcCalibrations = new QTabWidget(this);
    pcCalibrations->addTab(MakeDacAmpPage(), QStringLiteral("DAC Amp Calib"));
    pcCalibrations->addTab(MakeFilterPage(), QStringLiteral("Filter"));
    pcCalibrations->addTab(MakeSetTempPage(), QStringLiteral("SetTemp vs MeasSetTemp"));
    pcCalibrations->addTab(MakeResistancePage(), QStringLiteral("ActTempADC vs resistance"));
    // The click lambdas hold a reference to the calibrations object owned through FCalibrations,
    // which lives exactly as long as the panel.
    TAdvKSeriesCalibrations& c = *FCalibrations;
    pcCalibrations->addTab(MakeRunPage({}, QStringLiteral("Run"), [&c] { c.DecayDiscardRunClick(); }),
                           QString::fromLatin1(DecayDiscardPage));
    QWidget* spi = MakeRunPage({}, QStringLiteral("Run"), [&c] { c.CheckSpiRunClick(); });
    // MakeRunPage makes exactly one button through NewButton, so the last one pushed is this
    // page's button; this must be read before any further NewButton call.
    btnCheckSpi = FButtons.back();
    pcCalibrations->addTab(spi, QStringLiteral("Check SPI"));
    pcCalibrations->addTab(
        MakeRunPage(QStringLiteral("Make sure temperature controler has reached equilibrium and then click Offset "
                                   "MeasSetDac"),
                    QStringLiteral("Offset MeasSetDac"), [&c] { c.OffsetMeasSetDacClick(); }),
        QStringLiteral("Offset MeasSetTempDac"));
    layout->addWidget(pcCalibrations);
    layout->addWidget(MakeRecordsPanel());
    // Runs last because it dereferences btnCheckSpi, btnGetParams, btnSetParams and FAmplifiers,
    // all of which are only set once every page and the records panel exist.
    ModelToControls();
}

QTableWidget* TfrmAdvKSeriesParamsPanel::NewGrid() {
    auto* grid = new QTableWidget(0, GridListColumnCount, this);
    grid->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Hex"), QStringLiteral("Value"),
                                     QStringLiteral("Type"), QStringLiteral("Hint")});
    // Leaves only Property (0) and Value (2) visible; Hex, Type and Hint stay in the table for the
    // cell adapter but are not shown.
    for (std::int32_t hidden : {1, 3, 4})
        grid->setColumnHidden(hidden, true);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setColumnWidth(0, 260);
    return grid;
}

QWidget* TfrmAdvKSeriesParamsPanel::MakeRecordsPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    edtPassword = new QLineEdit(panel);
    edtPassword->setEchoMode(QLineEdit::Password);  // shown as "*"
    edtPassword->setPlaceholderText(QStringLiteral("Password"));
    row->addWidget(edtPassword);
    TAdvKSeriesParamsModel& p = *FParams;
    // The password is read at click time, and the second argument is true only while the
    // Calibration tab (index 1) is the current parameter page.
    btnSetParams = NewButton(QStringLiteral("Set Params"), [this, &p] {
        p.SetParamsClick(edtPassword->text().toStdString(), pcParameters->currentIndex() == 1);
    });
    btnGetParams = NewButton(QStringLiteral("Get Params"), [&p] { p.GetParamsClick(); });
    row->addWidget(btnSetParams);
    row->addWidget(btnGetParams);
    row->addWidget(NewButton(QStringLiteral("Format Params"), [&p] { p.FormatParamsClick(); }));
    row->addWidget(NewButton(QStringLiteral("Hdwr params"), [this] { OpenHardwareParameters(); }));
    // Shows or hides only the parameter tabs; the calibration pages and this row stay visible.
    row->addWidget(NewButton(QStringLiteral("Toggle Params"),
                             [this] { pcParameters->setVisible(!pcParameters->isVisible()); }));
    return panel;
}

QWidget* TfrmAdvKSeriesParamsPanel::MakeDacAmpPage() {
    TAdvKSeriesCalibrations& c = *FCalibrations;
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    auto* amplifiers = new QGroupBox(QStringLiteral("DAC to calibrate"), page);
    auto* inner = new QVBoxLayout(amplifiers);
    // Index-aligned with captions and with the two-slot FAmplifiers, so entry 0 is the drive DAC
    // and entry 1 the decay DAC.
    const TAmplificationDAC kinds[] = {TAmplificationDAC::adDrive, TAmplificationDAC::adDecay};
    const char* captions[] = {"Drive amplification DAC", "Decay amplification DAC"};
    for (std::size_t i = 0; i < FAmplifiers.size(); ++i) {
        FAmplifiers[i] = new QRadioButton(QString::fromLatin1(captions[i]), amplifiers);
        const TAmplificationDAC kind = kinds[i];
        // toggled fires for both the button turned off and the one turned on; only the one turned
        // on writes. It also fires when ModelToControls calls setChecked, which writes back the
        // same kind.
        connect(FAmplifiers[i], &QRadioButton::toggled, this, [&c, kind](bool On) {
            if (On)
                c.Controls().DacToCalibrate = kind;
        });
        inner->addWidget(FAmplifiers[i]);
    }
    // Registered under its title "DAC to calibrate", so Control finds the whole box and
    // SetupForCalibration hides it along with the other manual controls.
    FLabelled.emplace_back(amplifiers->title(), amplifiers);
    grid->addWidget(amplifiers, 0, 0, 2, 1);
    grid->addWidget(NewButton(QStringLiteral("Run"), [&c] { c.DacAmpRunClick(); }), 0, 1);
    grid->addWidget(NewButton(QStringLiteral("Try fit"), [&c] { c.TryFitClick(); }), 0, 2);
    grid->addWidget(NewButton(QStringLiteral("Accept fit"), [&c] { c.AcceptFitClick(); }), 0, 3);
    grid->addWidget(NewEdit(QStringLiteral("Max DAC value in fit"), &c.Controls().MaxDacInFit), 1, 1, 1, 2);
    grid->addWidget(NewEdit(QStringLiteral("Amp factor"), &c.Controls().AmpFactor), 1, 3);
    return page;
}

QWidget* TfrmAdvKSeriesParamsPanel::MakeFilterPage() {
    TAdvKSeriesCalibrations& c = *FCalibrations;
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->addWidget(NewButton(QStringLiteral("Run filter"), [&c] { c.RunFilterClick(); }), 0, 0);
    // Bound to the analysis model's controls, not to the calibrations' controls like the other
    // edits on this page.
    grid->addWidget(NewEdit(QStringLiteral("Relative cut-off limit"), &FAnalysis.Controls().RelativeCutOff), 0, 1);
    grid->addWidget(NewButton(QStringLiteral("Accept filter"), [&c] { c.AcceptFilterClick(); }), 0, 2);
    grid->addWidget(NewEdit(QStringLiteral("Lower cut-off freq"), &c.Controls().LowerCutOff), 1, 0);
    grid->addWidget(NewEdit(QStringLiteral("Upper cut-off freq"), &c.Controls().UpperCutOff), 1, 1);
    grid->addWidget(NewEdit(QStringLiteral("Peak freq"), &c.Controls().PeakFreq), 1, 2);
    return page;
}

QWidget* TfrmAdvKSeriesParamsPanel::MakeSetTempPage() {
    TAdvKSeriesCalibrations& c = *FCalibrations;
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->addWidget(NewButton(QStringLiteral("Run set temp"), [&c] { c.RunSetTempClick(); }), 0, 0);
    grid->addWidget(NewButton(QStringLiteral("Fit set vs set T"), [&c] { c.FitSetVsSetClick(); }), 0, 1);
    grid->addWidget(NewButton(QStringLiteral("Accept Values"), [&c] { c.AcceptValuesClick(); }), 0, 2);
    grid->addWidget(NewEdit(QStringLiteral("Min SetDacValue"), &c.Controls().MinSetDac), 1, 0);
    grid->addWidget(NewEdit(QStringLiteral("Max SetDacValue"), &c.Controls().MaxSetDac), 1, 1);
    // The label keeps its leading space, and it becomes both the object name and the FLabelled
    // key, so any lookup must use " SetDac offset" exactly.
    grid->addWidget(NewEdit(QStringLiteral(" SetDac offset"), &c.Controls().SetDacOffset), 2, 0);
    grid->addWidget(NewEdit(QStringLiteral("SetDac Slope"), &c.Controls().SetDacSlope), 2, 1);
    grid->addWidget(NewEdit(QStringLiteral("SetDac Curvature"), &c.Controls().SetDacCurvature), 2, 2);
    return page;
}

QWidget* TfrmAdvKSeriesParamsPanel::MakeResistancePage() {
    TAdvKSeriesCalibrations& c = *FCalibrations;
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->addWidget(NewButton(QStringLiteral("Run DAC vs R"), [&c] { c.RunDacVsRClick(); }), 0, 0);
    // Not added to FLabelled, so Control cannot find this box.
    auto* dummies = new QGroupBox(QStringLiteral("Dummy #"), page);
    auto* inner = new QHBoxLayout(dummies);
    for (std::size_t i = 0; i < FDummies.size(); ++i) {
        // Captions are 1-based while Dummy is stored 0-based: the button captioned "2" sets Dummy
        // to 1.
        FDummies[i] = new QRadioButton(QString::number(i + 1), dummies);
        connect(FDummies[i], &QRadioButton::toggled, this, [&c, i](bool On) {
            if (On)
                c.Controls().Dummy = std::int32_t(i);
        });
        inner->addWidget(FDummies[i]);
    }
    grid->addWidget(dummies, 0, 1);
    grid->addWidget(NewButton(QStringLiteral("Accept Dac fit"), [&c] { c.AcceptDacFitClick(); }), 0, 2);
    grid->addWidget(NewEdit(QStringLiteral("Temp DAC offset"), &c.Controls().TempDacOffset), 1, 0);
    grid->addWidget(NewEdit(QStringLiteral("Temp DAC slope"), &c.Controls().TempDacSlope), 1, 1);
    grid->addWidget(NewEdit(QStringLiteral("Temp DAC curvature"), &c.Controls().TempDacCurvature), 1, 2);
    return page;
}

// With an empty Text no label is made; the stretch keeps the button at the top-left of the page.
QWidget* TfrmAdvKSeriesParamsPanel::MakeRunPage(const QString& Text, const QString& Caption,
                                                std::function<void()> Action) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    if (!Text.isEmpty()) {
        auto* label = new QLabel(Text, page);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addWidget(NewButton(Caption, std::move(Action)), 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

// The caption becomes the object name that Button searches by. Captions repeat: three buttons are
// named "Run", and Button("Run") returns the DAC Amp one because that page is built first. The
// Check SPI button keeps the object name "Run" even after ModelToControls changes its text.
QPushButton* TfrmAdvKSeriesParamsPanel::NewButton(const QString& Caption, std::function<void()> Action) {
    auto* button = new QPushButton(Caption, this);
    button->setObjectName(Caption);
    // The action is moved into the connection and passed to FRun on each click, so the runner
    // decides how the action runs and what happens afterwards.
    connect(button, &QPushButton::clicked, this, [this, Action = std::move(Action)] { FRun(Action); });
    FButtons.push_back(button);
    return button;
}

// Field must outlive the panel, since both the edit's handler and FEdits keep the raw pointer.
QWidget* TfrmAdvKSeriesParamsPanel::NewEdit(const QString& Label, std::string* Field) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(Label, box));
    auto* edit = new QLineEdit(box);
    edit->setObjectName(Label);
    // textEdited fires only on user input, not on setText, so ModelToControls never feeds its own
    // updates back into Field.
    connect(edit, &QLineEdit::textEdited, this, [Field](const QString& Text) { *Field = Text.toStdString(); });
    row->addWidget(edit, 1);
    FEdits.emplace_back(edit, Field);
    FLabelled.emplace_back(Label, box);
    return box;
}

void TfrmAdvKSeriesParamsPanel::SetupForCalibration(bool Value) {
    for (const char* name : ManualControls)
        if (QWidget* control = Control(QString::fromLatin1(name)))
            control->setVisible(!Value);
    for (const char* name : {"Try fit", "Accept fit", "Accept filter", "Fit set vs set T", "Accept Values",
                             "Accept Dac fit"})
        if (QPushButton* button = Button(QString::fromLatin1(name)))
            button->setVisible(!Value);
    for (std::int32_t i = 0; i < pcCalibrations->count(); ++i)
        if (pcCalibrations->tabText(i) == QString::fromLatin1(DecayDiscardPage))
            pcCalibrations->setTabVisible(i, !Value);
}

void TfrmAdvKSeriesParamsPanel::ModelToControls() {
    // Text is replaced only when it differs, so an edit that already matches keeps its cursor
    // position.
    for (const auto& [edit, field] : FEdits)
        if (edit->text().toStdString() != *field)
            edit->setText(QStr(*field));
    const TAdvCalibControls& k = FCalibrations->Controls();
    // Any value other than adDrive checks the decay button.
    FAmplifiers[k.DacToCalibrate == TAmplificationDAC::adDrive ? 0 : 1]->setChecked(true);
    btnCheckSpi->setText(QStr(k.SpiCaption));
    btnGetParams->setEnabled(FParams->GetParamsEnabled());
    btnSetParams->setEnabled(FParams->SetParamsEnabled());
    ShowHints(*asgConfig, FConfigCells);
    ShowHints(*asgCalibration, FCalibCells);
}

// The grid list's row r is the table's row r - 1.
void TfrmAdvKSeriesParamsPanel::ShowHints(QTableWidget& Table, const IGridListCells& Cells) {
    // Only cells that already have items get a tooltip; empty cells in the Property or Value
    // columns are skipped.
    for (std::int32_t row = 0; row < Table.rowCount(); ++row)
        for (std::int32_t col : {0, 2})
            if (QTableWidgetItem* item = Table.item(row, col))
                item->setToolTip(QStr(TAdvKSeriesParamsModel::GridHint(Cells, row + 1)));
}

// The window writes and formats no more than this panel does: under the password typed here.
void TfrmAdvKSeriesParamsPanel::OpenHardwareParameters() {
    // The window lives on the stack, so ShowModal blocks here and the window is destroyed when it
    // closes. The password is taken as typed at opening; later edits to it have no effect on the
    // open window.
    TfrmHardwareParameters window(this);
    window.RequireServicePassword(edtPassword->text().toStdString());
    window.SetCurrentInstr(true);
    window.ShowModal();
}

// Linear search that returns the first button made with this caption, or null if none matches.
QPushButton* TfrmAdvKSeriesParamsPanel::Button(const QString& Caption) const {
    for (QPushButton* button : FButtons)
        if (button->objectName() == Caption)
            return button;
    return nullptr;
}

// Returns the first widget registered under exactly this label, or null; buttons are not
// registered here, so their captions in ManualControls yield null and SetupForCalibration hides
// them through Button instead.
QWidget* TfrmAdvKSeriesParamsPanel::Control(const QString& Name) const {
    for (const auto& [label, widget] : FLabelled)
        if (label == Name)
            return widget;
    return nullptr;
}

} // namespace pellion
