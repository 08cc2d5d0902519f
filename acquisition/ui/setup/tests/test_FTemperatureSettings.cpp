/*
 * Tests drive the temperature settings window through real Qt input and then check what it shows
 * and what it sends. The input is clicks on the control type buttons and on check boxes, and text
 * typed into cells and fields and committed with Enter. The checks cover grid text, chart points,
 * calls on the fake controller and the prompts that were recorded. The fixture builds the form on
 * a fake controller, scripted prompts and an EventLoop, and shows it in SetUp. Each interaction is
 * followed by Pump, so that queued work from Qt and from the EventLoop has finished before any
 * assertion. ProgramTwoStepsWithLoop builds one programmed state that two tests share.
 */
#include "acquisition/ui/setup/FTemperatureSettings.h"

#include "acquisition/control/setup/tests/FakeAcqCtrlrTemperature.h"
#include "acquisition/control/setup/tests/XtalSettingsStand.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion {
namespace tempsettings_window_test {

using testing::TFakeAcqCtrlrTemperature;
using testing::TScriptedUserPrompts;
using testing::TXtalSettingsStand;

class TemperatureSettingsWindowTest : public ::testing::Test {
protected:
    // Showing loads the settings. Tests that change the controller first must hide and show the
    // form again.
    void SetUp() override {
        FForm->show();
        Pump();
    }
    // Alternates between Qt event processing and draining FLoop until processPending reports
    // nothing run, so work that either side posts for the other also completes.
    void Pump() {
        QCoreApplication::processEvents();
        while (FLoop.processPending() > 0)
            QCoreApplication::processEvents();
    }
    // Index follows findChildren order. The first test shows that 0 is "Manual" and 1 is
    // "Programmed".
    QAbstractButton& TypeItem(int Index) const {
        return *FForm->rgTypeOfControl->findChildren<QAbstractButton*>().at(Index);
    }
    // Types Text into a cell's editor and presses Enter, as a user does.
    void TypeCell(int Row, int Column, const QString& Text) {
        // An ASSERT failing here returns only from this helper. The test then goes on, with the
        // failure recorded.
        QTableWidget& grid = *FForm->asgTemp;
        QTableWidgetItem* item = grid.item(Row, Column);
        ASSERT_TRUE(item->flags() & Qt::ItemIsEditable) << Row << "," << Column;
        grid.setCurrentItem(item);
        grid.editItem(item);
        // The editor is found through indexWidget, so this relies on the delegate opening a
        // QLineEdit. selectAll makes the typed text replace the cell instead of appending to it.
        auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, Text);
        QTest::keyClick(editor, Qt::Key_Return);
        Pump();
    }
    // Same select, type and Enter sequence as TypeCell, for a plain line edit.
    void TypeField(QLineEdit& Field, const QString& Text) {
        Field.selectAll();
        QTest::keyClicks(&Field, Text);
        QTest::keyClick(&Field, Qt::Key_Return);
        Pump();
    }
    // The item must exist. Row 0 holds the column headers, so steps start at row 1.
    QString Cell(int Row, int Column) const { return FForm->asgTemp->item(Row, Column)->text(); }
    // Builds step 1 at 25 C for 10 min and step 2 at 37 C for 20 min, then turns on a loop back to
    // step 1.
    void ProgramTwoStepsWithLoop() {
        QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
        Pump();
        TypeCell(1, tpcTemperature, QStringLiteral("25"));
        TypeCell(1, tpcTime, QStringLiteral("10"));
        TypeCell(2, tpcTemperature, QStringLiteral("37"));
        TypeCell(2, tpcTime, QStringLiteral("20"));
        ASSERT_TRUE(FForm->asgLoopStart->isEnabled());  // step 2 cannot start a loop of two steps
        TypeField(*FForm->asgLoopStart, QStringLiteral("1"));
        QTest::mouseClick(FForm->chbUseLoop, Qt::LeftButton);
        Pump();
    }
    // Replots first so the graph data follows the model. The result is empty when no graph exists
    // for TempSeries.
    std::vector<std::pair<double, double>> GraphPoints() const {
        FForm->crtTemp->replot();
        std::vector<std::pair<double, double>> points;
        const QCPGraph* graph = FForm->crtTemp->GraphOf(&FForm->Model().TempSeries());
        if (graph)
            for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                points.emplace_back(it->key, it->value);
        return points;
    }

    // A '.' decimal separator keeps texts such as "30.0" and "1.2" the same on every machine.
    testing::TUserLocale FLocale{'.'};
    TXtalSettingsStand FStand;
    TScriptedUserPrompts FPrompts;
    TFakeAcqCtrlrTemperature FController;
    EventLoop FLoop;
    // Declared last, so the form is built after, and destroyed before, the controller and loop it
    // points to.
    std::unique_ptr<TfrmTemperatureSettings> FForm =
        std::make_unique<TfrmTemperatureSettings>(nullptr, &FController, &FLoop);
};

TEST_F(TemperatureSettingsWindowTest, ManualControlShowsTheControllersSetPointWithoutTheProgram) {
    FController.SetTemp = 30;
    FController.ControlActive = true;
    FForm->hide();
    FForm->show();  // showing loads the settings again
    Pump();
    EXPECT_EQ(FForm->windowTitle(), QStringLiteral("Temperature control"));
    EXPECT_EQ(FForm->rgTypeOfControl->ItemIndex(), 0);
    EXPECT_EQ(TypeItem(0).text(), QStringLiteral("Manual"));
    EXPECT_EQ(TypeItem(1).text(), QStringLiteral("Programmed"));
    EXPECT_TRUE(FForm->chbTempControlOn->isChecked());
    EXPECT_EQ(FForm->asgSetTemp->text(), QStringLiteral("30.0"));
    EXPECT_FALSE(FForm->pnlTempProg->isVisible());
    // Row 0 is the header and rows 1 to 199 are numbered steps.
    EXPECT_EQ(FForm->asgTemp->rowCount(), 200);
    EXPECT_EQ(Cell(0, tpcSlope), QStringLiteral("Slope (C/min)"));
    EXPECT_EQ(Cell(199, tpcStep), QStringLiteral("199"));
    EXPECT_EQ(FForm->crtTemp->xAxis->label(), QStringLiteral("Time (minutes)"));
    EXPECT_EQ(FForm->crtTemp->yAxis->label(), QStringLiteral("Temperature (C)"));
    // The help button records exactly one prompt, which carries the window's help context.
    QTest::mouseClick(FForm->btnHelp, Qt::LeftButton);
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].HelpContext, 1002);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FForm, "TemperatureSettingsManual").isEmpty());
}

TEST_F(TemperatureSettingsWindowTest, AProgramWithALoopShowsItsSlopesItsChartAndTheWayBack) {
    ProgramTwoStepsWithLoop();
    EXPECT_TRUE(FForm->pnlTempProg->isVisible());
    EXPECT_TRUE(FForm->chbTempControlOn->isChecked());  // programmed control runs with control on
    // A slope is the change toward the following step over the row's time. Row 1 gives (37 − 25) /
    // 10 = 1.2. Row 2 loops back to step 1, giving (25 − 37) / 20 = −0.6.
    EXPECT_EQ(Cell(1, tpcSlope), QStringLiteral("1.2"));
    EXPECT_EQ(Cell(2, tpcSlope), QStringLiteral("-0.6"));
    EXPECT_EQ(FForm->asgTemp->item(1, tpcSlope)->foreground().color(), QColor(0x80, 0x80, 0x80));
    EXPECT_TRUE(FForm->chbUseLoop->isChecked());
    EXPECT_TRUE(FForm->Action1->isChecked());
    EXPECT_TRUE(FForm->asgLoopStart->isEnabled());
    // Step 1 runs from t = 0 at 25 C to t = 10 at 37 C. Step 2 then runs 20 minutes back to 25 C
    // at t = 30.
    EXPECT_EQ(GraphPoints(), (std::vector<std::pair<double, double>>{{0, 25}, {10, 37}, {30, 25}}));
    ASSERT_EQ(FForm->ArrowItems().size(), FForm->Model().Arrows().size());
    ASSERT_FALSE(FForm->ArrowItems().empty());
    const QCPItemLine* last = FForm->ArrowItems().back();
    EXPECT_EQ(last->head().style(), QCPLineEnding::esSpikeArrow);
    // The last arrow ends where step 1 begins, which is the return of the loop.
    EXPECT_DOUBLE_EQ(last->end->coords().x(), 0);
    EXPECT_DOUBLE_EQ(last->end->coords().y(), 25);
    // The way back lies inside the shown ranges.
    EXPECT_LT(FForm->crtTemp->yAxis->range().lower, FForm->Model().Arrows()[1].Y1);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FForm, "TemperatureSettingsProgrammed").isEmpty());

    // Loop off: the arrows go, the last step is held.
    QTest::mouseClick(FForm->chbUseLoop, Qt::LeftButton);
    Pump();
    EXPECT_FALSE(FForm->asgLoopStart->isEnabled());
    EXPECT_TRUE(FForm->ArrowItems().empty());
    // Without the loop, step 2 holds 37 C until its time ends at t = 30.
    EXPECT_EQ(GraphPoints().back(), std::make_pair(30.0, 37.0));
}

TEST_F(TemperatureSettingsWindowTest, OnlyTheRowAfterTheLastStepCanTakeANewStep) {
    QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
    Pump();
    TypeCell(1, tpcTemperature, QStringLiteral("30"));
    // Typing only a temperature fills the time with the default 20.
    EXPECT_EQ(Cell(1, tpcTime), QStringLiteral("20"));  // the default ramp time
    EXPECT_TRUE(FForm->asgTemp->item(2, tpcTemperature)->flags() & Qt::ItemIsEditable);
    // Row 2 follows the last step and is editable. Row 3 is not, so a program can have no gaps.
    EXPECT_FALSE(FForm->asgTemp->item(3, tpcTemperature)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(FForm->asgTemp->item(1, tpcSlope)->flags() & Qt::ItemIsEditable);
    // 80 is outside 4 to 65. The message is shown and the cell keeps 30.
    TypeCell(1, tpcTemperature, QStringLiteral("80"));
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Temperature has to be within 4 and 65 Celsius"});
    EXPECT_EQ(Cell(1, tpcTemperature), QStringLiteral("30"));
}

TEST_F(TemperatureSettingsWindowTest, TheStepMenuOpensOnAStepNumberAndInsertsDeletesAndClears) {
    QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
    Pump();
    TypeCell(1, tpcTemperature, QStringLiteral("30"));
    TypeCell(2, tpcTemperature, QStringLiteral("40"));
    QTableWidget& grid = *FForm->asgTemp;
    // Row 3 has no step, so clicking its number opens no menu.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(3, tpcStep)).center());
    EXPECT_FALSE(FForm->pmuTempItems->isVisible());  // no step there
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(2, tpcStep)).center());
    EXPECT_TRUE(FForm->pmuTempItems->isVisible());
    EXPECT_EQ(FForm->DeleteRow1->text(), QStringLiteral("Delete step 2"));
    // Inserting at step 2 moves step 2 down to row 3 and raises the count to 3.
    FForm->InsertRow1->trigger();
    FForm->pmuTempItems->hide();
    Pump();
    EXPECT_EQ(Cell(3, tpcTemperature), QStringLiteral("40"));
    EXPECT_EQ(FForm->Model().TempProg().RowCount(), 3);
    FForm->DeleteRow1->trigger();
    Pump();
    EXPECT_EQ(FForm->Model().TempProg().RowCount(), 2);

    // The answer is scripted before the click, so the confirmation asked by Clear is answered yes.
    FPrompts.Answer(mrYes);
    QTest::mouseClick(FForm->btnClear, Qt::LeftButton);
    Pump();
    EXPECT_EQ(FForm->Model().TempProg().RowCount(), 0);
    EXPECT_EQ(Cell(1, tpcTemperature), QString());
    EXPECT_TRUE(GraphPoints().empty());
}

TEST_F(TemperatureSettingsWindowTest, UncheckingControlWhileProgrammedSelectsManual) {
    QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
    Pump();
    ASSERT_TRUE(FForm->chbTempControlOn->isChecked());
    // Unchecking control while programmed switches back to manual and marks the settings changed.
    QTest::mouseClick(FForm->chbTempControlOn, Qt::LeftButton);
    Pump();
    EXPECT_EQ(FForm->rgTypeOfControl->ItemIndex(), 0);
    EXPECT_FALSE(FForm->pnlTempProg->isVisible());
    EXPECT_FALSE(FForm->chbTempControlOn->isChecked());
    EXPECT_TRUE(FForm->SettingsChanged());
}

TEST_F(TemperatureSettingsWindowTest, ApplySendsControlThenSetPointAndWarnsAtFortyFiveDegrees) {
    FController.ControlActive = true;
    FForm->hide();
    FForm->show();
    Pump();
    TypeField(*FForm->asgSetTemp, QStringLiteral("45"));
    // The accepted value is shown with one decimal.
    EXPECT_EQ(FForm->asgSetTemp->text(), QStringLiteral("45.0"));
    EXPECT_TRUE(FForm->SettingsChanged());
    QTest::mouseClick(FForm->btnApply, Qt::LeftButton);
    // Apply activates control before it sends the set point.
    EXPECT_EQ(FController.Calls,
              (std::vector<std::string>{"SetTemperatureControlerActive(true)", "SetDesiredSetTemp(45)"}));
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    // rfind with position 0 checks only that the message starts with this text.
    EXPECT_EQ(FPrompts.MessageTexts()[0].rfind("High temperature warning.", 0), 0u);
    EXPECT_FALSE(FForm->SettingsChanged());

    // Clearing the record leaves only the messages caused by the next input.
    FPrompts.Clear();
    TypeField(*FForm->asgSetTemp, QStringLiteral("70"));
    // 70 is out of range, so the field shows the last accepted 45.0 again.
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Set temperature has to be within 4 and 65 Celsius"});
    EXPECT_EQ(FForm->asgSetTemp->text(), QStringLiteral("45.0"));
}

TEST_F(TemperatureSettingsWindowTest, ProgrammedWithoutStepsFallsBackToManualOnApply) {
    QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
    Pump();
    QTest::mouseClick(FForm->btnApply, Qt::LeftButton);
    Pump();
    // Apply with Programmed selected and no steps warns and selects Manual.
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"There are no temperature steps defined! Cannot use programmed temperature."});
    EXPECT_EQ(FForm->rgTypeOfControl->ItemIndex(), 0);
    EXPECT_FALSE(FForm->pnlTempProg->isVisible());
}

TEST_F(TemperatureSettingsWindowTest, AnAppliedProgramShowsAgainInANewWindow) {
    ProgramTwoStepsWithLoop();
    QTest::mouseClick(FForm->btnApply, Qt::LeftButton);
    // The first window is destroyed before the second one is built on the same controller and
    // loop. What the second window shows therefore comes from what Apply stored.
    FForm.reset();
    TfrmTemperatureSettings again(nullptr, &FController, &FLoop);
    again.show();
    Pump();
    EXPECT_EQ(again.rgTypeOfControl->ItemIndex(), 1);
    EXPECT_TRUE(again.pnlTempProg->isVisible());
    EXPECT_EQ(again.asgTemp->item(2, tpcSlope)->text(), QStringLiteral("-0.6"));
    EXPECT_TRUE(again.chbUseLoop->isChecked());
    EXPECT_EQ(again.asgLoopStart->text(), QStringLiteral("1"));
}

// The setup window asks before it lets the page go: the edit in progress ends (its value is
// taken) as the focus moves to "Type of control".
TEST_F(TemperatureSettingsWindowTest, EditingACellCountsAsChangingAndTheEditEndsWhenAsked) {
    QTest::mouseClick(&TypeItem(1), Qt::LeftButton);
    Pump();
    EXPECT_FALSE(FForm->SettingsChanging());
    QTableWidget& grid = *FForm->asgTemp;
    grid.setCurrentItem(grid.item(1, tpcTemperature));
    grid.editItem(grid.item(1, tpcTemperature));
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("33"));
    // Typed but not yet committed text counts as changing.
    EXPECT_TRUE(FForm->SettingsChanging());
    // Pumping ends the edit. Focus moves to the "Programmed" button, the typed 33 is committed and
    // changing is false again.
    Pump();
    EXPECT_FALSE(FForm->SettingsChanging());
    EXPECT_TRUE(TypeItem(1).hasFocus());
    EXPECT_EQ(Cell(1, tpcTemperature), QStringLiteral("33"));

    // A line edit behaves the same way: typing without Enter counts as changing until the events
    // are pumped.
    FForm->asgSetTemp->setFocus();
    QTest::keyClicks(FForm->asgSetTemp, QStringLiteral("5"));
    EXPECT_TRUE(FForm->SettingsChanging());
    Pump();
    EXPECT_FALSE(FForm->SettingsChanging());
}

} // namespace tempsettings_window_test
} // namespace pellion
