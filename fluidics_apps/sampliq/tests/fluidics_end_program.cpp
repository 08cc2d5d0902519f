// Sampliq or Flowdeck as its main() runs it (the same start-up, end signals and end), brought
// into a state a user can leave it in, for the end tests to signal from outside:
//   FLUIDICS_END_PROGRAM   "Sampliq" or "Flowdeck"
//   FLUIDICS_END_STATE     "idle" (the main window shown), "box" (an information box open over
//                          it) or "pump" (the peristaltic pump, on an emulator in this process
//                          that has stopped answering, waits for the answer to Start)
//   FLUIDICS_END_STATE_FILE  gets "reached <state>" once the state holds.
#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UPumps.h"
#include "fluidics/ui/FPumpCtrlPanels.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "fluidics_apps/flowdeck/FlowdeckApp.h"
#include "fluidics_apps/sampliq/SampliqApp.h"
#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"

#include <QAbstractButton>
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

// The pump controller: Flowdeck's main window, or the panel inside Sampliq's.
TfrmPumpCtrl* PumpControllerIn(QWidget& Window) {
    if (auto* controller = dynamic_cast<TfrmPumpCtrl*>(&Window))
        return controller;
    for (QWidget* child : Window.findChildren<QWidget*>())
        if (auto* controller = dynamic_cast<TfrmPumpCtrl*>(child))
            return controller;
    return nullptr;
}

// Once the pump is connected it stops answering, and Start is clicked: the command waits.
void StartASilentPump(QWidget& Window, TIsmatecPumpEmulator& Pump) {
    auto* poll = new QTimer(&Window);
    QObject::connect(poll, &QTimer::timeout, [poll, &Window, &Pump] {
        TfrmPumpCtrl* main = PumpControllerIn(Window);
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

} // namespace

int main(int argc, char** argv) {
    const std::string state = Variable("FLUIDICS_END_STATE");
    auto adapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource useAdapters(adapters, SystemClock());
    TIsmatecPumpEmulator ismatec(*adapters, "IPC0", 1);
    const TFluidicsAppShell::TWindowShown shown = [&](QWidget& Window) {
        if (state == "box") {
            QTimer::singleShot(0, &Window, [] { NoteReached("box"); });  // served by the box's loop
            ShowInformation("A box left open when the session ends.");
        } else if (state == "pump") {
            StartASilentPump(Window, ismatec);
        } else {
            NoteReached(state);
        }
    };
    return Variable("FLUIDICS_END_PROGRAM") == "Flowdeck" ? RunFlowdeck(argc, argv, shown)
                                                          : RunSampliq(argc, argv, shown);
}
