/*
 * Builds the manual control panel of the "Run" page for one pump. The base panel makes a group box
 * holding a checked speed cell, Start and Stop, and each subclass appends one more row to that
 * box. A click or an accepted speed becomes a command lambda that Send passes to the model. The
 * controls are refreshed once right away and again when the command completes. A 250 ms timer also
 * calls the virtual UpdateControls, which takes every enabled state from PumpCtrlEnables, so the
 * derived panels' extra buttons follow the pump as well.
 */
#include "fluidics/ui/FPumpCtrlPanels.h"

#include "common/UDesktop.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UHandlerGuard.h"
#include "fluidics/ui/UGuardedSlot.h"
#include "common/ui/UQtText.h"
#include "fluidics/UPumpPanelRules.h"
#include "fluidics/ui/UCheckedValueGrid.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace pellion {

namespace {

constexpr int UpdateIntervalMs = 250;  // as often as the actions of the window update

} // namespace

TfrmCustomPumpCtrlPnl::TfrmCustomPumpCtrlPnl(std::shared_ptr<TCustomPump> Pump, TPumpCtrlrModel& Model, QWidget* Parent)
    : QWidget(Parent), FPump(std::move(Pump)), FModel(Model) {
    setWindowTitle(QStringLiteral("Pump control panel"));
    auto* outer = new QVBoxLayout(this);
    grpManual = new QGroupBox(QStringLiteral("Manual pump control"), this);
    outer->addWidget(grpManual);
    outer->addStretch();
    auto* layout = new QVBoxLayout(grpManual);
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(new QLabel(QStringLiteral("Speed"), grpManual));
    asgSpeed = new TCheckedValueGrid(grpManual);
    asgSpeed->setToolTip(QStringLiteral("Pump speed"));
    asgSpeed->SetProperty("Speed");
    // The check returns false, and sends nothing, when SpeedEntry refuses the text. Otherwise the
    // parsed speed is captured by value, because the command runs later, after Text has gone.
    asgSpeed->SetCheck([this](const std::string& Text) {
        double speed = 0;
        if (!SpeedEntry(*FPump, Text, speed))
            return false;
        Send([speed](TCustomPump& Pump) {
            Pump.SetSpeedMLPerMin(speed);
            return true;
        });
        return true;
    });
    // The cell's text always comes from the pump, so after a refresh it shows what the pump holds,
    // not what was typed.
    asgSpeed->SetShown([this] { return SpeedCellText(*FPump); });
    speedRow->addWidget(asgSpeed);
    layout->addLayout(speedRow);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    btnStart = AddButton("Start");
    btnStop = AddButton("Stop");
    buttons->addWidget(btnStart);
    buttons->addWidget(btnStop);
    connect(btnStart, &QPushButton::clicked, this, GuardedSlot([this] { StartClicked(); }));
    connect(btnStop, &QPushButton::clicked, this, GuardedSlot([this] { StopClicked(); }));
    // Fills the speed cell once now, since the timer's first tick comes only after a full
    // interval.
    asgSpeed->Refresh();
    FUpdateTimer = new QTimer(this);
    connect(FUpdateTimer, &QTimer::timeout, this, GuardedSlot([this] { UpdateControls(); }));
    // With 250 ms the panel is brought up to date four times a second.
    FUpdateTimer->start(UpdateIntervalMs);
}

TColorButton* TfrmCustomPumpCtrlPnl::AddButton(const char* Caption) {
    auto* button = new TColorButton(QString::fromUtf8(Caption), grpManual);
    button->setMinimumWidth(90);
    return button;
}

void TfrmCustomPumpCtrlPnl::UpdateControls() {
    const TPumpCtrlEnables e = PumpCtrlEnables(FPump.get());
    btnStart->setEnabled(e.Start);
    btnStop->setEnabled(e.Stop);
    grpManual->setToolTip(e.NotConnectedHint ? QStringLiteral("Buttons are disabled because pump is not connected")
                                             : QString());
    if (!asgSpeed->Editing())  // never under the user's typing
        asgSpeed->Refresh();
}

void TfrmCustomPumpCtrlPnl::Send(std::function<bool(TCustomPump&)> Command) {
    // UpdateControls runs twice: once as the completion, when the pump has taken the command, and
    // once at once below, so that the buttons reflect the queued command before it runs.
    FModel.SendFromWindow(std::move(Command), [this] { UpdateControls(); });
    UpdateControls();
}

void TfrmCustomPumpCtrlPnl::StartClicked() {
    Send([](TCustomPump& Pump) { return Pump.Start(); });
}

void TfrmCustomPumpCtrlPnl::StopClicked() {
    Send([](TCustomPump& Pump) { return Pump.Stop(); });
}

TfrmIsmatecPumpCtrlPnl::TfrmIsmatecPumpCtrlPnl(std::shared_ptr<TIsmatecIPC_N> Pump, TPumpCtrlrModel& Model,
                                               QWidget* Parent)
    : TfrmCustomPumpCtrlPnl(Pump, Model, Parent) {
    setWindowTitle(QStringLiteral("Pump controller"));
    btnChangeDirection = AddButton("Change direction");
    lblDirection = new QLabel(grpManual);
    auto* row = new QHBoxLayout;
    row->addWidget(btnChangeDirection);
    row->addWidget(lblDirection);
    row->addStretch();
    // The cast relies on the base constructor having given grpManual a QVBoxLayout; any other
    // layout type there would make it invalid.
    static_cast<QVBoxLayout*>(grpManual->layout())->addLayout(row);
    connect(btnChangeDirection, &QPushButton::clicked, this, GuardedSlot([this] {
        Send([](TCustomPump& Pump) {
            // The new direction is worked out from Pump.Direction() inside the command, on the
            // pump's thread. Two quick clicks therefore flip it twice instead of setting the same
            // value twice.
            Pump.SetDirection(OtherDirection(Pump.Direction()));
            return true;
        });
    }));
    // The base constructor never calls UpdateControls, so each derived panel calls it once its own
    // widgets exist.
    UpdateControls();
}

void TfrmIsmatecPumpCtrlPnl::UpdateControls() {
    TfrmCustomPumpCtrlPnl::UpdateControls();
    btnChangeDirection->setEnabled(PumpCtrlEnables(FPump.get()).ChangeDirection);
    lblDirection->setText(QStr(DirectionCaption(FPump->Direction())));
}

TfrmUniventorPumpCtrlPnl::TfrmUniventorPumpCtrlPnl(std::shared_ptr<TUniventorPump> Pump, TPumpCtrlrModel& Model,
                                                   QWidget* Parent)
    : TfrmCustomPumpCtrlPnl(Pump, Model, Parent), FUniventor(std::move(Pump)) {
    setWindowTitle(QStringLiteral("Univentor Pump Controller"));
    btnEmpty = AddButton("Empty");
    auto* row = new QHBoxLayout;
    row->addWidget(btnEmpty);
    row->addStretch();
    static_cast<QVBoxLayout*>(grpManual->layout())->addLayout(row);
    // The same EmptySyringes command as the Empty button on the settings page.
    connect(btnEmpty, &QPushButton::clicked, this, GuardedSlot([this] { Send(EmptySyringes); }));
    UpdateControls();
}

void TfrmUniventorPumpCtrlPnl::UpdateControls() {
    TfrmCustomPumpCtrlPnl::UpdateControls();
    btnEmpty->setEnabled(PumpCtrlEnables(FPump.get()).Empty);
}

} // namespace pellion
