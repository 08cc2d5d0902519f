#pragma once
// The owner-drawn first panel of the pump and liquid-handler windows' status bars: an image of
// the status image list (error, connected, idle) and the status text, on the window's colour.
// GUI thread only.

#include "fluidics/UDeviceStatus.h"

#include <QWidget>

namespace pellion {

class TStatusPanel : public QWidget {
public:
    explicit TStatusPanel(QWidget* Parent = nullptr);

    // Repaints only when the image or the text changed.
    void SetStatus(const TDeviceStatus& Status);
    const TDeviceStatus& Status() const { return FState.Shown(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TStatusPanelState FState;
};

} // namespace pellion
