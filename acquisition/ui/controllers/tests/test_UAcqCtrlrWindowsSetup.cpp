// The measurement setup window as the controller opens it through the program's window service.

#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "acquisition/ui/setup/tests/SetupWindowFixture.h"
#include "testing/MainWindowWithArea.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace pellion;
using namespace setupwindow_tests;

// What the controller's "Setup Measurement" opens through the program's window service is
// there for the user to see, not a window made and left hidden.
TEST_F(SetupWindow, TheWindowServiceShowsTheWindowItMakesForTheController) {
    QWidget main;
    main.show();
    TAcqCtrlrWindows windows(&main);
    SetMainEventLoop(&FLoop);
    std::unique_ptr<ISetupMeasurementsForm> form = windows.CreateSetupMeasurementsForm(FCtrlr, &FTemp);
    SetMainEventLoop(nullptr);
    ASSERT_TRUE(form);
    form->InitializeForm(FManager, TSetupMeasPage::smpCrystals);
    EXPECT_TRUE(form->Showing());
    EXPECT_TRUE(dynamic_cast<QWidget&>(*form).isWindow());
}

// Without a window manager it opened at the screen's corner, over the main window's title and
// menu bar: it opens over the data windows' area, inside it.
TEST_F(SetupWindow, OpensOverTheDataWindowsAreaNotOverTheMenuBar) {
    pellion::testing::TMainWindowWithArea main;
    TAcqCtrlrWindows windows(&main.Window);
    SetMainEventLoop(&FLoop);
    std::unique_ptr<ISetupMeasurementsForm> form = windows.CreateSetupMeasurementsForm(FCtrlr, &FTemp);
    SetMainEventLoop(nullptr);
    ASSERT_TRUE(form);
    QCoreApplication::processEvents();
    const QRect placed = dynamic_cast<QWidget&>(*form).frameGeometry();
    EXPECT_TRUE(main.AreaOnScreen().contains(placed)) << pellion::testing::RectText(placed).toStdString();
}
