/*
 * Tests the condensing dialog's model: its default and limited time step, the range message in the
 * user's number format, the size texts, the row count it shows against the file it writes, the
 * debug run, and condensing while another thread appends. The fixture builds measurements of a
 * given length, wraps them in windows and hands them to the model with a selected index. Answers
 * to file prompts are scripted beforehand, and after a validation or a checkbox change each test
 * calls Pump before reading the model's state. Written files are read back through their header,
 * so the shown counts are checked against real output.
 */
#include "acquisition/control/datawindow/UCondenseAcqDataModel.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/UDataColumnStreamCommon.h"
#include "acquisition/core/data/tests/DataColumnReader.h"
#include "common/UFileStreamParser.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/MeasurementDialogStand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

class CondenseModelTest : public MeasurementDialogStand {
protected:
    // Count hours become Count * 3600 seconds sampled at 5-second steps; Hours(3) is 10800
    // seconds.
    std::shared_ptr<TAcqDataContainer> Hours(double Count, std::int32_t Model = 0) {
        TMeasurementShape shape;
        shape.ChamberModel = Model;
        shape.Seconds = Count * 3600;
        shape.StepSeconds = 5;
        return BuildMeasurement(shape);
    }
    // The rfind at position 0 is a starts-with test on the prefix; stoi then parses what follows
    // it, so a text without a leading number throws instead of returning a count.
    std::int32_t ShownRows() const {
        const std::string prefix = "Condensed file row count : ";
        const std::string& text = Model.CondensedRowCountText();
        EXPECT_EQ(text.rfind(prefix, 0), 0u);
        return std::stoi(text.substr(prefix.size()));
    }

    TCondenseAcqDataModel Model{Loop};
};

// The column count and row count of a condensed file, and every column's value count.
struct TCondensedHead {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::size_t> ValueCounts;
};

// The reads follow the file's layout in order: magic and file ID, two block headers, the column
// count, the row count, then one column per count. Each column is read in full only to count its
// values.
TCondensedHead ReadCondensed(const std::string& Name) {
    TCondensedHead head;
    auto in = OpenHeaderedFile(Name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    ReadBlockHeader(60, 2, *in);
    ReadBlockHeader(50, 1, *in);
    head.Columns = ReadInt32(*in);
    head.Rows = ReadInt32(*in);
    for (std::int32_t c = 0; c < head.Columns; ++c)
        head.ValueCounts.push_back(ReadColumn(*in).Values.size());
    return head;
}

} // namespace

// The defaults checked before any change: a 10-second step, the temperature column included, and
// limits of 0.1 to 3600 seconds.
TEST_F(CondenseModelTest, StartsAtTenSecondsWithTheActualTemperature) {
    EXPECT_DOUBLE_EQ(Model.NewTimeStep(), 10.0);
    EXPECT_EQ(Model.TimeStepText(), "10");
    EXPECT_TRUE(Model.CondenseActTemp());
    EXPECT_DOUBLE_EQ(Model.MinTimeStep(), 0.1);
    EXPECT_DOUBLE_EQ(Model.MaxTimeStep(), 3600);
}

TEST_F(CondenseModelTest, StepsOutsideTheLimitsAreRefusedWithTheRangeMessage) {
    struct Case {
        const char* text;
        bool accepted;
    };
    for (const Case& c : {Case{"0.05", false}, Case{"0.1", true}, Case{"3600", true}, Case{"3600.5", false},
                          Case{"2,5", true}, Case{"abc", false}, Case{"NAN", false}}) {
        // Each case first goes back to "10" and clears the prompts, so a refused text can be seen
        // to leave the previous step and its text in place. Both limits are accepted, "2,5" is
        // read with a comma, and non-numbers including "NAN" are refused with the same message,
        // matched exactly.
        SCOPED_TRACE(c.text);
        Model.ValidateTimeStepText("10");
        Pump();
        Prompts.Clear();
        Model.ValidateTimeStepText(c.text);
        Pump();
        if (c.accepted) {
            EXPECT_TRUE(Prompts.MessageTexts().empty());
            EXPECT_EQ(Model.TimeStepText(), c.text);
        } else {
            EXPECT_EQ(Prompts.MessageTexts(), (std::vector<std::string>{"Value not in range 0.10 to  3,600.00"}));
            EXPECT_EQ(Model.TimeStepText(), "10");  // the step in use stays
            EXPECT_DOUBLE_EQ(Model.NewTimeStep(), 10.0);
        }
    }
}

TEST_F(CondenseModelTest, TheRangeMessageFollowsTheUsersNumberFormat) {
    TFormatSettings german = MeasurementDialogLocale();
    german.DecimalSeparator = ',';
    german.ThousandSeparator = '.';
    // The locale scope makes the range message use comma decimals and dot thousands, "0,10" and
    // "3.600,00". A dot-decimal text is still accepted as 2.5.
    const TUserLocale locale(german);
    Model.ValidateTimeStepText("0,01");
    Pump();
    EXPECT_EQ(Prompts.MessageTexts(), (std::vector<std::string>{"Value not in range 0,10 to  3.600,00"}));
    Model.ValidateTimeStepText("2.5");  // either separator is read
    Pump();
    EXPECT_DOUBLE_EQ(Model.NewTimeStep(), 2.5);
}

TEST_F(CondenseModelTest, SizesAreShownInBytesKiloAndMegabytes) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // A unit is kept while the value is at most 1024 of it: 1024 stays "1024 B" and 1048576 stays
    // "1024 kB". Halves go to the even number, so 1536 bytes (1.5 kB) become "2 kB" and 2560 bytes
    // (2.5 kB) also "2 kB".
    for (const Case& c : {Case{2000000, "2 MB"}, Case{5000, "5 kB"}, Case{800, "800 B"}, Case{1024, "1024 B"},
                          Case{1536, "2 kB"}, Case{2560, "2 kB"}, Case{1048576, "1024 kB"}, Case{0, "0 B"}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(TCondenseAcqDataModel::FileSizeText(c.bytes), c.text);
    }
}

// With no windows and selection -1 every text shows zero, and Condense refuses with one message
// and creates no file.
TEST_F(CondenseModelTest, AnEmptyListShowsNoSizesAndNoRows) {
    Model.SetOpenAcqDataForms({}, -1);
    Model.UpdateForm();
    EXPECT_EQ(Model.CurrentFileSizeText(), "Current file size : 0 B");
    EXPECT_EQ(Model.CondensedFileSizeText(), "Condensed file size : 0 B");
    EXPECT_EQ(Model.CondensedRowCountText(), "Condensed file row count : 0");
    Prompts.ChooseFile(Home.Path("nothing.sxd"));
    EXPECT_FALSE(Model.Condense());
    EXPECT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_FALSE(fs::exists(Home.Path("nothing.sxd")));
}

// Index 1 selects the second window, and only that window is brought to front. Three hours at 10
// seconds are 10800 / 10 = 1080 steps, so 1081 rows counting both ends. The expected condensed
// size is the product 10 * 1081 * 8.
TEST_F(CondenseModelTest, ThreeHoursAtTenSecondsShow1081RowsAndTheWrittenFileHasThem) {
    auto other = WindowOf(Hours(1), "other");
    auto three = WindowOf(Hours(3), "three");
    Model.SetOpenAcqDataForms({other, three}, 1);
    Model.UpdateForm();
    EXPECT_EQ(Model.ChamberItems(), (TStringArray{"other", "three"}));
    EXPECT_EQ(BroughtToFront(*three), 1);
    EXPECT_EQ(BroughtToFront(*other), 0);
    EXPECT_EQ(ShownRows(), 1081);
    // Time, and F and D of three overtones, and the actual temperature: 8 columns.
    EXPECT_EQ(Model.CondensedFileSizeText(), "Condensed file size : " + TCondenseAcqDataModel::FileSizeText(10 * 1081 * 8));
    EXPECT_EQ(Model.CurrentFileSizeText(),
              "Current file size : " + TCondenseAcqDataModel::FileSizeText(three->AcqDataCntnr()->GetFileSize()));

    const std::string name = Home.Path("three.sxd");
    Prompts.ChooseFile(name);
    ASSERT_TRUE(Model.Condense());
    ASSERT_EQ(Prompts.Prompts().size(), 1u);
    EXPECT_EQ(Prompts.Prompts()[0].Choice.Title, "Condens acquisition data");
    EXPECT_EQ(Prompts.Prompts()[0].Choice.Filter, "Sorvex Data Files|*.sxd");
    EXPECT_EQ(Prompts.Prompts()[0].Choice.DefaultExt, "sxd");
    // A busy depth of zero after Condense shows the busy state it set was ended.
    EXPECT_EQ(Desktop.BusyDepth, 0);
    const TCondensedHead head = ReadCondensed(name);
    EXPECT_EQ(head.Rows, ShownRows());
    EXPECT_EQ(head.Columns, 8);
}

// Clearing the box leaves 7 columns instead of 8, and the setting reaches the condenser.
TEST_F(CondenseModelTest, TheActualTemperatureBoxAddsOrDropsItsColumn) {
    Model.SetOpenAcqDataForms({WindowOf(Hours(1), "one")}, 0);
    Model.SetCondenseActTemp(false);
    Pump();
    const std::string name = Home.Path("notemp.sxd");
    Prompts.ChooseFile(name);
    ASSERT_TRUE(Model.Condense());
    EXPECT_EQ(ReadCondensed(name).Columns, 7);
    EXPECT_FALSE(Model.Condenser().CondenseSetTemperature());
}

// A debug run leaves a dump named NewXs.bin somewhere under the home folder. Afterwards the
// condenser's debug flag is off again.
TEST_F(CondenseModelTest, TheDebugRunWritesDumpsAndEndsWithoutThemWhateverHappens) {
    Model.SetOpenAcqDataForms({WindowOf(Hours(1), "one")}, 0);
    Prompts.ChooseFile(Home.Path("debug.sxd"));
    ASSERT_TRUE(Model.Condense(true));
    EXPECT_FALSE(Model.Condenser().WriteToDebugFile());
    bool dumped = false;
    for (const auto& entry : fs::recursive_directory_iterator(Home.Root()))
        dumped = dumped || entry.path().filename() == "NewXs.bin";
    EXPECT_TRUE(dumped);
    // A run that fails (a folder below a file) restores it too.
    std::ofstream(Home.Path("plain")) << "x";
    Prompts.ChooseFile(Home.Path("plain/debug.sxd"));
    EXPECT_FALSE(Model.Condense(true));
    EXPECT_FALSE(Model.Condenser().WriteToDebugFile());
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

// The acquisition appends under the global container lock with the sensor lock, as the
// controller's result handler does; the condensing reads under the same locks.
TEST_F(CondenseModelTest, CondensingWhileTheAcquisitionAppendsFinishesConsistent) {
    // Each of the 2000 points is one second apart (k / SecsPerDay days). With a 0.5-second step,
    // 1999 seconds give 2 * 1999 + 1 = 3999 rows, the lower bound checked below.
    TCurrentAcqDataCntnrScope current(0);
    std::shared_ptr<TAcqDataContainer> running = current.Container;
    running->SetAcqStartTime(AtTimeOfDay(9, 0));
    TResSeries& series = running->Xtals().Items(0).Resonances().Items(0).Series();
    for (int k = 0; k < 2000; ++k)
        series.AddTimeFreqDis(AtTimeOfDay(9, 0) + k / SecsPerDay, 4.95e6 - k, 2e-6);
    Model.SetOpenAcqDataForms({WindowOf(running, "running")}, 0);
    Model.SetCondenseActTemp(false);  // no temperatures come in this acquisition
    Model.ValidateTimeStepText("0.5");
    Pump();

    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    // The appender stops at the flag or after 200000 points. Condensing starts only after 100
    // appends, so the reading overlaps live appending.
    std::thread acquisition([&] {
        for (int k = 2000; !stop.load() && k < 200000; ++k) {
            TCurrentAcqDataCntnrGuard guard(0, true);
            series.AddTimeFreqDis(AtTimeOfDay(9, 0) + k / SecsPerDay, 4.95e6 - k, 2e-6);
            appended.fetch_add(1);
        }
    });
    while (appended.load() < 100)
        std::this_thread::yield();
    const std::string name = Home.Path("running.sxd");
    Prompts.ChooseFile(name);
    const bool condensed = Model.Condense();
    stop.store(true);
    acquisition.join();

    // The first message, if any, is printed to explain a failed run.
    ASSERT_TRUE(condensed) << (Prompts.MessageTexts().empty() ? "" : Prompts.MessageTexts()[0]);
    const TCondensedHead head = ReadCondensed(name);
    // Time, F and D of the single series, with the temperature column switched off.
    EXPECT_EQ(head.Columns, 3);
    EXPECT_GE(head.Rows, 2 * 2000 - 1);
    // Every column holding Rows + 1 values shows that no column took points appended after the
    // others were read.
    for (std::size_t count : head.ValueCounts)
        EXPECT_EQ(count, std::size_t(head.Rows) + 1);
}
