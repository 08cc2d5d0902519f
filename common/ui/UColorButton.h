#pragma once
// An owner-drawn push button with a background colour and a lighter colour while the mouse is
// over it; the default button gets a dark frame.
// GUI thread only.

#include "common/UColorButtonLook.h"

#include <QPushButton>

namespace pellion {

class TColorButton : public QPushButton {
public:
    explicit TColorButton(QWidget* Parent = nullptr);
    explicit TColorButton(const QString& Caption, QWidget* Parent = nullptr);

    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor Value);
    TColor HoverColor() const { return FHoverColor; }
    void SetHoverColor(TColor Value);
    bool MouseOverButton() const { return FMouseOverButton; }
    bool IsFocused() const { return isDefault(); }  // the default button of its window

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    TColor FBackColor = ColorButtonBackDefault;
    TColor FHoverColor = ColorButtonHoverDefault;
    bool FMouseOverButton = false;
};

} // namespace pellion
