/*
 * Builds an unparented button row in which the stretch keeps Help at the left and OK and Cancel at
 * the right, with OK as default.
 */
#include "common/ui/UDialogButtons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace pellion {

QHBoxLayout* HelpOkCancelRow(QPushButton* Help, QPushButton* Ok, QPushButton* Cancel) {
    auto* row = new QHBoxLayout;
    if (Help)
        row->addWidget(Help);
    row->addStretch();
    row->addWidget(Ok);
    row->addWidget(Cancel);
    Ok->setDefault(true);
    return row;
}

} // namespace pellion
