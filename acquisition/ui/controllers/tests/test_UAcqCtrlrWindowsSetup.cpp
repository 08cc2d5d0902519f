// The measurement setup window as the controller opens it through the program's window service.

#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "acquisition/ui/setup/tests/SetupWindowFixture.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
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
    QMainWindow main;
    auto* area = new QMdiArea(&main);
    main.setCentralWidget(area);
    main.menuBar()->addMenu(QStringLiteral("&File"));
    main.setGeometry(0, 0, 1366, 740);
    main.show();
    QCoreApplication::processEvents();
    TAcqCtrlrWindows windows(&main);
    SetMainEventLoop(&FLoop);
    std::unique_ptr<ISetupMeasurementsForm> form = windows.CreateSetupMeasurementsForm(FCtrlr, &FTemp);
    SetMainEventLoop(nullptr);
    ASSERT_TRUE(form);
    QCoreApplication::processEvents();
    const QRect inside(area->mapToGlobal(QPoint(0, 0)), area->size());
    const QRect placed = dynamic_cast<QWidget&>(*form).frameGeometry();
    EXPECT_TRUE(inside.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height();
}
