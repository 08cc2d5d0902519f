#pragma once
// The world of a fluidics window's test: a private home with Flowdeck's folders, the fluidics
// globals, the GUI thread's loop as the main loop, scripted prompts and a fake desktop, and
// a list of pseudo-terminal adapters that the D2XX layer lists, for the emulators of each test.
// Real time: the emulators answer at once and every wait is for an event.

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "common/ui/QtEventLoop.h"
#include "fluidics/UAutoInstr.h"
#include "platform/D2xx.h"
#include "platform/SpecialFolders.h"
#include "testing/GrabWidget.h"
#include "testing/PtySerialDevice.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace pellion::testing {

class FluidicsWindowTest : public ::testing::Test {
protected:
    FluidicsWindowTest() {
        ClearAppDataFolderCache();
        InitializeGlobalsFor("/opt/Pellion/bin/Flowdeck", "");
        LoadD2xxLibrary();
        InitializeFluidics();
        FPrevLoop = MainEventLoop();
        SetMainEventLoop(&FLoop);
    }
    ~FluidicsWindowTest() override {
        EXPECT_TRUE(WaitForKeptThreads(10000));
        FinalizeFluidics();
        SetMainEventLoop(FPrevLoop);
        FinalizeGlobals();
        ClearAppDataFolderCache();
        CloseLogDestination();
    }

    // Processes events until Done (bounded).
    static bool WaitFor(const std::function<bool()>& Done, int LimitMs = 10000) {
        return QTest::qWaitFor(Done, LimitMs);
    }

    static void Png(QWidget& Widget, const char* Name) { EXPECT_FALSE(GrabWidgetToPng(Widget, Name).isEmpty()) << Name; }
    // Also as it stands on a laptop's screen.
    static void PngAlsoOnLaptop(QWidget& Widget, const char* Name) {
        Png(Widget, Name);
        EXPECT_FALSE(pellion::testing::GrabOnScreenToPng(Widget, QSize(1366, 768), Name).isEmpty()) << Name;
    }

    TTempHome FHome;
    QtEventLoop FLoop{SystemClock()};
    EventLoop* FPrevLoop = nullptr;
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource FUseAdapters{FAdapters, SystemClock()};
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
};

} // namespace pellion::testing
