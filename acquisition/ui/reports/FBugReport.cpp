/*
 * Builds the exception report's dialog from a TBugReportDialogModel: the constructor lays out an
 * icon, the intro, the bold message and the saved-in text above a row of three buttons, and wires
 * each button's click to a handler. Ask resets the choice to continue, runs the dialog modally and
 * returns what a button stored. Escape and the window's close button reject without touching the
 * choice, so they leave continue. Send hands the model's mailto address to the injected opener and
 * shows the model's failure text when that fails, leaving the dialog open.
 */
#include "acquisition/ui/reports/FBugReport.h"

#include "common/UUserPrompts.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace pellion {

namespace {

constexpr int DialogWidth = 520;

// Plain text, so a message with markup-like characters shows as written; word wrap keeps long
// messages and paths inside the dialog's width.
QLabel* WrappedLabel(const std::string& Text, QWidget* Parent) {
    auto* label = new QLabel(QStr(Text), Parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the user may copy the message and paths
    return label;
}

} // namespace

// The default TUrlOpener: its result is whatever QDesktopServices::openUrl reports for the
// address.
bool OpenUrlWithDesktop(const std::string& Url) { return QDesktopServices::openUrl(QUrl(QStr(Url))); }

// The labels read Model before FModel takes it by move; this only works because the widget
// pointers are declared before FModel in the class, so reordering those members would leave the
// labels reading a moved-from model.
TfrmBugReport::TfrmBugReport(TBugReportDialogModel Model, QWidget* Parent, TUrlOpener OpenUrl)
    : QDialog(Parent),
      lblMessage(WrappedLabel(Model.Message, this)),
      lblSavedIn(WrappedLabel(Model.SavedInText(), this)),
      btnSend(new QPushButton(QStringLiteral("Send bug report"), this)),
      btnContinue(new QPushButton(QStringLiteral("Continue application"), this)),
      btnClose(new QPushButton(QStringLiteral("Close application"), this)),
      FModel(std::move(Model)),
      FOpenUrl(std::move(OpenUrl)) {
    setWindowTitle(QStr(FModel.Caption()));
    QFont bold = lblMessage->font();
    bold.setBold(true);
    lblMessage->setFont(bold);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QStr(FModel.IntroText()), this));
    texts->addWidget(lblMessage);
    texts->addSpacing(8);
    texts->addWidget(lblSavedIn);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSend);
    buttons->addStretch();
    buttons->addWidget(btnContinue);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(buttons);

    // The model's settings decide both whether Send shows and which button is the default, so
    // Enter either sends or continues.
    btnSend->setVisible(FModel.SendVisible());
    (FModel.SendIsDefault() ? btnSend : btnContinue)->setDefault(true);
    connect(btnSend, &QPushButton::clicked, this, Guarded([this] { Send(); }));
    connect(btnContinue, &QPushButton::clicked, this, Guarded([this] {
                // Continue and close both end with accept; the stored choice, not the dialog's
                // result code, tells them apart.
                FChoice = TBugReportChoice::brcContinue;
                accept();
            }));
    connect(btnClose, &QPushButton::clicked, this, Guarded([this] {
                FChoice = TBugReportChoice::brcClose;
                accept();
            }));
    // The size is settled only after the whole layout exists, and centring comes after adjustSize
    // so it uses the final size.
    setMinimumWidth(DialogWidth);
    adjustSize();
    CentreOnWidget(*this, Parent);
}

// The reset keeps an earlier Ask's close from carrying over when this run ends by Escape or the
// close button.
TBugReportChoice TfrmBugReport::Ask() {
    FChoice = TBugReportChoice::brcContinue;
    exec();
    return FChoice;
}

// The dialog stays open: the user still chooses to go on or to close.
void TfrmBugReport::Send() {
    // A false from the opener is the only failure reported; the user can press Send again or
    // choose to continue or close.
    if (!FOpenUrl(FModel.MailTo()))
        ShowInformation(FModel.SendFailedText());
}

} // namespace pellion
