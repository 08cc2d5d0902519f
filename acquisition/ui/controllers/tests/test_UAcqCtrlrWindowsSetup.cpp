// The measurement setup window as the controller opens it through the program's window service.

#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "acquisition/ui/setup/tests/SetupWindowFixture.h"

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
