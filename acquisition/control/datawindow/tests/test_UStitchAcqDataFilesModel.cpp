/*
 * Tests the model that joins two open measurements into one saved file. The MeasurementDialogStand
 * fixture supplies a message loop, recorded prompts and answers, a home folder and a desktop busy
 * counter. Helpers build one-sensor measurements with a point a minute and open two windows in
 * either order. A test hands the model the open windows, may validate the time-difference cell and
 * pump the loop, then calls Stitch. Stitch checks chamber types and order, asks for a file name,
 * saves, and reports the new file through the callback. Results are read back from the saved file.
 */
#include "acquisition/control/datawindow/UStitchAcqDataFilesModel.h"

#include "acquisition/core/data/tests/FileSizeLimit.h"
#include "common/UCmnColorUtils.h"
#include "testing/MeasurementDialogStand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* negativeText =
    "The time difference between the first and second file is negative. Please enter a positive time difference or "
    "switch order of the files";
constexpr const char* newerOntoOlderText =
    "You are about to append a newer data file to an older data file. Do you want to continue?";

// Reads the whole file as bytes, to show that a failed save left it unchanged.
std::string FileText(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StitchModelTest : public MeasurementDialogStand {
protected:
    // A one-sensor measurement from Start, a point each minute, for Minutes minutes.
    std::shared_ptr<TAcqDataContainer> Measurement(TDateTime Start, double Minutes, std::int32_t Model = 0,
                                                   const std::string& Name = "") {
        TMeasurementShape shape;
        shape.ChamberModel = Model;
        shape.Start = Start;
        shape.Seconds = Minutes * 60;
        // Minutes * 60 seconds at a point a minute gives Minutes + 1 points, so 60 minutes yields
        // 61.
        auto container = BuildMeasurement(shape);
        // Only named measurements get a file name in the home folder, and those names are what the
        // combos list.
        if (!Name.empty())
            container->SetFileName(Home.Path(Name));
        return container;
    }
    // 09:00 to 10:00 and 10:05 to 11:00, offered in the order given.
    void OpenTwoInOrder(bool LaterFirst) {
        First = Measurement(AtTimeOfDay(9, 0), 60, 0, "morning.pld");
        Second = Measurement(AtTimeOfDay(10, 5), 55, 0, "noon.pld");
        TAcqDataCntnrWindows windows{WindowOf(First, "morning"), WindowOf(Second, "noon")};
        // The swap checks that the model orders by start time, not by the order in which the
        // windows are given.
        if (LaterFirst)
            std::swap(windows[0], windows[1]);
        Model.SetOpenAcqDataForms(windows);
    }
    // The times of the first resonance of the stitched file, as a reader sees them.
    TDoubleArray StitchedTimes(const std::string& Name) {
        auto read = OpenAcqDataFile(Name);
        TResSeries& series = read->Xtals().Items(0).Resonances().Items(0).Series();
        // Copies the first Count() times, the points the series holds.
        return TDoubleArray(series.AcqTimes().begin(), series.AcqTimes().begin() + series.Count());
    }

    std::vector<std::string> Opened;
    // Records every file the model asks to open after a stitch. Opened is declared before Model,
    // so it exists before the model that may call into it.
    TStitchAcqDataFilesModel Model{Loop, [this](const std::string& Name) { Opened.push_back(Name); }};
    std::shared_ptr<TAcqDataContainer> First, Second;
};

} // namespace

TEST_F(StitchModelTest, FewerThanTwoWindowsAreRefused) {
    // Fewer than two windows must raise EAssertionFailed with this exact text, so reaching the
    // next line counts as a failure.
    try {
        Model.SetOpenAcqDataForms({WindowOf(Measurement(AtTimeOfDay(9, 0), 10), "one")});
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& E) {
        EXPECT_STREQ(E.what(), "At least two data files are needed to be able to Stitch");
    }
}

TEST_F(StitchModelTest, TheEarlierMeasurementIsOfferedFirstWhateverTheWindowOrder) {
    for (bool laterFirst : {false, true}) {
        SCOPED_TRACE(laterFirst);
        OpenTwoInOrder(laterFirst);
        // The second list omits the measurement chosen first.
        EXPECT_EQ(Model.FirstItems(), (TStringArray{"morning.pld", "noon.pld"}));
        EXPECT_EQ(Model.FirstIndex(), 0);
        EXPECT_EQ(Model.SecondItems(), (TStringArray{"noon.pld"}));
        EXPECT_EQ(Model.SecondIndex(), 0);
        EXPECT_EQ(Model.AcqData1(), First.get());
        EXPECT_EQ(Model.AcqData2(), Second.get());
    }
}

TEST_F(StitchModelTest, ShowsTheGapAndTheTimesOfDayInBlackWhenTheSecondStartsAfterTheFirst) {
    OpenTwoInOrder(false);
    // The gap is the second start minus the first stop: 10:05 minus 10:00 is 300 s. It shows in
    // black because it is positive, and the cell is then optional.
    EXPECT_EQ(Model.ActualDeltaTimeText(), "300 s");
    EXPECT_EQ(Model.DeltaTimeColor(), clBlack);
    EXPECT_EQ(Model.NewTimeDiffCaption(), "New time difference between data files (optional): ");
    EXPECT_EQ(Model.NewTimeDiffHint(),
              "If you want, you can change how many seconds there should be between the two data files.");
    EXPECT_EQ(Model.FirstFileStartTimeText(), "First file start time : 09:00:00");
    EXPECT_EQ(Model.FirstFileStopTimeText(), "First file stop time : 10:00:00");
    EXPECT_EQ(Model.SecondFileStartTimeText(), "Second file start time : 10:05:00");
    EXPECT_EQ(Model.SecondFileStopTimeText(), "Second file stop time : 11:00:00");
}

// The second combo never offers the first's measurement; choosing the later one first puts the
// earliest remaining one second, in red, and a combo change clears the cell.
TEST_F(StitchModelTest, ChoosingTheLaterFileFirstTurnsTheOrderAndClearsTheCell) {
    OpenTwoInOrder(false);
    // A value typed for the old order is dropped by SelectFirst at once, so it is never used for
    // the new pair.
    Model.ValidateTimeDifferenceText("60");
    Pump();
    EXPECT_EQ(Model.TimeDifferenceText(), "60");
    Model.SelectFirst(1);
    EXPECT_EQ(Model.TimeDifferenceText(), "");
    Pump();
    EXPECT_EQ(Model.AcqData1(), Second.get());
    EXPECT_EQ(Model.AcqData2(), First.get());
    EXPECT_EQ(Model.SecondItems(), (TStringArray{"morning.pld"}));
    EXPECT_EQ(Model.ActualDeltaTimeText(), "-7200 s");  // 09:00 minus 11:00
    EXPECT_EQ(Model.DeltaTimeColor(), clRed);
    EXPECT_EQ(Model.NewTimeDiffCaption(), "New time difference between data files (required): ");
    EXPECT_EQ(Model.NewTimeDiffHint(),
              "You have to specify how many seconds there should be between the two data files when stitching an "
              "older data file after a newer one.");
}

TEST_F(StitchModelTest, TheCellTakesOnlyIntegersFromZeroUp) {
    OpenTwoInOrder(false);
    struct Case {
        const char* text;
        bool accepted;
    };
    // Accepted are empty text and decimal integers from 0 up to 2147483647, the int32 maximum.
    // Refused are letters, a sign, fractions, one past that maximum, and both hex notations.
    for (const Case& c : {Case{"0", true}, Case{"2147483647", true}, Case{"", true}, Case{"x", false},
                          Case{"-1", false}, Case{"1.5", false}, Case{"2147483648", false}, Case{"0x3C", false},
                          Case{"$3C", false}}) {
        SCOPED_TRACE(c.text);
        Prompts.Clear();
        Model.ValidateTimeDifferenceText(c.text);
        Pump();
        if (c.accepted) {
            EXPECT_TRUE(Prompts.MessageTexts().empty());
            EXPECT_EQ(Model.TimeDifferenceText(), c.text);
        } else {
            EXPECT_EQ(Prompts.MessageTexts(), (std::vector<std::string>{"Value must be an integer larger or equal to zero."}));
            EXPECT_EQ(Model.TimeDifferenceText(), "");  // a refused value is never stitched with
        }
    }
}

// Without a value the gap stays; with 60 s the second moves 240 s earlier.
TEST_F(StitchModelTest, StitchedFileHoldsTheSecondAfterTheChosenGap) {
    struct Case {
        const char* cell;
        double gapSeconds;
    };
    for (const Case& c : {Case{"", 300}, Case{"60", 60}}) {
        SCOPED_TRACE(c.cell);
        OpenTwoInOrder(false);
        Model.ValidateTimeDifferenceText(c.cell);
        Pump();
        // Makes the model report the stitched file through the callback after saving.
        Model.SetOpenStitchedDataFile(true);
        const std::string name = Home.Path(std::string("joined") + c.cell + ".pld");
        Prompts.ChooseFile(name);
        Prompts.Clear();
        ASSERT_TRUE(Model.Stitch());
        ASSERT_EQ(Prompts.Prompts().size(), 1u);  // the save choice and nothing else
        EXPECT_EQ(Prompts.Prompts()[0].Choice.Title, "Save merged acquisition data");
        EXPECT_EQ(Prompts.Prompts()[0].Choice.Filter, "Pellion Data Files|*.pld");
        EXPECT_EQ(Prompts.Prompts()[0].Choice.DefaultExt, "pld");
        // The busy state is back at 0 once Stitch returns.
        EXPECT_EQ(Desktop.BusyDepth, 0);

        const TDoubleArray times = StitchedTimes(name);
        // 61 points of the first hour and 56 of the 55 minutes, so the join lies between indices
        // 60 and 61.
        ASSERT_EQ(times.size(), 61u + 56u);
        EXPECT_NEAR(times[0], AtTimeOfDay(9, 0), 1e-9);
        EXPECT_NEAR((times[61] - times[60]) * SecsPerDay, c.gapSeconds, 1e-3);
        EXPECT_NEAR((times.back() - times[61]) * SecsPerDay, 55 * 60, 1e-3);
        // The open measurements themselves are untouched.
        EXPECT_NEAR(Second->AcqStartTime(), AtTimeOfDay(10, 5), 1e-12);
        EXPECT_EQ(First->Xtals().Items(0).Resonances().Items(0).Series().Count(), 61);
        // Nor are they marked saved: their windows still ask before they close.
        EXPECT_TRUE(First->UnsavedAcqData());
        EXPECT_TRUE(Second->UnsavedAcqData());
        ASSERT_FALSE(Opened.empty());
        EXPECT_EQ(Opened.back(), name);
    }
}

TEST_F(StitchModelTest, OverlappingFilesWithoutAValueGiveTheNegativeErrorAndNoSaveChoice) {
    First = Measurement(AtTimeOfDay(9, 0), 60);
    Second = Measurement(AtTimeOfDay(9, 30), 60);
    Model.SetOpenAcqDataForms({WindowOf(First, "a"), WindowOf(Second, "b")});
    // The second starts at 9:30 and the first stops at 10:00, giving -1800 s.
    EXPECT_EQ(Model.ActualDeltaTimeText(), "-1800 s");
    EXPECT_EQ(Model.DeltaTimeColor(), clRed);
    // A negative gap with no value shows one error, and no file is ever asked for.
    EXPECT_FALSE(Model.Stitch());
    ASSERT_EQ(Prompts.Prompts().size(), 1u);
    EXPECT_EQ(Prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(Prompts.Prompts()[0].Box.Text, negativeText);
}

TEST_F(StitchModelTest, OverlappingFilesWithAValueAskFirstAndNoStops) {
    First = Measurement(AtTimeOfDay(9, 0), 60);
    Second = Measurement(AtTimeOfDay(9, 30), 60);
    Model.SetOpenAcqDataForms({WindowOf(First, "a"), WindowOf(Second, "b")});
    Model.ValidateTimeDifferenceText("10");
    Pump();

    // Answering No to the newer-onto-older question stops before the save choice, while Yes goes
    // on to it.
    Prompts.Answer(mrNo);
    EXPECT_FALSE(Model.Stitch());
    ASSERT_EQ(Prompts.Prompts().size(), 1u);
    EXPECT_EQ(Prompts.Prompts()[0].Box.Text, newerOntoOlderText);
    EXPECT_EQ(Prompts.Prompts()[0].Box.Buttons, mbYesNo);

    Prompts.Clear();
    Prompts.Answer(mrYes);
    const std::string name = Home.Path("overlap.pld");
    Prompts.ChooseFile(name);
    ASSERT_TRUE(Model.Stitch());
    ASSERT_EQ(Prompts.Prompts().size(), 2u);
    EXPECT_EQ(Prompts.Prompts()[1].Kind, TRecordedPrompt::pkSave);
    const TDoubleArray times = StitchedTimes(name);
    // Both measurements run 60 minutes: 61 + 61 points, joined 10 s apart.
    ASSERT_EQ(times.size(), 122u);
    EXPECT_NEAR((times[61] - times[60]) * SecsPerDay, 10, 1e-3);
    EXPECT_TRUE(Opened.empty());  // "Open stitched data file" unchecked
}

TEST_F(StitchModelTest, DifferentChamberTypesAreRefusedBeforeAnyDialog) {
    First = Measurement(AtTimeOfDay(9, 0), 10, 0);
    // Chamber model 0 against 3: the mismatch message is the only prompt, and the chosen file is
    // never written.
    Second = Measurement(AtTimeOfDay(10, 0), 10, 3);
    Model.SetOpenAcqDataForms({WindowOf(First, "km"), WindowOf(Second, "kt")});
    Prompts.ChooseFile(Home.Path("never.pld"));
    EXPECT_FALSE(Model.Stitch());
    EXPECT_EQ(Prompts.MessageTexts(),
              (std::vector<std::string>{
                  "These files have been measured with different chamber types and cannot be stitched together."}));
    EXPECT_EQ(Prompts.Prompts().size(), 1u);
    EXPECT_FALSE(fs::exists(Home.Path("never.pld")));
}

// A folder that cannot be made (its parent is a file) fails for every user, root included.
TEST_F(StitchModelTest, ASaveIntoAFolderThatCannotBeWrittenShowsItsMessageAndWritesNothing) {
    OpenTwoInOrder(false);
    // A plain file where the folder should be makes the path impossible to create.
    std::ofstream(Home.Path("plain")) << "not a folder";
    const std::string name = Home.Path("plain/joined.pld");
    Model.SetOpenStitchedDataFile(true);
    Prompts.ChooseFile(name);
    EXPECT_FALSE(Model.Stitch());
    const auto texts = Prompts.MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FALSE(texts[0].empty());
    EXPECT_EQ(Prompts.Prompts().back().Box.Kind, TMsgDlgType::mtError);
    // After the error nothing is written, the open callback is not called, and the busy count is
    // back to 0.
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(Opened.empty());
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

TEST_F(StitchModelTest, AFailedSaveLeavesTheExistingFileAsItWas) {
    OpenTwoInOrder(false);
    const std::string name = Home.Path("kept.pld");
    std::ofstream(name) << "the previous stitch";
    Prompts.ChooseFile(name);
    {
        // The limit makes the write fail. The scope ends before the checks, and the earlier text
        // must read back unchanged.
        const TScopedFileSizeLimit limit(4096);  // far below the stitched file
        EXPECT_FALSE(Model.Stitch());
    }
    ASSERT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FileText(name), "the previous stitch");
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

// The windows may close while the dialog is open: the dialog's containers stay whole.
TEST_F(StitchModelTest, ContainersOfWindowsClosedMeanwhileStayUsable) {
    auto first = WindowOf(Measurement(AtTimeOfDay(9, 0), 60), "a");
    auto second = WindowOf(Measurement(AtTimeOfDay(10, 5), 55), "b");
    Model.SetOpenAcqDataForms({first, second});
    // The windows are released and dropped before Stitch, yet the stitch still yields all 117
    // points.
    first->Release();
    second->Release();
    first.reset();
    second.reset();
    const std::string name = Home.Path("late.pld");
    Prompts.ChooseFile(name);
    ASSERT_TRUE(Model.Stitch());
    EXPECT_EQ(StitchedTimes(name).size(), 61u + 56u);
}
