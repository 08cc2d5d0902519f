/*
 * Paints a push button by hand. Each paint gathers the button's state (hover, default, focus,
 * pressed, disabled) and hands it with the two colours to PlanColorButtonPaint. That call returns
 * the rectangles, frame kind, fill colour and text greying, and this code only draws the plan with
 * Qt. The setters and the enter and leave handlers just store state and call update(), so all
 * drawing happens in paintEvent.
 */
#include "common/ui/UColorButton.h"

#include "common/ui/UQtColor.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace pellion {

namespace {

// TButtonRect holds edges while QRect wants a size, so Left 2 and Right 10 give a width of 8, with
// Right just outside the rectangle.
QRect ToQRect(const TButtonRect& R) { return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top); }

} // namespace

TColorButton::TColorButton(QWidget* Parent) : TColorButton(QString(), Parent) {}

TColorButton::TColorButton(const QString& Caption, QWidget* Parent) : QPushButton(Caption, Parent) {
    setAttribute(Qt::WA_Hover);
}

void TColorButton::SetBackColor(TColor Value) {
    FBackColor = Value;
    update();
}

void TColorButton::SetHoverColor(TColor Value) {
    FHoverColor = Value;
    update();
}

void TColorButton::enterEvent(QEnterEvent* Event) {
    QPushButton::enterEvent(Event);
    // The base handler runs first, then the flag is set and a repaint is queued so the next paint
    // picks the hover colour.
    FMouseOverButton = true;
    update();
}

void TColorButton::leaveEvent(QEvent* Event) {
    QPushButton::leaveEvent(Event);
    FMouseOverButton = false;
    update();
}

void TColorButton::paintEvent(QPaintEvent*) {
    const TColorButtonState state{.MouseOver = FMouseOverButton, .IsDefault = isDefault(), .Focused = hasFocus(),
                                  .Pressed = isDown(), .Disabled = !isEnabled()};
    const TColorButtonPaintPlan plan =
        PlanColorButtonPaint(TButtonRect{0, 0, width(), height()}, state, FBackColor, FHoverColor);
    QPalette pal = palette();
    pal.setCurrentColorGroup(isEnabled() ? QPalette::Active : QPalette::Disabled);  // inactive look
    QPainter canvas(this);

    if (plan.DefaultFrame) {
        canvas.setPen(pal.color(QPalette::WindowText));
        canvas.setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel past the right and bottom edges of a QRect, so shrinking
        // by one keeps the outline inside the planned rectangle.
        canvas.drawRect(ToQRect(plan.DefaultFrameRect).adjusted(0, 0, -1, -1));
    }
    if (plan.Frame == TButtonFrame::bfPressed) {
        canvas.setPen(pal.color(QPalette::Dark));
        canvas.setBrush(pal.color(QPalette::Button));
        canvas.drawRect(ToQRect(plan.FrameRect).adjusted(0, 0, -1, -1));
    } else {
        // Every frame other than pressed is drawn as a raised bevel, since the sunken argument is
        // false.
        qDrawWinButton(&canvas, ToQRect(plan.FrameRect), pal, false, nullptr);
    }
    // The face is filled after the frame, so the fill covers the frame's interior while the frame
    // stays around it.
    canvas.fillRect(ToQRect(plan.FaceRect), TColorToQColor(plan.FillColor));

    canvas.setFont(font());
    // The greying comes from the plan and not from the palette group set above, so both groups are
    // named explicitly.
    canvas.setPen(plan.GreyText ? palette().color(QPalette::Disabled, QPalette::ButtonText)
                                : palette().color(QPalette::Active, QPalette::ButtonText));
    canvas.drawText(ToQRect(plan.FaceRect), Qt::AlignCenter | Qt::TextSingleLine, text());

    if (plan.FocusRect) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = ToQRect(plan.FocusRectRect);
        // The focus rectangle comes last so it is drawn over the fill and the text.
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &canvas, this);
    }
}

} // namespace pellion
