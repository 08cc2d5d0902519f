/*
 * Tests the sweep-frequency picker. A fixture opens it over a main widget of known geometry and
 * records what the close callback receives.
 */
#include "acquisition/ui/dialogs/FSweepFreqUserSelect.h"

#include "testing/GrabWidget.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace pellion {

namespace {

struct TChoice {
    bool HasFreq;
    double Freq;
};

// Main is declared first, so it outlives Dialog during destruction.
struct SweepFreqSelect {
    QWidget Main;
    QPointer<TfrmSweepFreqUserSelect> Dialog;
    std::optional<TChoice> Choice;

    SweepFreqSelect() {
        Main.setGeometry(100, 80, 900, 700);
        Dialog = new TfrmSweepFreqUserSelect(&Main);
        Dialog->SetOnClose([this](bool HasFreq, double Freq) { Choice = TChoice{HasFreq, Freq}; });
        Dialog->show();
    }
    // If the dialog already freed itself, data() is null and delete does nothing.
    ~SweepFreqSelect() { delete Dialog.data(); }
};

} // namespace

TEST(SweepFreqUserSelect, OkIsEnabledByAClickedFrequencyAndHandsItToTheOwner) {
    SweepFreqSelect s;
    EXPECT_TRUE(s.Dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(s.Dialog->windowTitle(), QStringLiteral("Select resonance frequency"));
    EXPECT_FALSE(s.Dialog->OkButton()->isEnabled());
    EXPECT_EQ(s.Dialog->SelectedFreqLabel()->text(), QStringLiteral("(No selected frequency)"));
    const QPoint centre = s.Dialog->frameGeometry().center();
    // The centres may differ by at most 2 pixels in Manhattan distance.
    EXPECT_LE((centre - s.Main.frameGeometry().center()).manhattanLength(), 2);

    s.Dialog->DisplayFreq(14851234.6);
    EXPECT_TRUE(s.Dialog->OkButton()->isEnabled());
    // 14851234.6 is shown rounded to 14851235, while the callback gets the unrounded value.
    EXPECT_EQ(s.Dialog->SelectedFreqLabel()->text(), QStringLiteral("Selected freq : 14851235Hz"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*s.Dialog, "SweepFreqUserSelect").isEmpty());
    QTest::mouseClick(s.Dialog->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(s.Choice);
    EXPECT_TRUE(s.Choice->HasFreq);
    EXPECT_EQ(s.Choice->Freq, 14851234.6);
    // Runs the deferred delete that WA_DeleteOnClose queued on close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(s.Dialog);  // it frees itself on close
}

TEST(SweepFreqUserSelect, UseMaxPeakClearsTheChoice) {
    SweepFreqSelect s;
    s.Dialog->DisplayFreq(4950000);
    EXPECT_EQ(s.Dialog->MaxPeakButton()->text(), QStringLiteral("Use max peak"));
    EXPECT_EQ(s.Dialog->MaxPeakButton()->toolTip(),
              QStringLiteral("Let Pellion choose the maximum peak as initial resonance frequency estimate"));
    QTest::mouseClick(s.Dialog->MaxPeakButton(), Qt::LeftButton);
    ASSERT_TRUE(s.Choice);
    // HasFreq is false even though 4950000 had been displayed.
    EXPECT_FALSE(s.Choice->HasFreq);
}

} // namespace pellion
