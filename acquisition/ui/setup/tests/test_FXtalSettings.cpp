/*
 * Tests drive the Xtal settings window with real clicks and keys and check the form, the
 * TXtalSettingsStand model and the recorded beeps, debug lines, prompts and owner messages. The
 * fixture starts from a known model: all four sensors included, and both optimize-all-resonances
 * and same-included-resonances turned off. A TFakeDesktop records beeps, and its Ctrl flag is set
 * by the tests. Each test loads the form with SetXtalSettingsToForm before showing it, either as
 * its own window with Apply, OK (btnUpdate) and Cancel, or embedded in a parent widget. When
 * embedded, changes reach the model at once and a TRecordingTarget receives the messages.
 */
#include "acquisition/ui/setup/FXtalSettings.h"

#include "acquisition/control/setup/tests/XtalSettingsStand.h"
#include "testing/GrabWidget.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pellion {
namespace {

using testing::TFakeDesktop;
using testing::TRecordingTarget;
using testing::TXtalSettingsStand;

class XtalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::int32_t x = 0; x < 4; ++x)
            FStand.Xtals().Items(x).SetInclude(true);
        FStand.Xtals().SetOptimizeAllResonances(false);
        FStand.Xtals().SetSameInclResForAllXtals(false);
        // The debug lines are kept so a test can compare the validation messages the model
        // reports.
        FForm->Model().SetOnDebugOutput([this](const std::string& Text) { FDebug.push_back(Text); });
    }
    // Only FLoop is drained here, and Qt events are not. The second pass runs work that the first
    // pass posted.
    void Pump() {
        FLoop.processPending();
        FLoop.processPending();
    }
    static void Click(QTableWidget& Grid, int Row, int Column) {
        // Clicks the centre of the cell in viewport coordinates, where the grid receives its mouse
        // events.
        QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, Grid.visualItemRect(Grid.item(Row, Column)).center());
    }
    // Types Text into the cell's editor and presses Enter, as a user does.
    static void Type(QTableWidget& Grid, int Row, int Column, const QString& Text) {
        QTableWidgetItem* item = Grid.item(Row, Column);
        ASSERT_TRUE(item->flags() & Qt::ItemIsEditable);
        Grid.setCurrentItem(item);
        Grid.editItem(item);
        auto* editor = qobject_cast<QLineEdit*>(Grid.indexWidget(Grid.currentIndex()));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, Text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();  // the delegate commits queued
    }
    static bool Checked(const QTableWidget& Grid, int Row, int Column) {
        return Grid.item(Row, Column)->checkState() == Qt::Checked;
    }

    TXtalSettingsStand FStand;
    TFakeDesktop FDesktop;
    EventLoop FLoop;
    // Built after FLoop, which it uses, and destroyed before it.
    std::unique_ptr<TfrmXtalSettings> FForm = std::make_unique<TfrmXtalSettings>(nullptr, &FLoop);
    std::vector<std::string> FDebug;
};

TEST_F(XtalSettingsTest, OnItsOwnItShowsTheContainerInItsFixedWidthsWithItsButtons) {
    FForm->SetXtalSettingsToForm();
    FForm->show();
    EXPECT_EQ(FForm->windowTitle(), QStringLiteral("Acquisition settings"));
    EXPECT_EQ(FForm->width(), 287);
    EXPECT_EQ(FForm->gbXtals->width(), 266);
    EXPECT_EQ(FForm->gbInclRes->width(), 266);
    EXPECT_EQ(FForm->asgXtals->width(), 216);
    EXPECT_EQ(FForm->asgInclRes->width(), 232);
    EXPECT_FALSE(FForm->lblNoContainer->isVisible());
    EXPECT_TRUE(FForm->pnlButtons->isVisible());
    EXPECT_FALSE(FForm->btnApply->isEnabled());
    EXPECT_TRUE(FForm->btnCancel->isEnabled());  // a way out without writing, even unchanged
    EXPECT_EQ(FForm->asgXtals->columnCount(), 5);
    EXPECT_EQ(FForm->asgInclRes->rowCount(), 10);
    // A row of the inclusion grid r stands for overtone 2r − 1, so row 2 is "3rd". Column c is
    // sensor c.
    EXPECT_EQ(FForm->asgInclRes->item(2, 0)->text(), QStringLiteral("3rd"));
    EXPECT_EQ(FForm->asgXtals->item(2, 1)->text(), QStringLiteral("4.95"));
    EXPECT_EQ(FForm->asgResSettings->item(rsrDriveTime, 0)->text(), QStringLiteral("Drive time [ms]"));
    EXPECT_EQ(FForm->asgResSettings->item(rsrHeader, 0)->text(), QStringLiteral("1st Xtal / 1st Res"));
    EXPECT_EQ(FForm->tbNoisePriority->minimum(), 1);
    EXPECT_EQ(FForm->tbNoisePriority->maximum(), 5);
    EXPECT_EQ(FForm->edtTimeAvg->text(), QStringLiteral("0 s"));
    EXPECT_TRUE(FForm->pnlVtKtSoft->isVisible());  // the simulated instrument
    EXPECT_EQ(FForm->ledtFundFreq->text(), QStringLiteral("4.95"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FForm, "XtalSettings").isEmpty());
}

// With Ctrl held, a click only selects the cell: the detail header changes while inclusion and
// Apply do not. A plain click toggles the inclusion and enables Apply.
TEST_F(XtalSettingsTest, AClickIncludesAResonanceButWithAModifierOnlySelectsIt) {
    FForm->SetXtalSettingsToForm();
    FForm->show();
    QTableWidget& grid = *FForm->asgInclRes;
    const bool before = Checked(grid, 3, 2);
    FDesktop.Ctrl = true;
    Click(grid, 3, 2);
    FDesktop.Ctrl = false;
    EXPECT_EQ(Checked(grid, 3, 2), before);
    EXPECT_FALSE(FForm->btnApply->isEnabled());
    // Row 3 is overtone 5 and column 2 is sensor 2.
    EXPECT_EQ(FForm->asgResSettings->item(rsrHeader, 0)->text(), QStringLiteral("2nd Xtal / 5th Res"));
    Click(grid, 3, 2);
    EXPECT_EQ(Checked(grid, 3, 2), !before);
    EXPECT_TRUE(FForm->btnApply->isEnabled());
    Pump();
    // The 17th overtone is above the instrument's frequencies: the click changes nothing.
    Click(grid, 9, 1);
    EXPECT_FALSE(Checked(grid, 9, 1));
    EXPECT_EQ(grid.item(9, 1)->toolTip(),
              QStringLiteral("83.79 MHz\nCannot include resonance if sensor is not included or resonance frequency is too high"));

    QTest::mouseClick(FForm->btnApply, Qt::LeftButton);
    // Cell (3, 2) maps to Res(1, 2): sensor index column − 1 and resonance index row − 1.
    EXPECT_EQ(FStand.Res(1, 2).Include(), !before);
    EXPECT_FALSE(FForm->btnApply->isEnabled());
}

TEST_F(XtalSettingsTest, DetailEditorsRefuseOutOfRangeValuesAndApplyStoresTheRest) {
    FForm->SetXtalSettingsToForm();
    FForm->show();
    QTableWidget& detail = *FForm->asgResSettings;
    Click(*FForm->asgInclRes, 2, 1);  // 3rd overtone of sensor 1 (and its inclusion toggles)
    // Clicking the auto column unchecks it, which makes the value cell editable.
    Click(detail, rsrDriveTime, ResSettingsAutoCol);
    Pump();
    ASSERT_FALSE(Checked(detail, rsrDriveTime, ResSettingsAutoCol));
    // 0 and 1001 both lie outside the drive time range. Each is refused with one beep and one
    // debug line.
    for (const char* text : {"0", "1001"}) {
        const int beeps = FDesktop.Beeps;
        Type(detail, rsrDriveTime, ResSettingsValueCol, QString::fromUtf8(text));
        EXPECT_EQ(FDesktop.Beeps, beeps + 1) << text;
    }
    EXPECT_EQ(FDebug, (std::vector<std::string>{"Not valid user input in ResSettingsCellValidate",
                                                "Not valid user input in ResSettingsCellValidate"}));
    Type(detail, rsrDriveTime, ResSettingsValueCol, QStringLiteral("250"));
    Pump();
    EXPECT_EQ(detail.item(rsrDriveTime, ResSettingsValueCol)->text(), QStringLiteral("250"));

    // A list row offers the instrument's decay lengths.
    Click(detail, rsrDecayLength, ResSettingsAutoCol);
    Pump();
    QTableWidgetItem* length = detail.item(rsrDecayLength, ResSettingsValueCol);
    detail.setCurrentItem(length);
    detail.editItem(length);
    // A list row edits through a QComboBox inside the viewport, filled with the instrument's 16
    // decay lengths.
    auto* list = detail.viewport()->findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 16);
    EXPECT_EQ(list->itemText(1), QStringLiteral("512"));
    list->setCurrentIndex(1);
    QTest::keyClick(list, Qt::Key_Return);
    QCoreApplication::processEvents();
    Pump();

    FForm->edtTimeAvg->selectAll();
    // "1:00" is one minute. The model stores averaging time as a fraction of a day, so it becomes
    // 60 / 86400.
    QTest::keyClicks(FForm->edtTimeAvg, QStringLiteral("1:00"));
    QTest::mouseClick(FForm->btnUpdate, Qt::LeftButton);
    EXPECT_FALSE(FForm->isVisible());
    // Drive time is typed in ms and stored in seconds: 250 becomes 0.25.
    EXPECT_EQ(FStand.Res(0, 1).XtalDriveTime(), 0.25);
    EXPECT_EQ(FStand.Res(0, 1).DecayLength(), 512);
    EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime(), 60.0 / 86400);
}

// What is typed is what the model judges: a text that is no whole number is refused with a
// beep and the cell shows the stored value again, never other digits than typed.
TEST_F(XtalSettingsTest, AnIntegerEditorRefusesATextThatIsNoWholeNumber) {
    FForm->SetXtalSettingsToForm();
    FForm->show();
    QTableWidget& detail = *FForm->asgResSettings;
    Click(*FForm->asgInclRes, 2, 1);
    Click(detail, rsrDriveTime, ResSettingsAutoCol);
    Click(detail, rsrFreqRange, ResSettingsAutoCol);
    Pump();
    Type(detail, rsrDriveTime, ResSettingsValueCol, QStringLiteral("250"));
    Type(detail, rsrFreqRange, ResSettingsValueCol, QStringLiteral("20"));
    Pump();
    // Each refused text costs exactly one beep, and the cell goes back to the value stored before.
    for (const int row : {int(rsrDriveTime), int(rsrFreqRange)})
        for (const char* text : {"2,5", "0x64", "$64", "1e2", "12 ms", "+", " "}) {
            SCOPED_TRACE(std::to_string(row) + " \"" + text + "\"");
            const int beeps = FDesktop.Beeps;
            Type(detail, row, ResSettingsValueCol, QString::fromUtf8(text));
            Pump();
            EXPECT_EQ(FDesktop.Beeps, beeps + 1);
            EXPECT_EQ(detail.item(row, ResSettingsValueCol)->text(),
                      row == rsrDriveTime ? QStringLiteral("250") : QStringLiteral("20"));
        }
    // Surrounding spaces and a leading '+' are accepted, and the cell shows plain "64".
    Type(detail, rsrDriveTime, ResSettingsValueCol, QStringLiteral(" +64 "));
    Pump();
    EXPECT_EQ(detail.item(rsrDriveTime, ResSettingsValueCol)->text(), QStringLiteral("64"));
    QTest::mouseClick(FForm->btnApply, Qt::LeftButton);
    EXPECT_EQ(FStand.Res(0, 1).XtalDriveTime(), 0.064);
    // Stored values are 1000 times the typed ones: drive time 64 becomes 0.064 and the frequency
    // range 20 becomes 20000.
    EXPECT_EQ(FStand.Res(0, 1).SearchFreqRange(), 20000.0);
}

// A text that is not valid is marked while typing; "Apply" and "OK" then name its field and store
// nothing, not even the other changes, and the window stays open. "Cancel" writes nothing.
TEST_F(XtalSettingsTest, ABadAveragingTextIsMarkedAndApplyAndOkStoreNothingUntilItIsMended) {
    testing::TScriptedUserPrompts prompts;
    // 30 seconds, given as a fraction of a day.
    FStand.Container->SetAcqAveragingTime(30.0 / 86400);
    FForm->SetXtalSettingsToForm();
    FForm->show();
    FForm->edtTimeAvg->selectAll();
    QTest::keyClicks(FForm->edtTimeAvg, QStringLiteral("x"));
    EXPECT_EQ(FForm->edtTimeAvg->palette().color(QPalette::Text), QColor(Qt::red));
    // Noise priority is changed and then cancelled, so the model keeps its 3 and no prompt
    // appears.
    FForm->tbNoisePriority->setValue(5);
    EXPECT_TRUE(FForm->btnCancel->isEnabled());
    QTest::mouseClick(FForm->btnCancel, Qt::LeftButton);
    EXPECT_FALSE(FForm->isVisible());
    EXPECT_EQ(FStand.Container->NoisePriority(), 3);
    EXPECT_TRUE(prompts.Prompts().empty());

    // The form is shown again without reloading, so the bad "x" and the priority 5 are still on
    // it.
    FForm->show();
    // Apply and OK behave alike: one error naming the field, the window stays open and nothing is
    // written.
    for (QPushButton* button : {FForm->btnApply, FForm->btnUpdate}) {
        SCOPED_TRACE(button->text().toStdString());
        prompts.Clear();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(FForm->isVisible());
        ASSERT_EQ(prompts.MessageTexts().size(), 1u);
        EXPECT_EQ(prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
        EXPECT_NE(prompts.MessageTexts()[0].find("Time to average: \"x\""), std::string::npos)
            << prompts.MessageTexts()[0];
        EXPECT_EQ(FStand.Container->NoisePriority(), 3);
        EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime(), 30.0 / 86400);
    }

    prompts.Clear();
    FForm->edtTimeAvg->selectAll();
    // Once the text is mended, OK stores every pending change, including the priority that was
    // held back.
    QTest::keyClicks(FForm->edtTimeAvg, QStringLiteral("45 s"));
    QTest::mouseClick(FForm->btnUpdate, Qt::LeftButton);
    EXPECT_FALSE(FForm->isVisible());
    EXPECT_TRUE(prompts.Prompts().empty());
    EXPECT_EQ(FStand.Container->NoisePriority(), 5);
    EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime(), 45.0 / 86400);
}

TEST_F(XtalSettingsTest, AutomaticOptimizationHidesTheDetails) {
    FForm->SetXtalSettingsToForm();
    FForm->show();
    EXPECT_TRUE(FForm->pnlResSettings->isVisible());
    QTest::mouseClick(FForm->cbAutoOptimizeAllRes, Qt::LeftButton);
    Pump();
    // Optimizing all resonances automatically hides the per-resonance detail panel.
    EXPECT_FALSE(FForm->pnlResSettings->isVisible());
    FForm->cbAllXtalsSameFundamental->click();
    Pump();
    // With all sensors sharing one fundamental, the shared-included-resonances option is disabled,
    // and its hint explains how to enable it.
    EXPECT_FALSE(FForm->cbAllXtalsSameInclRes->isEnabled());
    EXPECT_EQ(FForm->cbAllXtalsSameInclRes->OfficeHint().Notes,
              (std::vector<std::string>{"All sensors will have the same include resonances as the first sensor",
                                        "Enable by checking \"All sensors have the same fundamental freq.\" checkbox"}));
    EXPECT_TRUE(FForm->asgXtals->item(2, 3)->flags() & Qt::ItemIsEditable);
}

TEST_F(XtalSettingsTest, EmbeddedEveryChangeIsAppliedAtOnceAndTheOwnerTold) {
    QWidget setup;
    setup.resize(300, 1000);
    auto owner = std::make_shared<TRecordingTarget>(FLoop);
    TfrmXtalSettings* form = FForm.release();  // the setup window owns what it embeds
    form->Embed(&setup, owner);
    form->SetXtalSettingsToForm();
    setup.show();
    Pump();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isWindow());
    EXPECT_FALSE(form->pnlButtons->isVisible());
    // Loading the embedded form sends the owner exactly one message.
    const std::size_t loaded = owner->Messages.size();
    EXPECT_EQ(loaded, 1u);

    // Embedded, a slider change reaches the model at once and sends one WM_XTAL_SETTINGS_CHANGED.
    form->tbNoisePriority->setValue(2);
    Pump();
    EXPECT_EQ(FStand.Container->NoisePriority(), 2);
    EXPECT_EQ(owner->Messages.size(), loaded + 1);
    EXPECT_EQ(owner->Messages.back().Msg, WM_XTAL_SETTINGS_CHANGED);

    QTest::keyClicks(form->ledtLiqDens, QStringLiteral("5"));  // "10005"
    QTest::keyClick(form->ledtLiqDens, Qt::Key_Return);
    Pump();
    EXPECT_EQ(FStand.Instr->Liquid().LiqDensity, 10005);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(setup, "XtalSettingsEmbedded").isEmpty());
}

// Embedded in the measurement setup window every change goes to the measurement at once; a
// typed text only when its edit is finished. Typed at a person's pace, with the program's
// messages handled between the keys, "2 ms" passes "2 m" (two minutes) and "1e9" passes "1"
// (one second): neither may reach the measurement, and the finished texts are no durations.
TEST_F(XtalSettingsTest, EmbeddedTheAveragingTimeTakesOnlyAFinishedText) {
    QWidget setup;
    setup.resize(300, 1000);
    TfrmXtalSettings* form = FForm.release();
    form->Embed(&setup, std::make_shared<TRecordingTarget>(FLoop));
    FStand.Container->SetAcqAveragingTime(10.0 / 86400);
    form->SetXtalSettingsToForm();
    setup.show();
    Pump();
    QLineEdit& edit = *form->edtTimeAvg;
    // Clears the field, then types each key with a 50 ms delay and pumps after it. After every key
    // the stored time must still be 10 s, and only Return may commit it.
    const auto type = [&](const QString& Text) {
        edit.selectAll();
        QTest::keyClick(&edit, Qt::Key_Backspace);
        Pump();
        for (const QChar key : Text) {
            QTest::keyClick(&edit, key.toLatin1(), Qt::NoModifier, 50);
            Pump();
            EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime() * 86400, 10) << "after " << edit.text().toStdString();
        }
        QTest::keyClick(&edit, Qt::Key_Return);
        Pump();
    };
    // Both finished texts are refused: they stay in the field, shown in red, and the stored 10 s
    // is kept.
    for (const char* text : {"2 ms", "1e9"}) {
        SCOPED_TRACE(text);
        type(QString::fromLatin1(text));
        EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime() * 86400, 10);
        EXPECT_EQ(edit.text(), QString::fromLatin1(text));
        EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(Qt::red));
    }
    // "2 min" is a valid duration, so Return stores 120 s and the text turns black.
    type(QStringLiteral("2 min"));
    EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime() * 86400, 120);
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(XtalSettingsTest, WithoutAMeasurementTheWindowSaysSo) {
    // With no current measurement, the form shows the no-container label, disables the sensor grid
    // and hides the details. OK still closes the window.
    FStand.MakeCurrent(nullptr);
    FForm->SetXtalSettingsToForm();
    FForm->show();
    EXPECT_TRUE(FForm->lblNoContainer->isVisible());
    EXPECT_FALSE(FForm->gbXtals->isEnabled());
    EXPECT_FALSE(FForm->pnlResSettings->isVisible());
    QTest::mouseClick(FForm->btnUpdate, Qt::LeftButton);
    EXPECT_FALSE(FForm->isVisible());
}

} // namespace
} // namespace pellion
