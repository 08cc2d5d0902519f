/*
 * Tests of the acquisition data container, built on the shared fixture that sets up a temporary
 * home and makes a fake instrument with adjustable frequency limits the current instrument. Each
 * test makes its own containers through MakeAcqDataCntnr with a container class and an instrument
 * version. It then checks the container's shape, defaults, registry and file settings, acquisition
 * states, copying, clearing, stitching and event delivery. Registry settings written by one
 * container are read back by a later one in the same test, so the order of writes and reads inside
 * a test matters.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "platform/Registry.h"
#include "platform/RichText.h"
#include "testing/MessageRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TMaker = std::function<std::unique_ptr<TAcqDataContainer>()>;

// Returns a factory so that rows for different container classes can sit in one table. Each call
// makes a new container with instrument version 4, which is why the table test expects
// DIZUInstrumentVersion to be 4 for every class.
template <typename T>
TMaker Maker() {
    return [] { return std::unique_ptr<TAcqDataContainer>(MakeAcqDataCntnr<T>(4)); };
}

// Notes editor whose target is a recording target on the fixture's event loop. Messages posted to
// the notes window show up in Received only after the loop processes its pending work. Content is
// kept in Lines, Modified is always false and Release does nothing.
class TNotesWindow final : public INotesEditor {
public:
    explicit TNotesWindow(EventLoop& Loop) : FWindow(std::make_shared<pellion::testing::TRecordingTarget>(Loop)) {}
    TStringArray Content() const override { return Lines; }
    void SetContent(const TStringArray& Value) override { Lines = Value; }
    bool Modified() const override { return false; }
    void SetModified(bool) override {}
    TargetRef Target() const override { return FWindow; }
    void Release() override {}
    std::vector<TMessage>& Received() { return FWindow->Messages; }
    TStringArray Lines;

private:
    std::shared_ptr<pellion::testing::TRecordingTarget> FWindow;
};

// Empty data window, used only to test that the container holds its form weakly.
class TDataWindow : public IAcqDataCntnrForm {};

} // namespace

// Each row gives the sensor count, the resonances per sensor, the chamber model, the chamber id,
// the registry section, and whether the class has a liquid-handler event series. The expected
// values give the two four-sensor classes event series and have Km and XTR share the no-chamber
// section.
TEST_F(AcqDataCntnrTest, EachChamberModelHasItsShapeModelIdAndSettingsPlace) {
    struct Case {
        TMaker make;
        std::int32_t sensors, resonances, model;
        const char* id;
        const char* section;
        bool events;
    };
    const char* noChamber = "VtCNoChamber_Settings";
    for (const Case& c : {Case{Maker<TAcqDataContainerKm>(), 1, 9, 0, "TAcqDataContainerKm", noChamber, false},
                          Case{Maker<TAcqDataContainerKz>(), 1, 2, 100, "TAcqDataContainerKz", "VtCKzChamber_Settings",
                               false},
                          Case{Maker<TAcqDataContainerXTR>(), 1, 9, 6, "TAcqDataContainerXTR", noChamber, false},
                          Case{Maker<TAcqDataContainerKt>(), 4, 9, 3, "TAcqDataContainerKt", "VtCKt_Settings", true},
                          Case{Maker<TAcqDataContainerKtDebug>(), 4, 9, 5, "TAcqDataContainerKtDebug", "VtCKt_Settings",
                               true}}) {
        // Tags each failure with the class id, because all rows run in one test.
        SCOPED_TRACE(c.id);
        auto cntnr = c.make();
        EXPECT_EQ(cntnr->Xtals().Count(), c.sensors);
        EXPECT_EQ(cntnr->Xtals().NumOfResPerXtal(), c.resonances);
        EXPECT_EQ(cntnr->MaxXtalCount(), c.sensors);
        EXPECT_EQ(cntnr->ChamberModel(), c.model);
        EXPECT_EQ(cntnr->ChamberId(), c.id);
        EXPECT_EQ(cntnr->RegSection(), c.section);
        EXPECT_EQ(cntnr->RegPath(), "\\Software\\Veltrix\\Pellion\\");
        EXPECT_EQ(cntnr->Filer().RegistryPath(), "\\Software\\Veltrix\\Pellion\\");
        EXPECT_EQ(cntnr->LiqHndlrEventSeries() != nullptr, c.events);
        EXPECT_EQ(cntnr->DIZUInstrumentVersion(), 4);
    }
}

// Version 7 is used here. The backup period of 1/144 of a day is every 10 minutes, because 1440
// minutes / 144 = 10. One actual-temperature series and one pressure series are expected.
TEST_F(AcqDataCntnrTest, StartsWithTheDefaultsOfAMeasurement) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKt>(7);
    EXPECT_EQ(cntnr->CurrentBackgroundXtalIndex(), 0);
    EXPECT_EQ(cntnr->CurrentBackgroundResIndex(), -1);
    EXPECT_FALSE(cntnr->AcqStopped());
    EXPECT_DOUBLE_EQ(cntnr->BackupDataSavePeriod(), 1.0 / 144);
    EXPECT_EQ(cntnr->SearchFreqStepCount(), 201);
    EXPECT_EQ(cntnr->NoisePriority(), 3);
    EXPECT_EQ(cntnr->SweepFreqToUse(), 1);
    EXPECT_DOUBLE_EQ(cntnr->DefaultSweepFreqRange(), 500000);
    EXPECT_DOUBLE_EQ(cntnr->MaxSweepFreqStep(), 2500);
    EXPECT_EQ(cntnr->SweepDecayAverage(), 1);
    EXPECT_FALSE(cntnr->AutostartPrimingDefault());
    EXPECT_TRUE(cntnr->FileName().empty());
    EXPECT_FALSE(cntnr->ShowPressure());
    EXPECT_TRUE(cntnr->ScaleFWithOvertone());
    EXPECT_FALSE(cntnr->HasAutoCtrlrInfo());
    EXPECT_FALSE(cntnr->UnsavedAcqData());
    EXPECT_EQ(cntnr->ActTemperatureSeries().SeriesCount(), 1);
    EXPECT_EQ(cntnr->ActPressureSeries().SeriesCount(), 1);
}

// The service-mode class is expected to have three actual-temperature series where the standard
// one has one. The test checks the extra series' titles, colours and pointer styles.
TEST_F(AcqDataCntnrTest, ServiceModeShowsTheControllerBlockAndTheBoardTemperatures) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKtDebug>(5);
    TActTemperatureSeries& act = cntnr->ActTemperatureSeries();
    ASSERT_EQ(act.SeriesCount(), 3);
    EXPECT_EQ(act.GetY1Series(0)->Title(), "Tact");
    EXPECT_EQ(act.GetY1Series(1)->Title(), "HTC");
    EXPECT_EQ(act.GetY1Series(1)->SeriesColor(), TColor(0x000000));
    EXPECT_EQ(act.GetY1Series(1)->PointerStyle(), TSeriesPointerStyle::psSmallDot);
    EXPECT_EQ(act.GetY1Series(2)->Title(), "PCB");
    EXPECT_EQ(act.GetY1Series(2)->SeriesColor(), TColor(0xFF00FF));
    EXPECT_FALSE(act.GetY1Series(2)->PointerVisible());
}

// The inner scope frees the first container before the second is made. The first writes an
// excluded sensor and an excluded second resonance. After the reload, the test expects the sensor
// and both resonances to be included again, giving 2 included resonances.
TEST_F(AcqDataCntnrTest, EntryModelMeasuresItsSensorAndBothResonancesWhateverTheRegistrySays) {
    {
        auto first = MakeAcqDataCntnr<TAcqDataContainerKz>(4);
        first->Xtals().Items(0).SetInclude(false);
        first->Xtals().Items(0).Resonances().Items(1).SetInclude(false);
        first->WriteSettingsToRegistry();
    }
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKz>(4);
    cntnr->ReadSettingsFromRegistry();
    EXPECT_TRUE(cntnr->Xtals().Items(0).Include());
    EXPECT_TRUE(cntnr->Xtals().Items(0).Resonances().Items(0).Include());
    EXPECT_TRUE(cntnr->Xtals().Items(0).Resonances().Items(1).Include());
    EXPECT_EQ(cntnr->IncludedResCount(), 2);
}

TEST_F(AcqDataCntnrTest, SettingsGoToTheChambersRegistrySectionAndComeBack) {
    {
        auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        kt->SetNoisePriority(7);
        kt->SetSweepDecayAverage(16);
        kt->SetDefaultSweepFreqRange(123456.5);
        kt->SetAutostartPrimingDefault(true);
        kt->SetUseTemperatureProgram(true);
        kt->TemperatureProgram().AddRow(37.0, 10.0);
        kt->Xtals().SetMaxDecayResidualDeviation(2.5);
        kt->WriteSettingsToRegistry();
    }
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists("\\Software\\Veltrix\\Pellion\\VtCKt_Settings"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Veltrix\\Pellion\\VtCKt_Settings\\Xtals"));

    // The program is read with the settings' registration, the rest on request.
    auto again = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    // The program row is already present right after construction. NoisePriority still holds its
    // default of 3 until ReadSettingsFromRegistry is called.
    EXPECT_EQ(again->TemperatureProgram().RowCount(), 1);
    EXPECT_EQ(again->NoisePriority(), 3);
    again->ReadSettingsFromRegistry();
    EXPECT_EQ(again->NoisePriority(), 7);
    EXPECT_EQ(again->SweepDecayAverage(), 16);
    EXPECT_DOUBLE_EQ(again->DefaultSweepFreqRange(), 123456.5);
    EXPECT_TRUE(again->AutostartPrimingDefault());
    EXPECT_TRUE(again->UseTemperatureProgram());
    EXPECT_DOUBLE_EQ(again->Xtals().MaxDecayResidualDeviation(), 2.5);

    // Km reads its own section, so the test expects none of the Kt container's values: defaults,
    // and an empty program.
    auto other = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    other->ReadSettingsFromRegistry();
    EXPECT_EQ(other->NoisePriority(), 3);
    EXPECT_EQ(other->TemperatureProgram().RowCount(), 0);
}

TEST_F(AcqDataCntnrTest, SettingsFileKeepsTheContainersSettings) {
    // The file sits in the fixture's temporary home, which the fixture removes when the test ends.
    const std::string file = FFake.FHome.Path("settings.ini");
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    km->SetMaxSweepFreqStep(1250);
    km->SetSweepFreqToUse(2);
    km->WriteSettingsToFile(file);
    auto again = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    again->ReadSettingsFromFile(file);
    EXPECT_DOUBLE_EQ(again->MaxSweepFreqStep(), 1250);
    EXPECT_EQ(again->SweepFreqToUse(), 2);
}

TEST_F(AcqDataCntnrTest, TemperatureProgramIsUsedOnlyWhenItHasRows) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    cntnr->SetUseTemperatureProgram(true);
    EXPECT_FALSE(cntnr->UseTemperatureProgram());
    cntnr->TemperatureProgram().AddRow(25.0, 5.0);
    EXPECT_TRUE(cntnr->UseTemperatureProgram());
    cntnr->SetUseTemperatureProgram(false);
    EXPECT_FALSE(cntnr->UseTemperatureProgram());
}

// With no file name set, 100 committed points plus 50 actual and 50 set temperatures are expected
// to give an estimate of 5000. Once the file name points at an existing file, the test expects the
// real size: "1234567" is 7 bytes.
TEST_F(AcqDataCntnrTest, FileSizeIsEstimatedUntilTheFileExists) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    TResonance& res = cntnr->Xtals().Items(0).Resonances().Items(0);
    std::vector<std::int32_t> laps;
    for (std::int32_t i = 0; i < 100; ++i)
        laps.push_back(i);
    CommitAtLaps(res, laps);
    for (std::int32_t i = 0; i < 50; ++i) {
        cntnr->ActTemperatureSeries().AddActTemperature(46000.0 + i / 86400.0, 25.0 + i);
        cntnr->SetTemperatureSeries().AddSetTemperature(46000.0 + i / 86400.0, 25.0 + i, i % 2 == 0);
    }
    // The set temperatures alternate their third argument between true and false. This assertion
    // checks that all 50 were kept, so the 5000 does not rest on dropped points.
    ASSERT_EQ(cntnr->SetTemperatureSeries().Count(), 50);
    EXPECT_EQ(cntnr->GetFileSize(), 5000);

    const std::string file = FFake.FHome.Path("saved.pld");
    std::ofstream(file) << "1234567";
    cntnr->SetFileName(file);
    EXPECT_EQ(cntnr->GetFileSize(), 7);
}

// The time scale is set to 86400 first so that SetAcqStartTime is seen to reset it to 1 and to
// move the event offset to the start time. Items(3).Items(8) is the last resonance of the last
// sensor, so the check shows the start time reached every resonance.
TEST_F(AcqDataCntnrTest, StartTimeOnTheFourSensorChamberAlsoPlacesTheEvents) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    kt->LiqHndlrEventSeries()->SetTimeScale(86400.0);
    kt->SetAcqStartTime(46001.25);
    EXPECT_DOUBLE_EQ(kt->AcqStartTime(), 46001.25);
    EXPECT_DOUBLE_EQ(kt->Xtals().Items(3).Resonances().Items(8).AcqStartTime(), 46001.25);
    EXPECT_DOUBLE_EQ(kt->LiqHndlrEventSeries()->TimeOffset(), 46001.25);
    EXPECT_DOUBLE_EQ(kt->LiqHndlrEventSeries()->TimeScale(), 1.0);

    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    km->SetAcqStartTime(46001.5);
    EXPECT_DOUBLE_EQ(km->AcqStartTime(), 46001.5);
}

// Laps 0, 1 and 2 are committed at 46000.0 + lap/86400. The expected stop time equals the time of
// the last committed point, 46000.0 + 2/86400. Asking for it while the acquisition runs raises
// with the quoted message.
TEST_F(AcqDataCntnrTest, StopTimeIsRefusedUntilTheAcquisitionStopped) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    cntnr->SetAcqRunning(true);
    CommitAtLaps(cntnr->Xtals().Items(0).Resonances().Items(0), {0, 1, 2}, 46000.0);
    try {
        (void)cntnr->AcqStopTime();
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& E) {
        EXPECT_STREQ(E.what(), "Cannot get acquisition stop time before acquisition has been stopped");
    }
    cntnr->SetAcqStopped();
    EXPECT_TRUE(cntnr->AcqStopped());
    EXPECT_FALSE(cntnr->AcqRunning());
    EXPECT_TRUE(cntnr->UnsavedAcqData());
    EXPECT_DOUBLE_EQ(cntnr->AcqStopTime(), 46000.0 + 2 / 86400.0);
}

// Setting either running flag clears the other. Slope adjusting is expected only when neither is
// running and no points are unsaved. After lap 0 is committed, stopping again leaves unsaved data,
// so slopes stay locked.
TEST_F(AcqDataCntnrTest, RunningAndPreAcquisitionExcludeEachOtherAndGateTheSlopeTools) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    cntnr->SetPreAcqRunning(true);
    cntnr->SetAcqRunning(true);
    EXPECT_FALSE(cntnr->PreAcqRunning());
    EXPECT_FALSE(cntnr->Xtals().AllowSlopeAdjust());
    cntnr->SetPreAcqRunning(true);
    EXPECT_FALSE(cntnr->AcqRunning());
    cntnr->SetAcqRunning(false);
    EXPECT_TRUE(cntnr->Xtals().AllowSlopeAdjust());
    EXPECT_TRUE(cntnr->Xtals().Items(0).AllowSlopeAdjust());
    CommitAtLaps(cntnr->Xtals().Items(0).Resonances().Items(0), {0});
    cntnr->SetAcqRunning(false);  // unsaved points: the slopes stay as they are
    EXPECT_FALSE(cntnr->Xtals().AllowSlopeAdjust());
}

// After SetHasNoForm, and after the window's last shared owner lets go, Form() returns null. The
// container never keeps the window alive.
TEST_F(AcqDataCntnrTest, WindowIsHeldWeaklyAndCanBeDetached) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    EXPECT_EQ(cntnr->Form(), nullptr);
    auto window = std::make_shared<TDataWindow>();
    cntnr->SetForm(window);
    EXPECT_TRUE(cntnr->HasForm());
    EXPECT_EQ(cntnr->Form(), window);
    cntnr->SetHasNoForm();
    EXPECT_FALSE(cntnr->HasForm());
    EXPECT_EQ(cntnr->Form(), nullptr);
    cntnr->SetForm(window);
    window.reset();  // the list closed the window first
    EXPECT_FALSE(cntnr->HasForm());
    EXPECT_EQ(cntnr->Form(), nullptr);
}

// The source has instrument version 9 and the target version 4. The copy carries the version along
// with every other setting, the program row and the sensor inclusion.
TEST_F(AcqDataCntnrTest, CopiesEveryAcquisitionSettingAndTheProgram) {
    auto from = MakeAcqDataCntnr<TAcqDataContainerKt>(9);
    from->SetBackupDataSavePeriod(1.0 / 24);
    from->SetSearchFreqStepCount(55);
    from->SetNoisePriority(1);
    from->SetAutostartPrimingDefault(true);
    from->SetUseTemperatureProgram(true);
    from->TemperatureProgram().AddRow(30.0, 2.0);
    from->SetSweepFreqToUse(3);
    from->SetDefaultSweepFreqRange(1000);
    from->SetMaxSweepFreqStep(10);
    from->SetSweepDecayAverage(64);
    from->Xtals().Items(2).SetInclude(true);
    from->Xtals().SetAcqAveragingTime(0.5);
    auto to = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    to->CopyAllAcqSettings(*from);
    EXPECT_DOUBLE_EQ(to->BackupDataSavePeriod(), 1.0 / 24);
    EXPECT_EQ(to->SearchFreqStepCount(), 55);
    EXPECT_EQ(to->NoisePriority(), 1);
    EXPECT_TRUE(to->AutostartPrimingDefault());
    EXPECT_TRUE(to->UseTemperatureProgram());
    EXPECT_EQ(to->TemperatureProgram().RowCount(), 1);
    EXPECT_EQ(to->DIZUInstrumentVersion(), 9);
    EXPECT_EQ(to->SweepFreqToUse(), 3);
    EXPECT_DOUBLE_EQ(to->DefaultSweepFreqRange(), 1000);
    EXPECT_DOUBLE_EQ(to->MaxSweepFreqStep(), 10);
    EXPECT_EQ(to->SweepDecayAverage(), 64);
    EXPECT_TRUE(to->Xtals().Items(2).Include());
    EXPECT_DOUBLE_EQ(to->Xtals().AcqAveragingTime(), 0.5);

    // A four-sensor container cannot take a one-sensor container's sensors.
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    // Km has one sensor and the source four, so the copy raises EAssertionFailed instead of
    // copying.
    EXPECT_THROW(km->CopyAllAcqSettings(*from), EAssertionFailed);
}

// ClearTemperatureSeries leaves the pressure point in place. ClearAcqData then empties pressures
// and resonance series as well.
TEST_F(AcqDataCntnrTest, ClearingEmptiesTheSensorsAndSeries) {
    auto cntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    CommitAtLaps(cntnr->Xtals().Items(0).Resonances().Items(0), {0, 1});
    cntnr->ActTemperatureSeries().AddActTemperature(46000.0, 25.0);
    cntnr->SetTemperatureSeries().AddSetTemperature(46000.0, 25.0, true);
    cntnr->ActPressureSeries().AddActPressure(46000.0, 1.5);
    cntnr->ClearTemperatureSeries();
    EXPECT_EQ(cntnr->ActTemperatureSeries().Count(), 0);
    EXPECT_EQ(cntnr->SetTemperatureSeries().Count(), 0);
    EXPECT_EQ(cntnr->ActPressureSeries().Count(), 1);
    cntnr->ClearAcqData();
    EXPECT_EQ(cntnr->ActPressureSeries().Count(), 0);
    EXPECT_EQ(cntnr->Xtals().Items(0).Resonances().Items(0).Series().Count(), 0);
}

TEST_F(AcqDataCntnrTest, IncludedSensorsFillEightFlags) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    for (std::int32_t i = 0; i < 4; ++i)
        kt->Xtals().Items(i).SetInclude(i != 2);
    // The flags are pre-filled with true so that the check shows every one of the eight slots is
    // written. Sensor 2 is excluded, and slots 4 to 7 beyond the four sensors come back false.
    TInclSensors flags;
    flags.fill(true);
    kt->GetInclSensorsFromXtals(flags);
    EXPECT_EQ(flags, (TInclSensors{true, true, false, true, false, false, false, false}));
}

// The centres are 4.95 MHz × (2i + 1). Resonances 0 to 2 lie at 4.95, 14.85 and 24.75 MHz, all
// under the 25 MHz limit. Resonance 3 lies at 34.65 MHz and fails the limit until its sensor is
// excluded. With no current instrument, the check is expected to fail.
TEST_F(AcqDataCntnrTest, FrequencyLimitsAreCheckedForIncludedResonancesOfIncludedSensors) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    SetNominalCentres(kt->Xtals());
    IncludeAll(kt->Xtals(), 3);  // up to 24.75 MHz
    FInstr->MaxHz = 25e6;
    EXPECT_TRUE(kt->AllIncludedResWithinFreqLimits());
    kt->Xtals().Items(1).Resonances().Items(3).SetInclude(true);  // 34.65 MHz
    EXPECT_FALSE(kt->AllIncludedResWithinFreqLimits());
    kt->Xtals().Items(1).SetInclude(false);
    EXPECT_TRUE(kt->AllIncludedResWithinFreqLimits());
    CurrentInstrument = nullptr;
    EXPECT_FALSE(kt->AllIncludedResWithinFreqLimits());
}

TEST_F(AcqDataCntnrTest, StitchingAppendsDataAndHeadsBothNotes) {
    auto first = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    auto second = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    first->SetFileName("first.pld");
    second->SetFileName("second.pld");
    first->Xtals().Items(0).SetInclude(true);
    first->Xtals().Items(0).Resonances().Items(0).SetInclude(true);
    CommitAtLaps(first->Xtals().Items(0).Resonances().Items(0), {0, 1}, 46000.0);
    CommitAtLaps(second->Xtals().Items(0).Resonances().Items(0), {0, 1, 2}, 46000.0);
    second->ActTemperatureSeries().AddActTemperature(46000.0, 30.0);
    first->Notes().AddText("own text", -1, TFontStyles{}, 0);
    second->Notes().AddText("other text", -1, TFontStyles{}, 0);

    // The second container's 3 points follow the first's 2, making 5. Its temperature taken at
    // 46000.0 is expected at 46000.5, shifted by the 0.5 passed here.
    first->AppendAcqData(*second, 0.5);

    const TResSeries& series = first->Xtals().Items(0).Resonances().Items(0).Series();
    ASSERT_EQ(series.Count(), 5);
    ASSERT_EQ(first->ActTemperatureSeries().Count(), 1);
    EXPECT_DOUBLE_EQ(first->ActTemperatureSeries().AcqTimes()[0], 46000.5);
    const TRichTextDocument notes = ReadRichTextLines(first->Notes().Strings());
    ASSERT_FALSE(notes.Paragraphs.empty());
    ASSERT_FALSE(notes.Paragraphs[0].Runs.empty());
    // The stitched notes start with a bold header naming the first file. Then come its own text, a
    // header naming the second file, and the second file's text, in that order.
    EXPECT_EQ(notes.Paragraphs[0].Runs[0].Text, "Notes from first.pld");
    EXPECT_TRUE(notes.Paragraphs[0].Runs[0].Format.Style.Bold);
    const std::string text = notes.PlainText();
    const auto own = text.find("own text");
    const auto header = text.find("Notes from second.pld");
    const auto other = text.find("other text");
    ASSERT_NE(own, std::string::npos);
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(other, std::string::npos);
    EXPECT_LT(own, header);
    EXPECT_LT(header, other);
}

TEST_F(AcqDataCntnrTest, PumpEventsReachTheEventSeriesAndTheNotesWindow) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    auto window = std::make_shared<TNotesWindow>(FFake.FLoop);
    kt->Notes().SetNotesEditorForm(window);
    auto pump = std::make_shared<TLiqPgrmEvent>();
    pump->EventType = lpePump;
    auto move = std::make_shared<TLiqPgrmEvent>();
    move->EventType = lpeMoveTo;
    TCustomLiqHndlrEventSeries* series = kt->LiqHndlrEventSeries();
    kt->AddLiqHndlrEvent(pump);
    kt->AddLiqHndlrEvent(move);
    // A null event is expected to be dropped, so the series holds only the pump and move events,
    // in the order they were added.
    kt->AddLiqHndlrEvent(nullptr);
    // The window's message arrives only through the event loop. One WM_NOTES_EVENT is expected for
    // the two events.
    FFake.FLoop.processPending();
    ASSERT_EQ(series->Count(), 2);
    EXPECT_EQ(series->Events(0), pump);
    EXPECT_EQ(series->Events(1), move);
    ASSERT_EQ(window->Received().size(), 1u);
    EXPECT_EQ(window->Received()[0].Msg, WM_NOTES_EVENT);
    // Detaches the notes window before it is freed at the end of the test.
    kt->Notes().SetHasNoForm();
}

TEST_F(AcqDataCntnrTest, ControllerStreamIsCopiedWholeAndRewound) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    TMemoryStream info(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    // The position is moved to 3 so that the test shows the whole stream is copied, not just the
    // rest from 3. The copy is expected to hold all 5 bytes and to be rewound to position 0.
    info.SetPosition(3);
    kt->SetAutoInfo(info);
    EXPECT_TRUE(kt->HasAutoCtrlrInfo());
    EXPECT_EQ(kt->AutoCtrlStream().Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(kt->AutoCtrlStream().Position(), 0);
}
