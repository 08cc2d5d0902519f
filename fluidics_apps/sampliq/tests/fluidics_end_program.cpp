// Sampliq or Flowdeck as its main() runs it (the same start-up, end signals and end), brought
// into a state a user can leave it in, for the end tests to signal from outside:
//   FLUIDICS_END_PROGRAM   "Sampliq" or "Flowdeck"
//   FLUIDICS_END_STATE     "idle" (the main window shown), "box" (an information box open over
//                          it) or "pump" (the peristaltic pump, on an emulator in this process
//                          that has stopped answering, waits for the answer to Start),
//                          "running" (Sampliq: an auto program, primed and started through the
//                          window, runs on the liquid handler and pump emulators) or "paused"
//                          (that program paused with its pump by the window's Pause)
//   FLUIDICS_END_STATE_FILE  gets "reached <state>" once the state holds, and at the end
//                          "reached the end with the pump running" or "… stopped".
#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/UPumps.h"
#include "fluidics/ui/FAutoCtrl.h"
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"
#include "fluidics/ui/FPumpCtrlPanels.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "fluidics_apps/flowdeck/FlowdeckApp.h"
#include "fluidics_apps/sampliq/SampliqApp.h"
#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"

#include <QAbstractButton>
#include <QAction>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

void NoteReached(const std::string& State) {
    std::ofstream(Variable("FLUIDICS_END_STATE_FILE"), std::ios::app) << "reached " << State << std::endl;
}

// The window of type T: Window itself or one inside it (the pump controller is Flowdeck's main
// window, or a panel inside Sampliq's).
template <class T>
T* WindowIn(QWidget& Window) {
    if (auto* found = dynamic_cast<T*>(&Window))
        return found;
    for (QWidget* child : Window.findChildren<QWidget*>())
        if (auto* found = dynamic_cast<T*>(child))
            return found;
    return nullptr;
}

// Once the pump is connected it stops answering, and Start is clicked: the command waits.
void StartASilentPump(QWidget& Window, TIsmatecPumpEmulator& Pump) {
    auto* poll = new QTimer(&Window);
    QObject::connect(poll, &QTimer::timeout, [poll, &Window, &Pump] {
        TfrmPumpCtrl* main = WindowIn<TfrmPumpCtrl>(Window);
        auto* panel = main ? dynamic_cast<TfrmIsmatecPumpCtrlPnl*>(main->PumpCtrlForm()) : nullptr;
        if (!panel || !CurrentPump() || !CurrentPump()->Connected() || main->Model().Connecting())
            return;
        if (!main->Model().WaitingForPump() && panel->btnStart->isEnabled()) {
            Pump.Device().SetFault(TPtyFault::Silent);
            panel->btnStart->click();
        }
        if (main->Model().WaitingForPump()) {
            poll->stop();
            NoteReached("pump");
        }
    });
    poll->start(50);
}

// Once the devices are connected, a one-sample program (five minutes at 100 ul/min) is primed
// and started as a user does it; with Pause it is then paused with its pump.
void RunAProgram(QWidget& Window, const TIsmatecPumpEmulator& Pump, bool Pause) {
    enum class TStep { Connecting, Built, Priming, Starting, Pausing };
    auto step = std::make_shared<TStep>(TStep::Connecting);
    auto* poll = new QTimer(&Window);
    QObject::connect(poll, &QTimer::timeout, [poll, step, Pause, &Window, &Pump] {
        TfrmAutoCtrl* w = WindowIn<TfrmAutoCtrl>(Window);
        if (!w)
            return;
        // The window's action, as a click does it, once its tool button is enabled.
        const auto click = [w, step](TAutoAction Action, TStep Next) {
            w->UpdateActions();
            if (w->Action(Action)->isEnabled()) {
                w->Action(Action)->trigger();
                *step = Next;
            }
        };
        TAutoProgramThread* runner = w->Model().Runner();
        switch (*step) {
        case TStep::Connecting:
            if (!w->Model().Connected())
                return;
            w->apcAuto->setCurrentIndex(1);
            w->LiqHndlrForm()->ChooseRackType(1, 1);
            w->apcAuto->setCurrentIndex(0);
            w->SelectIndex(0);
            w->CtrlClickVial(4);
            *step = TStep::Built;
            return;
        case TStep::Built:
            click(TAutoAction::aStartPgrmPrime, TStep::Priming);
            return;
        case TStep::Priming:
            if (runner && runner->Priming() && CurrentPump()->Running())
                click(TAutoAction::aStopPrimeStartPgrm, TStep::Starting);
            return;
        case TStep::Starting:
            if (!runner || !runner->Running() || runner->Priming() || !w->Model().PgrmRunning() || !Pump.Running())
                return;
            if (Pause) {
                click(TAutoAction::aPausePumpAndPgrm, TStep::Pausing);
                return;
            }
            poll->stop();
            NoteReached("running");
            return;
        case TStep::Pausing:
            if (!runner || !runner->PausedWithPump() || Pump.Running() || !w->Model().PgrmRunning())
                return;
            poll->stop();
            NoteReached("paused");
            return;
        }
    });
    poll->start(50);
}

} // namespace

int main(int argc, char** argv) {
    const std::string state = Variable("FLUIDICS_END_STATE");
    auto adapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource useAdapters(adapters, SystemClock());
    TIsmatecPumpEmulator ismatec(*adapters, "IPC0", 1);
    TGsiocBusEmulator liquidHandler(*adapters, "GSIOC001", SystemClock());  // its arm and syringe
    liquidHandler.AddUnit(std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId));
    liquidHandler.AddUnit(std::make_unique<TGx274SyringeUnit>(0));
    const TFluidicsAppShell::TWindowShown shown = [&](QWidget& Window) {
        if (state == "box") {
            QTimer::singleShot(0, &Window, [] { NoteReached("box"); });  // served by the box's loop
            ShowInformation("A box left open when the session ends.");
        } else if (state == "pump") {
            StartASilentPump(Window, ismatec);
        } else if (state == "running" || state == "paused") {
            RunAProgram(Window, ismatec, state == "paused");
        } else {
            NoteReached(state);
        }
    };
    const int code = Variable("FLUIDICS_END_PROGRAM") == "Flowdeck" ? RunFlowdeck(argc, argv, shown)
                                                                     : RunSampliq(argc, argv, shown);
    NoteReached(std::string("the end with the pump ") + (ismatec.Running() ? "running" : "stopped"));
    return code;
}
