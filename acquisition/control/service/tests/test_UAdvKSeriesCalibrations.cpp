// The service window's calibrations on the scripted instrument: decay amplitudes that follow the
// DAC words and the drive-mixer offset, measured set and actual temperatures that follow the set
// DAC word and the dummy chamber's resistors.

#include "acquisition/control/service/UAdvKSeriesCalibrations.h"
#include "acquisition/control/service/UAdvKSeriesParamsModel.h"

#include "acquisition/control/service/tests/AdvKSeriesStand.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"
#include "testing/FakeClockRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellion::testing {
namespace {

// The measured set DAC alternates between the word and one above it: a mean of word + 0.5. The
// actual-temperature ADC reads 5 + 0.041 R of the knob position whose turn it is.
class TCalibSoftInstr : public TScriptedSoftInstr {
public:
    using TScriptedSoftInstr::TScriptedSoftInstr;

    // Each call adds the parity of a post-incremented counter, so successive readings run word,
    // word + 1, word, word + 1 and average word + 0.5; the set-temperature test therefore expects
    // a fitted offset near 0.5 and a slope of 1.
    std::uint16_t GetMeasuredSetTempDac() override {
        return std::uint16_t(DesiredSetTemperatureDacValue() + (FSetReadings++ % 2));
    }
    // An empty table hands the reading back to the scripted base class. Otherwise Position() picks
    // the entry, and at() throws for a position past the table's end. Example: 3582 ohms gives 5 +
    // 146.862 = 151.862, which rounds to 152.
    std::uint16_t GetMeasuredActTempDac() override {
        if (Resistances.empty())
            return TScriptedSoftInstr::GetMeasuredActTempDac();  // not in a resistance run
        return std::uint16_t(std::lround(5 + 0.041 * Resistances.at(Position())));
    }

    // Ohms for each knob position, in knob order; the resistance tests fill it with Dummy2.
    std::vector<double> Resistances;
    // The tests set this to the prompt count minus one, so the reading follows the question most
    // recently answered.
    std::function<std::size_t()> Position;  // the knob's

private:
    // Counts set-DAC readings only for their parity; it is never reset between runs.
    std::int64_t FSetReadings = 0;
};

// The seven resistances used with Controls().Dummy = 1; the resistance tests expect them, in this
// order, as the X values of the collected points.
const std::vector<double> Dummy2{3582, 5342, 7967, 9857, 12206, 19539, 31340};

class AdvCalibrationsTest : public AdvKSeriesStandTest {
protected:
    // The stand builds a TCalibSoftInstr here, and the static_cast in Calib() depends on that.
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override { return MakeInstrument<TCalibSoftInstr>(FOps, FLink); }
    TCalibSoftInstr& Calib() { return static_cast<TCalibSoftInstr&>(*FInstr); }

    // The base SetUp must run first because it creates FInstr and FModel, which the params model
    // and the calibrations take by reference. NoThread makes each run finish inside the click
    // call, so the assertions after it see the final state.
    void SetUp() override {
        AdvKSeriesStandTest::SetUp();
        FParams = std::make_unique<TAdvKSeriesParamsModel>(*FInstr, FConfigCells, FCalibCells);
        FCalibrations = std::make_unique<TAdvKSeriesCalibrations>(*FModel, *FParams);
        FModel->Controls().NoThread = true;
    }
    // Destruction is the reverse of SetUp: the calibrations and params go before the stand tears
    // down the instrument and model they refer to.
    void TearDown() override {
        FCalibrations.reset();
        FParams.reset();
        AdvKSeriesStandTest::TearDown();
    }

    // Returns the params model's calibration record in its configuration-2 layout; the tests
    // compare it whole to see whether anything was written.
    TParCalibrateCnfg2 Record() const { return FParams->Calibrate().Cnfg2(); }
    // Collects only the error boxes' texts, in the order they were shown; warnings and questions
    // are left out.
    std::vector<std::string> Errors() const {
        std::vector<std::string> texts;
        for (const auto& p : FPrompts.Prompts())
            if (p.Box.Kind == TMsgDlgType::mtError)
                texts.push_back(p.Box.Text);
        return texts;
    }
    // Every decay a constant swing of Amplitude(settings), whatever the instrument generated.
    void ScriptAmplitude(std::function<double(const TDecayMeasSettings&)> Amplitude) {
        // The instrument's generated curve is overwritten: even samples get -a and odd samples +a,
        // so every sample has magnitude a.
        Scripted().Script = [Amplitude](std::int32_t, const TDecayMeasSettings& S, TKRSeriesMeasData& Data) {
            const double a = Amplitude(S);
            for (std::size_t i = 0; i < Data.DecayCurveY.size(); ++i)
                Data.DecayCurveY[i] = i % 2 ? a : -a;
        };
    }

    TGridListRows FConfigCells, FCalibCells;
    std::unique_ptr<TAdvKSeriesParamsModel> FParams;
    std::unique_ptr<TAdvKSeriesCalibrations> FCalibrations;
};

// ---- amplifier DACs -------------------------------------------------------------------------

TEST_F(AdvCalibrationsTest, AcceptFitStoresTheGainTimesTenAndSetsTheLimits) {
    // factor is the typed text and word is the expected stored value, ten times the factor rounded
    // to nearest: 52.34 gives 523.4, stored as 523, and "98,76" gives 987.6, stored as 988, so a
    // comma is accepted as the decimal sign. gainMax is word / 10.
    struct Case {
        TAmplificationDAC amplifier;
        const char* factor;
        std::uint16_t word;
        double gainMax;
    };
    for (const Case& c : {Case{TAmplificationDAC::adDrive, "52.34", 523, 52.3},
                          Case{TAmplificationDAC::adDecay, "98,76", 988, 98.8}}) {
        SCOPED_TRACE(c.factor);
        FCalibrations->Controls().DacToCalibrate = c.amplifier;
        FCalibrations->Controls().AmpFactor = c.factor;
        // The same maximum goes both into the record's Max field and into the model's live DAC
        // limit.
        FCalibrations->Controls().MaxDacInFit = "640";
        FCalibrations->AcceptFitClick();
        const TParCalibrateCnfg2 r = Record();
        const TMainPcbLimitsAndValues& limits = FModel->MainPcbLimitsAndValues();
        if (c.amplifier == TAmplificationDAC::adDrive) {
            EXPECT_EQ(r.DacDdsGain, c.word);
            EXPECT_EQ(r.DacDdsMax, 640);
            EXPECT_DOUBLE_EQ(limits.DriveGainMax, c.gainMax);
            EXPECT_EQ(limits.DriveDacMax, 640);
        } else {
            EXPECT_EQ(r.DacMixGain, c.word);
            EXPECT_EQ(r.DacMixMax, 640);
            EXPECT_DOUBLE_EQ(limits.DecayGainMax, c.gainMax);
            EXPECT_EQ(limits.DecayDacMax, 640);
        }
    }
    // Row 0 is the header. The loop finds the row whose title in column 0 matches, and column 2
    // holds its value.
    std::int32_t row = 1;
    while (row < FCalibCells.RowCount() && FCalibCells.Cell(0, row) != "MaxDriveGain")
        ++row;
    // The drive case's word is still shown after the decay case, because each amplifier writes its
    // own field.
    EXPECT_EQ(FCalibCells.Cell(2, row), "523");  // the grid shows the record
}

TEST_F(AdvCalibrationsTest, ABadEditAtAcceptChangesNothing) {
    struct Case {
        const char* factor;
        const char* maxDac;
    };
    // The bad inputs are a factor that is not a number, a maximum above 65535, a factor whose
    // tenfold 65536 does not fit 16 bits, and a maximum that is not a number. Each one must throw
    // and leave both the record and the drive limits as they were.
    for (const Case& c : {Case{"abc", "650"}, Case{"52.3", "70000"}, Case{"6553.6", "650"}, Case{"52.3", "x"}}) {
        SCOPED_TRACE(std::string(c.factor) + " " + c.maxDac);
        const TParCalibrateCnfg2 before = Record();
        const TMainPcbLimitsAndValues limits = FModel->MainPcbLimitsAndValues();
        FCalibrations->Controls().AmpFactor = c.factor;
        FCalibrations->Controls().MaxDacInFit = c.maxDac;
        EXPECT_ANY_THROW(FCalibrations->AcceptFitClick());
        EXPECT_EQ(Record(), before);
        EXPECT_EQ(FModel->MainPcbLimitsAndValues().DriveDacMax, limits.DriveDacMax);
        EXPECT_EQ(FModel->MainPcbLimitsAndValues().DriveGainMax, limits.DriveGainMax);
    }
    // An unreadable slope stops AcceptValuesClick with an exception. The fixture's record stays
    // default-constructed and its minor version stays 0.
    FCalibrations->Controls().SetDacOffset = "0.5";
    FCalibrations->Controls().SetDacSlope = "abc";
    FCalibrations->Controls().SetDacCurvature = "0";
    EXPECT_ANY_THROW(FCalibrations->AcceptValuesClick());
    EXPECT_EQ(Record(), TParCalibrateCnfg2{});
    EXPECT_EQ(FParams->Calibrate().usMinor, 0);
}

TEST_F(AdvCalibrationsTest, TryFitTakesThePointsUpToTheMaximumAndGivesTheAmplification) {
    // There are 205 points, at words 0 to 1020 in steps of 5. Up to 650 they lie on 2 + 0.006
    // word; past it they fall to 0, so the fit must stop at the maximum word.
    TLineSeries& points = FModel->Series(fsMaxMin);
    for (std::int32_t word = 0; word <= 1020; word += 5)
        points.AddXY(word, word <= 650 ? 2 + 0.006 * word : 0.0);  // beyond the maximum: saturated
    FCalibrations->TryFitClick();
    // The line rises 0.006 × 650 = 3.9 between its ends, and exp(3.9) is about 49.40, shown with
    // one decimal.
    EXPECT_EQ(FCalibrations->Controls().AmpFactor, "49.4");  // exp(0.006 * 650)
    const TLineSeries& line = FModel->Series(fsLineRegr);
    ASSERT_EQ(line.Count(), 2);
    EXPECT_NEAR(line.YValues()[0], 2, 1e-9);
    EXPECT_DOUBLE_EQ(line.XValues()[1], 650);
    EXPECT_NEAR(line.YValues()[1], 5.9, 1e-9);
}

TEST_F(AdvCalibrationsTest, AnOverloadedStartIsBisectedToWithin50HzBelowTheEdge) {
    // The edge lies 3000 Hz below the start. Above it the swing, 1500, exceeds the preferred
    // maximum of 1000; below it the swing is 500.
    const double edge = 4999100 - 3000;
    FModel->CapItem().MaxPreferredDecayValue = 1000;
    FModel->CapItem().DecayMeasSettings.XtalDriveFreq = 4999100;
    ScriptAmplitude([edge](const TDecayMeasSettings& S) { return S.XtalDriveFreq > edge ? 1500.0 : 500.0; });
    ASSERT_TRUE(FCalibrations->FindCalibrationStartFrequency());
    const double found = FModel->CapItem().DecayMeasSettings.XtalDriveFreq;
    EXPECT_LE(found, edge);
    EXPECT_GT(found, edge - 50);
    // Doubling offsets 1000, 2000, 4000 before the bisection.
    ASSERT_GE(Scripted().Decays.size(), 4u);
    // Decays[0] is at the start, and [1], [2] and [3] are 1000, 2000 and 4000 Hz below it. The
    // 4000 Hz step is the first below the edge, so the bisection runs between 2000 and 4000 until
    // less than 50 Hz separates them.
    EXPECT_NEAR(Scripted().Decays[3].XtalDriveFreq, 4999100 - 4000, 0.05);  // the DDS word's resolution
}

// Every decay is overloaded, so the offset keeps doubling: 1000, 2000 and so on up to 128000. The
// next doubling, 256000, would pass 200 kHz, so the search gives up there.
TEST_F(AdvCalibrationsTest, NothingGoodAbove200kHzBelowEndsTheRunWithItsErrorAndTheDacMaximumBack) {
    FModel->CapItem().MaxPreferredDecayValue = 1000;
    ScriptAmplitude([](const TDecayMeasSettings&) { return 1500.0; });
    const std::uint16_t driveMax = FModel->MainPcbLimitsAndValues().DriveDacMax;
    EXPECT_FALSE(FCalibrations->RunGainDacCalibration(TAmplificationDAC::adDrive));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Could not find a good starting frequency for calibration"});
    EXPECT_EQ(FModel->MainPcbLimitsAndValues().DriveDacMax, driveMax);
    // The last tried offset was -128000 Hz.
    EXPECT_NEAR(Scripted().Decays.back().XtalDriveFreq, 4999100 - 128000, 0.05);
}

// With the preferred maximum at 1e12, no decay counts as overloaded and the start search accepts
// the first frequency.
TEST_F(AdvCalibrationsTest, TheDriveRunSweepsTheDacAndFitsItsAmplification) {
    FModel->CapItem().MaxPreferredDecayValue = 1e12;
    UseShortDecays();
    DriveAtOvertone3();
    std::vector<std::uint16_t> words;
    // A clean decay at the 80 kHz beat whose amplitude follows the drive DAC word.
    Scripted().Script = [&](std::int32_t, const TDecayMeasSettings& S, TKRSeriesMeasData& Data) {
        // The drive word is read from the instrument's current binary settings, so the amplitude
        // follows what the run actually programmed.
        const std::uint16_t word = Scripted().BinaryMeasSettings().XtalDriveGain;
        words.push_back(word);
        // Each step of one word multiplies the amplitude by exp(0.006), which is why the expected
        // factor is exp(0.006 × 650) again, within about one unit of the shown decimal.
        const double amplitude = 10 * std::exp(0.006 * word);
        for (std::size_t i = 0; i < Data.DecayCurveY.size(); ++i) {
            const double t = double(i) / S.DecaySamplingFreq;
            // A decay with a 20 µs time constant, oscillating at 80 kHz.
            Data.DecayCurveY[i] = amplitude * std::exp(-t / 2e-5) * std::cos(2 * M_PI * 80000 * t);
        }
    };
    std::uint16_t maxDuringRun = 0;
    // Records the drive DAC limit while the sweep runs; it must be opened to 1023 during the run
    // and put back afterwards.
    Scripted().AfterDecay = [&](std::int32_t) { maxDuringRun = FModel->MainPcbLimitsAndValues().DriveDacMax; };
    const std::uint16_t driveMax = FModel->MainPcbLimitsAndValues().DriveDacMax;
    ASSERT_TRUE(FCalibrations->RunGainDacCalibration(TAmplificationDAC::adDrive));
    EXPECT_EQ(maxDuringRun, 1023);
    EXPECT_EQ(FModel->MainPcbLimitsAndValues().DriveDacMax, driveMax);
    const TLineSeries& points = FModel->Series(fsMaxMin);
    // 205 points, one for each word from 0 to 1020 in steps of 5.
    ASSERT_EQ(points.Count(), 205);
    EXPECT_DOUBLE_EQ(points.XValues().back(), 1020);
    EXPECT_EQ(words.back(), 1020);
    EXPECT_NEAR(StrToFloatAnySeparator(FCalibrations->Controls().AmpFactor), std::exp(0.006 * 650), 0.051);
    // After a gain run, neither automatic gain is left switched on.
    EXPECT_FALSE(FModel->CapItem().AutoDecayGain);
    EXPECT_FALSE(FModel->CapItem().AutoXtalDriveGain);
}

// ---- the filter -----------------------------------------------------------------------------

// A response flat from Low up to (not including) High, peaking at 76000 Hz; the offsets come
// back from the DDS words to within a fraction of a hertz.
std::function<double(double)> FilterShape(double Low, double High) {
    // Rounding to the nearest 2000 Hz absorbs the DDS words' sub-hertz error, so no point slips
    // across Low or High. Only the 76000 Hz point gets the peak value, 1050.
    return [Low, High](double Exact) {
        const double Offset = 2000 * std::round(Exact / 2000);
        if (Offset == 76000)
            return 1050.0;
        return Offset >= Low && Offset < High ? 1000.0 : 50.0;
    };
}

// The cases pair accepted and refused values on each side: lower cut-off 40000 accepted and 38000
// or 71000 refused; upper cut-off 105000 accepted and 79000 or 106000 refused. Peaks at 59000 and
// 86000 are refused.
TEST(AdvCalibrationLimits, AFilterIsAcceptedOnlyWithinItsLimits) {
    struct Case {
        double peak, lower, upper;
        bool accepted;
    };
    for (const Case& c : {Case{75000, 50000, 95000, true}, Case{75000, 38000, 95000, false},
                          Case{75000, 40000, 105000, true}, Case{75000, 71000, 95000, false},
                          Case{75000, 50000, 79000, false}, Case{75000, 50000, 106000, false},
                          Case{59000, 50000, 70000, false}, Case{86000, 50000, 95000, false}}) {
        SCOPED_TRACE(::testing::Message() << c.peak << " " << c.lower << " " << c.upper);
        EXPECT_EQ(TAdvKSeriesCalibrations::FilterAcceptable({c.peak, c.lower, c.upper}), c.accepted);
    }
}

// The coefficients are offset, slope and curvature. The set-versus-set check accepts {0.5, 1, 0}
// but refuses an offset of 0.511, a slope of 10.5 or a curvature of 2e-5. The DAC fit accepts {5,
// 0.041, 0} but refuses an offset of 10.1, a slope of 0.0425 or a curvature of -2e-5. A
// two-coefficient array is refused by both.
TEST(AdvCalibrationLimits, TheTemperatureFitsAreAcceptedOnlyWithinTheirLimits) {
    struct Case {
        TDoubleArray coeffs;
        bool setVsSet, dacFit;
    };
    for (const Case& c : {Case{{0.5, 1, 0}, true, false}, Case{{0.48, -10, -1e-5}, true, false},
                          Case{{0.511, 1, 0}, false, false}, Case{{0.5, 10.5, 0}, false, false},
                          Case{{0.5, 1, 2e-5}, false, false}, Case{{5, 0.041, 0}, false, true},
                          Case{{-10, 0.04, 1e-5}, false, true}, Case{{10.1, 0.041, 0}, false, false},
                          Case{{5, 0.0425, 0}, false, false}, Case{{5, 0.041, -2e-5}, false, false},
                          Case{{0.5, 1}, false, false}}) {
        // The trace reads coeffs[0] and coeffs[1], so each case needs at least two coefficients.
        SCOPED_TRACE(::testing::Message() << c.coeffs.size() << " " << c.coeffs[0] << " " << c.coeffs[1]);
        EXPECT_EQ(TAdvKSeriesCalibrations::SetVsSetAcceptable(c.coeffs), c.setVsSet);
        EXPECT_EQ(TAdvKSeriesCalibrations::DacFitAcceptable(c.coeffs), c.dacFit);
    }
}

TEST_F(AdvCalibrationsTest, TheFilterRunIsAcceptedOnlyWithinItsLimits) {
    struct Case {
        double low;
        bool accepted;
    };
    // Only the lower cut-off changes between the cases: 50000 lies inside the limits and 38000
    // outside them.
    for (const Case& c : {Case{50000, true}, Case{38000, false}}) {
        SCOPED_TRACE(c.low);
        // Prompts are cleared for each case so that Errors() sees only this run's boxes.
        FPrompts.Clear();
        FModel->SetSetupForCalibration(true);
        const auto shape = FilterShape(c.low, 95000);
        // The script's amplitude is half the filter shape, taken at the offset between drive and
        // mix frequency.
        ScriptAmplitude([shape](const TDecayMeasSettings& S) { return shape(S.XtalDriveFreq - S.MixFreq) / 2; });
        const TParCalibrateCnfg2 before = Record();
        FCalibrations->RunFilterClick();
        EXPECT_EQ(FCalibrations->Controls().PeakFreq, "76000");
        EXPECT_EQ(FCalibrations->Controls().LowerCutOff, IntToStr(std::int64_t(c.low)));
        // The shape is flat below 95000 and 94000 still lies inside it, so the first step outside
        // is 96000.
        EXPECT_EQ(FCalibrations->Controls().UpperCutOff, "96000");
        EXPECT_EQ(FModel->Series(fsMaxMin).Count(), 151);
        if (c.accepted) {
            EXPECT_TRUE(Errors().empty());
            // The record holds lower cut-off, upper cut-off, peak and 0.95; the fifth entry keeps
            // its earlier value.
            EXPECT_EQ(Record().DacMixMath, (std::array<float, 5>{50000, 96000, 76000, 0.95f, before.DacMixMath[4]}));
        } else {
            EXPECT_EQ(Errors(), std::vector<std::string>{"Unacceptable filter characteristics"});
            EXPECT_EQ(Record(), before);
        }
    }
}

TEST_F(AdvCalibrationsTest, FilterGainIsLoweredWhileTheDecayClipsAndAStepOfZeroEnds) {
    struct Case {
        std::uint16_t start;
        double perWord;  // amplitude per gain word
        std::uint16_t final;
        bool repeat;
    };
    // 300: lowered by 128 to 172 (1720: neither clipping nor low), then nothing more.
    // 1: the step is 0, so nothing can be lowered: the adjustment ends at once.
    for (const Case& c : {Case{300, 10, 172, true}, Case{1, 3000, 1, false}}) {
        SCOPED_TRACE(c.start);
        // The lambda captures c by reference; that is valid because it only runs inside this loop
        // iteration.
        ScriptAmplitude([&](const TDecayMeasSettings&) { return c.perWord * Scripted().BinaryMeasSettings().DecayGain; });
        TBinaryMeasSettings image = FInstr->BinaryMeasSettings();
        image.DecayGain = c.start;
        // The image is measured once before the adjustment so that it starts from a decay taken at
        // the start gain.
        FModel->MeasureWithImage(image);
        bool repeat = false;
        FCalibrations->AdjustDecayGainForFilterRun(image, repeat);
        EXPECT_EQ(image.DecayGain, c.final);
        EXPECT_EQ(repeat, c.repeat);
    }
}

// ---- temperatures ---------------------------------------------------------------------------

TEST_F(AdvCalibrationsTest, TheSetTemperatureRunVisitsItsWordsFitsAndRestoresControl) {
    FModel->SetSetupForCalibration(true);
    // The set temperature and the control state are recorded so the test can check that the run
    // restores both.
    FInstr->SetDesiredSetTemperature(30);
    FInstr->SetTemperatureControlOn(true);
    const std::uint16_t setWord = FInstr->DesiredSetTemperatureDacValue();
    std::int64_t elapsed = 0;
    RunOnFakeClock(
        FClock, [&] { FCalibrations->RunSetTempClick(); return 0; }, elapsed, {}, 50);
    std::vector<double> expected;
    // The words advance by 10 up to 100 and above 3900, and by 40 in between: 11 words from 0 to
    // 100, 95 from 140 to 3900, then 3940, then 15 from 3950 to 4090, making 122.
    for (std::int32_t n = 0; n < 4096; n += (n < 100 || n > 3900) ? 10 : 40)
        expected.push_back(n);
    EXPECT_EQ(expected.size(), 122u);
    EXPECT_EQ(FModel->Series(fsMaxMin).XValues(), expected);
    // 5 × 100 + 122 × 50 = 6600.
    EXPECT_EQ(elapsed, 5 * 100 + 122 * 50);
    EXPECT_TRUE(FInstr->TemperatureControlOn());
    EXPECT_EQ(FInstr->DesiredSetTemperatureDacValue(), setWord);
    EXPECT_TRUE(Errors().empty());
    const TParCalibrateCnfg2 r = Record();
    // The fit sees readings that alternate between word and word + 1, so it gives an offset near
    // 0.5, a slope of 1 and no curvature.
    EXPECT_NEAR(r.AdcSetMath[0], 0.5, 1e-3);
    EXPECT_NEAR(r.AdcSetMath[1], 1, 1e-6);
    EXPECT_NEAR(r.AdcSetMath[2], 0, 1e-9);
    EXPECT_EQ(r.AdcSetGain, 60);
    EXPECT_EQ(r.AdcSetMax, 3950);
    EXPECT_EQ(FParams->Calibrate().usMinor, 0);  // a minor-0 record is not upgraded
}

// Cancel at the question for the fourth position ("25 C") leaves the three positions read
// before it, and no fit.
TEST_F(AdvCalibrationsTest, TheResistanceRunNeedsADummyAndStopsAtCancel) {
    // With no dummy chosen, the run stops at once with the error and asks nothing.
    FCalibrations->RunDacVsRClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{"You need to specify Dummy Chamber number!"});

    FPrompts.Clear();
    Calib().Resistances = Dummy2;
    // The knob position is the index of the question just answered, so the first reading uses 3582
    // ohms.
    Calib().Position = [&] { return FPrompts.Prompts().size() - 1; };
    FCalibrations->Controls().Dummy = 1;
    // Three OKs, then Cancel at the fourth question; the scripted prompts answer in this order.
    for (std::int32_t result : {mrOk, mrOk, mrOk, mrCancel})
        FPrompts.Answer(result);
    FCalibrations->RunDacVsRClick();
    ASSERT_EQ(FPrompts.Prompts().size(), 4u);
    EXPECT_EQ(FPrompts.Prompts()[2].Box.Text, "Turn temp knob to 30 C and press OK");
    EXPECT_EQ(FPrompts.Prompts()[3].Box.Text, "Turn temp knob to 25 C and press OK");
    // Only the three positions confirmed with OK became points. There is no regression line, and
    // the slope box stays empty.
    EXPECT_EQ(FModel->Series(fsMaxMin).XValues(), (TDoubleArray{3582, 5342, 7967}));
    EXPECT_EQ(FModel->Series(fsLineRegr).Count(), 0);
    EXPECT_EQ(FCalibrations->Controls().TempDacSlope, "");
}

TEST_F(AdvCalibrationsTest, AnAcceptedResistanceFitUpgradesAMinorOneRecord) {
    // A minor-1 record read into the panel: AdcActMath[2] holds the measured-set offset.
    TInstrumentParCalibrate calib = pellion::testing::GoodCalibration(1);
    TParCalibrateCnfg1 v = calib.Cnfg1();
    // In a minor-1 record, slot 2 of AdcActMath holds the measured-set offset that the upgrade
    // moves.
    v.AdcActMath[2] = 12.5f;
    calib.SetCnfg1(v);
    FInstr->SetConfigAndCalibParams(pellion::testing::ConfigurationOf(3), calib);
    FParams->FetchInstrumentRecords();
    ASSERT_EQ(FParams->Calibrate().usMinor, 1);

    FModel->SetSetupForCalibration(true);
    Calib().Resistances = Dummy2;
    Calib().Position = [&] { return FPrompts.Prompts().size() - 1; };
    FCalibrations->Controls().Dummy = 1;
    // Seven OKs, one for each Dummy2 position.
    for (int i = 0; i < 7; ++i)
        FPrompts.Answer(mrOk);
    FCalibrations->RunDacVsRClick();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(FModel->Series(fsLineRegr).Count(), 7);
    const TParCalibrateCnfg2 r = Record();
    EXPECT_EQ(FParams->Calibrate().usMinor, 2);
    EXPECT_FLOAT_EQ(r.MeasSetDacOffset, 12.5f);
    EXPECT_EQ(r.AdcSetMath[2], 0.0f);
    // Readings rounded to whole ADC counts still give the slope of 0.041 within 1e-4, but shift
    // the offset by up to about one count.
    EXPECT_NEAR(r.AdcActMath[1], 0.041, 1e-4);
    EXPECT_NEAR(r.AdcActMath[0], 5, 1);
}

TEST_F(AdvCalibrationsTest, OffsetOfTheMeasuredSetDacIsNotImplemented) {
    const TParCalibrateCnfg2 before = Record();
    // A return without an exception reaches ADD_FAILURE; an exception of any other type leaves the
    // try and fails the test.
    try {
        FCalibrations->OffsetMeasSetDacClick();
        ADD_FAILURE() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Not implemented");
    }
    // The record must be unchanged after the refusal.
    EXPECT_EQ(Record(), before);
}

} // namespace
} // namespace pellion::testing
