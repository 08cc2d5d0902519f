/*
 * Implements the program's prompt and desktop interfaces with Qt. Message and task boxes are
 * QMessageBox instances owned by the window DialogParent finds. File choices run a QFileDialog
 * subclass set up from a TFileChoice, and the folder and filter index chosen are written back for
 * the next dialog. Key state, the busy cursor and the beep go to QGuiApplication or QApplication.
 * TWindowServices swaps both implementations in for its lifetime and puts the previous ones back.
 */
#include "common/ui/UQtUserPrompts.h"

#include "common/ui/UQtText.h"
#include "platform/SpecialFolders.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QThread>

#include <array>
#include <utility>

namespace pellion {

namespace {

// The file dialog of both choices. Opening, a name typed without an extension that names no
// file gets the default extension, as saving gives it (Qt's default suffix would be added to
// an existing file's name as well).
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* Parent, const QString& Caption, const QString& Folder) : QFileDialog(Parent, Caption, Folder) {}
    void SetOpenExtension(const QString& Ext) { FOpenExt = Ext; }

protected:
    // Only when opening with a default extension and exactly one name selected: for example
    // "run7", which is not an existing file, becomes "run7.pld" before the base accept checks it,
    // while "run7.txt" or an existing "run7" stays as typed.
    void accept() override {
        const QStringList files = selectedFiles();
        if (!FOpenExt.isEmpty() && files.size() == 1) {
            const QFileInfo typed(files.constFirst());
            if (!typed.exists() && !typed.fileName().isEmpty() && !typed.fileName().contains(QLatin1Char('.')))
                selectFile(files.constFirst() + QLatin1Char('.') + FOpenExt);
        }
        QFileDialog::accept();
    }

private:
    QString FOpenExt;
};

// Walked in this order, so the buttons are added in this order. mbAll and mbYesToAll both map to
// YesToAll, and the vector in MessageDlg keeps our flag for each button that was really added.
constexpr std::array<std::pair<TMsgDlgBtn, QMessageBox::StandardButton>, 12> ButtonMap{{
    {mbYes, QMessageBox::Yes},
    {mbNo, QMessageBox::No},
    {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel},
    {mbAbort, QMessageBox::Abort},
    {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},
    {mbAll, QMessageBox::YesToAll},  // Qt has no "All"; the caption is set below
    {mbNoToAll, QMessageBox::NoToAll},
    {mbYesToAll, QMessageBox::YesToAll},
    {mbHelp, QMessageBox::Help},
    {mbClose, QMessageBox::Close},
}};

QMessageBox::Icon IconOf(TMsgDlgType Kind) {
    switch (Kind) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
    }
    // mtCustom, and any value not listed, gets no icon.
    return QMessageBox::NoIcon;
}

// A box always has an owner, so that it stays above it: the open dialog, the active window, or,
// where none is active (no window manager gives the focus, the program has just started), the
// program's main window.
QWidget* DialogParent() {
    // Returns null only when no window is modal or active and no main window is visible, so the
    // box then opens unowned.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

} // namespace

// Example: "Data files|*.pld|All files|*.*" splits into four parts; pairs (0,1) and (2,3) give
// "Data files (*.pld)" and "All files (*)", joined by ";;". A trailing name without a pattern part
// is never paired, and a pair whose pattern part holds only semicolons is dropped.
QString FilterToNameFilters(const std::string& Filter) {
    const QStringList parts = QStr(Filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        if (!patterns.isEmpty())
            filters << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

std::string NoHelpText(std::int32_t HelpContext) {
    return "No help pages are installed with this program (help context " + std::to_string(HelpContext) + ").";
}

TModalResult TQtUserPrompts::MessageDlg(const TMessageBox& Box) {
    // An empty caption falls back to the standard caption for the kind of box.
    QMessageBox box(IconOf(Box.Kind), QStr(Box.Caption.empty() ? CaptionOfDlgType(Box.Kind) : Box.Caption), QStr(Box.Text),
                    QMessageBox::NoButton, DialogParent());
    std::vector<std::pair<QAbstractButton*, TMsgDlgBtn>> buttons;
    for (const auto& [ours, qt] : ButtonMap) {
        if (!(Box.Buttons & ours))
            continue;
        QPushButton* button = box.addButton(qt);
        if (ours == mbAll)
            button->setText(QStringLiteral("All"));
        buttons.emplace_back(button, ours);
        if (ours == Box.DefaultButton)
            box.setDefaultButton(button);
        // Escape maps to a button only when the escape button is among those requested.
        if (ours == EscapeButtonOf(Box))
            box.setEscapeButton(button);
    }
    for (;;) {
        box.exec();
        // When the click matches no listed button, the escape button counts as the choice.
        TMsgDlgBtn chosen = EscapeButtonOf(Box);
        for (const auto& [button, ours] : buttons)
            if (button == box.clickedButton())
                chosen = ours;
        // Loops on Help instead of returning, so Help is never a result.
        if (chosen != mbHelp)
            return ModalResultOfButton(chosen);
        ShowHelp(Box.HelpContext);  // help leaves the question open
    }
}

std::int32_t TQtUserPrompts::TaskDialog(const TTaskDialog& Dialog) {
    QMessageBox box(IconOf(Dialog.Kind), QStr(Dialog.Caption), QStr(Dialog.Title), QMessageBox::NoButton, DialogParent());
    box.setInformativeText(QStr(Dialog.Text));
    std::vector<QPushButton*> buttons;
    for (const TTaskButton& b : Dialog.Buttons)
        buttons.push_back(box.addButton(QStr(b.Caption), QMessageBox::AcceptRole));
    // DefaultIndex is zero-based; a negative or too large index leaves Qt's own default.
    if (Dialog.DefaultIndex >= 0 && static_cast<std::size_t>(Dialog.DefaultIndex) < buttons.size())
        box.setDefaultButton(buttons[static_cast<std::size_t>(Dialog.DefaultIndex)]);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == box.clickedButton())
            return Dialog.Buttons[i].ModalResult;
    // Closing the box without one of the listed buttons gives CancelResult.
    return Dialog.CancelResult;
}

bool TQtUserPrompts::OpenFile(TFileChoice& Choice) { return ChooseFile(Choice, false); }
bool TQtUserPrompts::SaveFile(TFileChoice& Choice) { return ChooseFile(Choice, true); }

// The program's data folder is the per-user application folder fixed at start-up.
bool TQtUserPrompts::ChooseFile(TFileChoice& Choice, bool Save) {
    // The starting folder is chosen from the choice, the last folder chosen and the per-user data
    // folder.
    const std::string folder = FileDialogFolder(Choice, FLastChosenFolder, GetUserAppDataFolder());
    TFileDialog dialog(DialogParent(), QStr(Choice.Title), QStr(folder));
    const QString filters = FilterToNameFilters(Choice.Filter);
    const QStringList list = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    dialog.setNameFilters(list);
    // FilterIndex is one-based, like the pairs in the filter string: with two filters, 2 selects
    // "All files (*)". 0 or an index past the end leaves Qt's first filter.
    if (Choice.FilterIndex >= 1 && Choice.FilterIndex <= list.size())
        dialog.selectNameFilter(list[Choice.FilterIndex - 1]);
    // Saving lets Qt append the extension; opening uses the dialog's own rule, which leaves names
    // of existing files alone.
    if (Save)
        dialog.setDefaultSuffix(QStr(Choice.DefaultExt));
    else
        dialog.SetOpenExtension(QStr(Choice.DefaultExt));
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The overwrite question comes only when saving and the choice asks for it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Save && Choice.OverwritePrompt));
    if (!Choice.FileName.empty())
        dialog.selectFile(QStr(Choice.FileName));
    // Cancelling, or accepting with no file, returns false and leaves Choice untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Choice.FileName = dialog.selectedFiles().constFirst().toStdString();
    // The trailing slash is kept; this folder feeds the next dialog's folder choice, whether it
    // opens or saves.
    FLastChosenFolder = QFileInfo(dialog.selectedFiles().constFirst()).absolutePath().toStdString() + "/";
    // A filter not found in the list leaves FilterIndex as it was.
    const qsizetype index = list.indexOf(dialog.selectedNameFilter());
    if (index >= 0)
        Choice.FilterIndex = static_cast<std::int32_t>(index + 1);
    return true;
}

void TQtUserPrompts::ShowHelp(std::int32_t HelpContext) {
    QMessageBox::information(DialogParent(), QStringLiteral("Help"), QStr(NoHelpText(HelpContext)));
}

bool TQtDesktop::IsKeyDown(TModifierKey Key) const {
    // Asks for the modifiers held now, not those of the last event handled.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    switch (Key) {
    case TModifierKey::mkShift: return held.testFlag(Qt::ShiftModifier);
    case TModifierKey::mkCtrl: return held.testFlag(Qt::ControlModifier);
    case TModifierKey::mkAlt: return held.testFlag(Qt::AltModifier);
    }
    return false;
}

// Qt stacks override cursors, so each Begin needs its own End before the normal cursor returns.
void TQtDesktop::BeginBusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void TQtDesktop::EndBusyCursor() { QGuiApplication::restoreOverrideCursor(); }

void TQtDesktop::Beep() {
    // On any other thread the beep is queued to the application's thread, which makes the call
    // without blocking the caller.
    if (QThread::currentThread() == qApp->thread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

// FPrompts and FDesktop are declared before the pointers, so they exist before their addresses are
// installed; the returned previous services are kept.
TWindowServices::TWindowServices()
    : FReplacedPrompts(SetUserPrompts(&FPrompts)), FReplacedDesktop(SetDesktop(&FDesktop)) {}

TWindowServices::~TWindowServices() {
    // Restores in the reverse order of installing.
    SetDesktop(FReplacedDesktop);
    SetUserPrompts(FReplacedPrompts);
}

} // namespace pellion
