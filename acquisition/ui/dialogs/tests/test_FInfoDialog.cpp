/*
 * Tests the info dialog and the temperature warning. A fake clock drives the count-down. A
 * recording target plays the owner and holds the posted messages once the test loop processes
 * them.
 */
#include "acquisition/ui/dialogs/FInfoDialog.h"
#include "acquisition/ui/dialogs/FShowTempControlTurnedOff.h"

#include "acquisition/core/instrument/UVtKInstruments.h"  // WM_TEMPERATURE_EVENT
#include "testing/GrabWidget.h"
#include "testing/MessageRecorder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
using testing::TRecordingTarget;

namespace {

// The count-down's timer runs on a fake clock; each second is delivered on the test's loop.
class InfoDialogTest : public ::testing::Test {
protected:
    // One tick: wait until the timer is sleeping on the fake clock and advance one second. Wait
    // until it is sleeping again, then run whatever it posted onto the loop.
    void Second() {
        ASSERT_TRUE(FFake.waitForSleepers(1));
        FFake.advance(1000);
        ASSERT_TRUE(FFake.waitForSleepers(1));
        FLoop.processPending();
    }
    // Deferred deletes, including those caused by WA_DeleteOnClose, happen only when processed.
    // This forces them so QPointer checks see the outcome.
    static void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    FakeClock FFake;
    EventLoop FLoop{FFake};
    // The owner posts into FLoop, so messages arrive only after processPending.
    std::shared_ptr<TRecordingTarget> FOwner = std::make_shared<TRecordingTarget>(FLoop);
};

} // namespace

// With 10 seconds the button reads "OK (10 s)", then 9 down to 1 after seconds 1 to 9. The tenth
// second closes the dialog.
TEST_F(InfoDialogTest, TenSecondsCountDownOnTheButtonThenTheOwnerIsToldOnce) {
    auto dialog = std::make_unique<TfrmInfoDialog>(nullptr, &FLoop, FFake);
    dialog->Initialize(FOwner, true);
    dialog->SetInfoMessage("Instrument", "The instrument did not answer.", 10);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Instrument"));
    EXPECT_EQ(dialog->CloseButton()->text(), QStringLiteral("OK (10 s)"));
    for (int second = 1; second < 10; ++second) {
        Second();
        EXPECT_EQ(dialog->CloseButton()->text(), QStringLiteral("OK (%1 s)").arg(10 - second));
    }
    EXPECT_TRUE(dialog->isVisible());
    Second();
    EXPECT_FALSE(dialog->isVisible());
    // The close message is posted, so the loop must run before counting.
    FLoop.processPending();
    ASSERT_EQ(FOwner->Messages.size(), 1u);
    EXPECT_EQ(FOwner->Messages[0].Msg, WM_INFO_DIALOG_CLOSED);
    // Pins the constant's numeric value as well as its name.
    EXPECT_EQ(FOwner->Messages[0].Msg, 0x894Fu);
    dialog->close();  // closing again tells nobody twice
    FLoop.processPending();
    EXPECT_EQ(FOwner->Messages.size(), 1u);
    // QPointer becomes null if the object is deleted. Staying set shows that a dialog with a
    // handler is not freed by closing.
    QPointer<TfrmInfoDialog> kept(dialog.get());
    DeleteClosedWindows();
    EXPECT_TRUE(kept);  // the owner releases it, not the close
}

TEST_F(InfoDialogTest, WithoutAHandlerTheDialogFreesItselfWhenItCloses) {
    // Made with new because it deletes itself without a handler; QPointer tracks that.
    QPointer<TfrmInfoDialog> dialog = new TfrmInfoDialog(nullptr, &FLoop, FFake);
    dialog->SetInfoMessage("Error", "Gone in two seconds", 2);
    Second();
    ASSERT_TRUE(dialog);
    Second();
    DeleteClosedWindows();
    EXPECT_FALSE(dialog);

    QPointer<TfrmInfoDialog> clicked = new TfrmInfoDialog(nullptr, &FLoop, FFake);
    // A count of 0 means no count-down, so the button reads plain "OK".
    clicked->SetInfoMessage("Error", "No count-down", 0);
    EXPECT_EQ(clicked->CloseButton()->text(), QStringLiteral("OK"));
    QTest::mouseClick(clicked->CloseButton(), Qt::LeftButton);
    DeleteClosedWindows();
    EXPECT_FALSE(clicked);
}

TEST_F(InfoDialogTest, CopyPutsTheWholeMessageOnTheClipboardAndLeavesNoSelection) {
    TfrmInfoDialog dialog(nullptr, &FLoop, FFake);
    dialog.Initialize(FOwner, true);
    const QString text = QStringLiteral("Line one\nLine two: capture error -12");
    dialog.SetInfoMessage("Error", text.toStdString(), 0);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dialog.CopyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    // Copying must not leave the text selected.
    EXPECT_FALSE(dialog.findChild<QPlainTextEdit*>()->textCursor().hasSelection());
    EXPECT_EQ(dialog.CopyButton()->toolTip(), QStringLiteral("Copy message to Clipboard"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "InfoDialog").isEmpty());
    // Initializing again without the copy button hides it.
    dialog.Initialize(FOwner, false);
    EXPECT_FALSE(dialog.CopyButton()->isVisible());
}

TEST_F(InfoDialogTest, TheTemperatureWarningRefusesToCloseAndTellsTheController) {
    TfrmShowTempControlTurnedOff warning;
    warning.SetMessageHandler(FOwner);
    warning.SetMessage("The chamber became too hot: temperature control was turned off.");
    warning.show();
    EXPECT_EQ(warning.windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(warning.MessageLabel()->text(),
              QStringLiteral("The chamber became too hot: temperature control was turned off."));
    // false because closeEvent ignores the event.
    EXPECT_FALSE(warning.close());
    EXPECT_TRUE(warning.isVisible());
    QTest::keyClick(&warning, Qt::Key_Escape);
    EXPECT_TRUE(warning.isVisible());
    QTest::mouseClick(warning.OkButton(), Qt::LeftButton);
    FLoop.processPending();
    // Three messages, one each from close, Escape and OK.
    ASSERT_EQ(FOwner->Messages.size(), 3u);
    for (const TMessage& m : FOwner->Messages) {
        EXPECT_EQ(m.Msg, WM_TEMPERATURE_EVENT);
        EXPECT_EQ(m.WParam, 1u);
        EXPECT_EQ(m.LParam, 0);
    }
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(warning, "ShowTempControlTurnedOff").isEmpty());
}

} // namespace pellion
