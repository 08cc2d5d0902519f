#pragma once
// A person edits a sample step in the auto-program window's grid while its 200 ms status tick
// runs: Ctrl+click a vial, then type "20 s" into Duration and "150 ul" into Volume at 50 ms a
// key, look, press Enter. What they typed stays in the editor and becomes the step's. For the
// window in Sampliq and inside the acquisition program's container alike.

#include "fluidics/ui/FAutoCtrl.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pellion::testing {

inline void TypeStepCellsAtAPersonsPace(TfrmAutoCtrl& Window) {
    auto WaitFor = [](const std::function<bool()>& Done, int LimitMs = 10000) { return QTest::qWaitFor(Done, LimitMs); };

    Window.SelectIndex(0);
    Window.CtrlClickVial(4);
    QTableWidget& grid = *Window.asgProgList;
    ASSERT_EQ(grid.item(1, 1)->text(), "5 min");
    struct Case {
        int col;
        const char* typed;
        const char* shown;
    };
    for (const Case& c : {Case{1, "20 s", "20 s"}, Case{3, "150 ul", "150 ul"}}) {
        SCOPED_TRACE(c.typed);
        QTest::qWait(200);  // the person reads the grid before the next cell
        grid.setFocus();
        grid.setCurrentCell(1, c.col);
        QTest::keyClick(&grid, Qt::Key_F2);
        ASSERT_TRUE(WaitFor([&] { return grid.viewport()->findChild<QLineEdit*>() != nullptr; }, 2000));
        const QPointer<QLineEdit> editor = grid.viewport()->findChild<QLineEdit*>();
        // A key each 50 ms; the editor may be gone meanwhile.
        auto press = [&](const std::function<void(QLineEdit*)>& Key) {
            QTest::qWait(50);
            if (editor)
                Key(editor);
        };
        press([](QLineEdit* E) { QTest::keyClick(E, Qt::Key_A, Qt::ControlModifier); });
        for (const QChar key : QString::fromUtf8(c.typed))
            press([key](QLineEdit* E) { QTest::keyClicks(E, QString(key)); });
        QTest::qWait(450);  // a person looks before pressing Enter: two ticks more
        ASSERT_TRUE(editor) << "the editor was closed while typing";
        EXPECT_EQ(editor->text().toStdString(), c.typed);
        press([](QLineEdit* E) { QTest::keyClick(E, Qt::Key_Return); });
        // The view commits the editor's text once the key is handled.
        EXPECT_TRUE(WaitFor([&] { return !editor; }));
        EXPECT_EQ(grid.item(1, c.col)->text().toStdString(), c.shown);
    }
    // The volume typed last sets the pump time at the step's speed: 150 ul at 100 ul/min.
    EXPECT_EQ(Window.Model().Rows().Items(1)->GetParam(2), "150 ul");
    EXPECT_EQ(Window.Model().Rows().Items(1)->GetParam(3), "01:30");
}

} // namespace pellion::testing
