#pragma once
// A line edit whose text reaches its model only when the user has finished the edit: Return or
// Enter, the focus leaving it (a click on another control or on OK), or the window's own OK or
// Apply. Never a key at a time: a text on its way to another ("2 m" before "2 ms", "1" before
// "1e9") is no value and must not be applied, not even for a moment.
// GUI thread only.

#include <functional>
#include <string>

class QLineEdit;
class QString;
class QWidget;

namespace pellion {

using TFinishedText = std::function<void(const std::string& Text)>;

// Apply gets the edit's text once for each change the user finished; a text the user did not
// change since is not applied again.
void ApplyWhenFinished(QLineEdit& Edit, TFinishedText Apply);

// Shows Text unless the user is in the middle of changing the edit's text (a refresh of the
// window would otherwise take the typed keys away).
void ShowUnlessEditing(QLineEdit& Edit, const QString& Text);

// Applies every unfinished edit inside Window now, a grid's open cell editor too, as Return
// would: for OK and Apply, and for leaving a window that has none, which may be reached without
// the focus leaving the edit (a shortcut, a default button, the close box).
void FinishEdits(QWidget& Window);

} // namespace pellion
