/*
 * Lists the data windows or their containers in a combo box, and maps a chosen item back to its
 * object. Each item's data is a weak_ptr wrapped in a QVariant, which the Q_DECLARE_METATYPE lines
 * of the header make possible. Reading an item back locks that pointer.
 */
#include "acquisition/ui/datawindow/UAcqCntnrFormsCombobox.h"

#include <QComboBox>
#include <QString>
#include <QVariant>

#include <vector>

namespace pellion {

namespace {

// Item Index's data as a weak reference of type T, locked.
template <typename T>
std::shared_ptr<T> ItemData(const QComboBox& Combobox, int Index) {
    // An index outside the list yields null before itemData is read, so -1 (no selection) is
    // handled here.
    if (Index < 0 || Index >= Combobox.count())
        return nullptr;
    const QVariant data = Combobox.itemData(Index);
    // canConvert fails for an item holding the other kind of pointer. lock yields null once the
    // window or container has been destroyed.
    return data.canConvert<std::weak_ptr<T>>() ? data.value<std::weak_ptr<T>>().lock() : nullptr;
}

} // namespace

void AddAcqDataFormsToCombobox(const TAcqCntnrForms& Forms, QComboBox& Combobox) {
    std::vector<TAcqDataFormEntry> entries;
    // Entries come in the list's order and addItem appends them, so any items already in the box
    // stay ahead of them; nothing is cleared here.
    Forms.AddAcqDataFormsToStrings(entries);
    for (const TAcqDataFormEntry& e : entries)
        Combobox.addItem(QString::fromStdString(e.Text),
                         QVariant::fromValue(std::weak_ptr<IAcqDataCntnrWindow>(e.Form)));
}

void AddAcqDataCntnrsToCombobox(const TAcqCntnrForms& Forms, QComboBox& Combobox) {
    std::vector<TAcqDataCntnrEntry> entries;
    Forms.AddAcqDataCntnrsToStrings(entries);
    for (const TAcqDataCntnrEntry& e : entries)
        Combobox.addItem(QString::fromStdString(e.Text),
                         QVariant::fromValue(std::weak_ptr<TAcqDataContainer>(e.Container)));
}

std::shared_ptr<IAcqDataCntnrWindow> AcqDataFormOfItem(const QComboBox& Combobox, int Index) {
    return ItemData<IAcqDataCntnrWindow>(Combobox, Index);
}

std::shared_ptr<TAcqDataContainer> AcqDataCntnrOfItem(const QComboBox& Combobox, int Index) {
    return ItemData<TAcqDataContainer>(Combobox, Index);
}

} // namespace pellion
