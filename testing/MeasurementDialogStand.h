#pragma once
// What the tests of the dialogs over open measurements (their models and their windows) share:
// a home with the program's folders, the loop the dialogs' own messages run on, scripted
// prompts, a fake desktop and a fixed locale, and data windows over measurements the test
// builds.

#include "acquisition/control/datawindow/UAcqDataWindowList.h"
#include "acquisition/core/UGlobals.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "testing/MeasurementBuilder.h"
#include "testing/RecordingAcqDataCntnrWindow.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace pellion::testing {

inline TFormatSettings MeasurementDialogLocale() {
    TFormatSettings settings;
    settings.DecimalSeparator = '.';
    settings.ThousandSeparator = ',';
    settings.LongTimeFormat = "hh:nn:ss";
    return settings;
}

class MeasurementDialogStand : public ::testing::Test {
protected:
    MeasurementDialogStand() { InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", ""); }
    ~MeasurementDialogStand() override {
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    // A data window over Container, named Caption while it has no file.
    std::shared_ptr<TRecordingAcqDataCntnrWindow> WindowOf(std::shared_ptr<TAcqDataContainer> Container,
                                                           const std::string& Caption) {
        auto window = std::make_shared<TRecordingAcqDataCntnrWindow>(Loop, std::move(Container));
        window->SetCaption(Caption);
        return window;
    }
    static int BroughtToFront(const TRecordingAcqDataCntnrWindow& Window) {
        return int(std::count(Window.Calls.begin(), Window.Calls.end(), "BringToFront"));
    }
    // Runs the messages the dialog posted to itself, and those they post.
    void Pump() {
        while (Loop.processPending() > 0) {
        }
    }

    TTempHome Home;
    TUserLocale Locale{MeasurementDialogLocale()};
    EventLoop Loop;
    TScriptedUserPrompts Prompts;
    TFakeDesktop Desktop;
};

// 10:00:00 of the test's day.
inline TDateTime AtTimeOfDay(int Hours, int Minutes, int Seconds = 0) {
    return 46000.0 + (Hours * 3600.0 + Minutes * 60.0 + Seconds) / SecsPerDay;
}

} // namespace pellion::testing
