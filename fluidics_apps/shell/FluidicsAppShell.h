#pragma once
// What the stand-alone fluidics programs share: their start-up (folders without a fallback, the
// serial layer with its error box, the fluidics with their start-up error), one main window,
// and the end in the owner's order (window, fluidics, globals, and the GUI loop last, after
// the threads that post to it), also when an end signal asks for it.
// GUI thread only; needs the QApplication.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace pellion {

class QtEventLoop;
class TEndSignalHandling;
class TWindowServices;

class TFluidicsAppShell {
public:
    using TMakeWindow = std::function<std::unique_ptr<QWidget>()>;
    using TWindowShown = std::function<void(QWidget& Window)>;

    // Installs the Qt window services unless the caller installed others (a test's), and the
    // end-signal handling when asked (the program does; a test inside a test program must not).
    TFluidicsAppShell(std::string AppName, bool InstallWindowServices, bool HandleEndSignals = false);
    ~TFluidicsAppShell();
    TFluidicsAppShell(const TFluidicsAppShell&) = delete;
    TFluidicsAppShell& operator=(const TFluidicsAppShell&) = delete;

    // The whole start-up, then MakeWindow; an error that ends it is shown in a box, the shell
    // is finished and Started() is false.
    void Start(const std::string& ExePath, const TMakeWindow& MakeWindow);
    bool Started() const { return FWindow != nullptr; }
    QWidget* Window() const { return FWindow.get(); }
    // Shows the main window and runs the message loop until it closes; the exit code. After an
    // end signal (also one during the start): the end as the window's close does it, without
    // questions, and 128 + the signal.
    int Exec();
    // The end: the window (its destruction saves), then the fluidics and globals.
    void Finish();

private:
    int EndBySignal();

    std::string FAppName;
    std::unique_ptr<QtEventLoop> FLoop;  // first made, last gone
    std::unique_ptr<TEndSignalHandling> FEndSignals;  // until the end in order is over
    std::unique_ptr<TWindowServices> FServices;
    bool FGlobalsUp = false;
    bool FFluidicsUp = false;
    std::unique_ptr<QWidget> FWindow;
};

// The program: QApplication with AppName as its title, the shell with MakeWindow's window and
// the end signals; 1 when the start-up failed, 128 + the signal when one ended it. Shown runs
// once the window is shown and its loop runs (a test's program brings it into a state there). "--help" and "--version" only print (Purpose is the help's line)
// and give 0; an unknown option is refused on stderr with 2, before any window.
int RunFluidicsApp(int argc, char** argv, const std::string& AppName, const std::string& Purpose,
                   const TFluidicsAppShell::TMakeWindow& MakeWindow,
                   const TFluidicsAppShell::TWindowShown& Shown = {});

} // namespace pellion
