/*
 * Tests TXtals, a collection of sensors (TXtal) whose resonances get overtones 1, 3, 5 and so on,
 * with one thread lock shared by all. Covered here are fit acceptance, lap bookkeeping, plot
 * defaults, settings filing, copying, appending, and the data and backup blocks. Resonances are
 * numbered flat, sensor by sensor. Results pass CheckFitResult before AddAcqFitResult collects
 * them, and a lapped result commits a point per included resonance under one lap. Many tests
 * snapshot the collection with StateOf or StatesOf before a refused operation and compare
 * afterwards, to show the refusal changed nothing.
 */
#include "acquisition/core/data/UResonancesXtals.h"

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "acquisition/core/data/tests/FakeResonanceXtal.h"
#include "testing/StreamBytes.h"
#include "common/UCmnColorUtils.h"
#include "common/UFileStreamParser.h"
#include "common/USettingsFiler.h"
#include "testing/TestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The bytes of one int32 and of one block header as the library writers produce them, so blocks
// can be composed by concatenation.
TBytes I32(std::int32_t V) { return BytesOf([&](TStream& s) { WriteInt32(V, s); }); }
TBytes Header(std::int16_t Bid, std::uint16_t Version) {
    return BytesOf([&](TStream& s) { WriteBlockHeader(Bid, Version, s); });
}

// The message of the exception Action raises as E; empty when it raises nothing.
template <typename E>
std::string MessageOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const E& e) {
        return e.Message();
    }
    return {};
}

// What a resonance holds: sections, points and inclusion.
struct TResState {
    std::vector<std::pair<std::int32_t, std::int32_t>> Sections;
    TDoubleArray Times, Freqs, Dis;
    bool Include;
    bool operator==(const TResState&) const = default;
};

TResState StateOf(TResonance& Res) {
    TResSeries& series = Res.Series();
    // The series arrays are taken whole and then trimmed to Count, so the comparison covers only
    // the points counted.
    TResState s{{}, series.GetXValues(), series.AcqFreqs(), series.AcqDis(), Res.Include()};
    s.Times.resize(std::size_t(Res.Series().Count()));
    s.Freqs.resize(s.Times.size());
    s.Dis.resize(s.Times.size());
    for (const TAcqSection& a : Res.AcqSections())
        s.Sections.emplace_back(a.Start, a.Length);
    return s;
}

std::vector<TResState> StatesOf(const TXtals& Xtals) {
    std::vector<TResState> states;
    for (const auto& r : Xtals.Resonances())
        states.push_back(StateOf(*r));
    return states;
}

// ---- A fit that passes every test of the acceptance check, and its decay.

struct TFitCase {
    TResonanceSettings Fit;
    TKRSeriesMeasData Data;
    TDecayMeasSettings Settings;
    // The default 1.0 matches the collection's own default; each case passes this value to the
    // collection before the check.
    double ResidualDeviation = 1.0;  // the collection's scale of the residual tests

    TFitCase() {
        Fit.SetOvertone(3);  // a capture item's result carries its resonance's overtone
        Fit.SetPeakPurity(80);
        // The first error entry is the decay error and the second is the frequency error, as the
        // cases below change them.
        Fit.SetFitErrors({0.001, 1.0, 0, 0, 0});
        Fit.SetFittedAmp(1000);
        Fit.SetFittedFreq(15000000);
        Fit.SetFittedD(1e-4);
        Fit.SetMaxFittedResidual(10);
        Fit.SetFittedResidualSum(100);
        Fit.SetAcqTime(46000.0);
        Data.MaxDecayY = 500;
        Data.MinDecayY = -500;
        Data.FirstGoodDecayPoint = 0;
        Data.LastGoodDecayPoint = 99;  // 100 good points
        Settings.XtalDriveFreq = 15000000;
        Settings.MixFreq = 14997000;  // g = 1000 Hz
    }
};

// The next double above V, so each bound is tested at its exact value and one step past it.
double Above(double V) { return std::nextafter(V, std::numeric_limits<double>::infinity()); }

} // namespace

// ---- Fit acceptance

TEST(Xtals, AcceptanceTestPassesOrFailsEachTestAtItsBound) {
    struct Case {
        const char* name;
        std::function<void(TFitCase&)> change;
        bool accepted;
    };
    // The D limit is 0.005 at 5 MHz and 0.005 / sqrt(3) at 15 MHz, consistent with 0.005 x sqrt(5
    // MHz / f).
    const double dAt15MHz = 0.005 / std::sqrt(3.0);
    // Bounds shown by the cases: purity must reach 60, the frequency error must stay below 10 and
    // the decay error below 0.01, while NaN errors pass. Amplitude must exceed 10, and the fitted
    // frequency must lie within 1000 Hz of the drive. NaN in purity, amplitude, frequency, D,
    // decay span or residual sum rejects the fit.
    const Case cases[] = {
        {"the base fit", [](TFitCase&) {}, true},
        {"purity 59.9", [](TFitCase& c) { c.Fit.SetPeakPurity(59.9); }, false},
        {"purity 60", [](TFitCase& c) { c.Fit.SetPeakPurity(60); }, true},
        {"purity NaN", [](TFitCase& c) { c.Fit.SetPeakPurity(NaN); }, false},
        {"overflow", [](TFitCase& c) { c.Data.Overflow = true; }, false},
        {"frequency error at its limit", [](TFitCase& c) { c.Fit.SetFitErrors({0.001, 10.0, 0, 0, 0}); }, false},
        {"frequency error just below", [](TFitCase& c) { c.Fit.SetFitErrors({0.001, 9.99, 0, 0, 0}); }, true},
        {"frequency error NaN", [](TFitCase& c) { c.Fit.SetFitErrors({0.001, NaN, 0, 0, 0}); }, true},
        {"decay error at its limit", [](TFitCase& c) { c.Fit.SetFitErrors({0.01, 1.0, 0, 0, 0}); }, false},
        {"decay error NaN", [](TFitCase& c) { c.Fit.SetFitErrors({NaN, 1.0, 0, 0, 0}); }, true},
        {"amplitude at the minimum", [](TFitCase& c) { c.Fit.SetFittedAmp(10.0); }, false},
        {"amplitude NaN", [](TFitCase& c) { c.Fit.SetFittedAmp(NaN); }, false},
        {"15 001 000 Hz", [](TFitCase& c) { c.Fit.SetFittedFreq(15001000); }, true},
        {"15 001 001 Hz", [](TFitCase& c) { c.Fit.SetFittedFreq(15001001); }, false},
        {"14 999 000 Hz", [](TFitCase& c) { c.Fit.SetFittedFreq(14999000); }, true},
        {"14 998 999 Hz", [](TFitCase& c) { c.Fit.SetFittedFreq(14998999); }, false},
        {"frequency NaN", [](TFitCase& c) { c.Fit.SetFittedFreq(NaN); }, false},
        {"D at the 15 MHz limit", [&](TFitCase& c) { c.Fit.SetFittedD(dAt15MHz); }, true},
        {"D above the 15 MHz limit", [&](TFitCase& c) { c.Fit.SetFittedD(Above(dAt15MHz)); }, false},
        {"D 0.005 at 5 MHz",
         [](TFitCase& c) {
             c.Settings.XtalDriveFreq = 5000000;
             c.Settings.MixFreq = 4997000;
             c.Fit.SetFittedFreq(5000000);
             c.Fit.SetFittedD(0.005);
         },
         true},
        {"D above 0.005 at 5 MHz",
         [](TFitCase& c) {
             c.Settings.XtalDriveFreq = 5000000;
             c.Settings.MixFreq = 4997000;
             c.Fit.SetFittedFreq(5000000);
             c.Fit.SetFittedD(Above(0.005));
         },
         false},
        {"D NaN", [](TFitCase& c) { c.Fit.SetFittedD(NaN); }, false},
        {"no drive band at 0 Hz (no D limit)",
         [](TFitCase& c) {
             // With the drive at 0 the fit is rejected.
             c.Settings.XtalDriveFreq = 0;
             c.Settings.MixFreq = 0;
             c.Fit.SetFittedFreq(0);
         },
         false},
        // Test 8: a = min(amplitude 1000, decay span 1000) x 1.
        {"largest residual at a", [](TFitCase& c) { c.Fit.SetMaxFittedResidual(1000); }, true},
        {"largest residual above a", [](TFitCase& c) { c.Fit.SetMaxFittedResidual(Above(1000)); }, false},
        {"a from the decay span",
         [](TFitCase& c) {
             c.Data.MaxDecayY = 300;
             c.Fit.SetMaxFittedResidual(801);
         },
         false},
        {"a scaled by the residual deviation",
         [](TFitCase& c) {
             c.ResidualDeviation = 0.5;
             c.Fit.SetMaxFittedResidual(501);
         },
         false},
        {"decay span NaN", [](TFitCase& c) { c.Data.MaxDecayY = NaN; }, false},
        // Test 9: a / 5 = 200 against the mean residual over 100 good points.
        {"mean residual at a / 5", [](TFitCase& c) { c.Fit.SetFittedResidualSum(20000); }, true},
        {"mean residual above a / 5", [](TFitCase& c) { c.Fit.SetFittedResidualSum(20000.001); }, false},
        {"zero good points", [](TFitCase& c) { c.Data.LastGoodDecayPoint = -1; }, false},
        {"residual sum NaN", [](TFitCase& c) { c.Fit.SetFittedResidualSum(NaN); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFitCase f;
        c.change(f);
        TXtals xtals(1, 3);
        xtals.SetMaxDecayResidualDeviation(f.ResidualDeviation);
        // The OK flag starts opposite to the expected result, so the check itself must set or
        // clear it.
        f.Fit.SetFitParamsOK(!c.accepted);  // cleared first, set only by a pass
        EXPECT_EQ(xtals.CheckFitResult(f.Fit, f.Data, f.Settings), c.accepted);
        EXPECT_EQ(f.Fit.FitParamsOK(), c.accepted);
    }
}

TEST(Xtals, SearchPathTakesAnAcceptedFitAndCountsARejectedOne) {
    TXtals xtals(1, 3);
    TResonance& res = xtals.Items(0).Resonances().Items(2);
    TFitCase good;
    // On the search path an accepted fit's values are taken over, and MixFreqOffset is drive minus
    // mix, 3000. Nothing is collected for averaging.
    xtals.SetAcqFitResultIfOK(res, good.Fit, good.Data, good.Settings);
    EXPECT_TRUE(res.FitParamsOK());
    EXPECT_EQ(res.FittedFreq(), 15000000);
    EXPECT_EQ(res.MixFreqOffset(), 3000);
    EXPECT_EQ(res.CurrentAverageCount(), 0);  // the search path collects nothing

    TFitCase bad;
    bad.Data.Overflow = true;
    bad.Fit.SetFittedFreq(15000500);
    // Two rejections in a row keep the previous fit; the third clears FitParamsOK.
    for (int i = 0; i < 2; ++i)
        xtals.SetAcqFitResultIfOK(res, bad.Fit, bad.Data, bad.Settings);
    EXPECT_TRUE(res.FitParamsOK());
    EXPECT_EQ(res.FittedFreq(), 15000000);
    xtals.SetAcqFitResultIfOK(res, bad.Fit, bad.Data, bad.Settings);
    EXPECT_FALSE(res.FitParamsOK());  // the third rejection in a row
}

// ---- Creation

TEST(Xtals, ResIndexRunsSensorBySensor) {
    // 4 sensors x 9 resonances = 36. Flat index k belongs to sensor k / 9 with overtone 2 x (k %
    // 9) + 1; for example, k = 20 is sensor 2, overtone 5.
    TXtals xtals(4, 9);
    ASSERT_EQ(xtals.Count(), 4);
    ASSERT_EQ(xtals.Resonances().Count(), 36);
    EXPECT_EQ(xtals.Items(1).Resonances().Items(0).ResIndex(), 9);
    EXPECT_EQ(&xtals.Resonances().Items(9), &xtals.Items(1).Resonances().Items(0));
    for (std::int32_t k = 0; k < 36; ++k) {
        const TResonance& r = xtals.Resonances().Items(k);
        EXPECT_EQ(r.ResIndex(), k);
        EXPECT_EQ(r.Xtal(), &xtals.Items(k / 9));
        EXPECT_EQ(r.Xtals(), &xtals);
        EXPECT_EQ(r.Overtone(), 2 * (k % 9) + 1);
    }
    // The series of every resonance lock the collection's own thread lock.
    EXPECT_EQ(xtals.Resonances().Items(20).ResonancesThreadLock(), &xtals.ThreadLock());
}

TEST(Xtals, LockThreadHoldsTheThreadLockUntilItsGuardGoes) {
    TXtals xtals(1, 1);
    // The lock is tried from another thread, so the result reflects only the guard held on this
    // thread.
    const auto takenElsewhere = [&] {
        bool taken = false;
        std::thread other([&] {
            taken = xtals.ThreadLock().TryEnter();
            if (taken)
                xtals.ThreadLock().Leave();
        });
        other.join();
        return taken;
    };
    {
        const TCSGuardEx guard = xtals.LockThread();
        EXPECT_FALSE(takenElsewhere());
    }
    EXPECT_TRUE(takenElsewhere());
    // An out-of-range sensor index and a negative sensor count both raise ERangeError.
    EXPECT_THROW(xtals.Items(4), ERangeError);
    EXPECT_THROW(TXtals(-1, 3), ERangeError);
}

// A plot keeps its resonance when the container goes: the resonance then stands alone, with
// no sensor and no collection to reach, and its values stay readable.
TEST(Xtals, AResonanceAPlotKeepsOutlivesItsSensorAndStandsAlone) {
    std::shared_ptr<TResonance> kept;
    {
        TXtals xtals(2, 3);
        // Item returns a shared pointer where Items returns a reference; the shared pointer keeps
        // the resonance alive after xtals goes.
        kept = xtals.Items(1).Resonances().Item(2);
        pellion::testing::CommitAtLaps(*kept, {0, 1});
        ASSERT_EQ(kept->Xtal(), &xtals.Items(1));
        ASSERT_NE(kept->ResonancesThreadLock(), nullptr);
        xtals.Items(1).SetInclude(false);
        ASSERT_FALSE(kept->IncludedWithXtal());
    }
    EXPECT_EQ(kept->Xtal(), nullptr);
    EXPECT_EQ(kept->Xtals(), nullptr);
    EXPECT_EQ(kept->ResonancesThreadLock(), nullptr);
    EXPECT_TRUE(kept->IncludedWithXtal());  // its own flag alone
    // With no collection there are no plot properties, so the colour lookup raises ERangeError.
    EXPECT_THROW(kept->FPlotColor(), ERangeError);
    EXPECT_EQ(kept->GetResonanceInfoStr(), "To be searched...");
    EXPECT_EQ(kept->GetStabilityInfoStr(), "Collecting data...");
    EXPECT_EQ(kept->Series().Count(), 2);
}

TEST(Xtals, DefaultsOfTheCollection) {
    TXtals xtals(2, 3);
    EXPECT_TRUE(xtals.ScaleFWithOvertone());
    EXPECT_EQ(xtals.AcqResLaps(), 0);
    EXPECT_EQ(xtals.AllowedFitFreqError(), 10.0);
    EXPECT_EQ(xtals.MinAllowedFitAmp(), 10.0);
    EXPECT_EQ(xtals.AllowedFitDecError(), 0.01);
    EXPECT_TRUE(xtals.SameInclResForAllXtals());
    EXPECT_TRUE(xtals.AllXtalsSameFundamental());
    EXPECT_TRUE(xtals.OptimizeAllResonances());
    EXPECT_EQ(xtals.MaxDecayResidualDeviation(), 1.0);
    EXPECT_FALSE(xtals.UseAcqAveragingTime());
    EXPECT_EQ(xtals.AcqAveragingTime(), 0);
    EXPECT_FALSE(xtals.UseAutoPgrmIncluded());
    EXPECT_FALSE(xtals.AllowSlopeAdjust());
    EXPECT_EQ(xtals.Items(1).StatusText(), "To be defined");
}

namespace {

// A one-place gradient from Hsl to Hsl gives the colour the gradient fill yields for that HSL
// value.
TColor GradientEnd(const THslColor& Hsl) {
    TColorArray one(1);
    FillHslColorGradient(Hsl, Hsl, one);
    return one[0];
}

} // namespace

TEST(Xtals, DefaultColoursComeFromANineStepGradient) {
    // F and D each have their own nine-step gradient, and fewer overtones take its first steps.
    TXtals nine(1, 9), two(1, 2);
    const TPlotProperties f9 = nine.PlotPropertiesF(), d9 = nine.PlotPropertiesD();
    const TPlotProperties f2 = two.PlotPropertiesF(), d2 = two.PlotPropertiesD();
    ASSERT_EQ(f9.size(), 9u);
    ASSERT_EQ(f2.size(), 2u);
    EXPECT_EQ(f9[0].Color, GradientEnd({162, 235, 87}));
    EXPECT_EQ(f9[8].Color, GradientEnd({116, 125, 203}));
    EXPECT_EQ(d9[0].Color, GradientEnd({0, 240, 120}));
    EXPECT_EQ(d9[8].Color, GradientEnd({33, 222, 190}));
    // Two overtones take the first two of nine steps, not a gradient of their own.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(f2[i].Color, f9[i].Color);
        EXPECT_EQ(d2[i].Color, d9[i].Color);
    }
    EXPECT_NE(f2[1].Color, GradientEnd({116, 125, 203}));
    EXPECT_NE(f9[0].Color, f9[1].Color);
}

TEST(Xtals, DefaultSymbolsByOvertoneIndex) {
    using enum TSeriesPointerStyle;
    // Symbols cycle through ten styles by overtone index, starting with psNothing. Indices 20 and
    // above are all psNothing.
    const TSeriesPointerStyle expected[] = {
        psNothing, psRectangle,    psCircle, psTriangle,      psCross,   psDownTriangle, psDiamond, psLeftTriangle,
        psStar,    psRightTriangle, psNothing, psRectangle,   psCircle,  psTriangle,     psCross,   psDownTriangle,
        psDiamond, psLeftTriangle,  psStar,    psRightTriangle, psNothing, psNothing,     psNothing};
    TXtals xtals(1, 23);
    const TPlotProperties f = xtals.PlotPropertiesF(), d = xtals.PlotPropertiesD();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[i].Symbol, std::int32_t(expected[i]));
        EXPECT_EQ(d[i].Symbol, std::int32_t(expected[i]));
        EXPECT_EQ(f[i].SymbolPixelCount, 0);
    }
    TXtals two(1, 2);
    EXPECT_EQ(two.PlotPropertiesF()[1].Symbol, std::int32_t(psRectangle));
    // A resonance draws with its overtone's entry.
    EXPECT_EQ(xtals.Items(0).Resonances().Items(3).FPlotSymbol(), psTriangle);
    EXPECT_EQ(xtals.Items(0).Resonances().Items(3).DPlotColor(), d[3].Color);
}

TEST(Xtals, PlotPropertiesAreReplacedEntryByEntry) {
    TXtals xtals(1, 3);
    TPlotProperties p = xtals.PlotPropertiesF();
    // The fields are colour, symbol and pixel count. Symbol 12 reads back as psHexagon.
    p[2] = TPlotProperty{0x123456, 12, 4};
    xtals.SetPlotPropertiesF(p);
    EXPECT_EQ(xtals.Items(0).Resonances().Items(2).FPlotColor(), TColor(0x123456));
    EXPECT_EQ(xtals.Items(0).Resonances().Items(2).FPlotSymbol(), TSeriesPointerStyle::psHexagon);
    p.pop_back();
    // A list of the wrong length raises ERangeError and keeps the old list of 3.
    EXPECT_THROW(xtals.SetPlotPropertiesD(p), ERangeError);
    EXPECT_EQ(xtals.PlotPropertiesD().size(), 3u);
}

// ---- Settings

namespace {

std::string ReadText(const std::string& FileName) {
    std::ifstream in(FileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TTempFile {
    // The name combines the run's random seed and the test name so tests don't share a file. The
    // destructor removes the file even when expectations fail.
    std::string Name = (std::filesystem::temp_directory_path() /
                        ("xtals_settings_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini"))
                           .string();
    ~TTempFile() { std::filesystem::remove(Name); }
};

} // namespace

TEST(Xtals, SettingsGoUnderTheirKeysAndComeBack) {
    TTempFile file;
    {
        TXtals xtals(2, 3);
        xtals.SetUseAcqAveragingTime(true);
        xtals.SetAcqAveragingTime(30 * Second);
        xtals.SetMaxDecayResidualDeviation(0.75);
        TPlotProperties d = xtals.PlotPropertiesD();
        d[1] = TPlotProperty{0x0A0B0C, 12, 5};
        xtals.SetPlotPropertiesD(d);
        xtals.Items(1).SetInclude(true);
        xtals.Items(1).PlotWithFreqSlopeCorrection(1.5);
        xtals.Items(1).PlotWithDSlopeCorrection(-0.25);
        xtals.Items(1).SetFnDSlopeAdjusted(true);
        xtals.Items(1).Resonances().Items(2).SetSearchCenterFreq(24800000);
        TVariablesFiler filer;
        // Registering ties the collection's settings to keys under the given section. WriteToFile
        // then writes them, and ReadFromFile later fills the registered settings of a fresh
        // collection.
        xtals.AddXtalsSettingsToFiler(filer, "Kt\\Xtals");
        filer.WriteToFile(file.Name);
    }
    const std::string text = ReadText(file.Name);
    // Keys carry the overtone number (1, 3, 5), and the sensor and resonance sections are nested
    // under the given path by index.
    for (const char* expected : {"[Kt\\Xtals]", "PlotSymbol_F1=9", "PlotSymbol_F3=0", "PlotSymbol_D3=12",
                                 "PlotSymbolPixelCount_D3=5", "PlotColor_F5=", "UseMinAcqTime=1",
                                 "[Kt\\Xtals\\Xtal_1_Settings]", "FreqSlopet=1.5", "FnDSlopeAdjusted=1",
                                 "[Kt\\Xtals\\Xtal_1_Settings\\Resonance_2_Settings]", "SearchCenterFreq=24800000"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(text.find(expected), std::string::npos);
    }
    EXPECT_EQ(text.find("PlotColor_F7"), std::string::npos);  // three overtones: n = 1, 3, 5

    TXtals back(2, 3);
    TVariablesFiler filer;
    back.AddXtalsSettingsToFiler(filer, "Kt\\Xtals");
    filer.ReadFromFile(file.Name);
    EXPECT_TRUE(back.UseAcqAveragingTime());
    EXPECT_NEAR(back.AcqAveragingTime(), 30 * Second, 1e-15);
    EXPECT_EQ(back.MaxDecayResidualDeviation(), 0.75);
    EXPECT_EQ(back.PlotPropertiesD()[1].Color, TColor(0x0A0B0C));
    EXPECT_EQ(back.PlotPropertiesD()[1].Symbol, 12);
    EXPECT_EQ(back.PlotPropertiesD()[1].SymbolPixelCount, 5);
    EXPECT_TRUE(back.Items(1).Include());
    EXPECT_FALSE(back.Items(0).Include());
    EXPECT_EQ(back.Items(1).FreqSlope(), 1.5);
    EXPECT_EQ(back.Items(1).DSlope(), -0.25);
    EXPECT_TRUE(back.Items(1).FnDSlopeAdjusted());
    EXPECT_EQ(back.Items(1).Resonances().Items(2).SearchCenterFreq(), 24800000);
}

// ---- Laps

namespace {

// A collection of one included sensor whose overtones 3, 5 and 7 are measured.
struct TLapFixture {
    // Four resonances per sensor; the fixture uses indices 1-3, which are overtones 3, 5 and 7.
    TXtals xtals{1, 4};
    TResonance* res[3];
    TLapFixture() {
        xtals.Items(0).SetInclude(true);
        for (int i = 0; i < 3; ++i)
            res[i] = &xtals.Items(0).Resonances().Items(i + 1);
    }
    // One accepted fit at AcqTime on resonance i.
    void Add(int I, TDateTime AcqTime, bool Lapped) {
        TFitCase f;
        f.Fit.SetOvertone(res[I]->Overtone());
        // The drive is 4.95 MHz times the overtone, and the fit sits exactly on it, so every Add
        // passes the acceptance check.
        f.Settings.XtalDriveFreq = 4.95e6 * res[I]->Overtone();
        f.Settings.MixFreq = f.Settings.XtalDriveFreq - 3000;
        f.Fit.SetFittedFreq(f.Settings.XtalDriveFreq);
        f.Fit.SetFittedD(1e-5);
        f.Fit.SetAcqTime(AcqTime);
        xtals.AddAcqFitResult(*res[I], f.Fit, f.Data, Lapped, f.Settings);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> Sections(int I) const { return StateOf(*res[I]).Sections; }
};

using TSections = std::vector<std::pair<std::int32_t, std::int32_t>>;

} // namespace

TEST(Xtals, ACycleCommitsOnePointPerResonanceUnderOneLap) {
    // Without averaging, a lapped result first raises the lap count, and each accepted result is
    // committed at the current lap. Cycle 0 lands at lap 1 and cycle 1 at lap 2, so the sections
    // start at 1.
    TLapFixture f;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int i = 0; i < 3; ++i)
            f.Add(i, 46000.0 + (cycle * 3 + i) * Second, i == 0);
    EXPECT_EQ(f.xtals.AcqResLaps(), 2);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.Sections(i), (TSections{{1, 2}}));
        EXPECT_EQ(f.res[i]->Series().Count(), 2);
    }
    // A rejected fit commits nothing: a gap in that resonance's laps.
    TFitCase bad;
    bad.Data.Overflow = true;
    f.Add(0, 46000.0 + 10 * Second, true);
    // The rejected result for overtone 5 commits nothing at lap 3, which splits its data into (1,
    // 2) and (4, 1).
    f.xtals.AddAcqFitResult(*f.res[1], bad.Fit, bad.Data, false, bad.Settings);
    f.Add(2, 46000.0 + 12 * Second, false);
    f.Add(0, 46000.0 + 13 * Second, true);
    f.Add(1, 46000.0 + 14 * Second, false);
    EXPECT_EQ(f.Sections(0), (TSections{{1, 4}}));
    EXPECT_EQ(f.Sections(1), (TSections{{1, 2}, {4, 1}}));
    // After the following accepted fit, the resonance's error count reads 0.
    EXPECT_EQ(f.res[1]->FitErrorCount(), 0);
}

TEST(Xtals, AveragingCommitsNothingUntilALappedResultPassesTheSpan) {
    TLapFixture f;
    f.xtals.SetUseAcqAveragingTime(true);
    f.xtals.SetAcqAveragingTime(10 * Second);
    // Overtone 7 is left out by the automated program's flag, which keeps what it collected.
    f.res[2]->SetAutoPgrmIncluded(false);
    // For k = 0-5, overtone k % 3 gets a fit at k seconds; none is lapped, so all are only
    // collected.
    for (int k = 0; k < 6; ++k)
        f.Add(k % 3, 46000.0 + k * Second, false);
    f.res[2]->SetUseAutoPgrmIncluded(true);
    ASSERT_EQ(f.res[2]->CurrentAverageCount(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.res[i]->Series().Count(), 0);
    EXPECT_EQ(f.xtals.AcqResLaps(), 0);

    // The lapped result past the span (0 at first) commits every included resonance at one lap.
    f.Add(0, 46000.0 + 6 * Second, true);
    EXPECT_EQ(f.xtals.AcqResLaps(), 1);
    // The next span ends 10 s after this commit: 6 + 10 = 16 s.
    EXPECT_NEAR(f.xtals.NextAcqTimeForAverage(), 46000.0 + 16 * Second, 1e-9);
    EXPECT_EQ(f.Sections(0), (TSections{{0, 1}}));
    EXPECT_EQ(f.Sections(1), (TSections{{0, 1}}));
    EXPECT_EQ(f.Sections(2), TSections{});
    EXPECT_EQ(f.res[2]->CurrentAverageCount(), 2);
    // Overtone 3 collected three fits (at 0, 3 and 6 s): one point at their mean time.
    EXPECT_NEAR(f.res[0]->Series().GetXValues()[0], 46000.0 + 3 * Second, 1e-9);

    // Lapped again inside the span: collected, not committed.
    f.Add(1, 46000.0 + 8 * Second, false);
    // The lapped result at 9 s comes before 16 s, so it is only collected. The one at 17 s passes
    // the span and commits lap 2, and overtone 5 commits its 8 s fit there.
    f.Add(0, 46000.0 + 9 * Second, true);
    EXPECT_EQ(f.xtals.AcqResLaps(), 1);
    EXPECT_EQ(f.res[0]->Series().Count(), 1);
    f.Add(0, 46000.0 + 17 * Second, true);
    EXPECT_EQ(f.xtals.AcqResLaps(), 2);
    EXPECT_EQ(f.Sections(0), (TSections{{0, 2}}));
    EXPECT_EQ(f.Sections(1), (TSections{{0, 2}}));
}

TEST(Xtals, AveragingCommitsByTheResonancesOwnInclusion) {
    TXtals xtals(2, 2);
    xtals.SetUseAcqAveragingTime(true);
    TResonance& onExcludedSensor = xtals.Items(1).Resonances().Items(1);
    ASSERT_FALSE(xtals.Items(1).Include());
    ASSERT_TRUE(onExcludedSensor.Include());
    TFitCase f;
    // The point commits although its sensor is excluded, because the resonance itself is included.
    xtals.AddAcqFitResult(onExcludedSensor, f.Fit, f.Data, true, f.Settings);
    EXPECT_EQ(onExcludedSensor.Series().Count(), 1);
}

TEST(Xtals, WritingTheAveragingSettingsRestartsTheSpan) {
    TXtals xtals(1, 2);
    for (const std::function<void()>& write : std::initializer_list<std::function<void()>>{
             [&] { xtals.SetUseAcqAveragingTime(true); }, [&] { xtals.SetAcqAveragingTime(5 * Second); }}) {
        // Either setter resets NextAcqTimeForAverage to 0.
        xtals.SetNextAcqTimeForAverage(46000.5);
        write();
        EXPECT_EQ(xtals.NextAcqTimeForAverage(), 0);
    }
}

// ---- Copying and appending

TEST(Xtals, CopyingBetweenDifferentShapesIsRefusedAndChangesNothing) {
    TXtals to(2, 3);
    to.SetAcqResLaps(7);
    TXtals fewerRes(2, 2), fewerXtals(1, 3);
    fewerRes.SetAcqResLaps(1);
    fewerXtals.SetAcqResLaps(1);
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { to.CopyAllAcqSettings(fewerRes); }),
              "Can only copy from Xtals with the same number of resonances.");
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { to.CopyAllAcqSettings(fewerXtals); }),
              "Can only copy from Xtals with the same number of xtals.");
    // Both refusals leave AcqResLaps at 7.
    EXPECT_EQ(to.AcqResLaps(), 7);
}

TEST(Xtals, CopyingTakesTheAcquisitionSettingsOfSensorsAndResonances) {
    TXtals from(2, 3), to(2, 3);
    from.SetAcqStartTime(46001.25);
    from.SetAcqResLaps(12);
    from.SetUseAcqAveragingTime(true);
    from.SetAcqAveragingTime(20 * Second);
    from.SetScaleFWithOvertone(false);
    from.SetAllowedFitFreqError(3);
    from.SetOptimizeAllResonances(false);
    from.SetUseAutoPgrmIncluded(true);
    from.Items(1).SetAutoPgrmIncluded(true);
    from.Items(1).Resonances().Items(0).SetSearchCenterFreq(5.0e6);
    TPlotProperties f = from.PlotPropertiesF();
    f[0].Color = 0x010203;
    from.SetPlotPropertiesF(f);

    to.CopyAllAcqSettings(from);
    EXPECT_EQ(to.AcqStartTime(), 46001.25);
    // The start time reaches each resonance as well, here flat index 5.
    EXPECT_EQ(to.Resonances().Items(5).AcqStartTime(), 46001.25);
    EXPECT_EQ(to.AcqResLaps(), 12);
    EXPECT_TRUE(to.UseAcqAveragingTime());
    EXPECT_EQ(to.AcqAveragingTime(), 20 * Second);
    EXPECT_FALSE(to.ScaleFWithOvertone());
    EXPECT_EQ(to.AllowedFitFreqError(), 3);
    EXPECT_FALSE(to.OptimizeAllResonances());
    EXPECT_TRUE(to.UseAutoPgrmIncluded());
    // With UseAutoPgrmIncluded on, sensor 1's AutoPgrmIncluded flag shows in the target as Include
    // true.
    EXPECT_TRUE(to.Items(1).Include());
    EXPECT_FALSE(to.Items(0).Include());
    EXPECT_EQ(to.Items(1).Resonances().Items(0).SearchCenterFreq(), 5.0e6);
    EXPECT_EQ(to.PlotPropertiesF()[0].Color, TColor(0x010203));
}

TEST(Xtals, AppendedDataGoBehindTheCollectionsLastLap) {
    TXtals first(1, 2), second(1, 2);
    CommitAtLaps(first.Items(0).Resonances().Items(0), {0, 1, 2});
    CommitAtLaps(first.Items(0).Resonances().Items(1), {0, 1, 2, 3, 4});
    first.SetAcqResLaps(5);
    CommitAtLaps(second.Items(0).Resonances().Items(0), {0, 1}, 46001.0);
    second.SetAcqResLaps(2);
    ASSERT_EQ(first.AcqLapEnd(), 5);

    // The second collection's laps shift by the first's lap end 5, so laps 0 and 1 become 5 and 6
    // and AcqResLaps becomes 7. The offset 0.5 is added to each appended time, so the last point
    // at 46001.0 + 1 s ends at 46001.5 + 1 s.
    first.AppendAcqData(second, 0.5);
    EXPECT_EQ(first.AcqResLaps(), 7);
    EXPECT_EQ(StateOf(first.Items(0).Resonances().Items(0)).Sections, (TSections{{0, 3}, {5, 2}}));
    EXPECT_NEAR(first.LastAcqTime(), 46001.5 + Second, 1e-9);

    TXtals other(2, 2);
    const auto before = StatesOf(first);
    // A collection of another shape raises ERangeError and leaves first unchanged.
    EXPECT_THROW(first.AppendAcqData(other, 0), ERangeError);
    EXPECT_EQ(StatesOf(first), before);
}

TEST(Xtals, AppendingPastTheLastLapNumberChangesNothing) {
    // Appended laps go past first's lap end, which lies near the int32 maximum. Resonance 0's lap
    // 0 would still fit but resonance 1's lap 5 would not, and the whole append is refused before
    // any resonance changes.
    constexpr std::int32_t NearLast = std::numeric_limits<std::int32_t>::max() - 5;
    TXtals first(1, 2), second(1, 2);
    CommitAtLaps(first.Items(0).Resonances().Items(1), {NearLast});
    CommitAtLaps(second.Items(0).Resonances().Items(0), {0});        // would still fit
    CommitAtLaps(second.Items(0).Resonances().Items(1), {0, 1, 2, 3, 4, 5});  // would not
    const auto before = StatesOf(first);
    EXPECT_THROW(first.AppendAcqData(second, 0), ERangeError);
    EXPECT_EQ(StatesOf(first), before);
    EXPECT_EQ(first.AcqResLaps(), 0);
}

// ---- Start time, live data, clearing

namespace {

std::vector<double> PublishedStartTimes;
void RecordStartTime(double StartTime) { PublishedStartTimes.push_back(StartTime); }

} // namespace

TEST(Xtals, StartTimeGoesToEveryResonanceAndToTheLiveDataLibrary) {
    TXtals xtals(2, 2);
    EXPECT_EQ(xtals.LastAcqTime(), 0);
    PublishedStartTimes.clear();
    // SetAcquisitionStartTime is a global hook, called only while set. It is reset to nullptr so
    // that later calls and other tests record nothing.
    SetAcquisitionStartTime = &RecordStartTime;
    xtals.SetAcqStartTime(46002.0);
    SetAcquisitionStartTime = nullptr;
    xtals.SetAcqStartTime(46003.0);
    EXPECT_EQ(PublishedStartTimes, (std::vector<double>{46002.0}));
    for (const auto& r : xtals.Resonances())
        EXPECT_EQ(r->AcqStartTime(), 46003.0);
    EXPECT_EQ(xtals.AcqStartTime(), 46003.0);

    CommitAtLaps(xtals.Resonances().Items(3), {0, 1});
    CommitAtLaps(xtals.Resonances().Items(1), {0, 1, 2});
    // LastAcqTime is the latest point time over all resonances: resonance 1's lap 2, at 2 s.
    EXPECT_NEAR(xtals.LastAcqTime(), 46000.0 + 2 * Second, 1e-9);
}

TEST(Xtals, ClearingStartsTheLapsAgain) {
    TXtals xtals(2, 2);
    CommitAtLaps(xtals.Resonances().Items(3), {0, 1});
    xtals.Resonances().Items(3).SetQuickSearched(true);
    xtals.Resonances().Items(3).SetFitParamsOK(true);
    xtals.SetAcqResLaps(2);
    // Resetting found data clears search and fit state and the lap count but keeps the points.
    // ClearAcqData also drops the points and sections.
    xtals.ResetAllFoundResonanceData();
    EXPECT_EQ(xtals.AcqResLaps(), 0);
    EXPECT_FALSE(xtals.Resonances().Items(3).FitParamsOK());
    EXPECT_FALSE(xtals.Resonances().Items(3).QuickSearched());
    EXPECT_EQ(xtals.Resonances().Items(3).Series().Count(), 2);
    xtals.SetAcqResLaps(2);
    xtals.ClearAcqData();
    EXPECT_EQ(xtals.AcqResLaps(), 0);
    EXPECT_EQ(xtals.Resonances().Items(3).Series().Count(), 0);
    EXPECT_EQ(xtals.Resonances().Items(3).AcqSectionCount(), 0);
}

TEST(Xtals, SwitchesReachEverySensorAndResonance) {
    TXtals xtals(3, 2);
    xtals.SetUseAutoPgrmIncluded(true);
    xtals.SetAllowSlopeAdjust(true);
    for (std::int32_t j = 0; j < 3; ++j) {
        EXPECT_TRUE(xtals.Items(j).UseAutoPgrmIncluded());
        EXPECT_TRUE(xtals.Items(j).AllowSlopeAdjust());
    }
    for (const auto& r : xtals.Resonances())
        EXPECT_TRUE(r->UseAutoPgrmIncluded());
}

TEST(Xtals, SlopeCorrectionIsCommittedOnlyWhenASlopeIsSet) {
    TXtals xtals(1, 2);
    TXtal& x = xtals.Items(0);
    CommitAtLaps(x.Resonances().Items(1), {0, 1, 2});
    // With both slopes 0, committing changes nothing. After a D slope is set, it marks the
    // resonance and the collection as modified and leaves both slopes at 0.
    x.CommitSlopeCorrectionToData();
    EXPECT_FALSE(xtals.UserModified());
    x.PlotWithDSlopeCorrection(0.5);
    x.CommitSlopeCorrectionToData();
    EXPECT_TRUE(x.Resonances().Items(0).UserModified());
    EXPECT_TRUE(xtals.UserModified());
    EXPECT_EQ(x.DSlope(), 0);
    EXPECT_EQ(x.FreqSlope(), 0);
}

// ---- Stability and the sensors' state

TEST(Xtals, StabilityIsUpdatedOnIncludedSensorsAndResonancesOnly) {
    TXtals xtals(2, 3);
    xtals.Items(0).SetInclude(true);
    // Every resonance gets points, so only inclusion decides which get stability info: sensor 0 is
    // included and sensor 1 is not.
    for (const auto& r : xtals.Resonances())
        for (std::int32_t i = 0; i < 40; ++i)
            r->Series().AddTimeFreqDis(46000.0 + i * 2 * Second, 4.95e6 * r->Overtone(), 20e-6);
    xtals.UpdateSensorStabilityInfo(60, 1, 1, 1, 1);
    // Sensor 0: overtones 3 and 5 are included, the fundamental is not.
    EXPECT_FALSE(xtals.Items(0).Resonances().Items(0).StabilityInfoExists());
    EXPECT_TRUE(xtals.Items(0).Resonances().Items(1).StabilityInfoExists());
    EXPECT_FALSE(xtals.Items(1).Resonances().Items(1).StabilityInfoExists());
    EXPECT_EQ(xtals.Items(0).StableResCount(), 2);
    EXPECT_EQ(xtals.Items(1).StableResCount(), 0);
}

namespace {

void MarkFound(TResonance& Res, double Purity) {  // Purity in percent
    Res.SetFitParamsOK(true);
    Res.SetPeakPurity(Purity);
}

} // namespace

TEST(Xtals, StatusColourOfASensor) {
    struct Case {
        const char* name;
        bool included;
        std::function<void(TXtal&)> setUp;
        TColor colour;
    };
    // Overtones 3 and 5 (indices 1, 2) are included by default; the fundamental is not.
    const Case cases[] = {
        {"included, nothing found", true, [](TXtal&) {}, clRed},
        {"included, one of two found", true, [](TXtal& x) { MarkFound(x.Resonances().Items(1), 5); }, clLime},
        {"included, only the excluded one found", true,
         [](TXtal& x) { MarkFound(x.Resonances().Items(0), 5); }, clLime},
        {"included, all found and pure", true,
         [](TXtal& x) {
             MarkFound(x.Resonances().Items(1), 5);
             MarkFound(x.Resonances().Items(2), 4);
         },
         clGreen},
        {"included, all found, one impure", true,
         [](TXtal& x) {
             MarkFound(x.Resonances().Items(1), 5);
             MarkFound(x.Resonances().Items(2), 3.5);
         },
         clYellow},
        {"excluded, none found", false, [](TXtal&) {}, clWhite},
        {"excluded, all found and pure", false,
         [](TXtal& x) {
             for (std::int32_t i = 0; i < 3; ++i)
                 MarkFound(x.Resonances().Items(i), 5);
         },
         clGreen},
        {"excluded, an unmeasured resonance counts as impure", false,
         [](TXtal& x) { MarkFound(x.Resonances().Items(1), 5); }, clYellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TXtals xtals(1, 3);
        TXtal& x = xtals.Items(0);
        // An included sensor shows red when nothing is found, lime once something but not every
        // included resonance is found, and green or yellow when all are found, depending on purity
        // (4 gives green, 3.5 gives yellow). An excluded sensor shows white with nothing found and
        // is otherwise judged over all its resonances, where an unfound one counts as impure.
        x.SetInclude(c.included);
        c.setUp(x);
        EXPECT_EQ(x.StatusColor(), c.colour);
    }
}

TEST(Xtals, PredicatesOverSensorsAndResonances) {
    TXtals xtals(3, 3);  // overtones 3 and 5 included on each sensor
    xtals.Items(0).SetInclude(true);
    xtals.Items(1).SetInclude(true);
    EXPECT_EQ(xtals.IncludedXtalCount(), 2);
    // Two included sensors with two included resonances each make 4.
    EXPECT_EQ(xtals.IncludedResCount(), 4);
    EXPECT_FALSE(xtals.AtLeastOneResFound());
    EXPECT_FALSE(xtals.AllIncludedResFound());

    for (TXtal* x : {&xtals.Items(0), &xtals.Items(1)}) {
        x->Resonances().Items(1).SetFitParamsOK(true);
        x->Resonances().Items(1).SetQuickSearched(true);
    }
    xtals.Items(1).Resonances().Items(2).SetFullSearched(true);
    EXPECT_TRUE(xtals.AtLeastOneResFound());
    EXPECT_EQ(xtals.IncludedResFoundCount(), 2);
    // This holds although overtone 5 is unfound: each included sensor needs only one found
    // resonance. AllXtalsFound also counts the excluded sensor 2.
    EXPECT_TRUE(xtals.AllIncludedXtalsWithResFound());
    EXPECT_FALSE(xtals.AllXtalsFound());               // sensor 2 has nothing
    EXPECT_FALSE(xtals.AllUnfoundXtalsFullSearched());
    EXPECT_FALSE(xtals.AllIncludedResFound());
    EXPECT_TRUE(xtals.Items(0).HasInclResNotQuickSearched());  // overtone 5 not searched
    EXPECT_TRUE(xtals.Items(1).QuickSearched());
    EXPECT_TRUE(xtals.Items(1).FullSearched());
    EXPECT_FALSE(xtals.Items(1).AllIncludedResFullSearched());
    EXPECT_TRUE(xtals.Items(0).Found());
    EXPECT_FALSE(xtals.Items(0).FundamentalFreqFound());

    xtals.Items(2).Resonances().Items(0).SetFullSearched(true);
    // Sensor 2 found nothing but now has a full-searched resonance, which is enough.
    EXPECT_TRUE(xtals.AllUnfoundXtalsFullSearched());
    for (TXtal* x : {&xtals.Items(0), &xtals.Items(1)})
        x->Resonances().Items(2).SetFitParamsOK(true);
    EXPECT_TRUE(xtals.AllIncludedResFound());
    EXPECT_EQ(xtals.IncludedResFoundCount(), 4);

    // A sensor whose resonances are all excluded asks for nothing.
    TXtals none(1, 1);
    // A one-resonance collection has only the fundamental, excluded by default, so the included
    // sensor asks for nothing.
    none.Items(0).SetInclude(true);
    EXPECT_TRUE(none.AllIncludedResFound());
    EXPECT_TRUE(none.AllIncludedXtalsWithResQuickSearched());
    EXPECT_FALSE(none.Items(0).HasInclResNotQuickSearched());
}

// ---- Block 2020 and 2030

namespace {

// Two sensors of three overtones: sensor 0 with data on overtones 3 and 5 (5 with a gap),
// sensor 1 with none.
void FillData(TXtals& Xtals) {
    Xtals.SetAcqStartTime(46000.0);
    CommitAtLaps(Xtals.Items(0).Resonances().Items(1), {0, 1, 2, 3});
    CommitAtLaps(Xtals.Items(0).Resonances().Items(2), {0, 1, 3});
    Xtals.SetAcqResLaps(3);
}

} // namespace

TEST(Xtals, DataBlocksRoundTrip) {
    TXtals written(2, 3);
    FillData(written);
    ASSERT_TRUE(written.UnsavedAcqData());
    const TBytes bytes = BytesOf([&](TStream& s) { written.WriteAcqDataToStream(s); });
    EXPECT_FALSE(written.UnsavedAcqData());

    TXtals read(2, 3);
    read.SetAcqStartTime(46000.0);
    // This resonance has no points in the block, so reading leaves it excluded, and its sensor
    // too.
    read.Items(1).Resonances().Items(1).SetInclude(true);
    TMemoryStream in(bytes);
    read.ReadAcqDataFromStream(in);
    EXPECT_EQ(in.BytesLeft(), 0);
    EXPECT_EQ(read.AcqResLaps(), 3);
    for (std::int32_t k : {1, 2}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(StateOf(read.Resonances().Items(k)), StateOf(written.Resonances().Items(k)));
    }
    // Only resonances with data come back included; the sensor with data is included.
    EXPECT_FALSE(read.Resonances().Items(0).Include());
    EXPECT_TRUE(read.Items(0).Include());
    EXPECT_FALSE(read.Items(1).Resonances().Items(1).Include());
    EXPECT_FALSE(read.Items(1).Include());
}

TEST(Xtals, DataBlockLayout) {
    TXtals xtals(2, 3);
    FillData(xtals);
    TMemoryStream s(BytesOf([&](TStream& st) { xtals.WriteAcqDataToStream(st); }));
    // Version 1 of the collection block gives the sensor count, the laps and each sensor's count
    // of resonances with data. Each sensor block then carries its resonance total, and resonance
    // blocks of version 0 follow.
    EXPECT_EQ(ReadBlockHeader(bidXtals, 1, s), 1);
    EXPECT_EQ(ReadInt32(s), 2);   // sensors
    EXPECT_EQ(ReadInt32(s), 3);   // laps
    EXPECT_EQ(ReadInt32(s), 2);   // sensor 0: resonances with data
    EXPECT_EQ(ReadInt32(s), 0);   // sensor 1
    EXPECT_EQ(ReadBlockHeader(bidXtal, 1, s), 1);
    EXPECT_EQ(ReadInt32(s), 3);   // resonances of sensor 0
    EXPECT_EQ(ReadBlockHeader(bidResonance, 0, s), 0);
}

TEST(Xtals, OlderDataBlocksAreRead) {
    // 2020 version 0 (no laps) with one 2030 version 0 (an ignored int32) and one version 2.
    TXtals source(2, 2);
    CommitAtLaps(source.Items(0).Resonances().Items(1), {0, 1});
    const TBytes res0 = BytesOf([&](TStream& s) { source.Items(0).Resonances().Items(0).WriteAcqDataToStream(s); });
    const TBytes res1 = BytesOf([&](TStream& s) { source.Items(0).Resonances().Items(1).WriteAcqDataToStream(s); });
    // The version-0 collection header has no laps: sensor count 2, then 1 and 0 per sensor. The
    // version-0 sensor block has an extra int32, here 77, which the reader skips; the version-2
    // block has none.
    const TBytes bytes = Concat({Header(bidXtals, 0), I32(2), I32(1), I32(0),
                                 Header(bidXtal, 0), I32(2), I32(77), res0, res1,
                                 Header(bidXtal, 2), I32(2), res0, res0});
    TXtals read(2, 2);
    read.SetAcqResLaps(4);
    TMemoryStream in(bytes);
    read.ReadAcqDataFromStream(in);
    EXPECT_EQ(in.BytesLeft(), 0);
    // Version 0 stores no laps, so the count set before reading remains.
    EXPECT_EQ(read.AcqResLaps(), 4);  // version 0 keeps no laps
    EXPECT_EQ(read.Items(0).Resonances().Items(1).Series().Count(), 2);
    EXPECT_TRUE(read.Items(0).Include());
    EXPECT_FALSE(read.Items(1).Include());
}

TEST(Xtals, DataBlocksThatDoNotFitAreRefused) {
    TXtals four(4, 2);
    const TBytes fourBytes = BytesOf([&](TStream& s) { four.WriteAcqDataToStream(s); });
    TXtals one(1, 2);
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] {
                  TMemoryStream in(fourBytes);
                  one.ReadAcqDataFromStream(in);
              }),
              "Wrong number of xtals");

    // A sensor block claiming more resonances than the sensor has: a range error, and no
    // resonance was read.
    TXtals source(1, 3);
    CommitAtLaps(source.Items(0).Resonances().Items(1), {0});
    // A three-resonance sensor block read into a sensor with two raises ERangeError, and no
    // resonance is read.
    const TBytes sensor = BytesOf([&](TStream& s) { source.Items(0).WriteAcqDataToStream(s); });
    TXtals two(1, 2);
    CommitAtLaps(two.Items(0).Resonances().Items(1), {0, 1});
    const auto before = StatesOf(two);
    TMemoryStream in(Concat({Header(bidXtals, 1), I32(1), I32(0), I32(1), sensor}));
    EXPECT_THROW(two.ReadAcqDataFromStream(in), ERangeError);
    EXPECT_EQ(StatesOf(two), before);

    struct Case { const char* name; TBytes bytes; };
    const Case cases[] = {
        {"a newer 2020", Concat({Header(bidXtals, 2), I32(1), I32(0), I32(0)})},
        {"a newer 2030", Concat({Header(bidXtals, 1), I32(1), I32(0), I32(0), Header(bidXtal, 3), I32(0)})},
        {"a negative resonance count",
         Concat({Header(bidXtals, 1), I32(1), I32(0), I32(0), Header(bidXtal, 1), I32(-1)})},
        {"a negative lap count", Concat({Header(bidXtals, 1), I32(1), I32(-5), I32(0), Header(bidXtal, 1), I32(0)})},
        {"a cut block", Concat({Header(bidXtals, 1), I32(1), I32(0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TXtals x(1, 2);
        TMemoryStream s(c.bytes);
        EXPECT_THROW(x.ReadAcqDataFromStream(s), Exception);
        // Every damaged block leaves the lap count at 0.
        EXPECT_EQ(x.AcqResLaps(), 0);
    }
}

TEST(Xtals, BackupHeaderRoundTripsAndChecksTheShape) {
    TXtals written(2, 9);
    const TBytes bytes = BytesOf([&](TStream& s) { written.WriteBackupDataHeaderToStream(s); });
    // The backup header is the collection header (version 0) with its sensor count, then each
    // sensor's header with its resonance count; no data follow.
    EXPECT_EQ(bytes, Concat({Header(bidXtals, 0), I32(2), Header(bidXtal, 0), I32(9), Header(bidXtal, 0), I32(9)}));
    TXtals same(2, 9);
    TMemoryStream in(bytes);
    same.ReadBackupDataHeaderFromStream(in);
    EXPECT_EQ(in.BytesLeft(), 0);

    TXtals eight(2, 8), nine(2, 9), one(1, 9);
    const TBytes eightBytes = BytesOf([&](TStream& s) { eight.WriteBackupDataHeaderToStream(s); });
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] {
                  TMemoryStream s(eightBytes);
                  nine.ReadBackupDataHeaderFromStream(s);
              }),
              "Wrong number of resonances");
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] {
                  TMemoryStream s(bytes);
                  one.ReadBackupDataHeaderFromStream(s);
              }),
              "Wrong number of xtals");
    // The data block is no backup header.
    const TBytes data = BytesOf([&](TStream& s) { written.WriteAcqDataToStream(s); });
    TMemoryStream s(data);
    // A data block begins with a version-1 header, which the backup header reader refuses with
    // EFileParserException.
    EXPECT_THROW(same.ReadBackupDataHeaderFromStream(s), EFileParserException);
}

TEST(Xtals, BackupRecordsRebuildTheDataAndTheLaps) {
    TXtals live(2, 3);
    TMemoryStream file;
    // The header is written once. Each later WriteBackupDataToStream appends one record per
    // resonance, holding only the points since the previous record.
    live.WriteBackupDataHeaderToStream(file);
    TResonance& a = live.Items(0).Resonances().Items(1);
    TResonance& b = live.Items(1).Resonances().Items(2);
    CommitAtLaps(a, {0, 1});
    CommitAtLaps(b, {0, 1});
    live.WriteBackupDataToStream(file);
    CommitAtLaps(a, {2, 3, 4});
    CommitAtLaps(b, {4, 5, 6});
    live.WriteBackupDataToStream(file);

    TXtals read(2, 3);
    file.SetPosition(0);
    read.ReadBackupDataHeaderFromStream(file);
    // Records are read until the stream is empty. The laps are not in the records, so they are
    // estimated afterwards: b's data end after lap 6, giving 7.
    while (file.BytesLeft() > 0)
        read.ReadBackupDataFromStream(file);
    read.EstimateAcqResLapsForBackupData();
    EXPECT_EQ(read.AcqResLaps(), 7);
    EXPECT_EQ(StateOf(read.Items(0).Resonances().Items(1)).Sections, StateOf(a).Sections);
    EXPECT_EQ(StateOf(read.Items(1).Resonances().Items(2)).Sections, (TSections{{0, 2}, {4, 3}}));
    EXPECT_EQ(read.Items(1).Resonances().Items(2).Series().AcqFreqs(), b.Series().AcqFreqs());
    EXPECT_TRUE(read.Items(0).Include());
    EXPECT_TRUE(read.Items(1).Include());
}

TEST(Xtals, LapsEstimatedFromBackupAreTheLargestSectionEnd) {
    TXtals xtals(2, 2);
    xtals.SetAcqResLaps(3);
    // Without points the estimate is 0, even though the laps stood at 3. Afterwards it is the
    // largest section end: laps 2, 3 and 8 end at 9, and laps 0-4 end at 5, so 9.
    xtals.EstimateAcqResLapsForBackupData();
    EXPECT_EQ(xtals.AcqResLaps(), 0);
    CommitAtLaps(xtals.Items(1).Resonances().Items(0), {2, 3, 8});
    CommitAtLaps(xtals.Items(0).Resonances().Items(1), {0, 1, 2, 3, 4});
    xtals.EstimateAcqResLapsForBackupData();
    EXPECT_EQ(xtals.AcqResLaps(), 9);
}

TEST(Xtals, ABackupRecordThatDoesNotFitChangesNoSensor) {
    TXtals live(2, 2);
    CommitAtLaps(live.Items(0).Resonances().Items(1), {0, 1});
    CommitAtLaps(live.Items(1).Resonances().Items(1), {0, 1});
    const TBytes record = BytesOf([&](TStream& s) { live.WriteBackupDataToStream(s); });

    struct Case { const char* name; TBytes bytes; };
    const Case cases[] = {
        {"cut in the second sensor", TBytes(record.begin(), record.end() - 9)},
        {"the sensors swapped", [] {
             // Sensor 1's records first: their flat indices are not sensor 0's.
             TXtals other(2, 2);
             CommitAtLaps(other.Items(0).Resonances().Items(1), {0, 1});
             CommitAtLaps(other.Items(1).Resonances().Items(1), {0, 1});
             const TBytes second = BytesOf([&](TStream& s) { other.Items(1).WriteBackupDataToStream(s); });
             const TBytes first = BytesOf([&](TStream& s) { other.Items(0).WriteBackupDataToStream(s); });
             return Concat({second, first});
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TXtals read(2, 2);
        const auto before = StatesOf(read);
        TMemoryStream in(c.bytes);
        EXPECT_THROW(read.ReadBackupDataFromStream(in), Exception);
        EXPECT_EQ(StatesOf(read), before);
        // Sensor 0 stays excluded, so no part of a refused record re-included it.
        EXPECT_FALSE(read.Items(0).Include());
    }
}
