#pragma once
// Typing into a line edit as a user does: the old text gone, the new one typed, then Return,
// which ends the editing (and so runs what is checked when editing ends).

#include <QLineEdit>
#include <QString>
#include <QTest>

namespace pellion::testing {

inline void TypeAndReturn(QLineEdit& Edit, const QString& Text) {
    Edit.setFocus();
    Edit.clear();
    QTest::keyClicks(&Edit, Text);
    QTest::keyClick(&Edit, Qt::Key_Return);
}

} // namespace pellion::testing
