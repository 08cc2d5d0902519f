/*
 * Checks TReporterModel, the store and grid behind the reporter window. Consecutive identical
 * texts fold into one row, and a ring of 50000 events overwrites the oldest, with the filtered
 * view rebuilt on OnTimer. Include, exclude and highlight filters match semicolon-separated
 * substrings, and cells render number, offset time and one-line text. Files save and load with
 * their settings, or fail without touching the shown events. It also covers the date-text
 * converters and where the window is placed on one or two monitors.
 */
#include "common/FReporterModel.h"

#include "common/UFileStreamParser.h"
#include "common/UStreams.h"
#include "rtl/DelphiDateTime.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// One millisecond as a fraction of a day, the unit of TReporterEvent::Time.
constexpr double ms = 1.0 / MSecsPerDay;

// The default time 0.5 is noon, which CopyText shows as 12:00:00.000.
TReporterEvent ReportEvent(const std::string& Text, double Time = 0.5, std::int32_t Kind = ReportCommandTraffic) {
    TReporterEvent e;
    e.EventType = Kind;
    e.Text = Text;
    e.Time = Time;
    return e;
}

// Grid rows start at 1 because row 0 holds the headers; column 2 is the message.
std::vector<std::string> GridTexts(const TReporterModel& Model) {
    std::vector<std::string> texts;
    for (std::int32_t row = 1; row <= Model.FilteredCount(); ++row)
        texts.push_back(Model.CellText(row, 2));
    return texts;
}

// Times texts come in the user's format; the tests pin one.
class ReporterModel : public ::testing::Test {
protected:
    void SetUp() override {
        // The format is process-wide: it is saved here, restored in TearDown and pinned so time
        // cells read like 01:00:01.234.
        FSaved = UserFormatSettings();
        TFormatSettings fs;
        fs.DecimalSeparator = '.';
        fs.TimeSeparator = ':';
        fs.DateSeparator = '-';
        fs.ShortDateFormat = "yyyy-mm-dd";
        fs.LongTimeFormat = "hh:nn:ss";
        SetUserFormatSettings(fs);
    }
    void TearDown() override { SetUserFormatSettings(FSaved); }

    TFormatSettings FSaved;
    TReporterModel FModel;
};

} // namespace

TEST_F(ReporterModel, ThreeIdenticalTextsFoldIntoOneLineWithCountAndSpan) {
    for (int i = 0; i < 3; ++i)
        FModel.OnReportEvent(ReportEvent("P1: ID", 0.5 + 10 * i * ms));
    ASSERT_EQ(FModel.FilteredCount(), 1);
    // Column 0 shows the number of the run's last event, here the third.
    EXPECT_EQ(FModel.CellText(1, 0), "3");
    EXPECT_EQ(FModel.CellText(1, 2), "P1: ID (3 times last 20 ms)");
    EXPECT_EQ(FModel.TotalCount(), 3);
    // A different text starts a new run; the same text again counts from 1.
    FModel.OnReportEvent(ReportEvent("P1: VER", 0.6));
    FModel.OnReportEvent(ReportEvent("P1: ID", 0.7));
    EXPECT_EQ(GridTexts(FModel), (std::vector<std::string>{"P1: ID (3 times last 20 ms)", "P1: VER", "P1: ID"}));
    // This is the fifth event overall: numbering counts events, not rows.
    EXPECT_EQ(FModel.CellText(3, 0), "5");
}

TEST_F(ReporterModel, EventFiftyThousandAndOneOverwritesTheFirstAndTheViewIsRebuiltAtTheTick) {
    for (int i = 1; i <= 50001; ++i)
        FModel.OnReportEvent(ReportEvent("e" + std::to_string(i)));
    // The ring keeps 50000; event 50001 replaced e1, so index 0 is now the oldest kept, e2.
    EXPECT_EQ(FModel.StoredCount(), 50000);
    EXPECT_EQ(FModel.StoredEvent(0).Text, "e2");
    EXPECT_EQ(FModel.StoredEvent(49999).Text, "e50001");
    // True means the view was rebuilt and the grid needs a repaint.
    EXPECT_TRUE(FModel.OnTimer());
    ASSERT_EQ(FModel.FilteredCount(), 50000);
    EXPECT_EQ(FModel.CellText(1, 2), "e2");       // oldest first
    EXPECT_EQ(FModel.CellText(50000, 2), "e50001");
    // Numbers keep counting from the start, so the oldest kept row is event 2.
    EXPECT_EQ(FModel.CellText(1, 0), "2");
    EXPECT_FALSE(FModel.OnTimer());               // nothing new: no repaint
}

TEST_F(ReporterModel, FiltersMatchItemsAsSubstringsCaseInsensitivelyUnlessAsked) {
    for (const char* text : {"Pump started", "VALVE 3", "Robot home", "pumping; done"})
        FModel.OnReportEvent(ReportEvent(text));
    TReporterFilterSettings f;
    f.InclText = "pump;valve";
    f.UseIncl = true;
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    EXPECT_EQ(GridTexts(FModel), (std::vector<std::string>{"Pump started", "VALVE 3", "pumping; done"}));
    f.ExclText = "pump";
    f.UseExcl = true;
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    // Include keeps the two pump lines and the valve line; exclude pump, matched
    // case-insensitively, then drops both pump lines.
    EXPECT_EQ(GridTexts(FModel), (std::vector<std::string>{"VALVE 3"}));
    f.CaseSensitive = true;
    f.ExclText = "Pump";
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    // Case-sensitive: include pump;valve now only hits pumping; done, and exclude Pump does not
    // touch it.
    EXPECT_EQ(GridTexts(FModel), (std::vector<std::string>{"pumping; done"}));
    FModel.RemoveFilter();
    EXPECT_EQ(FModel.FilteredCount(), 4);
    EXPECT_FALSE(FModel.AtLeastOneFilterActive());
}

TEST_F(ReporterModel, BlanksBelongToItemsAndEmptyItemsNeverMatch) {
    struct Case {
        const char* filter;
        const char* text;
        bool passes;
    };
    // A trailing blank is part of pump, so pumps fails. Empty items from ; or ;; are skipped, so
    // a;;b matches xbx through b and x; matches through x.
    const Case cases[] = {
        {"pump ", "pump started", true}, {"pump ", "pumps", false}, {";", "anything", false},
        {"a;;b", "xbx", true},            {" ", "nospace", false},   {"x;", "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.text);
        // A fresh model per case, so the event is its only row.
        TReporterModel model;
        model.OnReportEvent(ReportEvent(c.text));
        TReporterFilterSettings f;
        f.InclText = c.filter;
        f.UseIncl = true;
        model.SetFilters(f);
        model.ApplyFilter();
        EXPECT_EQ(model.FilteredCount(), c.passes ? 1 : 0);
    }
}

TEST_F(ReporterModel, AnEmptyFilterEditWithItsBoxCheckedEndsUnchecked) {
    TReporterFilterSettings f;
    f.UseHighlite = f.UseIncl = f.UseExcl = true;
    f.InclText = "x";
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    // Highlight and exclude have empty texts and are switched off; include has x and stays on.
    EXPECT_FALSE(FModel.Filters().UseHighlite);
    EXPECT_TRUE(FModel.Filters().UseIncl);
    EXPECT_FALSE(FModel.Filters().UseExcl);
}

TEST_F(ReporterModel, HighlightedLinesAreRedAndStayRedWhenTheyRepeat) {
    TReporterFilterSettings f;
    f.HighliteText = "error";
    f.UseHighlite = true;
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    FModel.OnReportEvent(ReportEvent("Pump ERROR 5"));
    FModel.OnReportEvent(ReportEvent("fine"));
    FModel.OnReportEvent(ReportEvent("fine"));  // folds
    FModel.OnReportEvent(ReportEvent("Pump ERROR 5"));
    FModel.OnReportEvent(ReportEvent("Pump ERROR 5"));  // folds into a highlighted line
    // Rows are the first error line, fine twice, then the error line twice; folding keeps the
    // row's highlight.
    ASSERT_EQ(FModel.FilteredCount(), 3);
    EXPECT_EQ(FModel.RowColor(1), TReporterModel::HighliteColor);
    EXPECT_EQ(FModel.RowColor(2), 0u);
    EXPECT_EQ(FModel.RowColor(3), TReporterModel::HighliteColor);
    FModel.RemoveFilter();
    EXPECT_EQ(FModel.RowColor(1), 0u);
}

TEST_F(ReporterModel, TheGridShowsNumberOffsetTimeAndOneLineText) {
    // 3601.2345 s after midnight, with a CR LF that the grid shows as one space.
    FModel.OnReportEvent(ReportEvent("two\r\nlines", (3600.0 + 1.2345) / SecsPerDay));
    EXPECT_EQ(FModel.CellText(0, 0), "#");
    EXPECT_EQ(FModel.CellText(0, 1), "Time");
    EXPECT_EQ(FModel.CellText(0, 2), "Message");
    EXPECT_EQ(FModel.CellText(1, 1), "01:00:01.234");  // truncated, not rounded
    EXPECT_EQ(FModel.CellText(1, 2), "two lines");
    EXPECT_EQ(FModel.CellText(2, 2), "");              // a blank row beyond the events
    FModel.SetTimeOffsetFromRow(1);
    // The offset is now row 1's own time, so that row shows zero.
    EXPECT_EQ(FModel.CellText(1, 1), "00:00:00.000");
    ASSERT_TRUE(FModel.SetTimeOffsetText("01:00:02"));
    // Offset 01:00:02 is 3602 s; 3601.2345 - 3602 = -0.7655 s, truncated to 765 ms.
    EXPECT_EQ(FModel.CellText(1, 1), "-00:00:00.765");
    EXPECT_EQ(FModel.TimeOffsetText(), "01:00:02.000");
    EXPECT_FALSE(FModel.SetTimeOffsetText("12"));    // no ":": refused, offset kept
    EXPECT_FALSE(FModel.SetTimeOffsetText("a:b"));
    EXPECT_EQ(FModel.TimeOffsetText(), "01:00:02.000");
    FModel.OnReportEvent(ReportEvent("bad time", std::nan("")));
    // A NaN event time renders as Error instead of a time.
    EXPECT_EQ(FModel.CellText(2, 1), "Error");
    // A bad offset, as a damaged file gives one, shows as other bad times do.
    for (const double offset : {std::nan(""), double(INFINITY), 1e300}) {
        SCOPED_TRACE(offset);
        FModel.SetTimeOffset(offset);
        EXPECT_EQ(FModel.TimeOffsetText(), "Error");
        EXPECT_EQ(FModel.CellText(1, 1), "Error");
    }
}

TEST_F(ReporterModel, TheRowCountGrowsInStepsOfFiftyAndClearResetsIt) {
    for (int i = 0; i < 99; ++i)
        FModel.OnReportEvent(ReportEvent("e" + std::to_string(i)));
    EXPECT_EQ(FModel.RowCount(), 150);  // 99 events + 1 reached 100
    FModel.Clear();
    // Clear brings the row count back to 100 and restarts numbering, as the next event's number 1
    // shows.
    EXPECT_EQ(FModel.RowCount(), 100);
    EXPECT_EQ(FModel.FilteredCount(), 0);
    EXPECT_EQ(FModel.TotalCount(), 0);
    FModel.OnReportEvent(ReportEvent("after"));
    EXPECT_EQ(FModel.CellText(1, 0), "1");
}

TEST_F(ReporterModel, CopyGivesTimeAndTextOfTheFilteredLines) {
    FModel.OnReportEvent(ReportEvent("a", 0.5));
    FModel.OnReportEvent(ReportEvent("b", 0.5 + 1500 * ms));
    // Each filtered line is time, a space, the text and a newline; 1500 ms after noon shows as
    // 12:00:01.500.
    EXPECT_EQ(FModel.CopyText(), "12:00:00.000 a\n12:00:01.500 b\n");
}

TEST_F(ReporterModel, AnEmptySaveIsHeaderSettingsAndACountOfZero) {
    TMemoryStream stream;
    FModel.SaveToStream(stream);
    // version, Extended, three empty texts (tag and count), five flags, list version, count
    EXPECT_EQ(stream.Size(), 2 + 10 + 3 * 6 + 5 + 2 + 4);
    // The event count is the last 4 bytes of an empty save.
    stream.SetPosition(stream.Size() - 4);
    EXPECT_EQ(ReadInt32(stream), 0);
}

TEST_F(ReporterModel, AFileReadsBackWithSettingsEventsAndFilters) {
    pellion::testing::TTempHome home;
    FModel.OnReportEvent(ReportEvent("Pump started", 0.25, ReportProgramStep));
    FModel.OnReportEvent(ReportEvent("Valve 3", 0.5));
    TReporterFilterSettings f;
    f.HighliteText = "valve";
    f.UseHighlite = true;
    f.InclText = "ä;x";
    FModel.SetFilters(f);
    FModel.ApplyFilter();
    FModel.SetAutomaticallyShow(true);
    FModel.SetTimeOffset(0.125);
    const std::string name = home.Path("events.rpt");
    // The settings are saved with the events: highlight, include text with its unset flag,
    // auto-show and the offset.
    FModel.SaveToFile(name);

    TReporterModel read;
    // An event already shown must be replaced by the file's two, not kept beside them.
    read.OnReportEvent(ReportEvent("old"));
    read.ReadFromFile(name);
    EXPECT_EQ(read.Filters().HighliteText, "valve");
    EXPECT_EQ(read.Filters().InclText, "ä;x");
    EXPECT_TRUE(read.Filters().UseHighlite);
    // UseIncl was never set; the include text is saved without it.
    EXPECT_FALSE(read.Filters().UseIncl);
    EXPECT_TRUE(read.AutomaticallyShow());
    EXPECT_DOUBLE_EQ(read.TimeOffset(), 0.125);
    EXPECT_EQ(read.TotalCount(), 2);
    ASSERT_EQ(read.FilteredCount(), 2);
    EXPECT_EQ(read.StoredEvent(0).EventType, ReportProgramStep);
    EXPECT_EQ(read.RowColor(2), TReporterModel::HighliteColor);
    EXPECT_EQ(read.CellText(2, 2), "Valve 3");
    EXPECT_DOUBLE_EQ(read.StoredEvent(1).Time, 0.5);
}

TEST_F(ReporterModel, AFileOfSixtyThousandEventsSetsTheCapacity) {
    TReporterModel big;
    // Raised above the default of 50000 so all 60000 events fit before saving.
    big.SetMaxStoreCount(60000);
    for (int i = 0; i < 60000; ++i)
        big.OnReportEvent(ReportEvent("e" + std::to_string(i)));
    TMemoryStream stream;
    big.SaveToStream(stream);
    stream.SetPosition(0);
    FModel.ReadFromStream(stream);
    // Reading takes the file's count as capacity, so the loaded ring is full.
    EXPECT_EQ(FModel.MaxStoreCount(), 60000);
    EXPECT_EQ(FModel.FilteredCount(), 60000);
    FModel.OnReportEvent(ReportEvent("next"));  // laps: the first loaded event goes
    EXPECT_EQ(FModel.StoredEvent(0).Text, "e1");
}

// A corrupt file raises and the events on the screen stay; a huge count fails at once.
TEST_F(ReporterModel, ABadFileRaisesAndLeavesTheEventsAsTheyWere) {
    TMemoryStream good;
    FModel.OnReportEvent(ReportEvent("a"));
    FModel.OnReportEvent(ReportEvent("b"));
    FModel.SaveToStream(good);
    const std::vector<std::uint8_t> bytes = good.Bytes();
    // Offset of the 4-byte event count: 2 + 10 + 18 + 5 + 2 = 37, the layout of the empty save.
    const std::size_t countAt = 2 + 10 + 18 + 5 + 2;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut inside the events", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3)});
    auto huge = bytes;
    // Low byte first: FF FF FF 7F is the count 0x7FFFFFFF.
    huge[countAt] = 0xFF, huge[countAt + 1] = 0xFF, huge[countAt + 2] = 0xFF, huge[countAt + 3] = 0x7F;
    cases.push_back({"count 0x7FFFFFFF", huge});
    auto negative = bytes;
    // Setting the top byte to 0x80 makes the count negative.
    negative[countAt + 3] = 0x80;
    cases.push_back({"negative count", negative});
    auto version = bytes;
    // The file version is the first byte, and 2 is above what the reader accepts.
    version[0] = 2;
    cases.push_back({"newer version", version});
    auto eventVersion = bytes;
    // The first byte after the count becomes 9, which the reader refuses as a newer event version.
    eventVersion[countAt + 4] = 9;
    cases.push_back({"newer event version", eventVersion});

    TReporterModel shown;
    shown.OnReportEvent(ReportEvent("kept"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream(c.bytes);
        // Each failure must leave shown with its one kept row, because loading replaces the events
        // only on success.
        EXPECT_THROW(shown.ReadFromStream(stream), Exception);
        ASSERT_EQ(shown.FilteredCount(), 1);
        EXPECT_EQ(shown.CellText(1, 2), "kept");
    }
}

TEST_F(ReporterModel, AFileWithAnotherHeaderIsRefused) {
    pellion::testing::TTempHome home;
    const std::string name = home.Path("other.rpt");
    {
        // A committed file whose header title and number ReadFromFile does not accept.
        auto file = CreateHeaderedFile(name, "Collected events in Reporter", 1112);
        file->Commit();
    }
    EXPECT_THROW(FModel.ReadFromFile(name), Exception);
}

TEST_F(ReporterModel, TheDateConverterGoesBothWays) {
    // Day 0 is 1899-12-30 in the Delphi date scheme, so noon on the next day is 1.5 and 2000-01-01
    // is day 36526.
    EXPECT_EQ(DateToFloatText("1899-12-31 12:00:00"), "1.5");
    EXPECT_EQ(DateToFloatText("2000-01-01"), "36526");
    EXPECT_EQ(FloatToDateText("36526.25"), "2000-01-01 06:00:00");
    EXPECT_THROW(DateToFloatText("yesterday"), EConvertError);
    // 1e300 lies beyond any date, so it is refused like text that is not a number.
    EXPECT_THROW(FloatToDateText("1e300"), EConvertError);
    EXPECT_THROW(FloatToDateText("abc"), EConvertError);
}

TEST(ReporterPlacementTest, OneMonitorBottomRightTwoMonitorsTopLeftOfTheSecond) {
    int left = 0, top = 0;
    const TReporterRect desktop{0, 0, 1920, 1040};
    // One monitor: the window goes to the bottom right of the work area, at 1920 - 698 = 1222 and
    // 1040 - 601 = 439.
    ReporterPlacement({desktop}, desktop, 698, 601, left, top);
    EXPECT_EQ(left, 1920 - 698);
    EXPECT_EQ(top, 1040 - 601);
    // Two monitors: the window goes to the second monitor's top-left corner, (1920, 100); the
    // third argument spans both monitors.
    ReporterPlacement({desktop, {1920, 100, 1280, 1024}}, {0, 0, 3200, 1124}, 698, 601, left, top);
    EXPECT_EQ(left, 1920);
    EXPECT_EQ(top, 100);
}
