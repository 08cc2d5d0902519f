#pragma once
// Where a dialog opens: centred on the screen, or on another window (the main window).
// GUI thread only.

class QWidget;

namespace pellion {

// Centred on the available area of the screen the widget is on (the primary one before it shows).
void CentreOnScreen(QWidget& Dialog);
// Centred on Over's frame; on the screen when Over is null.
void CentreOnWidget(QWidget& Dialog, const QWidget* Over);

} // namespace pellion
