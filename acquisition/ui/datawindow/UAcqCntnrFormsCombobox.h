#pragma once
// The data windows' names in a combo box, as the condense and stitch dialogs offer them: one
// item per listed window in list order, holding its window or its container. The items hold
// them weakly, so a box never keeps a closed window or its measurement alive.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqCntnrForms.h"

#include <QMetaType>

#include <memory>

class QComboBox;

Q_DECLARE_METATYPE(std::weak_ptr<pellion::IAcqDataCntnrWindow>)
Q_DECLARE_METATYPE(std::weak_ptr<pellion::TAcqDataContainer>)

namespace pellion {

void AddAcqDataFormsToCombobox(const TAcqCntnrForms& Forms, QComboBox& Combobox);
void AddAcqDataCntnrsToCombobox(const TAcqCntnrForms& Forms, QComboBox& Combobox);

// What item Index holds; null for another kind of item, an index outside, or one that is gone.
std::shared_ptr<IAcqDataCntnrWindow> AcqDataFormOfItem(const QComboBox& Combobox, int Index);
std::shared_ptr<TAcqDataContainer> AcqDataCntnrOfItem(const QComboBox& Combobox, int Index);

} // namespace pellion
