/*
 * Tests of the advanced find-resonance dialog working on the current container. They cover how it
 * shows the container's settings, how OK stores typed values, how the edits judge their text while
 * typing, how a refused field keeps everything unstored, and how the dialog behaves without a
 * container. Each test sets values in the container, builds the dialog, types through Retype and
 * clicks with QTest. TScriptedUserPrompts records any message boxes and help requests for the
 * checks. The '.' locale fixes the decimal separator that the expected texts use.
 */
#include "acquisition/ui/setup/FAdvanceFindFnDOptions.h"

#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
using testing::TRecordedPrompt;
using testing::TScriptedUserPrompts;

namespace {

class AdvanceFindFnDOptionsDialog : public ::testing::Test {
protected:
    AdvanceFindFnDOptionsDialog() : FLocale('.') {}
    TAcqDataContainer& Container() { return *FScope.Container; }

    static void Retype(QLineEdit& Edit, const QString& Text) {
        // The old text is removed and the new text typed key by key, so the edit checks its input
        // after each character, just as it does for a user.
        Edit.selectAll();
        QTest::keyClick(&Edit, Qt::Key_Delete);
        QTest::keyClicks(&Edit, Text);
    }

    testing::TUserLocale FLocale;
    testing::TCurrentAcqDataCntnrScope FScope;
};

// The texts of the labels shown, sorted.
QStringList FindLabels(const QWidget& Dialog) {
    QStringList texts;
    // Only visible labels are counted, and the list is sorted so that the order in which the
    // labels were created does not matter.
    for (const QLabel* label : Dialog.findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    texts.sort();
    return texts;
}

// On the indicator: a radio button takes only clicks on its indicator and caption.
void ClickEstimate(const TfrmAdvanceFindFnDOptions& Dialog, int Index) {
    // The index follows the order in which findChildren returns the group's buttons.
    QAbstractButton* radio = Dialog.rgInitialResonanceEstimate->findChildren<QAbstractButton*>().at(Index);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

} // namespace

TEST_F(AdvanceFindFnDOptionsDialog, ShowsTheContainersSettingsWithLabelsUnitsAndHints) {
    // These values check how each one is shown: 0.3 appears as "30" (percent), 100000 Hz as
    // "100.00" (kHz) and 2500 Hz as "2500".
    Container().SetSweepFreqToUse(0);
    Container().Xtals().SetMaxDecayResidualDeviation(0.3);
    Container().SetDefaultSweepFreqRange(100000);
    Container().SetMaxSweepFreqStep(2500);
    Container().SetSweepDecayAverage(16);
    TfrmAdvanceFindFnDOptions dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Advanced find resonance settings"));
    EXPECT_EQ(dialog.rgInitialResonanceEstimate->title(), QStringLiteral("Initial resonance estimate"));
    EXPECT_EQ(dialog.rgInitialResonanceEstimate->ItemIndex(), 0);
    EXPECT_EQ(dialog.aedMaxDecayDeviation->text(), QStringLiteral("30"));
    EXPECT_EQ(dialog.aedtDefaultSweepRange->text(), QStringLiteral("100.00"));
    EXPECT_EQ(dialog.aedtMaxSweepStep->text(), QStringLiteral("2500"));
    EXPECT_EQ(dialog.cbDecayAverage->currentText(), QStringLiteral("16"));
    EXPECT_EQ(FindLabels(dialog), (QStringList{"% of decay amplitude", "Average", "Default sweep range", "Hz",
                                               "Maximum allowed decay fit residual", "Maximum sweep step", "kHz"}));
    QStringList groups;
    for (const QGroupBox* g : dialog.findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_TRUE(groups.contains(QStringLiteral("Frequency sweep")));
    EXPECT_NE(dialog.aedtMaxSweepStep->toolTip().indexOf(QStringLiteral("Maximum allowable sweep step")), -1);
    EXPECT_NE(dialog.cbDecayAverage->toolTip().indexOf(QStringLiteral("for each frequency step")), -1);
    EXPECT_FALSE(dialog.lblNoContainer->isVisible());
    EXPECT_EQ(dialog.ColorButton2->text(), QStringLiteral("Help"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "AdvanceFindFnDOptions").isEmpty());
}

TEST_F(AdvanceFindFnDOptionsDialog, TypedValuesAreStoredByOk) {
    Container().SetSweepDecayAverage(8);  // no entry: "1"
    TScriptedUserPrompts prompts;
    TfrmAdvanceFindFnDOptions dialog;
    dialog.open();
    // 8 is not among the list's entries, so the box shows "1", and OK later stores 1.
    EXPECT_EQ(dialog.cbDecayAverage->currentText(), QStringLiteral("1"));
    ClickEstimate(dialog, 2);
    // What gets stored: "5" percent becomes 0.05, "2.5" kHz becomes 2500 Hz, and "400" is kept as
    // 400 Hz.
    Retype(*dialog.aedMaxDecayDeviation, QStringLiteral("5"));
    Retype(*dialog.aedtDefaultSweepRange, QStringLiteral("2.5"));
    Retype(*dialog.aedtMaxSweepStep, QStringLiteral("400"));
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrOk);
    // No prompt was raised, so every field was accepted.
    EXPECT_TRUE(prompts.Prompts().empty());
    // The third radio (index 2) is stored as SweepFreqToUse 2.
    EXPECT_EQ(Container().SweepFreqToUse(), 2);
    EXPECT_DOUBLE_EQ(Container().Xtals().MaxDecayResidualDeviation(), 0.05);
    EXPECT_DOUBLE_EQ(Container().DefaultSweepFreqRange(), 2500);
    EXPECT_DOUBLE_EQ(Container().MaxSweepFreqStep(), 400);
    EXPECT_EQ(Container().SweepDecayAverage(), 1);
}

// The edits tell while typing whether their text is acceptable.
TEST_F(AdvanceFindFnDOptionsDialog, TheEditsAskTheModelWhileTyping) {
    TScriptedUserPrompts prompts;
    TfrmAdvanceFindFnDOptions dialog;
    dialog.open();
    const QColor normal = dialog.aedMaxDecayDeviation->palette().color(QPalette::Base);
    // "1001" is refused and the edit's base colour changes. A backspace leaves "100", which is
    // accepted and restores the colour.
    Retype(*dialog.aedMaxDecayDeviation, QStringLiteral("1001"));
    EXPECT_FALSE(dialog.aedMaxDecayDeviation->hasAcceptableInput());
    EXPECT_NE(dialog.aedMaxDecayDeviation->palette().color(QPalette::Base), normal);
    QTest::keyClick(dialog.aedMaxDecayDeviation, Qt::Key_Backspace);
    EXPECT_TRUE(dialog.aedMaxDecayDeviation->hasAcceptableInput());
    EXPECT_EQ(dialog.aedMaxDecayDeviation->palette().color(QPalette::Base), normal);
    // "0.5" kHz is refused for the sweep range, while 10000 Hz is accepted for the sweep step.
    Retype(*dialog.aedtDefaultSweepRange, QStringLiteral("0.5"));
    EXPECT_FALSE(dialog.aedtDefaultSweepRange->hasAcceptableInput());
    Retype(*dialog.aedtMaxSweepStep, QStringLiteral("10000"));
    EXPECT_TRUE(dialog.aedtMaxSweepStep->hasAcceptableInput());
    // "2,5" under a "." locale was tinted as refused, yet "OK" stored 2.5 kHz: one rule.
    Retype(*dialog.aedtDefaultSweepRange, QStringLiteral("2,5"));
    EXPECT_TRUE(dialog.aedtDefaultSweepRange->hasAcceptableInput());
    EXPECT_EQ(dialog.aedtDefaultSweepRange->palette().color(QPalette::Base), normal);
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrOk);
    EXPECT_DOUBLE_EQ(Container().DefaultSweepFreqRange(), 2500);
}

// A refused field keeps the dialog open with nothing stored, not even the fields before it; the
// user's Cancel then leaves every setting as it was.
TEST_F(AdvanceFindFnDOptionsDialog, ARefusedOkStoresNothingAndCancelKeepsEverything) {
    // Non-default starting values let the test see that neither the radio click nor the "50" was
    // stored.
    Container().SetSweepFreqToUse(1);
    Container().Xtals().SetMaxDecayResidualDeviation(1);
    TScriptedUserPrompts prompts;
    TfrmAdvanceFindFnDOptions dialog;
    dialog.open();
    ClickEstimate(dialog, 0);
    Retype(*dialog.aedMaxDecayDeviation, QStringLiteral("50"));
    // "0x64" is refused on OK. The message starts with the error text and quotes the typed text.
    Retype(*dialog.aedtMaxSweepStep, QStringLiteral("0x64"));
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(prompts.MessageTexts().size(), 1u);
    EXPECT_EQ(prompts.MessageTexts()[0].rfind("An error occured: ", 0), 0u);
    EXPECT_NE(prompts.MessageTexts()[0].find("0x64"), std::string::npos);
    EXPECT_EQ(Container().SweepFreqToUse(), 1);
    EXPECT_DOUBLE_EQ(Container().Xtals().MaxDecayResidualDeviation(), 1);

    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrCancel);
    EXPECT_EQ(Container().SweepFreqToUse(), 1);
    EXPECT_DOUBLE_EQ(Container().Xtals().MaxDecayResidualDeviation(), 1);
    // The sweep step is still 2500 after Cancel, the value the refused text would have replaced.
    EXPECT_DOUBLE_EQ(Container().MaxSweepFreqStep(), 2500);
}

TEST_F(AdvanceFindFnDOptionsDialog, WithoutACurrentContainerItSaysSoAndCannotBeConfirmed) {
    // Removes the current container before the dialog is built.
    FScope.Clear();
    TScriptedUserPrompts prompts;
    TfrmAdvanceFindFnDOptions dialog;
    dialog.show();
    EXPECT_TRUE(dialog.lblNoContainer->isVisible());
    EXPECT_EQ(dialog.lblNoContainer->text(), QString::fromUtf8(TAdvanceFindFnDOptionsModel::NoContainerText));
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    // Without a container the fields still show values, here 2500 for the sweep step, but OK stays
    // disabled.
    EXPECT_EQ(dialog.aedtMaxSweepStep->text(), QStringLiteral("2500"));
    QTest::mouseClick(dialog.ColorButton2, Qt::LeftButton);
    ASSERT_EQ(prompts.Prompts().size(), 1u);
    // The button captioned "Help" records one help request with the dialog's help context.
    EXPECT_EQ(prompts.Prompts()[0].HelpContext, 10024);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "AdvanceFindFnDOptionsNoContainer").isEmpty());
}

} // namespace pellion
