/*
 * Shows the reporter model's events in a three-column Qt table and wires the window's controls to
 * that model. TReporterTableModel holds no cells: it reads each cell from TReporterModel, shifted
 * by one row because model row 0 holds the header texts. Events arrive through FTarget as messages
 * and go into the model, which may show the window. A one-second PeriodicTick refreshes the table
 * only when the model reports a change. Each button pushes the controls into the model, runs one
 * model operation, reads the settings back and repaints. The three filter texts are kept in a
 * TVariablesFiler section and written back when the window is destroyed.
 */
#include "common/ui/FReporter.h"

#include "common/USettingsFiler.h"
#include "common/ui/UQtColor.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace pellion {

namespace {

// Q and S convert between std::string and QString through UTF-8, both ways.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }
std::string S(const QString& Text) { return Text.toStdString(); }

// Column 0 keeps 55 px; column 1 gets 86 px or the measured width of a time, whichever is larger
// (BuildControls).
constexpr int columnWidths[] = {55, 86};  // number and time; the message takes the rest
const char* const filterFileFilter = "Reporter files (*.rpt)";

} // namespace

// ---- TReporterTableModel ----

TReporterTableModel::TReporterTableModel(const TReporterModel& Model, QObject* Parent)
    : QAbstractTableModel(Parent), FModel(Model), FRows(Model.RowCount() - 1) {}

// A flat table: a valid parent is a cell, and cells have no children. FRows is the count last
// announced to the view, which Refresh brings in line with the model.
int TReporterTableModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : FRows; }

// Three columns; their header texts are the cells of model row 0 (headerData).
int TReporterTableModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 3; }

// Serves only display text and foreground colour; the colour comes from RowColor, so every cell of
// a row shares it.
QVariant TReporterTableModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid())
        return {};
    const std::int32_t row = Index.row() + 1;  // the model's row 0 is the header
    if (Role == Qt::DisplayRole)
        return Q(FModel.CellText(row, Index.column()));
    if (Role == Qt::ForegroundRole)
        return TColorToQColor(FModel.RowColor(row));
    return {};
}

// Only horizontal headers have text; the vertical header is hidden in BuildControls.
QVariant TReporterTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole)
        return Q(FModel.CellText(0, Section));
    return {};
}

// Growth is announced as inserted rows, which keeps the view's scroll position and selection. For
// example, FRows 10 and RowCount 14 give rows 13, so rows 10 to 12 are inserted. A shrink resets
// the whole model instead. Existing rows are then repainted as well, since a filter or time offset
// can change their texts.
void TReporterTableModel::Refresh() {
    const int rows = FModel.RowCount() - 1;
    if (rows > FRows) {
        beginInsertRows(QModelIndex(), FRows, rows - 1);
        FRows = rows;
        endInsertRows();
    } else if (rows < FRows) {
        beginResetModel();
        FRows = rows;
        endResetModel();
    }
    // With no rows, index(FRows - 1, 2) would not name a cell, hence the guard.
    if (FRows > 0)
        emit dataChanged(index(0, 0), index(FRows - 1, 2));
}

// ---- TfrmReporter ----

TfrmReporter::TfrmReporter(EventLoop& Loop, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FTimer(std::make_unique<PeriodicTick>(Loop, 1000, [this] { OnTimer(); })),
      FTarget(Loop, [this](const TMessage& Message) { return OnReportEvent(Message); }) {
    setWindowTitle(QStringLiteral("Reporter"));
    setMinimumSize(265, 155);
    resize(698, 601);
    // The controls must exist before ModelToControls fills them.
    BuildControls();
    ModelToControls();
    // Uses width() and height(), so it comes after resize.
    PlaceOnScreen();
    SetReporterWindow(FTarget.Ref());  // the reporter time starts now
    // Started last, once FTableModel exists for OnTimer to refresh.
    FTimer->setEnabled(true);
}

TfrmReporter::~TfrmReporter() {
    // Undoes the constructor's SetReporterWindow before anything else is torn down.
    ReleaseReporterWindow(FTarget.Ref());
    if (FFiler) {
        // The texts in the edits at close are stored, not those read at start.
        FLastUsedReportInclFilter = S(edtInclFilter->text());
        FLastUsedReportExludeFilter = S(edtExcludeFilter->text());
        FLastUsedReportHighliteFilter = S(edtHighlite->text());
        // Any write error is swallowed: an exception leaving a destructor would end the program.
        try {
            FFiler->WriteToReg();
        } catch (const std::exception&) {
            // The window goes anyway; the texts of this run are not kept.
        }
        // The filer outlives us: it must not keep the addresses of our fields.
        FFiler->AddVariableList(std::make_unique<TVariableList>("Reporter"));
    }
}

void TfrmReporter::BuildControls() {
    // The model and every widget below are children of this window, so Qt deletes them with it;
    // the member pointers do not own them.
    FTableModel = new TReporterTableModel(FModel, this);
    asgEvents = new QTableView(this);
    asgEvents->setObjectName(QStringLiteral("asgEvents"));
    asgEvents->setModel(FTableModel);
    // Rows are fixed at 18 px, and the vertical header is hidden because column 0 already shows
    // the number.
    asgEvents->verticalHeader()->hide();
    asgEvents->verticalHeader()->setDefaultSectionSize(18);
    asgEvents->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The widths were set for an 8-point Windows font; a larger font still shows a whole time.
    // The message column takes what is left of the width, so no column runs past the view's
    // edge (a long message is elided, and its whole text is copied with Copy).
    const int timeWidth = asgEvents->fontMetrics().horizontalAdvance(QStringLiteral("-00:00:00.000")) + 12;
    // For example, if the time text measures 80 px, 80 + 12 = 92 exceeds 86, so column 1 becomes
    // 92 px wide; column 0 stays at 55.
    for (int col = 0; col < 2; ++col)
        asgEvents->setColumnWidth(col, col == 1 ? std::max(columnWidths[col], timeWidth) : columnWidths[col]);
    asgEvents->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    asgEvents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    asgEvents->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Whole rows are selected and nothing can be edited; the cells are the model's and have no
    // setter here.
    asgEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    asgEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // CellDoubleClicked acts only on the time column.
    connect(asgEvents, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { CellDoubleClicked(i); });

    // Every control gets its name as object name, so findChild can locate it.
    auto makeBox = [this](const char* Name, const char* Caption) {
        auto* box = new QCheckBox(QString::fromUtf8(Caption), this);
        box->setObjectName(QString::fromUtf8(Name));
        return box;
    };
    auto makeEdit = [this](const char* Name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromUtf8(Name));
        return edit;
    };
    auto makeButton = [this](const char* Name, const char* Caption, void (TfrmReporter::*Handler)()) {
        auto* button = new QPushButton(QString::fromUtf8(Caption), this);
        button->setObjectName(QString::fromUtf8(Name));
        // The handler is captured by value and called on this window for each click.
        connect(button, &QPushButton::clicked, this, [this, Handler] { (this->*Handler)(); });
        return button;
    };

    auto* filter = new QGroupBox(QStringLiteral("Filter (use ; as delimeter between filter items)"), this);
    auto* grid = new QGridLayout(filter);
    cbHighliteText = makeBox("cbHighliteText", "Highlight if contains:");
    cbUseIncludeFilter = makeBox("cbUseIncludeFilter", "Include if contains:");
    cbUseExclFilter = makeBox("cbUseExclFilter", "Exclude if contains:");
    cbCaseSensitiveFilters = makeBox("cbCaseSensitiveFilters", "Case sensitive filters");
    edtHighlite = makeEdit("edtHighlite");
    edtInclFilter = makeEdit("edtInclFilter");
    edtExcludeFilter = makeEdit("edtExcludeFilter");
    edtTimeOffset = makeEdit("edtTimeOffset");
    // editingFinished fires on Enter or loss of focus, not on each keystroke.
    connect(edtTimeOffset, &QLineEdit::editingFinished, this, [this] { TimeOffsetEdited(); });
    grid->addWidget(cbHighliteText, 0, 0);
    grid->addWidget(edtHighlite, 0, 1);
    grid->addWidget(cbUseIncludeFilter, 1, 0);
    grid->addWidget(edtInclFilter, 1, 1);
    grid->addWidget(cbUseExclFilter, 2, 0);
    grid->addWidget(edtExcludeFilter, 2, 1);
    grid->addWidget(cbCaseSensitiveFilters, 3, 0);
    auto* filterButtons = new QHBoxLayout;
    filterButtons->addWidget(makeButton("btnApplyFilter", "Apply filter", &TfrmReporter::ApplyFilterClicked));
    filterButtons->addWidget(makeButton("btnRemoveFilter", "Remove filter", &TfrmReporter::RemoveFilterClicked));
    grid->addLayout(filterButtons, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Time offset (hh:mm:ss)"), this), 4, 0);
    grid->addWidget(edtTimeOffset, 4, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(makeButton("btnCopy", "Copy", &TfrmReporter::CopyClicked));
    buttons->addWidget(makeButton("btnClear", "Clear...", &TfrmReporter::ClearClicked));
    buttons->addWidget(makeButton("btnSave", "Save...", &TfrmReporter::SaveClicked));
    buttons->addWidget(makeButton("btnOpen", "Open...", &TfrmReporter::OpenClicked));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    // Close only hides: the window and its model live on, and hideEvent stops the reports at their
    // source.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    buttons->addWidget(close);
    buttons->addStretch();
    chbAutomaticallyShowAgain = makeBox("chbAutomaticallyShowAgain", "Automatically show on new event");
    // A toggle reaches the model at once, without Apply; setChecked in ModelToControls fires it
    // too, writing back the model's own value.
    connect(chbAutomaticallyShowAgain, &QCheckBox::toggled, this, [this](bool on) { FModel.SetAutomaticallyShow(on); });
    buttons->addWidget(chbAutomaticallyShowAgain);

    auto* converter = new QHBoxLayout;
    converter->addWidget(new QLabel(QStringLiteral("Date time conversions"), this));
    edtDateTime = makeEdit("edtDateTime");
    converter->addWidget(edtDateTime);
    auto* toDate = new QPushButton(QStringLiteral("FloatToDate"), this);
    toDate->setObjectName(QStringLiteral("btnToDate"));
    // Convert(true) turns the edit's text into a date; Convert(false) does the reverse.
    connect(toDate, &QPushButton::clicked, this, [this] { Convert(true); });
    auto* toFloat = new QPushButton(QStringLiteral("DateToFloat"), this);
    toFloat->setObjectName(QStringLiteral("ColorButton3"));
    connect(toFloat, &QPushButton::clicked, this, [this] { Convert(false); });
    converter->addWidget(toDate);
    converter->addWidget(toFloat);

    // Below the controls' own minimum (the window may be made as small as 265 x 155) the
    // controls scroll instead of being pressed into one another.
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(asgEvents, 1);
    layout->addWidget(filter);
    layout->addLayout(buttons);
    layout->addLayout(converter);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content fills the scroll area while there is room, and scrolls only below its minimum
    // size.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

void TfrmReporter::PlaceOnScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Without screens, primaryScreen() would be null, so the window is left where it is.
    if (screens.isEmpty())
        return;
    std::vector<TReporterRect> monitors;
    for (const QScreen* screen : screens) {
        const QRect r = screen->geometry();
        monitors.push_back({r.left(), r.top(), r.width(), r.height()});
    }
    // Each screen's full geometry is passed along with the primary screen's available area;
    // ReporterPlacement picks the top-left corner for the current size.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    int left = 0, top = 0;
    ReporterPlacement(monitors, {desktop.left(), desktop.top(), desktop.width(), desktop.height()}, width(), height(),
                      left, top);
    move(left, top);
}

// ---- Events and timer ----

LRESULT TfrmReporter::OnReportEvent(const TMessage& Message) {
    // Any other message is ignored and answered with 0.
    if (Message.Msg != ReportEventMessage)
        return 0;
    // A report message without a TReporterEvent payload changes nothing.
    if (auto event = Message.Payload<TReporterEvent>()) {
        FModel.OnReportEvent(*event);
        // show() runs showEvent, which turns reporting back on at the source.
        if (FModel.AutomaticallyShow() && !isVisible())
            show();
    }
    return 0;
}

void TfrmReporter::OnTimer() {
    // OnTimer tells whether anything changed, so the grid repaints at most once per tick, however
    // many events came in.
    if (FModel.OnTimer())
        FTableModel->Refresh();
}

void TfrmReporter::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Reports reach this window only while it is visible.
    SetReporterVisible(true);
}

void TfrmReporter::hideEvent(QHideEvent* Event) {
    SetReporterVisible(false);  // hidden: reports are dropped at the source
    QWidget::hideEvent(Event);
}

// ---- Controls and model ----

void TfrmReporter::ControlsToModel() {
    // All seven filter controls go into the model as one settings record; the time offset edit is
    // handled by TimeOffsetEdited instead.
    TReporterFilterSettings f;
    f.HighliteText = S(edtHighlite->text());
    f.InclText = S(edtInclFilter->text());
    f.ExclText = S(edtExcludeFilter->text());
    f.UseHighlite = cbHighliteText->isChecked();
    f.UseIncl = cbUseIncludeFilter->isChecked();
    f.UseExcl = cbUseExclFilter->isChecked();
    f.CaseSensitive = cbCaseSensitiveFilters->isChecked();
    FModel.SetFilters(f);
    FModel.SetAutomaticallyShow(chbAutomaticallyShowAgain->isChecked());
}

void TfrmReporter::ModelToControls() {
    const TReporterFilterSettings& f = FModel.Filters();
    edtHighlite->setText(Q(f.HighliteText));
    edtInclFilter->setText(Q(f.InclText));
    edtExcludeFilter->setText(Q(f.ExclText));
    cbHighliteText->setChecked(f.UseHighlite);
    cbUseIncludeFilter->setChecked(f.UseIncl);
    cbUseExclFilter->setChecked(f.UseExcl);
    cbCaseSensitiveFilters->setChecked(f.CaseSensitive);
    chbAutomaticallyShowAgain->setChecked(FModel.AutomaticallyShow());
    // An offset of zero is shown as 00:00:00 rather than in the model's own text.
    edtTimeOffset->setText(FModel.TimeOffset() == 0 ? QStringLiteral("00:00:00") : Q(FModel.TimeOffsetText()));
}

// Called after each button's model operation, so the grid shows the change without waiting for the
// next tick.
void TfrmReporter::Repaint() {
    FTableModel->Refresh();
    FModel.OnTimer();  // the grid is painted: nothing left for the timer
}

void TfrmReporter::ApplyFilterClicked() {
    // The typed settings go in first, so the filter uses them; afterwards the controls show what
    // the model kept.
    ControlsToModel();
    FModel.ApplyFilter();
    ModelToControls();
    Repaint();
}

void TfrmReporter::RemoveFilterClicked() {
    ControlsToModel();
    FModel.RemoveFilter();
    ModelToControls();
    Repaint();
}

void TfrmReporter::CopyClicked() { QGuiApplication::clipboard()->setText(Q(FModel.CopyText())); }

void TfrmReporter::ClearClicked() {
    // No is the default button, so Enter alone does not clear.
    if (QMessageBox::warning(this, windowTitle(), QStringLiteral("Are you sure?"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;
    // Without this, ModelToControls would overwrite filter texts typed but not yet applied with
    // the model's older values.
    ControlsToModel();
    FModel.Clear();
    ModelToControls();
    Repaint();
    // The rows are gone, so the view goes back to the top.
    asgEvents->scrollToTop();
}

void TfrmReporter::SaveToFile(const std::string& FileName) {
    // The model gets the controls' current settings before it writes.
    ControlsToModel();
    FModel.SaveToFile(FileName);
}

void TfrmReporter::ReadFromFile(const std::string& FileName) {
    // An exception leaves before the controls and grid are touched; OpenClicked catches it and
    // reports it.
    FModel.ReadFromFile(FileName);
    ModelToControls();
    Repaint();
    asgEvents->scrollToTop();
}

void TfrmReporter::SaveClicked() {
    QFileDialog dialog(this, QStringLiteral("Save"), QString(), QString::fromUtf8(filterFileFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("rpt"));  // asks before overwriting
    // A cancelled dialog, or one returning no file, does nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    try {
        SaveToFile(S(dialog.selectedFiles().first()));
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TfrmReporter::OpenClicked() {
    QFileDialog dialog(this, QStringLiteral("Open"), QString(), QString::fromUtf8(filterFileFilter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a file that exists can be picked.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("rpt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    try {
        ReadFromFile(S(dialog.selectedFiles().first()));
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

// A text that is no clock time is refused and the edit shows the offset that stays.
void TfrmReporter::TimeOffsetEdited() {
    // The grid is repainted only when the model accepted the text; either way the edit then shows
    // the model's offset text.
    if (FModel.SetTimeOffsetText(S(edtTimeOffset->text())))
        Repaint();
    edtTimeOffset->setText(Q(FModel.TimeOffsetText()));
}

void TfrmReporter::CellDoubleClicked(const QModelIndex& Index) {
    // A view row r is model row r + 1, so double-clicking the time in view row 0 passes row 1. A
    // row beyond FilteredCount() is ignored.
    if (Index.column() != 1 || Index.row() + 1 > FModel.FilteredCount())
        return;
    FModel.SetTimeOffsetFromRow(Index.row() + 1);
    edtTimeOffset->setText(Q(FModel.TimeOffsetText()));
    Repaint();
}

void TfrmReporter::Convert(bool ToDate) {
    // If a conversion throws, setText is not reached: the edit keeps its text and the error is
    // shown in a box.
    try {
        const std::string text = S(edtDateTime->text());
        edtDateTime->setText(Q(ToDate ? FloatToDateText(text) : DateToFloatText(text)));
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TfrmReporter::ShowError(const std::exception& Error) {
    // what() is read as UTF-8.
    QMessageBox::critical(this, windowTitle(), QString::fromUtf8(Error.what()));
}

// ---- Settings ----

void TfrmReporter::SetVariablesFiler(TVariablesFiler& AFiler) {
    FFiler = &AFiler;
    // The three fields are registered by address under their names, read from the registry, and
    // copied into the edits. They reach the model only when a button calls ControlsToModel, and
    // the destructor's list replacement drops these addresses.
    TVariableList& section = AFiler.GetVariableList("Reporter");
    section.AddVariable(FLastUsedReportInclFilter, "LastUsedReportInclFilter");
    section.AddVariable(FLastUsedReportExludeFilter, "LastUsedReportExludeFilter");
    section.AddVariable(FLastUsedReportHighliteFilter, "LastUsedReportHighliteFilter");
    AFiler.ReadFromReg();
    edtInclFilter->setText(Q(FLastUsedReportInclFilter));
    edtExcludeFilter->setText(Q(FLastUsedReportExludeFilter));
    edtHighlite->setText(Q(FLastUsedReportHighliteFilter));
}

} // namespace pellion
