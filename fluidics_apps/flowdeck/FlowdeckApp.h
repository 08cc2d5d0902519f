#pragma once
// Flowdeck, the manual pump controller: its start-up (folders without a fallback, the serial
// layer with its error box, the fluidics with their start-up error), the pump controller
// window as main window, and its end in the owner's order (window, fluidics, globals, and
// the GUI loop last, after the threads that post to it).
// GUI thread only; needs the QApplication.

#include <QString>

#include <memory>
#include <string>

namespace pellion {

class QtEventLoop;
class TWindowServices;
class TfrmPumpCtrl;

class TFlowdeckApp {
public:
    // The whole start-up; an error that ends it is shown in a box and Started() is false.
    // Installs the Qt window services unless the caller installed others (a test's).
    explicit TFlowdeckApp(const std::string& ExePath, bool InstallWindowServices = true);
    ~TFlowdeckApp();
    TFlowdeckApp(const TFlowdeckApp&) = delete;
    TFlowdeckApp& operator=(const TFlowdeckApp&) = delete;

    bool Started() const { return FWindow != nullptr; }
    TfrmPumpCtrl* MainWindow() const { return FWindow.get(); }
    // Shows the main window and runs the message loop until it closes; the exit code.
    int Exec();
    // The end: saves through the window's destruction, then frees the fluidics and globals.
    void Finish();

private:
    void StartUp(const std::string& ExePath);

    std::unique_ptr<QtEventLoop> FLoop;  // first made, last gone
    std::unique_ptr<TWindowServices> FServices;
    bool FGlobalsUp = false;
    bool FFluidicsUp = false;
    std::unique_ptr<TfrmPumpCtrl> FWindow;
};

// The program: QApplication, title "Flowdeck", TFlowdeckApp; 1 when the start-up failed.
int FlowdeckMain(int argc, char** argv);

} // namespace pellion
