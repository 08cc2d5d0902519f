#pragma once
// Sampliq's main window: a fixed frame whose whole content is the auto-program window, made
// the first time the frame is shown. Its own namespace: the acquisition program has a main
// window of the same name.
// GUI thread only.

#include <QWidget>

#include <string>

namespace pellion {
class TfrmAutoCtrl;
}

namespace pellion::sampliq {

class TfrmMain : public QWidget {
public:
    static constexpr int ClientWidth = 849;
    static constexpr int ClientHeight = 553;

    // ExePath: the program file, beside which the help file lies.
    explicit TfrmMain(const std::string& ExePath, QWidget* Parent = nullptr);

    TfrmAutoCtrl* AutoCtrl() const { return FAutoCtrl; }
    const std::string& HelpFile() const { return FHelpFile; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    std::string FHelpFile;
    TfrmAutoCtrl* FAutoCtrl = nullptr;  // owned as a child, made on the first show
};

} // namespace pellion::sampliq
