/*
 * Tests the condense dialog against synthetic measurement windows from the dialog stand. Hours
 * builds a measurement with a 5 s sample step and wraps it in a recording window. A test hands
 * such windows to the dialog with SetOpenAcqDataForms, together with the index of the active one,
 * then reads the chamber box, the time-step cell and the estimate labels. EnterStep types into the
 * step cell and pumps the loop so the dialog can accept or refuse the value. The scripted prompts
 * record messages, the chosen file and help requests.
 */
#include "acquisition/ui/datawindow/FCondenseAcqData.h"

#include "acquisition/ui/datawindow/tests/LineEditTyping.h"
#include "testing/GrabWidget.h"
#include "testing/MeasurementDialogStand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace pellion {

namespace {

class CondenseWindowTest : public testing::MeasurementDialogStand {
protected:
    // For example, Count = 3 gives a 10800 s measurement sampled every 5 s.
    std::shared_ptr<testing::TRecordingAcqDataCntnrWindow> Hours(double Count, const std::string& Caption) {
        testing::TMeasurementShape shape;
        shape.Seconds = Count * 3600;
        shape.StepSeconds = 5;
        return WindowOf(testing::BuildMeasurement(shape), Caption);
    }
    void EnterStep(const QString& Text) {
        testing::TypeAndReturn(*Dialog.asgNewTimeStep, Text);
        Pump();
    }

    TfrmCondenseAcqData Dialog{nullptr, &Loop};
};

} // namespace

TEST_F(CondenseWindowTest, ShowsTheActiveMeasurementWithItsEstimates) {
    auto one = Hours(1, "one hour");
    auto three = Hours(3, "three hours");
    // The second argument picks the active window: 1 selects "three hours", and -1 or 0 are used
    // in later tests.
    Dialog.SetOpenAcqDataForms({one, three}, 1);
    Dialog.show();
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Condense data"));
    EXPECT_EQ(Dialog.cbChambers->count(), 2);
    EXPECT_EQ(Dialog.cbChambers->currentText(), QStringLiteral("three hours"));
    EXPECT_EQ(BroughtToFront(*three), 1);
    EXPECT_EQ(Dialog.asgNewTimeStep->text(), QStringLiteral("10"));
    EXPECT_TRUE(Dialog.chbCondenseActTemp->isChecked());
    EXPECT_FALSE(Dialog.btnDebug->isVisible());
    // Three hours at the default 10 s step gives 10800 / 10 = 1080 intervals, hence 1081 rows.
    EXPECT_EQ(Dialog.lblCondensedFileRowCount->text(), QStringLiteral("Condensed file row count : 1081"));
    EXPECT_EQ(Dialog.lblCondensedFileSize->text(), QStringLiteral("Condensed file size : 84 kB"));  // 10 x 1081 x 8
    EXPECT_TRUE(Dialog.lblCurrentFileSize->text().startsWith(QStringLiteral("Current file size : ")));
    EXPECT_FALSE(testing::GrabWidgetToPng(Dialog, QStringLiteral("CondenseAcqData")).isEmpty());
}

TEST_F(CondenseWindowTest, AStepBelowTheLimitIsRefusedAndTheCellKeepsTheStepInUse) {
    Dialog.SetOpenAcqDataForms({Hours(1, "one")}, -1);
    Dialog.show();
    EnterStep(QStringLiteral("0.05"));
    // 0.05 s is below the 0.10 s lower bound, so the message is shown and the cell goes back to
    // the step in use.
    EXPECT_EQ(Prompts.MessageTexts(), (std::vector<std::string>{"Value not in range 0.10 to  3,600.00"}));
    EXPECT_EQ(Dialog.asgNewTimeStep->text(), QStringLiteral("10"));
    EnterStep(QStringLiteral("60"));
    EXPECT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_DOUBLE_EQ(Dialog.NewTimeStep(), 60.0);
    // One hour at 60 s gives 3600 / 60 = 60 intervals, so 61 rows.
    EXPECT_EQ(Dialog.lblCondensedFileRowCount->text(), QStringLiteral("Condensed file row count : 61"));
}

TEST_F(CondenseWindowTest, TheTemperatureBoxChangesTheEstimateAndCondenseWritesTheFile) {
    Dialog.SetOpenAcqDataForms({Hours(1, "one")}, 0);
    Dialog.show();
    const QString withTemperature = Dialog.lblCondensedFileSize->text();
    // Clicks at x = 8, on the check box's indicator.
    QTest::mouseClick(Dialog.chbCondenseActTemp, Qt::LeftButton, {}, QPoint(8, Dialog.chbCondenseActTemp->height() / 2));
    Pump();
    EXPECT_FALSE(Dialog.chbCondenseActTemp->isChecked());
    EXPECT_NE(Dialog.lblCondensedFileSize->text(), withTemperature);

    const std::string name = Home.Path("one.sxd");
    Prompts.ChooseFile(name);
    QTest::mouseClick(Dialog.btnCondense, Qt::LeftButton);
    EXPECT_TRUE(Prompts.MessageTexts().empty());
    EXPECT_TRUE(std::filesystem::exists(name));
    // After condensing, the busy indicator must be fully released, with the depth back to zero.
    EXPECT_EQ(Desktop.BusyDepth, 0);

    QTest::mouseClick(Dialog.btnHelp, Qt::LeftButton);
    ASSERT_EQ(Prompts.Prompts().back().Kind, testing::TRecordedPrompt::pkHelp);
    EXPECT_EQ(Prompts.Prompts().back().HelpContext, 1003);
}

} // namespace pellion
