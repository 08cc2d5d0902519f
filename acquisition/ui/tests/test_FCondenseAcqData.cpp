/*
 * Tests the dialog that condenses a measurement to a coarser time step, driving its widgets with
 * Qt key and mouse events. Each test builds fake data windows of whole hours sampled every 5 s,
 * passes them to the dialog with the index of the active one, shows it, then checks the labels,
 * the recorded prompts and the written file. The fixture sets up the globals before its members
 * are built and finalises them, and clears the data folder cache, when it is destroyed. Members
 * are built in declaration order, so the temporary home, locale, prompts and desktop all exist
 * before the dialog, which receives the event loop.
 */
#include "acquisition/ui/FCondenseAcqData.h"

#include "acquisition/core/UGlobals.h"
#include "platform/SpecialFolders.h"
#include "testing/FakeAcqDataCntnrWindow.h"
#include "testing/GrabWidget.h"
#include "testing/MeasurementBuilder.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/UserLocale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace pellion {
using testing::BuildMeasurement;
using testing::TFakeAcqDataCntnrWindow;
using testing::TMeasurementShape;

namespace {

// A fixed '.' decimal and ',' thousands separator keep formatted texts such as "0.10 to  3,600.00"
// the same on every machine.
TFormatSettings CondenseWindowLocale() {
    TFormatSettings settings;
    settings.DecimalSeparator = '.';
    settings.ThousandSeparator = ',';
    return settings;
}

class CondenseWindowTest : public ::testing::Test {
protected:
    CondenseWindowTest() { InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", ""); }
    ~CondenseWindowTest() override {
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    // A measurement of Count hours at 5 s steps; for example, 3 hours gives 10800 s.
    std::shared_ptr<TFakeAcqDataCntnrWindow> Hours(double Count, const std::string& Caption) {
        TMeasurementShape shape;
        shape.Seconds = Count * 3600;
        shape.StepSeconds = 5;
        return std::make_shared<TFakeAcqDataCntnrWindow>(BuildMeasurement(shape), Caption);
    }
    // Drains the loop until a pass handles nothing, so handlers queued by a key press, and those
    // they queue, run before any check.
    void Pump() {
        while (Loop.processPending() > 0) {
        }
    }
    // Clearing first makes the typed text replace the step; Return commits it and triggers the
    // range check.
    void EnterStep(const QString& Text) {
        Dialog.asgNewTimeStep->setFocus();
        Dialog.asgNewTimeStep->clear();
        QTest::keyClicks(Dialog.asgNewTimeStep, Text);
        QTest::keyClick(Dialog.asgNewTimeStep, Qt::Key_Return);
        Pump();
    }

    testing::TTempHome Home;
    testing::TUserLocale Locale{CondenseWindowLocale()};
    testing::TScriptedUserPrompts Prompts;
    testing::TFakeDesktop Desktop;
    EventLoop Loop;
    TfrmCondenseAcqData Dialog{nullptr, &Loop};
};

} // namespace

TEST_F(CondenseWindowTest, ShowsTheActiveMeasurementWithItsEstimates) {
    auto one = Hours(1, "one hour");
    auto three = Hours(3, "three hours");
    // Index 1 makes "three hours" the active window, which is brought to the front once.
    Dialog.SetOpenAcqDataForms({one, three}, 1);
    Dialog.show();
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Condense data"));
    EXPECT_EQ(Dialog.cbChambers->count(), 2);
    EXPECT_EQ(Dialog.cbChambers->currentText(), QStringLiteral("three hours"));
    EXPECT_EQ(three->BroughtToFront, 1);
    EXPECT_EQ(Dialog.asgNewTimeStep->text(), QStringLiteral("10"));
    EXPECT_TRUE(Dialog.chbCondenseActTemp->isChecked());
    EXPECT_FALSE(Dialog.btnDebug->isVisible());
    // 10800 s over the 10 s step is 1080 intervals, which with both ends gives 1081 rows.
    EXPECT_EQ(Dialog.lblCondensedFileRowCount->text(), QStringLiteral("Condensed file row count : 1081"));
    // That is 86480 bytes, shown as 84 kB in units of 1024.
    EXPECT_EQ(Dialog.lblCondensedFileSize->text(), QStringLiteral("Condensed file size : 84 kB"));  // 10 x 1081 x 8
    EXPECT_TRUE(Dialog.lblCurrentFileSize->text().startsWith(QStringLiteral("Current file size : ")));
    EXPECT_FALSE(testing::GrabWidgetToPng(Dialog, QStringLiteral("CondenseAcqData")).isEmpty());
}

TEST_F(CondenseWindowTest, AStepBelowTheLimitIsRefusedAndTheCellKeepsTheStepInUse) {
    Dialog.SetOpenAcqDataForms({Hours(1, "one")}, -1);
    Dialog.show();
    EnterStep(QStringLiteral("0.05"));
    // 0.05 is below the 0.10 lower bound, so exactly one message appears and the cell goes back to
    // the step in use.
    EXPECT_EQ(Prompts.MessageTexts(), (std::vector<std::string>{"Value not in range 0.10 to  3,600.00"}));
    EXPECT_EQ(Dialog.asgNewTimeStep->text(), QStringLiteral("10"));
    EnterStep(QStringLiteral("60"));
    EXPECT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_DOUBLE_EQ(Dialog.NewTimeStep(), 60.0);
    // 3600 s over 60 s gives 61 rows, counting both ends.
    EXPECT_EQ(Dialog.lblCondensedFileRowCount->text(), QStringLiteral("Condensed file row count : 61"));
}

TEST_F(CondenseWindowTest, TheTemperatureBoxChangesTheEstimateAndCondenseWritesTheFile) {
    Dialog.SetOpenAcqDataForms({Hours(1, "one")}, 0);
    Dialog.show();
    const QString withTemperature = Dialog.lblCondensedFileSize->text();
    // The click lands near the box's left edge at half its height, so it toggles the check box.
    QTest::mouseClick(Dialog.chbCondenseActTemp, Qt::LeftButton, {}, QPoint(8, Dialog.chbCondenseActTemp->height() / 2));
    Pump();
    EXPECT_FALSE(Dialog.chbCondenseActTemp->isChecked());
    EXPECT_NE(Dialog.lblCondensedFileSize->text(), withTemperature);

    const std::string name = Home.Path("one.sxd");
    Prompts.ChooseFile(name);
    QTest::mouseClick(Dialog.btnCondense, Qt::LeftButton);
    EXPECT_TRUE(Prompts.MessageTexts().empty());
    EXPECT_TRUE(std::filesystem::exists(name));
    // A depth of zero means every busy state that condensing entered was left again.
    EXPECT_EQ(Desktop.BusyDepth, 0);

    QTest::mouseClick(Dialog.btnHelp, Qt::LeftButton);
    ASSERT_EQ(Prompts.Prompts().back().Kind, testing::TRecordedPrompt::pkHelp);
    EXPECT_EQ(Prompts.Prompts().back().HelpContext, 1003);
}

} // namespace pellion
