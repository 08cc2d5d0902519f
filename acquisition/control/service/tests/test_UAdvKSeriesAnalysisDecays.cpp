// The service window's tools for decays already measured or stored: decay files, amplitude
// versus time, each decay of a raw record, and peak curves on the sweep line.

#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "acquisition/control/service/tests/AdvKSeriesStand.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/instrument/KR_HwLib.h"
#include "common/UFileStreamParser.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pellion {
namespace {

using pellion::testing::AdvKSeriesStandTest;

// Builds decay files for the tests: one written through the program's own writer, and one
// assembled block by block.
class AdvKSeriesDecaysTest : public AdvKSeriesStandTest {
protected:
    // Three decays a second apart with fits that differ in every parameter.
    std::string ThreeDecays() {
        const std::string base = FHome.Path("decays");
        for (std::int32_t i = 0; i < 3; ++i) {
            TCaptureItemMeasurement m;
            m.DecayMeasSettings.DecayAverage = 4;
            m.DecayMeasSettings.DecaySamplingFreq = 7500000;
            // AcqTime counts days, so i / 86400 puts the decays one second apart; the opening test
            // expects x values 0, 1 and 2.
            m.MeasData.AcqTime = 46000.5 + i / 86400.0;
            m.MeasData.FirstGoodDecayPoint = 10;
            m.MeasData.LastGoodDecayPoint = 500;
            for (std::int32_t j = 0; j < 512; ++j)
                m.MeasData.DecayCurveY.push_back(1000 * std::exp(-j / 200.0) * std::cos(0.7 * j));
            // The file keeps the resonance's last parameters 0 and 1 in place of the fitted ones.
            const double p0 = 1e-4 + i * 1e-6, p1 = 2e5 + i * 10;
            // Across the decays p0 rises by 1e-6 and p1 by 10, and the amplitude entry is 900 - i.
            // The opening test reads these back as D 2 and frequency 20 on the third decay,
            // relative to the first, and as amplitude 899 on the second.
            AppendDecayToFile(base, 0, 3, m, {0, 0, 0.1 * i, 900.0 - i, 5.0 + i}, p1, p0);
        }
        return DecayFileName(base, 0, 3);
    }

    // A file whose only decay keeps its good-point range but no samples.
    std::string EmptyCurveDecay() {
        // The blocks are written by hand so that the record can carry an empty sample array, which
        // the decay writer is never given here.
        TMemoryStream s;
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, s);
        WriteBlockHeader(bidDecayFile, 0, s);
        WriteBlockHeader(bidDecayRecord, 0, s);
        WriteInt32(std::int32_t(4), s);
        for (double v : {7500000.0, 14.8e6, 14.72e6, 0.5, 2.0, 46000.5})
            WriteDouble(v, s);
        // 10 and 500 are the good-point range; the empty array written next holds the samples.
        WriteInt32(std::int32_t(10), s);
        WriteInt32(std::int32_t(500), s);
        WriteDoubleArray(TDoubleArray{}, s);
        const std::string name = FHome.Path("empty.bdc");
        pellion::testing::WriteBytes(name, s.Bytes());
        return name;
    }
};

TEST_F(AdvKSeriesDecaysTest, OpeningThreeDecaysPlotsThemFromTheFirst) {
    FModel->OpenDecays(ThreeDecays());
    // DecayToShow is one-based, so a file of 3 decays browses 1 to 3 and opens on 1.
    EXPECT_EQ(FModel->Controls().DecaysLoaded, "Decays loaded : 3");
    EXPECT_EQ(FModel->Controls().DecayToShowMax, 3);
    EXPECT_EQ(FModel->Controls().DecayToShow, 1);
    for (TAdvSeries line : {fsContD, fsContFreq, fsContAmp, fsContPhi, fsContDC}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(FModel->Series(line).Count(), 3);
        EXPECT_EQ(FModel->Series(line).XValues()[0], 0);
        EXPECT_NEAR(FModel->Series(line).XValues()[2], 2, 1e-4);
    }
    EXPECT_EQ(FModel->Series(fsContD).YValues()[0], 0);
    EXPECT_EQ(FModel->Series(fsContFreq).YValues()[0], 0);
    // D and frequency are plotted relative to the first decay, so both start at 0.
    EXPECT_NEAR(FModel->Series(fsContD).YValues()[2], 2, 1e-9);
    EXPECT_NEAR(FModel->Series(fsContFreq).YValues()[2], 20, 1e-9);
    EXPECT_EQ(FModel->Series(fsContAmp).YValues()[1], 899);
}

TEST_F(AdvKSeriesDecaysTest, BrowsingStaysInsideTheFileAndShowsTheSpectrum) {
    FModel->OpenDecays(ThreeDecays());
    // 0 and 4 lie outside 1..3 and are refused; the shown decay stays as it was.
    EXPECT_FALSE(FModel->DecayToShowChanging(0));
    EXPECT_FALSE(FModel->DecayToShowChanging(4));
    ASSERT_TRUE(FModel->DecayToShowChanging(2));
    EXPECT_EQ(FModel->Controls().DecayToShow, 2);
    EXPECT_EQ(FModel->ChartTexts(TAdvChart::crtFFT).Title, "FFT of 128 number of samples");
    EXPECT_EQ(FModel->Series(fsFFTDecay).Count(), 127);
    EXPECT_EQ(FModel->Series(fsFFTResidual).Count(), 127);  // the stored decay's own fit
}

TEST_F(AdvKSeriesDecaysTest, AFailedReadShowsItsMessageAndKeepsTheDecays) {
    FModel->OpenDecays(ThreeDecays());
    const std::string bad = FHome.Path("bad.bdc");
    // Three bytes cannot be a decay file, so the read fails and the decays already loaded are
    // expected to stay.
    pellion::testing::WriteBytes(bad, {1, 2, 3});
    FPrompts.ChooseFile(bad);
    FModel->OpenDecaysClick();
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FModel->Decays().size(), 3u);
    EXPECT_EQ(FModel->Controls().DecaysLoaded, "Decays loaded : 3");
    EXPECT_EQ(FPrompts.Prompts().front().Choice.Title, "Open decay a file");
}

TEST_F(AdvKSeriesDecaysTest, ADecayStoredWithoutSamplesBrowsesWithoutFit) {
    FModel->OpenDecays(EmptyCurveDecay());
    ASSERT_EQ(FModel->Decays().size(), 1u);
    // Without samples the decay can still be shown, but both spectra stay empty.
    EXPECT_TRUE(FModel->DecayToShowChanging(1));
    EXPECT_EQ(FModel->Series(fsFFTDecay).Count(), 0);
    EXPECT_EQ(FModel->Series(fsFFTResidual).Count(), 0);
}

TEST_F(AdvKSeriesDecaysTest, AmplitudeVersusTimeFitsEveryWindowBeforeTheLastGoodPoint) {
    // Fitting first leaves the capture item with a good fit, so the amplitude-versus-time pass
    // needs no new measurement.
    FitAtOvertone3(768, 4);
    FModel->OneDecayClick();
    ASSERT_TRUE(FModel->CapItem().ResWC().FitParamsOK());
    FModel->CapItem().MeasData.FirstGoodDecayPoint = 10;
    FModel->CapItem().MeasData.LastGoodDecayPoint = 509;
    const std::size_t decays = Scripted().Decays.size();
    FModel->AvsTimeClick();
    EXPECT_EQ(Scripted().Decays.size(), decays);  // the fit was good: nothing measured
    const TLineSeries& amp = FModel->Series(fsContAmp);
    // With good points 10 to 509 the windows start at 10, 20, ..., 490, which makes 49. A window
    // from 500 would end at 510, past 509; the last one fitted therefore runs from 490 to 500.
    ASSERT_EQ(amp.Count(), 49);
    EXPECT_EQ(amp.XValues().front(), 1);
    EXPECT_EQ(amp.XValues().back(), 49);
    EXPECT_EQ(FModel->CapItem().SmartExpCosFit.Start(), 490);
    EXPECT_EQ(FModel->CapItem().SmartExpCosFit.Stop(), 500);
    EXPECT_EQ(FModel->ChartTexts(TAdvChart::crtContAcq).Bottom, "Decay #");
}

TEST_F(AdvKSeriesDecaysTest, FitVsDecayFitsEachDecayOfTheRecordAndKeepsTheCurve) {
    // A raw record of 4 averages holds 4 decays of 512 samples one after another, 2048 in all.
    UseShortDecays(512, 4, DecayTypeRaw);
    DriveAtOvertone3();
    FModel->OneDecayClick();
    const TDoubleArray curve = FModel->CapItem().MeasData.DecayCurveY;
    ASSERT_EQ(curve.size(), 4u * 512u);
    FModel->Controls().Fit = true;
    FModel->FitVsDecClick();
    const TLineSeries& d = FModel->Series(fsContD);
    ASSERT_EQ(d.Count(), 4);
    EXPECT_EQ(d.XValues(), (TDoubleArray{1, 2, 3, 4}));
    // Each 512-sample slice is fitted in turn, and the stored curve must be the whole record again
    // once they are done.
    EXPECT_EQ(FModel->CapItem().MeasData.DecayCurveY, curve);
    EXPECT_EQ(FModel->ChartTexts(TAdvChart::crtContAcq).Bottom, "Decay \xC2\xA4");
}

// An averaged record holds one decay of W samples, whatever the average says.
TEST_F(AdvKSeriesDecaysTest, FitVsDecayAfterAnAveragedDecayFitsTheOneItHolds) {
    UseShortDecays(512, 4, DecayTypeAveraged);
    DriveAtOvertone3();
    FModel->FitClick(true);
    FModel->OneDecayClick();
    const TDoubleArray curve = FModel->CapItem().MeasData.DecayCurveY;
    FModel->FitVsDecClick();
    // The averaged record is a single 512-sample decay, so only one point is plotted.
    EXPECT_EQ(FModel->Series(fsContD).Count(), 1);
    EXPECT_EQ(FModel->CapItem().MeasData.DecayCurveY, curve);
}

TEST_F(AdvKSeriesDecaysTest, LorentzianCurveHasItsAmplitudeAtTheCentreAndOverRootTwoAWidthAway) {
    TLineSeries& phi = FModel->Series(fsContPhi);
    FModel->PlotLorentzianCurve(phi, 0, 2, 10, 3, TDoubleArray{0, 3, 0}, TDoubleArray{8, 10, 12}, 2);
    ASSERT_EQ(phi.Count(), 3);
    EXPECT_DOUBLE_EQ(phi.YValues()[1], 3);
    EXPECT_DOUBLE_EQ(phi.YValues()[0], 3 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(phi.YValues()[2], 3 / std::sqrt(2.0));
    // The curve is 3 at x = 10 and 3 / sqrt(2) at 8 and 12. Against the data {0, 3, 0}, the
    // squared residuals are 4.5, 0 and 4.5, which sum to 9.
    EXPECT_EQ(FModel->Controls().ChiSqr, "ChiSqr = " + FloatToStr(2 * 4.5));
}

TEST_F(AdvKSeriesDecaysTest, FindFirstPeakFitsThePeakOfTheSweepLine) {
    TLineSeries& maxMin = FModel->Series(fsMaxMin);
    for (std::int32_t i = 0; i < 60; ++i) {
        const double x = 1000 + 10 * i, e = (x - 1300) / 25;
        // A peak of height 400 at x = 1300 with half-width 25, on an offset of 5, with ±0.5 added
        // alternately as noise; x runs from 1000 to 1590 in steps of 10.
        maxMin.AddXY(x, 5 + 400 / std::sqrt(e * e + 1) + (i % 2 ? 0.5 : -0.5));
    }
    FModel->FindFirstPeakClick();
    EXPECT_GT(FModel->Series(fsContPhi).Count(), 0);
    const TLineSeries& fitted = FModel->Series(fsContFreq);
    ASSERT_EQ(fitted.Count(), 60);
    const auto top = std::max_element(fitted.YValues().begin(), fitted.YValues().end());
    // The fitted line covers all 60 x values, and its maximum must fall within one step of the
    // true peak.
    EXPECT_NEAR(fitted.XValues()[std::size_t(top - fitted.YValues().begin())], 1300, 10);
}

TEST_F(AdvKSeriesDecaysTest, PeakScanAsksAfterEachPeakAndCancelEndsIt) {
    TLineSeries& maxMin = FModel->Series(fsMaxMin);
    for (std::int32_t i = 0; i < 40; ++i) {
        const double x = 1000 + 10 * i, e = (x - 1200) / 20;
        maxMin.AddXY(x, 400 / std::sqrt(e * e + 1));
    }
    FModel->Controls().Start = "0";
    FModel->Controls().Cutoff = "10";
    // Cancel answers the first question after a peak, so the scan ends after one message.
    FPrompts.Answer(mrCancel);
    FModel->PeakScanClick();
    const std::vector<std::string> texts = FPrompts.MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Hep");
    EXPECT_EQ(FModel->Series(fsContPhi).Count(), 5);
    EXPECT_NE(FModel->Controls().F, "0.5");
}

} // namespace
} // namespace pellion
