#pragma once
// What the small dialogs over a model do to their controls when the model refreshed: a combo
// shows the model's items and choice without telling the model again, a label takes a colour
// of the model, and Return in an edit ends the edit instead of pressing a button.
// GUI thread only.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <initializer_list>

class QComboBox;
class QLabel;
class QPushButton;

namespace pellion {

// Refills only when the items changed; the signals stay blocked meanwhile.
void ShowItems(QComboBox& Combo, const TStringArray& Items, std::int32_t Index);
void SetTextColor(QLabel& Label, TColor Color);
void KeepReturnForTheEdits(std::initializer_list<QPushButton*> Buttons);

} // namespace pellion
