// The sweep-frequency choice as the controller opens it through its view: on top, shown, the
// clicked frequency displayed, and its close handed over exactly once.

#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "acquisition/ui/dialogs/FSweepFreqUserSelect.h"

#include "testing/GrabWidget.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace pellion {

namespace {

struct THandedOverChoice {
    bool HasFreq;
    double Freq;
};

struct ControllerSweepChoice {
    QWidget Main;
    TAcqCtrlrWindows Windows{&Main};
    std::vector<THandedOverChoice> Choices;
    ISweepFreqUserSelectView* View = nullptr;
    QPointer<TfrmSweepFreqUserSelect> Window;

    ControllerSweepChoice() {
        Main.setGeometry(100, 80, 900, 700);
        Main.show();
        View = Windows.ShowSweepFreqUserSelect([this](bool HasFreq, double Freq) { Choices.push_back({HasFreq, Freq}); });
        for (QWidget* w : QApplication::topLevelWidgets())  // a window of its own, beside the main one
            if (auto* choice = dynamic_cast<TfrmSweepFreqUserSelect*>(w); choice && choice->isVisible())
                Window = choice;
    }
    ~ControllerSweepChoice() { delete Window.data(); }
};

} // namespace

TEST(AcqCtrlrWindowsSweepFreq, TheOpenedChoiceIsOnTopShowsTheClickAndHandsItOverOnce) {
    ControllerSweepChoice s;
    ASSERT_NE(s.View, nullptr);
    ASSERT_TRUE(s.Window);
    EXPECT_TRUE(s.Window->isVisible());
    EXPECT_TRUE(s.Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    s.View->DisplayFreq(4951234.4);  // a click on the sweep, through the controller
    EXPECT_EQ(s.Window->SelectedFreqLabel()->text(), QStringLiteral("Selected freq : 4951234Hz"));
    EXPECT_TRUE(s.Window->OkButton()->isEnabled());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*s.Window, "SweepFreqUserSelectFromController").isEmpty());

    QTest::mouseClick(s.Window->OkButton(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(s.Window);  // freed after its close
    ASSERT_EQ(s.Choices.size(), 1u);
    EXPECT_TRUE(s.Choices[0].HasFreq);
    EXPECT_EQ(s.Choices[0].Freq, 4951234.4);
}

TEST(AcqCtrlrWindowsSweepFreq, UseMaxPeakHandsOverNoFrequencyOnce) {
    ControllerSweepChoice s;
    ASSERT_TRUE(s.Window);
    s.View->DisplayFreq(4950000);
    QTest::mouseClick(s.Window->MaxPeakButton(), Qt::LeftButton);
    if (s.Window)
        s.Window->close();  // a second close hands over nothing more
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(s.Choices.size(), 1u);
    EXPECT_FALSE(s.Choices[0].HasFreq);
    EXPECT_EQ(s.Choices[0].Freq, 0.0);  // the earlier click is not passed on
}

} // namespace pellion
