/*
 * Drives the stitch dialog through its widgets and checks what it shows and writes. Each test
 * builds one-sensor measurements at chosen times of day, hands their windows to the dialog, shows
 * it and then checks labels, colours, prompts and the joined file. Prompts, Home, Desktop, Loop
 * and Pump come from the MeasurementDialogStand base. The dialog runs on the stand's loop, so each
 * typed value is followed by a Pump before anything is checked.
 */
#include "acquisition/ui/datawindow/FStitchAcqDataFiles.h"

#include "acquisition/ui/datawindow/tests/LineEditTyping.h"
#include "common/UCmnColorUtils.h"
#include "common/ui/UQtColor.h"
#include "testing/GrabWidget.h"
#include "testing/MeasurementDialogStand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace pellion {

namespace {

// The WindowText role is the one the tests compare with black or red.
QColor TextColorOf(const QLabel& Label) { return Label.palette().color(QPalette::WindowText); }

class StitchWindowTest : public testing::MeasurementDialogStand {
protected:
    // A one-sensor measurement from Hours:Minutes of the test's day, a point a minute.
    std::shared_ptr<testing::TRecordingAcqDataCntnrWindow> Window(int Hours, int Minutes, double Length,
                                                             const std::string& Name, std::int32_t Model = 0) {
        // Window(9, 0, 60) runs from 9:00 to 10:00 and Window(10, 5, 55) from 10:05 to 11:00. That
        // leaves 300 s between them, and the two hold 61 and 56 points.
        testing::TMeasurementShape shape;
        shape.ChamberModel = Model;
        shape.Start = testing::AtTimeOfDay(Hours, Minutes);
        shape.Seconds = Length * 60;
        auto container = testing::BuildMeasurement(shape);
        // The container gets a path in the test's home folder, while the combos are checked
        // against the bare Name.
        container->SetFileName(Home.Path(Name));
        return WindowOf(container, Name);
    }
    // Type the value, press Return, then pump so the dialog's check and any message or clearing of
    // the cell has run before the test asserts.
    void EnterGap(const QString& Text) {
        testing::TypeAndReturn(*Dialog.asgPrereredTimeDifference, Text);
        Pump();
    }

    std::vector<std::string> Opened;
    // Declared after Opened, so Opened is built before the dialog and outlives it, and the
    // callback never touches a destroyed vector.
    TfrmStitchAcqDataFiles Dialog{[this](const std::string& Name) { Opened.push_back(Name); }, nullptr, &Loop};
};

} // namespace

TEST_F(StitchWindowTest, ShowsTheEarlierFileFirstWithTheGapAndTheTimesInBlack) {
    // The later file is passed first, so the first combo's choice shows the dialog ordering by
    // start time.
    Dialog.SetOpenAcqDataForms({Window(10, 5, 55, "noon.pld"), Window(9, 0, 60, "morning.pld")});
    Dialog.show();
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Stitch measurement runs"));
    ASSERT_EQ(Dialog.cbDataFile1->count(), 2);
    EXPECT_EQ(Dialog.cbDataFile1->currentText(), QStringLiteral("morning.pld"));
    // The second combo lists the runs other than the first one, so two windows leave it one item.
    ASSERT_EQ(Dialog.cbDataFile2->count(), 1);
    EXPECT_EQ(Dialog.cbDataFile2->currentText(), QStringLiteral("noon.pld"));
    // The first run stops at 10:00 and the second starts at 10:05, which gives 300 s.
    EXPECT_EQ(Dialog.lblActualDeltaTime->text(), QStringLiteral("300 s"));
    EXPECT_EQ(Dialog.lblFirstFileStopTime->text(), QStringLiteral("First file stop time : 10:00:00"));
    EXPECT_EQ(Dialog.lblSecondFileStartTime->text(), QStringLiteral("Second file start time : 10:05:00"));
    EXPECT_EQ(Dialog.lblNewTimeDiff->text(), QStringLiteral("New time difference between data files (optional): "));
    EXPECT_EQ(TextColorOf(*Dialog.lblActualDeltaTime), TColorToQColor(clBlack));
    EXPECT_EQ(Dialog.btnStitch->toolTip(), QStringLiteral("Click to stitch to new file"));
    EXPECT_FALSE(testing::GrabWidgetToPng(Dialog, QStringLiteral("StitchAcqDataFiles")).isEmpty());
}

TEST_F(StitchWindowTest, OverlappingFilesShowRedLabelsAndRefuseWithoutAValue) {
    Dialog.SetOpenAcqDataForms({Window(9, 0, 60, "first.pld"), Window(9, 30, 60, "second.pld")});
    Dialog.show();
    // The second run starts at 9:30, half an hour before the first one stops at 10:00, which gives
    // -1800 s.
    EXPECT_EQ(Dialog.lblActualDeltaTime->text(), QStringLiteral("-1800 s"));
    EXPECT_EQ(Dialog.lblNewTimeDiff->text(), QStringLiteral("New time difference between data files (required): "));
    EXPECT_EQ(TextColorOf(*Dialog.lblActualDeltaTime), TColorToQColor(clRed));
    EXPECT_EQ(TextColorOf(*Dialog.lblNewTimeDiff), TColorToQColor(clRed));
    EXPECT_FALSE(testing::GrabWidgetToPng(Dialog, QStringLiteral("StitchAcqDataFiles_Overlapping")).isEmpty());

    QTest::mouseClick(Dialog.btnStitch, Qt::LeftButton);
    ASSERT_EQ(Prompts.MessageTexts().size(), 1u);
    // rfind from position 0 checks that the message begins with this sentence.
    EXPECT_EQ(Prompts.MessageTexts()[0].rfind("The time difference between the first and second file is negative.", 0),
              0u);
    // One prompt in all: the message, with no file dialog after it.
    EXPECT_EQ(Prompts.Prompts().size(), 1u);
}

TEST_F(StitchWindowTest, ALetterInTheCellShowsTheIntegerMessageAndEmptiesTheCell) {
    Dialog.SetOpenAcqDataForms({Window(9, 0, 60, "first.pld"), Window(10, 5, 55, "second.pld")});
    Dialog.show();
    EnterGap(QStringLiteral("x"));
    EXPECT_EQ(Prompts.MessageTexts(),
              (std::vector<std::string>{"Value must be an integer larger or equal to zero."}));
    EXPECT_EQ(Dialog.asgPrereredTimeDifference->text(), QString());
}

TEST_F(StitchWindowTest, AChangedComboClearsTheCell) {
    Dialog.SetOpenAcqDataForms(
        {Window(9, 0, 60, "first.pld"), Window(10, 5, 55, "second.pld"), Window(12, 0, 30, "third.pld")});
    Dialog.show();
    EnterGap(QStringLiteral("120"));
    EXPECT_EQ(Dialog.asgPrereredTimeDifference->text(), QStringLiteral("120"));
    // Item 1 of the second combo is third.pld. Its 12:00 start is 7200 s after the first run's
    // 10:00 stop.
    emit Dialog.cbDataFile2->activated(1);
    Pump();
    EXPECT_EQ(Dialog.asgPrereredTimeDifference->text(), QString());
    EXPECT_EQ(Dialog.cbDataFile2->currentText(), QStringLiteral("third.pld"));
    EXPECT_EQ(Dialog.lblActualDeltaTime->text(), QStringLiteral("7200 s"));
}

TEST_F(StitchWindowTest, StitchWritesTheJoinedFileAndOpensItWhenChecked) {
    Dialog.SetOpenAcqDataForms({Window(9, 0, 60, "first.pld"), Window(10, 5, 55, "second.pld")});
    Dialog.show();
    EnterGap(QStringLiteral("60"));
    Dialog.cbOpenStitchedDataFile->setChecked(true);
    const std::string name = Home.Path("joined.pld");
    Prompts.ChooseFile(name);
    QTest::mouseClick(Dialog.btnStitch, Qt::LeftButton);
    EXPECT_TRUE(Prompts.MessageTexts().empty());
    ASSERT_TRUE(std::filesystem::exists(name));
    auto read = OpenAcqDataFile(name);
    const TResSeries& series = read->Xtals().Items(0).Resonances().Items(0).Series();
    // The 60-minute and 55-minute runs hold 61 and 56 points, and every point is kept.
    ASSERT_EQ(series.Count(), 61 + 56);
    EXPECT_EQ(Opened, (std::vector<std::string>{name}));
    // A depth of zero shows each busy state the stitch entered was left again.
    EXPECT_EQ(Desktop.BusyDepth, 0);

    QTest::mouseClick(Dialog.btnHelp, Qt::LeftButton);
    ASSERT_EQ(Prompts.Prompts().back().Kind, testing::TRecordedPrompt::pkHelp);
    EXPECT_EQ(Prompts.Prompts().back().HelpContext, 10010);
}

} // namespace pellion
