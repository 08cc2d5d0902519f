#include "common/ui/UWindowStacking.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace pellion;

namespace {

bool NativeStaysOnTop(const QWidget& Window) {
    return Window.windowHandle() && Window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// The main window and a monitor of its that stays on top (as the acquisition monitor does).
struct TProgramWindows {
    QMainWindow Main;
    QWidget* Monitor = new QWidget(&Main, Qt::Window | Qt::WindowStaysOnTopHint);
    TWindowStacking Stacking{false};
    TProgramWindows() { Main.show(); }
};

} // namespace

// A window manager put the stop question, the help and the preferences under the acquisition
// monitor, which stays on top: the box went up with it only while such a window shows, so it
// shows above it as the newest there, and is as any box otherwise.
TEST(WindowStacking, ABoxOpenedWhileAWindowStaysOnTopGoesAboveIt) {
    TProgramWindows w;
    QMessageBox before(QMessageBox::Question, "PellionPx", "Are you sure you want to stop current measurement?",
                       QMessageBox::Yes | QMessageBox::No, &w.Main);
    before.show();
    EXPECT_FALSE(NativeStaysOnTop(before));
    before.hide();

    w.Monitor->show();
    for (bool modal : {true, false}) {
        SCOPED_TRACE(modal);
        QMessageBox box(QMessageBox::Question, "PellionPx", "Are you sure you want to stop current measurement?",
                        QMessageBox::Yes | QMessageBox::No, &w.Main);
        box.setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
        box.show();
        EXPECT_TRUE(NativeStaysOnTop(box));
        QDialog preferences(&w.Main);
        preferences.show();
        EXPECT_TRUE(NativeStaysOnTop(preferences));
    }
    EXPECT_TRUE(NativeStaysOnTop(*w.Monitor));  // the monitor keeps its place above the others

    // With the monitor closed again, the next box is a box like any other.
    w.Monitor->hide();
    before.show();
    EXPECT_FALSE(NativeStaysOnTop(before));
}

// Windows that are not boxes (the setup window, a data window of its own) keep their place.
TEST(WindowStacking, OnlyBoxesAndModalWindowsAreLifted) {
    TProgramWindows w;
    w.Monitor->show();
    for (Qt::WindowType type : {Qt::Window, Qt::Dialog}) {
        QWidget own(&w.Main, type);
        own.show();
        EXPECT_FALSE(NativeStaysOnTop(own));
        EXPECT_FALSE(IsBoxWindow(own));
    }
    QWidget modal(&w.Main, Qt::Window);
    modal.setWindowModality(Qt::WindowModal);
    EXPECT_TRUE(IsBoxWindow(modal));
    modal.show();
    EXPECT_TRUE(NativeStaysOnTop(modal));
}
