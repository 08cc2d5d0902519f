/*
 * Tests the settings dialog against the program's options in a temporary home folder. The fixture
 * creates the global UserOptions. Its destructor drops them and clears the folder cache, so each
 * test starts fresh.
 */
#include "acquisition/ui/dialogs/FUserSettingsDialog.h"

#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
using testing::TScriptedUserPrompts;

namespace {

class UserSettingsDialogTest : public ::testing::Test {
protected:
    UserSettingsDialogTest() { CreateUserOptions(); }
    // Drops the options before the temporary home goes away.
    ~UserSettingsDialogTest() override {
        UserOptions.reset();
        ClearAppDataFolderCache();
    }
    pellion::testing::TTempHome FHome;
};

} // namespace

TEST_F(UserSettingsDialogTest, ShowsTheOptionsInTheirGroupsWithTheirHints) {
    // Set before construction, because the dialog reads them only in its constructor.
    UserOptions->AllowSlopeAdjust = true;
    UserOptions->AutomaticWebUpdate = false;
    TfrmUserSettingsDialog dialog(*UserOptions);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("User settings for PellionPx"));
    // The width is fixed at the design width; the height may only grow from the designed 511.
    EXPECT_EQ(dialog.width(), 319);
    EXPECT_GE(dialog.height(), 511);
    QStringList groups;
    // Groups are expected in the order they were built.
    for (const QGroupBox* g : dialog.findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"Automatic update", "Bug reports", "Displaying measurements", "Use QuickFind",
                                   "KtAuto"}));
    EXPECT_FALSE(dialog.chbAutoNewVersions->isChecked());
    EXPECT_TRUE(dialog.chbEnableSlopeAdjust->isChecked());
    // The test does not set this value, so it is the options' default as the dialog reads it.
    EXPECT_TRUE(dialog.chbDefaultHideTemperaturePlot->isChecked());
    // Newlines become spaces to recover the original caption, since wrapping only puts '\n' in
    // place of spaces.
    EXPECT_EQ(dialog.chbDefaultHideTemperaturePlot->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("By default don't show temperature plot when opening a measurement data file"));
    EXPECT_NE(dialog.chbUseQuickFind->toolTip().indexOf(QStringLiteral("first significant peak")), -1);
    EXPECT_NE(dialog.btnOk->toolTip().indexOf(QStringLiteral("Apply changes")), -1);
    EXPECT_NE(dialog.btnCancel->toolTip().indexOf(QStringLiteral("Close dialog without updating.")), -1);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "UserSettingsDialog").isEmpty());
}

// Every wrapped caption keeps all its lines: the dialog grows where the groups need it, never
// squeezing a check box below its own height.
TEST_F(UserSettingsDialogTest, NoCheckBoxIsCutBelowItsCaptionsLines) {
    TfrmUserSettingsDialog dialog(*UserOptions);
    dialog.show();
    // Lets the layout settle before geometry is measured.
    QCoreApplication::processEvents();
    int twoLines = 0;
    for (const QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
        SCOPED_TRACE(box->text().toStdString());
        twoLines += box->text().contains(QLatin1Char('\n')) ? 1 : 0;
        // No box is shorter than its own hint, and its bottom edge lies inside the dialog.
        EXPECT_GE(box->height(), box->sizeHint().height());
        EXPECT_LE(box->mapTo(&dialog, QPoint(0, box->height())).y(), dialog.height());
    }
    // At least three wrapped captions make the height check meaningful.
    EXPECT_GE(twoLines, 3);  // the long captions are wrapped, so the check is about them
}

// The bug-report hints promise what is built: reports saved and sent by the user by e-mail,
// a picture of the program's own windows; the captions stay.
TEST_F(UserSettingsDialogTest, TheBugReportHintsSayWhatTheReportDoes) {
    TfrmUserSettingsDialog dialog(*UserOptions);
    // The hint is read through toolTip.
    const QString send = dialog.chbAutoSendBugReports->toolTip();
    EXPECT_TRUE(send.contains(QStringLiteral("e-mail program"))) << send.toStdString();
    EXPECT_TRUE(send.contains(QStringLiteral("never sends anything by itself"))) << send.toStdString();
    EXPECT_FALSE(send.contains(QStringLiteral("automatically email")));
    const QString shot = dialog.chbInclScreenShotInBugReport->toolTip();
    EXPECT_TRUE(shot.contains(QStringLiteral("Pellion windows"))) << shot.toStdString();
    EXPECT_FALSE(shot.contains(QStringLiteral("entire screen")));
    EXPECT_EQ(dialog.chbAutoSendBugReports->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Propose e-mailing bug reports (Pellion sends nothing itself)"));
    EXPECT_TRUE(send.contains(QStringLiteral("default button"))) << send.toStdString();
    EXPECT_EQ(dialog.chbInclScreenShotInBugReport->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Allow screenshot to be included in bug report"));
}

TEST_F(UserSettingsDialogTest, UntickingTheTemperaturePlotBoxAndOkStoresFalse) {
    TfrmUserSettingsDialog dialog(*UserOptions);
    dialog.open();
    // Clicks near the box's top-left corner, inside the box.
    QTest::mouseClick(dialog.chbDefaultHideTemperaturePlot, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(dialog.chbDefaultHideTemperaturePlot->isChecked());
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrOk);
    // After OK the option is false in memory, and the stored key reads "0".
    EXPECT_FALSE(UserOptions->DefaultHideTemperaturePlot);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Veltrix\\Pellion"));
    EXPECT_EQ(reg.ReadString("DefaultShowTemperaturePlot"), "0");
}

TEST_F(UserSettingsDialogTest, KtAutoToggledTwiceShowsOneRestartBoxAndCancelChangesNothing) {
    TScriptedUserPrompts prompts;
    TfrmUserSettingsDialog dialog(*UserOptions);
    dialog.open();
    // Two clicks toggle the box there and back but give only one restart message.
    QTest::mouseClick(dialog.chbDisableKtAuto, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(dialog.chbDisableKtAuto, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(prompts.MessageTexts(),
              std::vector<std::string>{"You need to restart PellionPx for this option to take place"});
    // Changes QuickFind, then cancels, so the option stays true.
    QTest::mouseClick(dialog.chbUseQuickFind, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrCancel);
    EXPECT_TRUE(UserOptions->UseQuickFindInBackground);
}

} // namespace pellion
