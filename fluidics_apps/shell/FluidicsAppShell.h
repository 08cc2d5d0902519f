#pragma once
// What the stand-alone fluidics programs share: their start-up (folders without a fallback, the
// serial layer with its error box, the fluidics with their start-up error), one main window,
// and the end in the owner's order (window, fluidics, globals, and the GUI loop last, after
// the threads that post to it).
// GUI thread only; needs the QApplication.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace pellion {

class QtEventLoop;
class TWindowServices;

class TFluidicsAppShell {
public:
    using TMakeWindow = std::function<std::unique_ptr<QWidget>()>;

    // Installs the Qt window services unless the caller installed others (a test's).
    TFluidicsAppShell(std::string AppName, bool InstallWindowServices);
    ~TFluidicsAppShell();
    TFluidicsAppShell(const TFluidicsAppShell&) = delete;
    TFluidicsAppShell& operator=(const TFluidicsAppShell&) = delete;

    // The whole start-up, then MakeWindow; an error that ends it is shown in a box, the shell
    // is finished and Started() is false.
    void Start(const std::string& ExePath, const TMakeWindow& MakeWindow);
    bool Started() const { return FWindow != nullptr; }
    QWidget* Window() const { return FWindow.get(); }
    // Shows the main window and runs the message loop until it closes; the exit code.
    int Exec();
    // The end: the window (its destruction saves), then the fluidics and globals.
    void Finish();

private:
    std::string FAppName;
    std::unique_ptr<QtEventLoop> FLoop;  // first made, last gone
    std::unique_ptr<TWindowServices> FServices;
    bool FGlobalsUp = false;
    bool FFluidicsUp = false;
    std::unique_ptr<QWidget> FWindow;
};

// The program: QApplication with AppName as its title, the shell with MakeWindow's window;
// 1 when the start-up failed. "--help" and "--version" only print (Purpose is the help's line)
// and give 0; an unknown option is refused on stderr with 2, before any window.
int RunFluidicsApp(int argc, char** argv, const std::string& AppName, const std::string& Purpose,
                   const TFluidicsAppShell::TMakeWindow& MakeWindow);

} // namespace pellion
