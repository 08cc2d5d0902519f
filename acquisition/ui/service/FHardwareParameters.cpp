/*
 * Shows parameter records in three tables, each wrapped in a TGridListTable that
 * THardwareParametersModel reads and writes, plus the software versions and error log texts. A
 * source (the current instrument, a given instrument or a data file's records) is set on the
 * model, and ModelToControls then reapplies cell flags, tooltips, texts and button states. Buttons
 * in the update panel run a model action through RunGuarded and then refresh. AllowModification
 * only shows or hides that panel.
 */
#include "acquisition/ui/service/FHardwareParameters.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"  // CurrentInstrument
#include "common/UCmnUtil.h"                                // IsCtrlDown
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Column indices of the five grid list columns; NewGrid and ApplyCellRules both rely on this
// order.
constexpr int colTitle = 0, colHex = 1, colValue = 2, colType = 3, colHint = 4;

// Only the value of a data row is edited; every cell of a row shows the row's hint.
void ApplyCellRules(QTableWidget& Table, const IGridListCells& Cells, bool WithHexHint) {
    for (int row = 0; row < Table.rowCount(); ++row) {
        // Table row 0 is grid row 1, and so on.
        const std::int32_t gridRow = row + 1;
        // Rows with an empty title cell count as non-data rows and are read-only in every column.
        const bool dataRow = !Cells.Cell(colTitle, gridRow).empty();
        // The statistics grid passes false and shows its own hint column as is; the other two use
        // the model's RowHint.
        const QString tip = QStr(WithHexHint ? THardwareParametersModel::RowHint(Cells, gridRow)
                                             : Cells.Cell(colHint, gridRow));
        for (int col = 0; col < Table.columnCount(); ++col) {
            QTableWidgetItem* item = Table.item(row, col);
            // Missing items are created so that every cell carries the flags and tooltip; setItem
            // hands ownership to the table.
            if (!item) {
                item = new QTableWidgetItem;  // the table owns it
                Table.setItem(row, col, item);
            }
            const bool editable = dataRow && col == colValue;
            // The edit flag is set or cleared on every pass, so a row that stops being a data row
            // loses editability.
            item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
            item->setToolTip(tip);
        }
    }
}

} // namespace

// Initialisers run in header declaration order: pgcParams exists before NewGrid adds tabs to it,
// pnlUpdate before grbError, and the tables before their adapters and the model. The grid tabs are
// added here, so "Software versions" becomes the fourth tab and index 0 is Configuration.
TfrmHardwareParameters::TfrmHardwareParameters(QWidget* Parent, IDataFormSystemParams* DataForms)
    : QDialog(Parent),
      pgcParams(new QTabWidget(this)),
      asgConfig(NewGrid(QStringLiteral("Configuration"))),
      asgCalibration(NewGrid(QStringLiteral("Calibration"))),
      asgStatistic(NewGrid(QStringLiteral("Statistics"))),
      Memo1(new QPlainTextEdit(this)),
      pnlUpdate(new QWidget(this)),
      grbError(new QGroupBox(QStringLiteral("Error log"), pnlUpdate)),
      mmoError(new QPlainTextEdit(grbError)),
      FDataForms(DataForms),
      FConfigCells(*asgConfig),
      FCalibrationCells(*asgCalibration),
      FStatisticCells(*asgStatistic),
      FModel(std::make_unique<THardwareParametersModel>(FConfigCells, FCalibrationCells, FStatisticCells)) {
    setWindowTitle(QStringLiteral("System Parameters"));
    setModal(true);
    Memo1->setReadOnly(true);
    pgcParams->addTab(Memo1, QStringLiteral("Software versions"));
    pgcParams->setCurrentIndex(0);

    btnGetParams = NewButton(QStringLiteral("Get Params from instr"), [this] { FModel->GetParams(); });
    btnSetParams = NewButton(QStringLiteral("Set Params to instr"), [this] { FModel->SetParams(); });
    btnMinor1To2 = NewButton(QStringLiteral("Update version"), [this] { FModel->UpdateVersion(); });
    btnFormateEEPROM = NewButton(QStringLiteral("Format EEPROM"), [this] { FModel->FormatEeprom(); });
    btnSaveToFile = NewButton(QStringLiteral("Save..."), [this] { FModel->SaveToFile(); });
    btnOpen = NewButton(QStringLiteral("Open..."), [this] { FModel->OpenFromFile(); });
    // Parented to the update panel like the others, but given no click connection.
    btnSetParamsForSession = new QPushButton(QStringLiteral("Set Params for this session"), pnlUpdate);  // no action
    mmoError->setReadOnly(true);
    auto* errorLayout = new QVBoxLayout(grbError);
    errorLayout->addWidget(mmoError);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnGetParams, btnSetParams, btnSetParamsForSession, btnMinor1To2, btnFormateEEPROM,
                           btnSaveToFile, btnOpen})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* panel = new QHBoxLayout(pnlUpdate);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addLayout(buttons);
    panel->addWidget(grbError, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgcParams, 3);
    layout->addWidget(pnlUpdate, 1);
    resize(720, 640);
    // Runs before any source is set, so the buttons start in the states the model reports for an
    // empty model.
    ModelToControls();
}

TfrmHardwareParameters::~TfrmHardwareParameters() = default;

// Column 3 (privilege and type) and 4 (hint, shown as the tooltip) stay hidden; the
// hexadecimal column only while Ctrl was held as the window was made.
QTableWidget* TfrmHardwareParameters::NewGrid(const QString& Caption) {
    auto* grid = new QTableWidget(0, GridListColumnCount, this);
    grid->verticalHeader()->hide();
    grid->setColumnHidden(colType, true);
    grid->setColumnHidden(colHint, true);
    // Read separately for each grid while it is made; pressing Ctrl later does not change it.
    const bool showHex = IsCtrlDown();
    grid->setColumnHidden(colHex, !showHex);
    grid->horizontalHeader()->setSectionResizeMode(colTitle, QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setSectionResizeMode(colHex, QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setSectionResizeMode(colValue, QHeaderView::Stretch);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    pgcParams->addTab(grid, Caption);
    return grid;
}

// Every way out of a handler shows the model's state again: buttons, grids and texts.
QPushButton* TfrmHardwareParameters::NewButton(const QString& Caption, std::function<void()> Action) {
    // Parenting to pnlUpdate means that SetAllowModification hides or shows every action button
    // together.
    auto* button = new QPushButton(Caption, pnlUpdate);
    connect(button, &QPushButton::clicked, this, [this, Action = std::move(Action)] {
        RunGuarded(Action);
        RunGuarded([this] { ModelToControls(); });
    });
    return button;
}

// Changes only visibility; the buttons' enabled states still come from ModelToControls.
void TfrmHardwareParameters::SetAllowModification(bool AllowModification) { pnlUpdate->setVisible(AllowModification); }

void TfrmHardwareParameters::SetCurrentInstr(bool AllowModification) {
    SetAllowModification(AllowModification);
    // Takes a single snapshot of the atomic current instrument; a later change is not followed
    // until this is called again.
    FModel->SetCurrentInstr(CurrentInstrument.load());
    ModelToControls();
}

void TfrmHardwareParameters::SetCurrentMeasFile(bool AllowModification) {
    SetAllowModification(AllowModification);
    // With no data-window list, or no system parameters on the active form, the model is left
    // untouched and the window keeps showing what it had.
    if (!FDataForms || !FDataForms->CurrentDataFormHasSystemParams())
        return;
    // A null container also leaves the model untouched.
    if (const std::shared_ptr<const TAcqDataContainer> container = FDataForms->ActiveDataFormContainer())
        ShowDataFileParams(SystemParamsOfContainer(*container), AllowModification);
}

void TfrmHardwareParameters::ShowDataFileParams(const TDataFileSystemParams& Params, bool AllowModification) {
    SetAllowModification(AllowModification);
    FModel->SetMeasFileParams(Params);
    ModelToControls();
}

void TfrmHardwareParameters::SetInstr(TKCommonInstr* Instr) {
    FModel->SetInstr(Instr);
    ModelToControls();
}

TModalResult TfrmHardwareParameters::ShowModal() { return TModalResult(exec()); }

void TfrmHardwareParameters::ModelToControls() {
    ApplyCellRules(*asgConfig, FConfigCells, true);
    ApplyCellRules(*asgCalibration, FCalibrationCells, true);
    ApplyCellRules(*asgStatistic, FStatisticCells, false);
    Memo1->setPlainText(QStr(FModel->SoftwareVersionsText()));
    QStringList errors;
    for (const std::string& e : FModel->ErrorLog())
        errors << QStr(e);
    mmoError->setPlainText(errors.join(QLatin1Char('\n')));
    // Get requires an instrument as well as the model's consent, and Format requires only an
    // instrument; Set and Update version follow the model alone.
    const bool served = FModel->Instr() != nullptr;
    btnGetParams->setEnabled(served && FModel->GetParamsEnabled());
    btnSetParams->setEnabled(FModel->SetParamsEnabled());
    btnMinor1To2->setEnabled(FModel->UpdateVersionEnabled());
    btnFormateEEPROM->setEnabled(served);
}

} // namespace pellion
