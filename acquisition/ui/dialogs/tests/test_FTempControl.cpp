/*
 * Tests the set-temperature dialog. It is shown with open() so the test keeps control. Scripted
 * prompts record any message boxes, and a fake desktop counts beeps.
 */
#include "acquisition/ui/dialogs/FTempControl.h"

#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace pellion {
using testing::TFakeDesktop;
using testing::TScriptedUserPrompts;

namespace {

// The dialog shown modally (without blocking the test), its text entered and "OK" clicked.
int ResultOfOk(TfrmTempControl& Dialog, const char* Text, bool ControlOn) {
    // open() shows the dialog modally without blocking. Result 0 then means it is still open.
    Dialog.open();
    Dialog.setResult(0);
    Dialog.SetTempEdit()->setText(QString::fromUtf8(Text));
    Dialog.SetTempControlOn(ControlOn);
    QTest::mouseClick(Dialog.OkButton(), Qt::LeftButton);
    return Dialog.result();
}

} // namespace

TEST(TempControl, OkEndsWithOkOrAbortOrStaysWithTheErrorShown) {
    struct Case {
        double min, max;
        const char* text;
        bool controlOn;
        int result;  // 0: still open
        std::vector<std::string> boxes;
    };
    // Each row is the range, the entered text, the box state, the expected result and the message
    // texts. "70" is refused, "NAN" is refused only with control on, a 40 - 40 range aborts, and
    // "40.1" passes with a warning.
    const Case cases[] = {
        {4, 65, "70", true, 0, {"Set temperature not in range (4 - 65 C)"}},
        {4, 65, "NAN", true, 0, {"Set temperature outside range (4.0 - 65.0 C)"}},
        {4, 65, "NAN", false, mrOk, {}},
        {40, 40, "40", true, mrAbort, {}},
        {4, 65, "40", true, mrOk, {}},
        {4, 65, "40.1", true, mrOk,
         {"High temperature warning. The flow modules will eventually be as warm as the set temperature! Please be "
          "aware of this when opening the chamber lid."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.controlOn ? " on" : " off"));
        TScriptedUserPrompts prompts;
        TfrmTempControl dialog;
        // Maximum comes first, so {4, 65} becomes max 65, min 4.
        dialog.SetTemperatures(c.max, c.min, 25);
        EXPECT_EQ(ResultOfOk(dialog, c.text, c.controlOn), c.result);
        // Only the refused cases leave the window visible.
        EXPECT_EQ(dialog.isVisible(), c.result == 0);
        EXPECT_EQ(prompts.MessageTexts(), c.boxes);
    }
}

// Cancel and Escape both give mrCancel. Then only the unreadable text beeps.
TEST(TempControl, CancelAndEscapeEndWithCancelAndABadTextKeepsTheOldSetPoint) {
    TFakeDesktop desktop;
    TfrmTempControl dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Temperature control"));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());  // until filled
    dialog.SetTemperatures(65, 4, 37.5);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.SetTempEdit()->text(), QStringLiteral("37.5"));
    dialog.SetTempControlOn(true);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "TempControl").isEmpty());

    dialog.open();
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrCancel);
    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), mrCancel);

    dialog.SetTempEdit()->setText(QStringLiteral("abc"));
    // "abc" cannot be read, so 37.5 stays and Beeps becomes 1. The texts after it add no beep.
    EXPECT_EQ(dialog.GetNewSetTemp(), 37.5);
    EXPECT_EQ(desktop.Beeps, 1);
    dialog.SetTempEdit()->setText(QStringLiteral("12,5"));
    EXPECT_EQ(dialog.GetNewSetTemp(), 12.5);
    dialog.SetTempEdit()->setText(QStringLiteral("NAN"));
    EXPECT_TRUE(std::isnan(dialog.GetNewSetTemp()));
    EXPECT_EQ(desktop.Beeps, 1);
}

} // namespace pellion
