#include "acquisition/ui/controllers/FAcqMonitor.h"
#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"

#include "acquisition/control/controllers/UCaptureErrorRecords.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "testing/GrabWidget.h"
#include "testing/MainWindowWithArea.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace pellion {

namespace {

// A ring-down of 400 points at 1 MHz sampling, good from point 20 on.
void RingDown(double Amplitude, TDoubleArray& Seconds, TDoubleArray& Values) {
    Seconds.clear();
    Values.clear();
    for (int i = 0; i < 400; ++i) {
        const double t = i * 1e-6;
        Seconds.push_back(t);
        Values.push_back(Amplitude * std::exp(-t / 1.2e-4) * std::cos(2 * M_PI * 2.5e4 * t));
    }
}

} // namespace

TEST(AcqMonitor, ShowsTheLastOfThreeDecaysAndATransactionError) {
    TAcqMonitorModel model;
    TAcqCtrlrWindows windows;
    windows.CreateMonitor(model);
    TfrmAcqMonitor& monitor = *windows.Monitor();
    EXPECT_FALSE(windows.MonitorVisible());  // hidden until asked for
    EXPECT_TRUE(monitor.windowFlags() & Qt::WindowStaysOnTopHint);

    TDoubleArray seconds, values;
    const struct {
        std::int32_t xtal, overtone;
        double amplitude;
    } decays[] = {{0, 3, 900}, {0, 5, 1500}, {1, 5, 1200}};
    for (const auto& d : decays) {
        RingDown(d.amplitude, seconds, values);
        model.ShowDecay(d.xtal, d.overtone, seconds, values, 20, 399);
    }
    TCaptureItem item;
    item.ErrorCode = -10;
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    item.TransactionNumber = 4711;
    model.AppendErrorLines(TCaptureErrorRecords::CaptureErrorRecord(item, 258, true, 12.5));
    model.lblHtcTemp = "HTC temp = 35.2 C";
    windows.ShowMonitor();
    ASSERT_TRUE(windows.MonitorVisible());
    EXPECT_EQ(monitor.windowTitle(), QStringLiteral("Acquisition monitor"));
    monitor.crtDecay->replot();

    auto* title = qobject_cast<QCPTextElement*>(monitor.crtDecay->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Decay Xtal:2 Res:5"));
    QCPGraph* measured = monitor.crtDecay->GraphOf(&model.flsDecay());
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(measured->dataCount(), 380);  // the last decay's good points only
    EXPECT_DOUBLE_EQ(measured->data()->at(0)->key, 0.02);  // milliseconds
    EXPECT_EQ(measured->pen().color(), QColor(0, 0x80, 0));
    ASSERT_NE(monitor.crtDecay->GraphOf(&model.flsFit()), nullptr);
    EXPECT_EQ(monitor.crtDecay->GraphOf(&model.flsFit())->pen().color(), QColor(255, 0, 0));
    EXPECT_TRUE(monitor.mmoError->toPlainText().contains(QStringLiteral("TransactionNumber : 4711")));
    EXPECT_TRUE(monitor.mmoError->toPlainText().contains(QStringLiteral("WaitResult : WAIT_TIMEOUT")));
    EXPECT_TRUE(monitor.chbLogErrors->isChecked());
    EXPECT_FALSE(monitor.gbSaveDecays->isVisible());
    EXPECT_FALSE(monitor.btnRunAfterStopShowDecay->isEnabled());
    EXPECT_FALSE(testing::GrabWidgetToPng(monitor, QStringLiteral("AcqMonitor")).isEmpty());
    windows.ReleaseMonitor();
}

TEST(AcqMonitor, TheSwitchesReachTheModelAndHidingEndsTheDecayDisplay) {
    TAcqMonitorModel model;
    int switched = 0;
    model.OnSwitchesChanged = [&] { ++switched; };
    TAcqCtrlrWindows windows;
    windows.CreateMonitor(model);
    TfrmAcqMonitor& monitor = *windows.Monitor();
    windows.ShowMonitor();
    QTest::mouseClick(monitor.chbShowAllDecays, Qt::LeftButton);
    EXPECT_TRUE(model.ShowAllDecays());
    QTest::mouseClick(monitor.chbLogErrors, Qt::LeftButton);
    EXPECT_FALSE(model.LogErrors());
    EXPECT_EQ(switched, 2);
    model.SetRunEnabled(true);
    ASSERT_TRUE(monitor.btnRunAfterStopShowDecay->isEnabled());
    QTest::mouseClick(monitor.btnRunAfterStopShowDecay, Qt::LeftButton);
    EXPECT_TRUE(model.RunPressed());
    EXPECT_FALSE(monitor.btnRunAfterStopShowDecay->isEnabled());
    windows.HideMonitor();
    EXPECT_FALSE(model.ShowAllDecays());
    EXPECT_FALSE(monitor.chbShowAllDecays->isChecked());
    windows.ReleaseMonitor();
    EXPECT_FALSE(model.OnChanged);
}

} // namespace pellion

namespace pellion {

// It opened at the top left, over the main window's title and menu bar, and stayed there (it
// stays on top): it opens over the data windows' area, at its top right, and no larger.
TEST(AcqMonitor, OpensOverTheMdiAreaNotOverTheTitleOrMenuBar) {
    testing::TMainWindowWithArea main;
    TAcqMonitorModel model;
    TAcqCtrlrWindows windows(&main.Window);
    windows.CreateMonitor(model);
    windows.ShowMonitor();
    QCoreApplication::processEvents();
    const QRect inside = main.AreaOnScreen();
    const QRect monitor = windows.Monitor()->frameGeometry();
    EXPECT_GE(monitor.top(), inside.top());  // below the menu bar
    EXPECT_TRUE(inside.contains(monitor)) << testing::RectText(monitor).toStdString();
    EXPECT_EQ(monitor.right(), inside.right());
    // Moved by the user, it stays where it was put when shown again.
    windows.Monitor()->move(monitor.topLeft() + QPoint(-40, 30));
    const QPoint moved = windows.Monitor()->pos();
    windows.HideMonitor();
    windows.ShowMonitor();
    EXPECT_EQ(windows.Monitor()->pos(), moved);
}

} // namespace pellion

namespace pellion {

// On a main window of 900 x 600 the monitor, higher than the area, reached up over the main
// window's title and menu bar ("Acquisition", "Tools", "Help" hidden); shown again after the
// main window moved, it kept its old place over the moved window's title. Each show puts it
// inside the area as it is then, until the user moves it.
TEST(AcqMonitor, EachShowPutsItInsideTheAreaOfTheMainWindowAsItIsThen) {
    testing::TMainWindowWithArea main;
    main.Window.setGeometry(100, 80, 900, 600);
    QCoreApplication::processEvents();
    TAcqMonitorModel model;
    TAcqCtrlrWindows windows(&main.Window);
    windows.CreateMonitor(model);
    const auto expectInsideArea = [&] {
        QCoreApplication::processEvents();
        const QRect inside = main.AreaOnScreen();
        const QRect monitor = windows.Monitor()->frameGeometry();
        EXPECT_TRUE(inside.contains(monitor)) << testing::RectText(monitor).toStdString() << " in "
                                              << testing::RectText(inside).toStdString();
    };
    windows.ShowMonitor();
    expectInsideArea();
    EXPECT_FALSE(testing::GrabOnScreenToPng(main.Window, QSize(1366, 768), QStringLiteral("AcqMonitor_Main900x600")).isEmpty());
    windows.HideMonitor();
    main.Window.move(300, 150);
    QCoreApplication::processEvents();
    windows.ShowMonitor();
    expectInsideArea();

    // Moved by the user, it stays where it was put when shown again.
    windows.Monitor()->move(20, 30);
    const QPoint moved = windows.Monitor()->pos();
    windows.HideMonitor();
    main.Window.move(200, 100);
    windows.ShowMonitor();
    EXPECT_EQ(windows.Monitor()->pos(), moved);
}

} // namespace pellion
