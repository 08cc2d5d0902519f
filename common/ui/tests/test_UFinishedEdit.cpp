#include "common/ui/UFinishedEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// Two edits and a button in a shown, active window, each edit recording what it applied.
struct FinishedEdits : ::testing::Test {
    std::unique_ptr<QWidget> Window = std::make_unique<QWidget>();
    QLineEdit* First = new QLineEdit(Window.get());  // owned by Window
    QLineEdit* Second = new QLineEdit(Window.get());
    QPushButton* Ok = new QPushButton(QStringLiteral("OK"), Window.get());
    std::vector<std::string> Applied;

    void SetUp() override {
        auto* layout = new QVBoxLayout(Window.get());
        layout->addWidget(First);
        layout->addWidget(Second);
        layout->addWidget(Ok);
        ApplyWhenFinished(*First, [this](const std::string& Text) { Applied.push_back(Text); });
        Window->show();
        QApplication::setActiveWindow(Window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        First->setFocus();
    }
    void TypeSlowly(QLineEdit& Edit, const QString& Text) { QTest::keyClicks(&Edit, Text, Qt::NoModifier, 50); }
};

TEST_F(FinishedEdits, NothingIsAppliedWhileTypingAndReturnAppliesTheWholeTextOnce) {
    TypeSlowly(*First, QStringLiteral("2 ms"));
    EXPECT_TRUE(Applied.empty());
    QTest::keyClick(First, Qt::Key_Return);
    EXPECT_EQ(Applied, std::vector<std::string>{"2 ms"});
    QTest::keyClick(First, Qt::Key_Enter);  // nothing new was typed
    EXPECT_EQ(Applied.size(), 1u);
}

TEST_F(FinishedEdits, LeavingTheEditAppliesButAContextMenuDoesNot) {
    TypeSlowly(*First, QStringLiteral("1e9"));
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(First, &popup);
    EXPECT_TRUE(Applied.empty());
    Second->setFocus();
    EXPECT_EQ(Applied, std::vector<std::string>{"1e9"});
}

TEST_F(FinishedEdits, AShownTextIsNoEditAndARefreshKeepsWhatIsBeingTyped) {
    ShowUnlessEditing(*First, QStringLiteral("10 s"));
    EXPECT_EQ(First->text(), QStringLiteral("10 s"));
    First->selectAll();
    TypeSlowly(*First, QStringLiteral("2 m"));
    ShowUnlessEditing(*First, QStringLiteral("10 s"));  // the window refreshes meanwhile
    EXPECT_EQ(First->text(), QStringLiteral("2 m"));
    TypeSlowly(*First, QStringLiteral("in"));
    FinishEdits(*Window);  // OK reached without the focus moving
    EXPECT_EQ(Applied, std::vector<std::string>{"2 min"});
    FinishEdits(*Window);
    EXPECT_EQ(Applied.size(), 1u);
    ShowUnlessEditing(*First, QStringLiteral("2 min"));
    First->setText(QStringLiteral("5 s"));
    Second->setFocus();
    EXPECT_EQ(Applied.size(), 1u);  // only what the user typed is applied
}

// A cell typed into but not confirmed is a pending edit too: finishing takes its text as Return
// does and closes its editor.
TEST_F(FinishedEdits, AnOpenCellEditorIsCommittedAsReturnCommitsIt) {
    auto* grid = new QTableWidget(1, 1, Window.get());
    Window->layout()->addWidget(grid);
    grid->setItem(0, 0, new QTableWidgetItem(QStringLiteral("2")));
    grid->setCurrentCell(0, 0);
    grid->editItem(grid->item(0, 0));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("7"));
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("2"));
    FinishEdits(*Window);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("7"));
    EXPECT_EQ(grid->indexWidget(grid->currentIndex()), nullptr);  // the editor closed
    EXPECT_TRUE(Applied.empty());  // the other edits had nothing pending
}

} // namespace
