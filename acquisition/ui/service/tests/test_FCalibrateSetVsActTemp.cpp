// The calibration dialog on the offscreen platform, over the real K-series instrument class on
// the test stand's simulated instrument. The GUI loop waits on a fake clock that a helper
// thread moves whenever the GUI thread sleeps on it, so the dialog's seconds of waiting pass
// at once while it keeps pumping its events.

#include "acquisition/ui/service/FCalibrateSetVsActTemp.h"

#include "acquisition/control/service/tests/CalibrateSetVsActTempStand.h"
#include "common/ui/QtEventLoop.h"
#include "testing/FakeClockRun.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace pellion {
namespace {

using pellion::testing::StandCalibration;
using pellion::testing::StandConfiguration;

constexpr float CalibOpenOffset = 3;

class CalibrateSetVsActTempWindow : public ::testing::Test {
protected:
    CalibrateSetVsActTempWindow() {
        FPrevLoop = MainEventLoop();
        SetMainEventLoop(&FLoop);
        Stand.Store(StandConfiguration(), StandCalibration(2, CalibOpenOffset));
        Stand.SetWords(1234, 500, 1000);  // Tset meets Tact at the offset 1.234
    }
    ~CalibrateSetVsActTempWindow() override { SetMainEventLoop(FPrevLoop); }

    static void Click(QPushButton* Button) { QTest::mouseClick(Button, Qt::LeftButton); }

    pellion::testing::TCalibrationStand Stand;
    pellion::testing::TScriptedUserPrompts Prompts;
    pellion::testing::TFakeDesktop Desktop;
    QtEventLoop FLoop{Stand.Fake};
    EventLoop* FPrevLoop = nullptr;
    // Moves the clock whenever the GUI thread sleeps on it; goes first.
    pellion::testing::TFakeClockDriver FClockDriver{Stand.Fake, 20};
};

TEST_F(CalibrateSetVsActTempWindow, CalibrateTriesTheOffsetAndCancelPutsBackTheOneOfTheStart) {
    TfrmCalibrateSetVsActTemp dialog(Stand.Instr(), Stand.Ctrlr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calibrate set to actual temperature"));
    EXPECT_EQ(dialog.InstructionLabel()->text(), QString::fromUtf8(TCalibrateSetVsActTempModel::InstructionText));
    EXPECT_TRUE(dialog.CalibrateButton()->isEnabled());
    EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    EXPECT_TRUE(dialog.CancelButton()->isEnabled());
    dialog.open();
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "CalibrateSetVsActTemp").isEmpty());

    Click(dialog.CalibrateButton());
    EXPECT_NEAR(Stand.Instr().MeasSetDacOffset(), 1.234, 0.001);
    EXPECT_FALSE(dialog.CalibrateButton()->isEnabled());
    EXPECT_TRUE(dialog.ApplyButton()->isEnabled());
    EXPECT_FALSE(Stand.Ctrlr.Background);
    EXPECT_EQ(Desktop.BusyDepth, 0);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "CalibrateSetVsActTempCalibrated").isEmpty());

    Click(dialog.CancelButton());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrCancel);
    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), CalibOpenOffset);
    EXPECT_TRUE(Stand.Ctrlr.Background);  // the pending calibration gave it back
}

// While "Calibrate" reads, the window says which step runs and how long it may still take;
// "Cancel" stays pressable and ends the readings and the dialog, the offset of the start back.
TEST_F(CalibrateSetVsActTempWindow, CalibrateShowsItsProgressAndCancelEndsIt) {
    TfrmCalibrateSetVsActTemp dialog(Stand.Instr(), Stand.Ctrlr);
    dialog.open();
    struct TDuring {
        bool ran = false, calibrate = true, apply = true, cancel = false;
        QString label;
    } during;
    QTimer::singleShot(0, &dialog, [&] {
        during.ran = true;
        during.label = dialog.InstructionLabel()->text();
        during.calibrate = dialog.CalibrateButton()->isEnabled();
        during.apply = dialog.ApplyButton()->isEnabled();
        during.cancel = dialog.CancelButton()->isEnabled();
        EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "CalibrateSetVsActTempReading").isEmpty());
        dialog.close();  // the close box waits
        EXPECT_TRUE(dialog.isVisible());
        Click(dialog.CancelButton());
    });
    Click(dialog.CalibrateButton());
    ASSERT_TRUE(during.ran);
    EXPECT_TRUE(during.label.startsWith(QStringLiteral("Calibrating, step 1 of 2: reading the temperatures (")))
        << during.label.toStdString();
    EXPECT_TRUE(during.label.contains(QStringLiteral("s left. Cancel ends it."))) << during.label.toStdString();
    EXPECT_FALSE(during.calibrate);
    EXPECT_FALSE(during.apply);
    EXPECT_TRUE(during.cancel);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrCancel);
    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), CalibOpenOffset);
    EXPECT_TRUE(Stand.Ctrlr.Background);
    EXPECT_LT(Stand.Ctrlr.LockUses, 100) << "the readings went on after Cancel";
}

// Escape is "Cancel"; the close box keeps the tried offset. Both give the background
// measurement back after "Calibrate".
TEST_F(CalibrateSetVsActTempWindow, EscapeCancelsAndTheCloseBoxKeepsTheTriedOffset) {
    struct Case {
        const char* name;
        bool escape;
    };
    for (const Case& c : {Case{"Escape", true}, Case{"close box", false}}) {
        SCOPED_TRACE(c.name);
        Stand.Instr().SetMeasSetDacOffset(CalibOpenOffset);
        Stand.Ctrlr.Reset();
        TfrmCalibrateSetVsActTemp dialog(Stand.Instr(), Stand.Ctrlr);
        dialog.open();
        Click(dialog.CalibrateButton());
        const double tried = Stand.Instr().MeasSetDacOffset();
        ASSERT_NE(tried, CalibOpenOffset);
        if (c.escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), mrCancel);
        EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), c.escape ? double(CalibOpenOffset) : tried);
        EXPECT_TRUE(Stand.Ctrlr.Background);
    }
}

// While "Apply" waits the window paints its texts and refuses Escape, the close box and the
// buttons; the writes finish and the dialog ends with 1.
TEST_F(CalibrateSetVsActTempWindow, EscapeAndTheCloseBoxAreRefusedWhileApplyingAndTheWritesFinish) {
    TfrmCalibrateSetVsActTemp dialog(Stand.Instr(), Stand.Ctrlr);
    dialog.open();
    Click(dialog.CalibrateButton());
    const auto tried = float(Stand.Instr().MeasSetDacOffset());
    Stand.Ctrlr.Background = true;  // so that "Apply" prepares for 10 s first

    struct TDuring {
        bool ran = false, visible = false, anyButton = true;
        int result = -1;
        QString label;
    } during;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        Click(dialog.CancelButton());
        during.ran = true;
        during.visible = dialog.isVisible();
        during.result = dialog.result();
        during.label = dialog.InstructionLabel()->text();
        during.anyButton = dialog.CalibrateButton()->isEnabled() || dialog.ApplyButton()->isEnabled() ||
                           dialog.CancelButton()->isEnabled();
        EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "CalibrateSetVsActTempApplying").isEmpty());
    });
    Click(dialog.ApplyButton());

    ASSERT_TRUE(during.ran);
    EXPECT_TRUE(during.visible);
    EXPECT_EQ(during.result, 0);
    EXPECT_EQ(during.label, QString::fromUtf8(TCalibrateSetVsActTempModel::PreparingText));
    EXPECT_FALSE(during.anyButton);

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrOk);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::AppliedText});
    for (const std::int32_t memory : {EepromParameterMemory, EepromDataMemory}) {
        TInstrumentParCalibrate read;
        Stand.ReadBack(memory, read);
        EXPECT_EQ(read.Cnfg2().MeasSetDacOffset, tried) << memory;
    }
    EXPECT_TRUE(Stand.Ctrlr.Background);
}

TEST_F(CalibrateSetVsActTempWindow, AWriteThatDoesNotReadBackEndsWithThree) {
    TfrmCalibrateSetVsActTemp dialog(Stand.Instr(), Stand.Ctrlr);
    dialog.open();
    Click(dialog.CalibrateButton());
    Stand.StickParameterBits(pellion::testing::CalibOffsetAddress + 3, 0xFF);
    Click(dialog.ApplyButton());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrAbort);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::ApplyFailedText});
}

} // namespace
} // namespace pellion
