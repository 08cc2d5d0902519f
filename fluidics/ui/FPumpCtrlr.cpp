/*
 * Main pump controller window: a tab widget with "Run" and "Settings" pages, a list of pump models
 * and a status bar. The model is built with ShowPumpPanels as its callback, and that callback
 * replaces both panels with the pair for the chosen model. While a command waits for the pump,
 * ShowWaiting disables both panels and the model list. A 250 ms timer polls the model's status and
 * each panel's UpdateControls. The destructor stops those timer and callback paths before it
 * deletes the panels, ends the connection and saves the settings.
 */
#include "fluidics/ui/FPumpCtrlr.h"

#include "common/FReporter.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "common/ui/FReporter.h"
#include "common/ui/UHandlerGuard.h"
#include "fluidics/ui/UGuardedSlot.h"
#include "common/ui/UQtColor.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ui/FPumpCtrlPanels.h"
#include "fluidics/ui/FPumpSettingsPanels.h"
#include "fluidics/ui/UStatusPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pellion {

namespace {

constexpr int StatusIntervalMs = 250;
const QSize WindowSize(420, 430);

// Without setAutoFillBackground, a child widget does not paint its palette's Window colour.
void Fill(QWidget& Widget, TColor Color) {
    QPalette pal = Widget.palette();
    pal.setColor(QPalette::Window, TColorToQColor(Color));
    Widget.setPalette(pal);
    Widget.setAutoFillBackground(true);
}

// A panel shown inside the window: no border, filling its page.
void Embed(QWidget& Panel, QWidget& Host) {
    // In Qt, setWindowFlags hides the widget, so the show() below is needed to make the panel
    // visible again.
    Panel.setWindowFlags(Qt::Widget);
    Host.layout()->addWidget(&Panel);
    Panel.show();
}

} // namespace

TfrmPumpCtrl::TfrmPumpCtrl(QWidget* Parent)
    : QWidget(Parent), FModel([this](TPumpModel Model) { ShowPumpPanels(Model); }) {
    setWindowTitle(QStringLiteral("Manual Pump Control"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    apcFlowdeck = new QTabWidget(this);
    tsRun = new QWidget;
    // Embed adds panels through Host.layout(), so every host page needs a layout before the first
    // ShowPumpPanels.
    new QVBoxLayout(tsRun);
    tsSettings = new QWidget;
    auto* settings = new QVBoxLayout(tsSettings);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Pump model"), tsSettings));
    cbPumpModel = new QComboBox(tsSettings);
    cbPumpModel->addItems({QStringLiteral("Ismatec IPC N"), QStringLiteral("Univentor 864")});
    top->addWidget(cbPumpModel);
    top->addStretch();
    settings->addLayout(top);
    pnlSettingsBottom = new QWidget(tsSettings);
    new QVBoxLayout(pnlSettingsBottom);
    pnlSettingsBottom->layout()->setContentsMargins(0, 0, 0, 0);
    // A stretch factor of 1 lets the settings panel take all the height left under the model row.
    settings->addWidget(pnlSettingsBottom, 1);
    apcFlowdeck->addTab(tsRun, QStringLiteral("Run"));
    apcFlowdeck->addTab(tsSettings, QStringLiteral("Settings"));
    outer->addWidget(apcFlowdeck, 1);
    StatusBar1 = new TStatusPanel(this);
    outer->addWidget(StatusBar1);
    setFixedSize(WindowSize);  // the window cannot be resized

    // While a command waits for the pump its controls wait too, and the status bar says so.
    FModel.SetOnWaitingChanged([this](bool) { ShowWaiting(); });
    FModel.Start(PumpCtrlrSettingsFileName());
    // setCurrentIndex does not emit activated, so showing the stored model here does not call
    // ModelChosen again.
    cbPumpModel->setCurrentIndex(FModel.LastUsedModelIndex());
    // The choice is taken when the list closes, as the user picks, not when code sets it.
    connect(cbPumpModel, &QComboBox::activated, this, Guarded([this](int Index) { FModel.ModelChosen(Index); }));
    // The reporter is made only when no reporter window exists yet and an event loop is available,
    // so two reporter windows are never opened.
    if (!ReporterWindowExists() && MainEventLoop())
        FReporter = std::make_unique<TfrmReporter>(*MainEventLoop());
    FStatusTimer = new QTimer(this);
    connect(FStatusTimer, &QTimer::timeout, this, GuardedSlot([this] { UpdateStatus(); }));
    FStatusTimer->start(StatusIntervalMs);
    // The first status is shown at once, without waiting for the timer's first tick.
    UpdateStatus();
}

TfrmPumpCtrl::~TfrmPumpCtrl() {
    // Nothing of this window may run while a connection is stopped below (its bounded wait
    // keeps the GUI loop turning).
    FStatusTimer->stop();
    FModel.SetOnWaitingChanged(nullptr);
    FModel.EndPumpCommands();  // its completion refreshes the panels below
    delete FPumpCtrlForm;
    delete FPumpSettingsForm;
    FModel.StopConnecting();
    // A destructor must not throw, so a failed save is logged and shown instead.
    try {
        FModel.SaveAll(PumpCtrlrSettingsFileName());
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "Saving the pump controller settings");
        ShowError(e.what());
    }
}

void TfrmPumpCtrl::ShowPumpPanels(TPumpModel Model) {
    // Both old panels are deleted and set to null before the new pair is built. If the switch
    // throws for an unknown model, both pointers stay null, and ColorPanels, ShowWaiting and
    // UpdateStatus then skip them.
    delete FPumpCtrlForm;
    delete FPumpSettingsForm;
    FPumpCtrlForm = nullptr;
    FPumpSettingsForm = nullptr;
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    switch (Model) {
    case pmIsmatecIPC_N: {
        // Turns the current pump into the type this model's panels take.
        auto ismatec = std::dynamic_pointer_cast<TIsmatecIPC_N>(pump);
        FPumpCtrlForm = new TfrmIsmatecPumpCtrlPnl(ismatec, FModel, tsRun);
        FPumpSettingsForm = new TfrmIsmatecPumpSettingsPnl(ismatec, FModel, pnlSettingsBottom);
        break;
    }
    case pmUniventor846: {
        auto univentor = std::dynamic_pointer_cast<TUniventorPump>(pump);
        FPumpCtrlForm = new TfrmUniventorPumpCtrlPnl(univentor, FModel, tsRun);
        FPumpSettingsForm = new TfrmUniventorPumpSettingsPnl(univentor, FModel, pnlSettingsBottom);
        break;
    }
    default:
        throw Exception("Unknown pump model");
    }
    Embed(*FPumpCtrlForm, *tsRun);
    Embed(*FPumpSettingsForm, *pnlSettingsBottom);
    // New panels start with their default colour and enabled, so they take the window's colour and
    // the present waiting state here.
    ColorPanels();
    ShowWaiting();
}

void TfrmPumpCtrl::SetDefaultColorScheme(bool PellionPxColorScheme) {
    // With false, only ColorPanels runs, and the panels match the window's default colour.
    if (PellionPxColorScheme) {
        Fill(*this, PumpCtrlWindowColor);
        Fill(*tsRun, PumpCtrlWindowColor);
        Fill(*tsSettings, PumpCtrlWindowColor);
        // Unselected tabs use the tab colour and the selected tab the window colour, so the
        // selected tab merges with its page.
        apcFlowdeck->setStyleSheet(QStringLiteral("QTabBar::tab { background: %1; } QTabBar::tab:selected { background: %2; }")
                                       .arg(TColorToQColor(PumpCtrlTabColor).name(), TColorToQColor(PumpCtrlWindowColor).name()));
    }
    ColorPanels();
}

void TfrmPumpCtrl::ColorPanels() {
    // The window's own palette is read, so the panels follow whatever Fill set, or the default
    // when it did not run.
    const QColor color = palette().color(QPalette::Window);
    for (QWidget* panel : {static_cast<QWidget*>(FPumpCtrlForm), static_cast<QWidget*>(FPumpSettingsForm)}) {
        if (!panel)
            continue;
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, color);
        panel->setPalette(pal);
        panel->setAutoFillBackground(true);
    }
}

void TfrmPumpCtrl::ShowWaiting() {
    const bool waiting = FModel.WaitingForPump();
    // The model list is disabled as well, so the pump model cannot be changed while a command is
    // pending.
    for (QWidget* control : {static_cast<QWidget*>(FPumpCtrlForm), static_cast<QWidget*>(FPumpSettingsForm),
                             static_cast<QWidget*>(cbPumpModel)})
        if (control)
            control->setEnabled(!waiting);
    UpdateStatus();
}

void TfrmPumpCtrl::UpdateStatus() {
    // The status bar is rewritten only when the model's UpdateStatus returns true; the panels are
    // updated on every tick.
    if (FModel.UpdateStatus())
        StatusBar1->SetStatus(FModel.Status());
    if (FPumpCtrlForm)
        FPumpCtrlForm->UpdateControls();
    if (FPumpSettingsForm)
        FPumpSettingsForm->UpdateControls();
}

} // namespace pellion
