/*
 * Shows and edits the crystal (sensor) acquisition settings held in a TXtalSettingsModel, as a
 * window of its own or embedded in another page. Every user action on a control runs through Edit,
 * which hands the change to the model through RunGuarded and then redraws every control from the
 * model in ModelToControls. The model's update message arrives at XtalSettingsUpdated and redraws
 * the same way. While ModelToControls runs, the controls' signals are blocked, so redrawing never
 * feeds back into the model. Embed turns the window into a borderless child whose changes are
 * applied at once, and hides the OK, Cancel and Apply buttons.
 */
#include "acquisition/ui/setup/FXtalSettings.h"

#include "acquisition/ui/dialogs/UCaptionWrap.h"
#include "acquisition/ui/setup/UXtalSettingsGrids.h"
#include "common/UCmnUtilMessages.h"
#include "common/ui/UFinishedEdit.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Pixel width of the label column in the sensors grid; the sensor columns share the rest of
// XtalsGridWidth.
constexpr int LabelColumnWidth = 76;
// Pixel width of the label column in the included-resonances grid, which is narrower than the
// sensors grid's.
constexpr int ResLabelColumnWidth = 40;
// Pixel width of the label column in the individual resonance settings grid; its last column
// stretches to fill the rest.
constexpr int DetailLabelWidth = 150;
constexpr int DetailBoxWidth = 22;
// Room for a check box's caption inside a group.
constexpr int XtalCaptionWidth = TfrmXtalSettings::GroupWidth - 50;

// Shown as the office hint of the averaging-time field.
const char* const TimeAvgHint =
    "The time the results are averaged over. Accepted forms: seconds (\"10\" or \"10 s\"), minutes "
    "(\"5 m\"), hours (\"2 h\") or h:mm:ss (\"1:30:00\").";

// The label column, then the rest shared by the sensors' columns.
void ShareColumnWidths(QTableWidget& Grid, int GridWidth, int LabelWidth) {
    // With one column the loop below never runs, so there is no division by zero. Example:
    // GridWidth 300, frame 1 and LabelWidth 76 leave rest = 222; with 4 columns each sensor column
    // gets 74, and any remainder of the integer division is left unused.
    const int columns = Grid.columnCount();
    if (columns == 0)
        return;
    Grid.setColumnWidth(0, LabelWidth);
    const int rest = GridWidth - 2 * Grid.frameWidth() - LabelWidth;
    for (int c = 1; c < columns; ++c)
        Grid.setColumnWidth(c, rest / (columns - 1));
}

void FitGridRows(QTableWidget& Grid) {
    // The height fits every row at the default row height plus the frame on both sides. Example: 3
    // rows of 20 px with a 1 px frame give 62 px, so the grid never needs to scroll.
    Grid.setFixedHeight(Grid.rowCount() * Grid.verticalHeader()->defaultSectionSize() + 2 * Grid.frameWidth());
}

// Check boxes are made only through this helper, so the caption wrapping in BuildControls finds
// and handles each one.
TAdvOfficeCheckBoxEx* XtalBox(const char* Caption, QWidget* Parent) {
    return new TAdvOfficeCheckBoxEx(QString::fromUtf8(Caption), Parent);
}

// Every group gets the same fixed width, and XtalCaptionWidth is derived from it.
QGroupBox* XtalGroup(const char* Title, QWidget* Parent) {
    auto* group = new QGroupBox(QString::fromUtf8(Title), Parent);
    group->setFixedWidth(TfrmXtalSettings::GroupWidth);
    return group;
}

} // namespace

// The model is given the supplied loop, or the main loop when Loop is null, and this window as its
// view.
TfrmXtalSettings::TfrmXtalSettings(QWidget* Parent, EventLoop* Loop)
    : QWidget(Parent, Qt::Window), FModel(LoopOrMainEventLoop(Loop, "TfrmXtalSettings"), this) {
    setWindowTitle(QStringLiteral("Acquisition settings"));
    // The window's fixed widths were laid out for an 8-point dialog font.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    BuildControls();
    setFixedWidth(FormWidth);
}

TfrmXtalSettings::~TfrmXtalSettings() = default;

// The building order is also the top-to-bottom order on screen; the label about there being no
// measurement comes first.
void TfrmXtalSettings::BuildControls() {
    lblNoContainer = new QLabel(QStringLiteral("There is no current measurement to set."), this);
    lblNoContainer->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    layout->addWidget(lblNoContainer);
    layout->addWidget(BuildSensorGroups());
    layout->addWidget(BuildOptionGroups());
    layout->addWidget(BuildResSettingsPanel());
    layout->addWidget(BuildSimulationPanel());
    layout->addStretch();
    layout->addWidget(BuildButtons());
    // Long captions wrap inside the narrow groups instead of being cut.
    for (TAdvOfficeCheckBoxEx* box : findChildren<TAdvOfficeCheckBoxEx*>())
        box->setText(WrapCaption(box->text(), box->fontMetrics(), XtalCaptionWidth));
    // Connections are made only after every control exists, because the delegates and lambdas
    // refer to the members set by the Build methods.
    ConnectGrids();
    ConnectBoxes();
}

// Builds the two grid groups: which sensors are included, with their fundamental frequencies, and
// which resonances are included.
QWidget* TfrmXtalSettings::BuildSensorGroups() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    gbXtals = XtalGroup("Included sensors", panel);
    asgXtals = new QTableWidget(gbXtals);
    SetUpXtalSettingsGrid(*asgXtals, GridRowHeight);
    asgXtals->setFixedWidth(XtalsGridWidth);
    cbAllXtalsSameFundamental = XtalBox("All sensors have the same fundamental freq.", gbXtals);
    auto* xtals = new QVBoxLayout(gbXtals);
    xtals->addWidget(asgXtals);
    xtals->addWidget(cbAllXtalsSameFundamental);

    gbInclRes = XtalGroup("Included resonances", panel);
    asgInclRes = new QTableWidget(gbInclRes);
    SetUpXtalSettingsGrid(*asgInclRes, GridRowHeight);
    asgInclRes->setFixedWidth(InclResGridWidth);
    cbAllXtalsSameInclRes = XtalBox("All sensors have the same included resonances", gbInclRes);
    auto* incl = new QVBoxLayout(gbInclRes);
    incl->addWidget(asgInclRes);
    incl->addWidget(cbAllXtalsSameInclRes);
    layout->addWidget(gbXtals);
    layout->addWidget(gbInclRes);
    return panel;
}

// The slider runs from 1 (high speed) to 5 (low noise), and each page step is one tick.
QWidget* TfrmXtalSettings::BuildOptionGroups() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    gbOptimization = XtalGroup("Resonance optimization", panel);
    tbNoisePriority = new QSlider(Qt::Horizontal, gbOptimization);
    tbNoisePriority->setRange(1, 5);
    tbNoisePriority->setPageStep(1);
    tbNoisePriority->setTickPosition(QSlider::TicksBelow);
    cbAutoOptimizeAllRes = XtalBox("Automatic optimization", gbOptimization);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(QStringLiteral("High speed"), gbOptimization));
    ends->addStretch();
    ends->addWidget(new QLabel(QStringLiteral("Low noise"), gbOptimization));
    auto* optimization = new QVBoxLayout(gbOptimization);
    optimization->addWidget(new QLabel(QStringLiteral("Acquistion speed vs low noise"), gbOptimization));
    optimization->addWidget(tbNoisePriority);
    optimization->addLayout(ends);
    optimization->addWidget(cbAutoOptimizeAllRes);

    gbTimeAvg = XtalGroup("Averaging time", panel);
    edtTimeAvg = new TAdvEditEx(gbTimeAvg);
    edtTimeAvg->SetOfficeHint({"Time to average", {TimeAvgHint}});
    chbUseTimeAvg = XtalBox("Use avg", gbTimeAvg);
    auto* timeAvg = new QHBoxLayout(gbTimeAvg);
    timeAvg->addWidget(new QLabel(QStringLiteral("Time to average"), gbTimeAvg));
    timeAvg->addWidget(edtTimeAvg);
    timeAvg->addWidget(chbUseTimeAvg);
    layout->addWidget(gbOptimization);
    layout->addWidget(gbTimeAvg);
    return panel;
}

// The resonance settings grid has one row per TResSettingsRow value. Column 0 holds labels,
// ResSettingsAutoCol holds the "auto" check boxes and the stretched last column holds the values.
QWidget* TfrmXtalSettings::BuildResSettingsPanel() {
    pnlResSettings = XtalGroup("Individual resonance settings", this);
    cbCurrentXtal = new QComboBox(pnlResSettings);
    cbCurrentRes = new QComboBox(pnlResSettings);
    asgResSettings = new QTableWidget(pnlResSettings);
    SetUpXtalSettingsGrid(*asgResSettings, GridRowHeight);
    asgResSettings->setColumnCount(3);
    asgResSettings->setRowCount(rsrCount);
    asgResSettings->setColumnWidth(0, DetailLabelWidth);
    asgResSettings->setColumnWidth(ResSettingsAutoCol, DetailBoxWidth);
    asgResSettings->horizontalHeader()->setStretchLastSection(true);
    FitGridRows(*asgResSettings);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Sensor"), pnlResSettings));
    choice->addWidget(cbCurrentXtal);
    choice->addWidget(new QLabel(QStringLiteral("Res."), pnlResSettings));
    choice->addWidget(cbCurrentRes);
    auto* layout = new QVBoxLayout(pnlResSettings);
    layout->addLayout(choice);
    layout->addWidget(asgResSettings);
    return pnlResSettings;
}

// Holds the simulation fields; ModelToControls shows or hides this panel according to the model.
QWidget* TfrmXtalSettings::BuildSimulationPanel() {
    pnlVtKtSoft = new QWidget(this);
    ledtFundFreq = new QLineEdit(pnlVtKtSoft);
    ledtLiqDens = new QLineEdit(pnlVtKtSoft);
    ledtLiqVisc = new QLineEdit(pnlVtKtSoft);
    ledtSawtooth = new QLineEdit(pnlVtKtSoft);
    auto* layout = new QFormLayout(pnlVtKtSoft);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(QStringLiteral("FundFreq [MHz]"), ledtFundFreq);
    layout->addRow(QStringLiteral("LiqDens"), ledtLiqDens);
    layout->addRow(QStringLiteral("LiqVisc"), ledtLiqVisc);
    layout->addRow(QStringLiteral("Sawtooth [Hz]"), ledtSawtooth);
    return pnlVtKtSoft;
}

// The OK, Cancel and Apply buttons; Embed hides this panel.
QWidget* TfrmXtalSettings::BuildButtons() {
    pnlButtons = new QWidget(this);
    btnUpdate = new QPushButton(QStringLiteral("OK"), pnlButtons);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlButtons);
    btnApply = new QPushButton(QStringLiteral("Apply"), pnlButtons);
    auto* layout = new QHBoxLayout(pnlButtons);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(btnUpdate);
    layout->addWidget(btnCancel);
    layout->addWidget(btnApply);
    connect(btnUpdate, &QPushButton::clicked, this, Guarded([this] { OkClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { close(); }));
    // Apply first finishes any edit in progress, so text still being typed reaches the model
    // before ApplyWhenAllValid runs.
    connect(btnApply, &QPushButton::clicked, this, [this] {
        FinishEdits(*this);
        Edit([this] { FModel.ApplyWhenAllValid(); });
    });
    return pnlButtons;
}

void TfrmXtalSettings::ConnectGrids() {
    // Only row 1 toggles inclusion. Column 0 holds labels, so sensor indices are Column - 1;
    // clicking column 3 toggles sensor 2.
    connect(asgXtals, &QTableWidget::cellClicked, this, [this](int Row, int Column) {
        if (Row == 1 && Column > 0)
            Edit([&] { FModel.SetXtalIncluded(Column - 1, !FModel.XtalIncluded(Column - 1)); });
    });
    // Every cell gets the default editor kind (plain text). A committed text becomes the
    // fundamental of sensor Column - 1.
    auto* fundamental = new TXtalSettingsEditDelegate(
        asgXtals, [](int, int) { return TXtalSettingsEditDelegate::TEditorKind{}; },
        [this](int, int Column, const std::string& Text, int) {
            Edit([&] { FModel.SetFundamentalText(Column - 1, Text); });
        });
    asgXtals->setItemDelegate(fundamental);

    // Row 0 and column 0 are labels, so the cell at row 2, column 1 reports sensor 0, resonance 1.
    connect(asgInclRes, &QTableWidget::cellClicked, this, [this](int Row, int Column) {
        if (Row > 0 && Column > 0)
            Edit([&] { FModel.ResonanceCellClicked(Column - 1, Row - 1); });
    });

    // A click toggles a setting only in the auto column, on a row inside the model's cells, and
    // only where that cell has a check box. The new value is the opposite of the model's current
    // check state.
    connect(asgResSettings, &QTableWidget::cellClicked, this, [this](int Row, int Column) {
        const TXtalSettingsGrid& cells = FModel.ResSettingsCells();
        if (Column == ResSettingsAutoCol && Row < int(cells.size()) && cells[Row][Column].HasCheckBox)
            Edit([&] { FModel.SetResSettingAuto(TResSettingsRow(Row), !cells[Row][Column].Checked); });
    });
    // For each row the model supplies a list of choices and the current choice, so list rows get a
    // chooser; commits go to CommitDetail.
    auto* detail = new TXtalSettingsEditDelegate(
        asgResSettings,
        [this](int Row, int) {
            const auto row = TResSettingsRow(Row);
            return TXtalSettingsEditDelegate::TEditorKind{FModel.ResSettingChoices(row),
                                                          FModel.ResSettingChoiceIndex(row)};
        },
        [this](int Row, int, const std::string& Text, int ChoiceIndex) { CommitDetail(Row, Text, ChoiceIndex); });
    asgResSettings->setItemDelegate(detail);
}

// Check boxes use clicked and combo boxes use activated, which fire only on user action. The
// slider's valueChanged also fires on setValue, and the signal blocking in ModelToControls stops
// that.
void TfrmXtalSettings::ConnectBoxes() {
    connect(cbAllXtalsSameFundamental, &QCheckBox::clicked, this,
            [this](bool Checked) { Edit([&] { FModel.SetAllXtalsSameFundamental(Checked); }); });
    connect(cbAllXtalsSameInclRes, &QCheckBox::clicked, this,
            [this](bool Checked) { Edit([&] { FModel.SetSameInclRes(Checked); }); });
    connect(cbAutoOptimizeAllRes, &QCheckBox::clicked, this,
            [this](bool Checked) { Edit([&] { FModel.SetAutoOptimizeAllRes(Checked); }); });
    connect(chbUseTimeAvg, &QCheckBox::clicked, this,
            [this](bool Checked) { Edit([&] { FModel.SetUseTimeAvg(Checked); }); });
    connect(tbNoisePriority, &QSlider::valueChanged, this,
            [this](int Value) { Edit([&] { FModel.SetNoisePriority(Value); }); });
    // Embedded, every change is applied to the measurement at once: a text counts only when
    // its edit is finished. While typing, the averaging text only shows whether it is accepted.
    ApplyWhenFinished(*edtTimeAvg, [this](const std::string& Text) { Edit([&] { FModel.SetTimeAvgText(Text); }); });
    // This only colours the text; the model is left unchanged until the edit is finished.
    connect(edtTimeAvg, &QLineEdit::textEdited, this, [this](const QString& Text) {
        double seconds = 0;
        ShowTimeAvgValid(TXtalSettingsModel::TryAveragingSeconds(StdStr(Text), seconds));
    });
    ApplyWhenFinished(*ledtFundFreq, [this](const std::string& Text) { Edit([&] { FModel.SetFundFreqText(Text); }); });
    ApplyWhenFinished(*ledtLiqDens, [this](const std::string& Text) { Edit([&] { FModel.SetLiqDensText(Text); }); });
    ApplyWhenFinished(*ledtLiqVisc, [this](const std::string& Text) { Edit([&] { FModel.SetLiqViscText(Text); }); });
    ApplyWhenFinished(*ledtSawtooth, [this](const std::string& Text) { Edit([&] { FModel.SetSawtoothText(Text); }); });
    // activated carries the index in the list the model last supplied, so the model can map it
    // back to its own sensor.
    connect(cbCurrentXtal, &QComboBox::activated, this,
            [this](int Index) { Edit([&] { FModel.SelectXtal(Index); }); });
    connect(cbCurrentRes, &QComboBox::activated, this, [this](int Index) { Edit([&] { FModel.SelectRes(Index); }); });
}

// Column widths and row heights are reset after the model's cells are mapped, so they match the
// current number of sensors and resonances.
void TfrmXtalSettings::SetXtalSettingsToForm() {
    Edit([this] { FModel.SetXtalSettingsToForm(); });
    ShareColumnWidths(*asgXtals, XtalsGridWidth, LabelColumnWidth);
    ShareColumnWidths(*asgInclRes, InclResGridWidth, ResLabelColumnWidth);
    FitGridRows(*asgXtals);
    FitGridRows(*asgInclRes);
}

// After this the window is a plain child widget: it has no buttons, auto update is on so each
// finished change is applied at once, and the owner handle is moved into the model.
void TfrmXtalSettings::Embed(QWidget* Parent, TargetRef Owner) {
    setParent(Parent, Qt::Widget);
    pnlButtons->hide();
    FModel.SetAutoUpdate(true);
    FModel.SetOwnerHandle(std::move(Owner));
}

// Every edit from a control goes through here, so dependent controls (enabled states, lists,
// hints) follow the change straight away.
void TfrmXtalSettings::Edit(const std::function<void()>& Change) {
    RunGuarded(Change);
    ModelToControls();
}

// A choice index of zero or more on a list row chooses from the list; anything else, such as -1,
// is treated as typed text.
void TfrmXtalSettings::CommitDetail(int Row, const std::string& Text, int ChoiceIndex) {
    const auto row = TResSettingsRow(Row);
    Edit([&] {
        if (ChoiceIndex >= 0 && TXtalSettingsModel::IsListRow(row))
            FModel.ChooseResSetting(row, ChoiceIndex);
        else
            FModel.SetResSettingText(row, Text);
    });
}

// The window stays open when the settings are not all valid, so the user can correct them.
void TfrmXtalSettings::OkClicked() {
    FinishEdits(*this);
    if (FModel.ApplyWhenAllValid())
        close();
}

// Reached when the model sends its update message; the controls are redrawn as they are after a
// user edit.
void TfrmXtalSettings::XtalSettingsUpdated() { ModelToControls(); }

// Black text means the averaging time can be read; red text means it cannot.
void TfrmXtalSettings::ShowTimeAvgValid(bool Valid) {
    QPalette palette = edtTimeAvg->palette();
    palette.setColor(QPalette::Text, Valid ? QColor(Qt::black) : QColor(Qt::red));
    edtTimeAvg->setPalette(palette);
}

// The blockers live until the function returns, so no value set below can call Edit again and
// start another redraw.
void TfrmXtalSettings::ModelToControls() {
    const std::vector<QWidget*> controls{asgXtals,      asgInclRes,    asgResSettings, cbAllXtalsSameFundamental,
                                         cbAllXtalsSameInclRes, cbAutoOptimizeAllRes, chbUseTimeAvg,
                                         tbNoisePriority, edtTimeAvg,  cbCurrentXtal,  cbCurrentRes,
                                         ledtFundFreq,  ledtLiqDens,   ledtLiqVisc,    ledtSawtooth};
    // Each QSignalBlocker restores its control's previous blocking state when it is destroyed.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QWidget* control : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(control));

    // Without a measurement container, the message is shown and the four main groups are disabled.
    const bool has = FModel.HasContainer();
    lblNoContainer->setVisible(!has);
    for (QWidget* group : {static_cast<QWidget*>(gbXtals), static_cast<QWidget*>(gbInclRes),
                           static_cast<QWidget*>(gbOptimization), static_cast<QWidget*>(gbTimeAvg)})
        group->setEnabled(has);
    MapXtalSettingsGrid(*asgXtals, FModel.XtalsCells());
    MapXtalSettingsGrid(*asgInclRes, FModel.InclResCells());
    cbAllXtalsSameFundamental->setChecked(FModel.AllXtalsSameFundamental());
    cbAllXtalsSameInclRes->setChecked(FModel.SameInclRes());
    cbAllXtalsSameInclRes->setEnabled(FModel.SameInclResEnabled());
    TAdvHintInfo hint;
    // The model's hint uses CRLF line breaks; each line becomes one note of the office hint.
    const QStringList lines = QStr(FModel.SameInclResHint()).split(QStringLiteral("\r\n"));
    for (const QString& line : lines)
        hint.Notes.push_back(StdStr(line));
    cbAllXtalsSameInclRes->SetOfficeHint(hint);
    tbNoisePriority->setValue(FModel.NoisePriority());
    cbAutoOptimizeAllRes->setChecked(FModel.AutoOptimizeAllRes());
    ShowUnlessEditing(*edtTimeAvg, QStr(FModel.TimeAvgText()));
    // The validity colour follows the model only when the field shows the model's text. Text still
    // being typed keeps the colour set by textEdited.
    if (edtTimeAvg->text() == QStr(FModel.TimeAvgText()))
        ShowTimeAvgValid(FModel.TimeAvgValid());
    chbUseTimeAvg->setChecked(FModel.UseTimeAvg());

    pnlResSettings->setVisible(FModel.ResSettingsVisible());
    // The lists are rebuilt on each redraw, and then the model's current index is selected.
    cbCurrentXtal->clear();
    for (const std::string& item : FModel.XtalItems())
        cbCurrentXtal->addItem(QStr(item));
    cbCurrentXtal->setCurrentIndex(FModel.CurrentXtal());
    cbCurrentRes->clear();
    for (const std::string& item : FModel.ResItems())
        cbCurrentRes->addItem(QStr(item));
    cbCurrentRes->setCurrentIndex(FModel.CurrentRes());
    MapXtalSettingsGrid(*asgResSettings, FModel.ResSettingsCells());

    pnlVtKtSoft->setVisible(FModel.SimulationPanelVisible());
    ShowUnlessEditing(*ledtFundFreq, QStr(FModel.FundFreqText()));
    ShowUnlessEditing(*ledtLiqDens, QStr(FModel.LiqDensText()));
    ShowUnlessEditing(*ledtLiqVisc, QStr(FModel.LiqViscText()));
    ShowUnlessEditing(*ledtSawtooth, QStr(FModel.SawtoothText()));
    // Whether Apply and Cancel can be pressed is decided by the model alone.
    btnApply->setEnabled(FModel.ApplyEnabled());
    btnCancel->setEnabled(FModel.CancelEnabled());
}

} // namespace pellion
