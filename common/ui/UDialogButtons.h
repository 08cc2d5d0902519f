#pragma once
// The button row at the foot of a dialog: "Help" at the left, "OK" and "Cancel" at the right,
// "OK" the default button. GUI thread only.

class QHBoxLayout;
class QPushButton;

namespace pellion {

// A new row (the caller adds it to its layout) holding the buttons; Help may be null.
QHBoxLayout* HelpOkCancelRow(QPushButton* Help, QPushButton* Ok, QPushButton* Cancel);

} // namespace pellion
