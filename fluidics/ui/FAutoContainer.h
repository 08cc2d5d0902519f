#pragma once
// The acquisition program's frame around the auto-program window: an MDI child at least of the
// classic client size (and of what its content needs), which the user may enlarge, and which
// refuses to close, telling its host instead (posted, so the host acts after the close event has
// been answered).
// GUI thread only.

#include <QMdiSubWindow>

#include <functional>

namespace pellion {

class TfrmAutoCtrl;

class TfrmLiqHndlrContainer : public QMdiSubWindow {
public:
    static constexpr int ClientWidth = 851;
    static constexpr int ClientHeight = 371;

    // Takes the window as its content.
    explicit TfrmLiqHndlrContainer(TfrmAutoCtrl* AutoCtrl, QWidget* Parent = nullptr);

    // What the host does about a close; run on the loop after the refused close.
    void SetOnCloseRequest(std::function<void()> Value) { FOnCloseRequest = std::move(Value); }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    std::function<void()> FOnCloseRequest;
};

} // namespace pellion
