/*
 * The modal user settings dialog. The constructor builds grouped check boxes, wraps their captions
 * to a fixed width, sizes and centres the window, then copies the model's values into the boxes.
 * OK copies the boxes back, lets the model apply them and ends with mrOk. Cancel and Escape end
 * with mrCancel without copying anything back. Only the KtAuto box reaches the model while the
 * dialog is open, on each click. The model is built on the Options reference, so Options must
 * outlive the dialog.
 */
#include "acquisition/ui/dialogs/FUserSettingsDialog.h"

#include "acquisition/ui/dialogs/UCaptionWrap.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pellion {

namespace {

using THintedButton = THintedControl<QPushButton>;

// Room for a check box's caption inside a group of the dialog.
constexpr int CaptionWidth = TfrmUserSettingsDialog::ClientWidth - 70;

// Makes a check box with an optional hint; a null Hint leaves it without one. The box is parented
// to Parent here, and Group moves it into its group later.
TAdvOfficeCheckBoxEx* HintedBox(QWidget* Parent, const char* Caption, const char* Hint) {
    auto* box = new TAdvOfficeCheckBoxEx(QString::fromUtf8(Caption), Parent);
    if (Hint)
        box->SetOfficeHint({"", {Hint}});
    return box;
}

// Puts the boxes in a titled group with its own vertical layout and appends the group to Layout.
// Reparenting makes the group own each box. Groups appear in call order, which the test checks.
QGroupBox* Group(QVBoxLayout& Layout, QWidget* Parent, const char* Title, std::initializer_list<QWidget*> Boxes) {
    auto* group = new QGroupBox(QString::fromUtf8(Title), Parent);
    auto* inner = new QVBoxLayout(group);
    for (QWidget* box : Boxes) {
        box->setParent(group);
        inner->addWidget(box);
    }
    Layout.addWidget(group);
    return group;
}

} // namespace

// FModel is built from Options before the body runs, so ModelToControls can read it.
TfrmUserSettingsDialog::TfrmUserSettingsDialog(TPellionPxUserOptions& Options, QWidget* MainWindow)
    : QDialog(MainWindow), FModel(Options) {
    setWindowTitle(QStringLiteral("User settings for PellionPx"));
    // Must run before setFixedSize, because the layout's minimum height depends on the wrapped
    // captions.
    BuildControls();
    // The designed size, taller where the wrapped captions need it: a squeezed group cut the
    // second line of its check boxes.
    setFixedSize(ClientWidth, std::max(ClientHeight, layout()->totalMinimumSize().height()));
    // Centred after the size is fixed, so it centres on the final size.
    CentreOnWidget(*this, MainWindow);
    // Runs last, once every box exists.
    ModelToControls();
}

void TfrmUserSettingsDialog::BuildControls() {
    // The trailing space disappears when WrapCaption splits on spaces and skips empty parts.
    chbAutoNewVersions = HintedBox(this, "Automatically check for new versions ",
                                   "If checked, each time Pellion starts up it will connect to the Veltrix server and "
                                   "check if a new version is available. Only applicable if the PC is internet connected.");
    chbAutoSendBugReports = HintedBox(this, "Propose e-mailing bug reports (Pellion sends nothing itself)",
                                      "If checked, \"Send bug report\" is the default button of the window that tells "
                                      "of a crash. Send opens your e-mail program with a message to Veltrix, to which "
                                      "you attach the saved report archive. Pellion never sends anything by itself.");
    chbInclScreenShotInBugReport =
        HintedBox(this, "Allow screenshot to be included in bug report",
                  "If true, the bug report that is saved in case of a crash will include a picture of the Pellion "
                  "windows (not of the rest of your screen).");
    chbDeselectFundamental =
        HintedBox(this, "By default descelect fundamental when displaying f and D data in plots",
                  "If checked, the fundamental f and D will be deselected on plots by default. If you want to see them "
                  "you can select them on the plots just as you can with all data series.");
    chbDefaultHideTemperaturePlot =
        HintedBox(this, "By default don't show temperature plot when opening a measurement data file",
                  "If checked, the temperature plot is not automatically visible when opening a PellionPx data file. "
                  "If you want to see the temperature plot you need to click on the Show temperature button in the "
                  "plot window.");
    // No hint, so SetOfficeHint is skipped for this box and for chbDisableKtAuto.
    chbEnableSlopeAdjust =
        HintedBox(this, "Enable Curve tools to adjust slope of recorded data. (Not recommended)", nullptr);
    chbUseQuickFind = HintedBox(this, "Use QuickFind in background resonance search",
                                "QuickFind uses a fast algorithm to initially find the frequency of a resonance. It "
                                "forces the first significant peak in the search range to be taken as the true "
                                "resonance peak.");
    chbDisableKtAuto = HintedBox(this, "Disable search for KtAuto", nullptr);

    // Hinted buttons carry the hint, which the test reads through toolTip. They are stored in
    // plain QPushButton fields.
    auto* ok = new THintedButton(QStringLiteral("OK"), this);
    ok->SetOfficeHint({"Apply changes", {"Updating user settings and close the dialog."}});
    auto* cancel = new THintedButton(QStringLiteral("Cancel"), this);
    cancel->SetOfficeHint({"Cancel", {"Close dialog without updating."}});
    btnOk = ok;
    btnCancel = cancel;

    // Made with the dialog as parent, so layout() in the constructor returns it.
    auto* layout = new QVBoxLayout(this);
    Group(*layout, this, "Automatic update", {chbAutoNewVersions});
    Group(*layout, this, "Bug reports", {chbAutoSendBugReports, chbInclScreenShotInBugReport});
    Group(*layout, this, "Displaying measurements",
          {chbDeselectFundamental, chbDefaultHideTemperaturePlot, chbEnableSlopeAdjust});
    Group(*layout, this, "Use QuickFind", {chbUseQuickFind});
    Group(*layout, this, "KtAuto", {chbDisableKtAuto});
    // Takes up any extra height, keeping the groups at the top and the buttons at the bottom.
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // Long captions wrap inside the narrow dialog instead of being cut.
    for (TAdvOfficeCheckBoxEx* box : findChildren<TAdvOfficeCheckBoxEx*>())
        box->setText(WrapCaption(box->text(), box->fontMetrics(), CaptionWidth));

    // Passed to the model on every click rather than at OK. Toggling twice shows a single restart
    // message in the test.
    connect(chbDisableKtAuto, &QCheckBox::clicked, this,
            Guarded([this](bool Checked) { FModel.DisableKtAutoClicked(Checked); }));
    connect(btnOk, &QPushButton::clicked, this, Guarded([this] { OkClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { done(mrCancel); }));
}

// Copies the eight option values into the boxes; called only from the constructor.
void TfrmUserSettingsDialog::ModelToControls() {
    chbAutoNewVersions->setChecked(FModel.AutoNewVersions);
    chbAutoSendBugReports->setChecked(FModel.AutoSendBugReports);
    chbInclScreenShotInBugReport->setChecked(FModel.InclScreenShotInBugReport);
    chbDeselectFundamental->setChecked(FModel.DeselectFundamental);
    chbDefaultHideTemperaturePlot->setChecked(FModel.DefaultHideTemperaturePlot);
    chbEnableSlopeAdjust->setChecked(FModel.EnableSlopeAdjust);
    chbUseQuickFind->setChecked(FModel.UseQuickFind);
    chbDisableKtAuto->setChecked(FModel.DisableKtAuto);
}

// The reverse copy, run only by OK, so Cancel never writes the boxes back.
void TfrmUserSettingsDialog::ControlsToModel() {
    FModel.AutoNewVersions = chbAutoNewVersions->isChecked();
    FModel.AutoSendBugReports = chbAutoSendBugReports->isChecked();
    FModel.InclScreenShotInBugReport = chbInclScreenShotInBugReport->isChecked();
    FModel.DeselectFundamental = chbDeselectFundamental->isChecked();
    FModel.DefaultHideTemperaturePlot = chbDefaultHideTemperaturePlot->isChecked();
    FModel.EnableSlopeAdjust = chbEnableSlopeAdjust->isChecked();
    FModel.UseQuickFind = chbUseQuickFind->isChecked();
    FModel.DisableKtAuto = chbDisableKtAuto->isChecked();
}

void TfrmUserSettingsDialog::reject() { done(mrCancel); }

// The order matters: boxes into the model first, then Apply, which the test shows updates the
// options and their stored value, then end with mrOk.
void TfrmUserSettingsDialog::OkClicked() {
    ControlsToModel();
    FModel.Apply();
    done(mrOk);
}

} // namespace pellion
