/*
 * Draws a round lamp and the status text on the window colour. SetStatus passes the status to
 * FState, and a repaint is requested only when Update reports a change. paintEvent draws only what
 * FState.Shown() holds.
 */
#include "fluidics/ui/UStatusPanel.h"

#include "common/ui/UQtText.h"

#include <QPainter>

namespace pellion {

namespace {

constexpr int ImageSize = 16;

// The image list: a red, a green and a grey lamp.
QColor LampColor(std::int32_t ImageIndex) {
    switch (ImageIndex) {
    case StatusImageError:
        return QColor(220, 40, 40);
    case StatusImageConnected:
        return QColor(40, 180, 60);
    default:
        // Any index other than error or connected draws grey.
        return QColor(150, 150, 150);
    }
}

} // namespace

TStatusPanel::TStatusPanel(QWidget* Parent) : QWidget(Parent) {
    // Seeds the state with a default status, so Shown() has a value to paint before the first
    // SetStatus.
    FState.Update(TDeviceStatus{});
    setMinimumHeight(ImageSize + 6);
}

void TStatusPanel::SetStatus(const TDeviceStatus& Status) {
    if (FState.Update(Status))
        update();
}

QSize TStatusPanel::sizeHint() const { return QSize(200, ImageSize + 6); }

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    canvas.fillRect(rect(), palette().color(QPalette::Window));
    const QRect lamp(2, (height() - ImageSize) / 2, ImageSize, ImageSize);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::darkGray);
    canvas.setBrush(LampColor(FState.Shown().ImageIndex));
    // The 16-pixel square at x 2 is inset by 2 on each side, so the lamp is a 12-pixel circle; the
    // text starts at x 20, past it.
    canvas.drawEllipse(lamp.adjusted(2, 2, -2, -2));
    canvas.setPen(palette().color(QPalette::WindowText));
    canvas.drawText(QRect(20, 2, width() - 22, height() - 2), Qt::AlignLeft | Qt::AlignTop, QStr(FState.Shown().Text));
}

} // namespace pellion
