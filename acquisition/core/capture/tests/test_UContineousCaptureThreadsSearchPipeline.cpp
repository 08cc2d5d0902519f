// The resonance searches through the running capture pipeline: the simulated instrument in
// water answers every decay, the fake clock moves only while the pipeline sleeps, and the
// recording window plays the controller.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/capture/tests/ResonanceSearchFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pellion {
namespace {

using pellion::testing::KanazawaD;
using pellion::testing::KanazawaShift;
using pellion::testing::ResonanceSearchTest;

double LoadedF(std::int32_t Overtone) { return Overtone * 4.95e6 + KanazawaShift(Overtone); }

// The kinds of a search with live messages: 1, then Sweep x 2, Fine x 3, 4 at least once (at most
// ten rounds), and 5 last.
void ExpectSearchKinds(const std::vector<WPARAM>& Kinds, std::size_t Sweep, std::size_t Fine) {
    ASSERT_GE(Kinds.size(), 3 + Sweep + Fine);
    EXPECT_EQ(Kinds.front(), itmFindFandDStart);
    EXPECT_EQ(std::count(Kinds.begin() + 1, Kinds.begin() + 1 + std::ptrdiff_t(Sweep), itmNewSweepAmplitude),
              std::ptrdiff_t(Sweep));
    const auto fine = Kinds.begin() + 1 + std::ptrdiff_t(Sweep);
    EXPECT_EQ(std::count(fine, fine + std::ptrdiff_t(Fine), itmNewPeakAmplitude), std::ptrdiff_t(Fine));
    const auto fits = fine + std::ptrdiff_t(Fine);
    const std::ptrdiff_t fitCount = Kinds.end() - 1 - fits;
    EXPECT_GE(fitCount, 3);
    EXPECT_LE(fitCount, 10);
    EXPECT_EQ(std::count(fits, Kinds.end() - 1, itmNewDecay), fitCount);
    EXPECT_EQ(Kinds.back(), itmFindFandDFinished);
}

// ---- Full search

TEST_F(ResonanceSearchTest, AFullSearchOfOvertone3SweepsFineSweepsAndFitsThreeTimes) {
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    ASSERT_TRUE(RunUntil([&] { return !FMeasuring->FFindFAndDRunning.load(); }, 1000));

    ExpectSearchKinds(Kinds(), 201, 69);
    EXPECT_EQ(ErrorMessageCount(), 0u);
    EXPECT_EQ(ProcessedCount(), 0u);  // a search item never goes to the processing thread
    EXPECT_DOUBLE_EQ(item->SweepFreqStep(), 2500);
    ASSERT_EQ(item->PeakFreqStepCount(), 69);
    for (std::size_t i = 1; i < item->PeakFreqs().size(); ++i)
        EXPECT_DOUBLE_EQ(item->PeakFreqs()[i] - item->PeakFreqs()[i - 1], 87);
    // The merged sweep, ascending, is the resonance's now.
    ASSERT_EQ(item->SweepStepCount(), 201 + 69);
    EXPECT_TRUE(std::is_sorted(item->SweepFreqs().begin(), item->SweepFreqs().end()));
    const std::shared_ptr<TResonance> res = Res(1);
    EXPECT_TRUE(res->SweepExists());
    EXPECT_EQ(res->SweepFreqs(), item->SweepFreqs());
    EXPECT_TRUE(res->FullSearched());
    // The flag goes when the search has returned, just after its last message.
    EXPECT_TRUE(RunUntil([&] { return !res->FindingFandDInProgress(); }, 1000));

    const TResonanceSettings& fit = item->ResWC();
    ASSERT_TRUE(fit.FitParamsOK());
    EXPECT_NEAR(fit.FittedFreq(), 3 * 4.95e6 - 1227, 100);
    EXPECT_NEAR(fit.FittedD(), KanazawaD(3), 0.25 * KanazawaD(3));
    EXPECT_TRUE(fit.EstimateExists());
    EXPECT_NEAR(fit.EstimatedFreq(), LoadedF(3), 100);
}

TEST_F(ResonanceSearchTest, TheFundamentalIsFoundWithAFineSweepOf40PointsAt50Hz) {
    StartPipeline();
    auto item = SearchItem(0, TMeasurementCommand::mcFindFandD);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    ExpectSearchKinds(Kinds(), 201, 40);
    ASSERT_EQ(item->PeakFreqStepCount(), 40);
    EXPECT_DOUBLE_EQ(item->PeakFreqs()[1] - item->PeakFreqs()[0], 50);
    ASSERT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(1), 100);
    EXPECT_TRUE(Res(0)->FullSearched());
}

// A step of 1.5 times the minimum step is fine enough already.
TEST_F(ResonanceSearchTest, ASweepStepOfOneAndAHalfMinimumStepsMakesNoFineSweep) {
    FCntnr->SetDefaultSweepFreqRange(26100);  // 201 points, 130.5 Hz apart; overtone 3's minimum is 87 Hz
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->ResWC().SetAutomaticOvertoneEstimation(false);
    item->ResWC().SetSearchCenterFreq(LoadedF(3) + 3000);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    EXPECT_DOUBLE_EQ(item->SweepFreqStep(), 130.5);
    ExpectSearchKinds(Kinds(), 201, 0);
    EXPECT_EQ(CountOf(itmNewPeakAmplitude), 0u);
    EXPECT_EQ(item->SweepStepCount(), 201);
    ASSERT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(3), 100);
}

// With a good fit from before, one decay at it is enough.
TEST_F(ResonanceSearchTest, AGoodPreviousFitEndsTheSearchWithoutASweep) {
    StartPipeline();
    auto decay = DecayItem(Overtone3());
    Queue(decay);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 60000));
    ASSERT_TRUE(decay->ResWC().FitParamsOK());
    {
        TCurrentAcqDataCntnrGuard guard(0, true);
        Res(1)->CopyAllAcqSettings(decay->ResWC(), nullptr, false);
    }
    FWindow->Messages.clear();

    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->SetSweepOnlyIfFitNotOk(true);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    EXPECT_EQ(Kinds(), (std::vector<WPARAM>{itmFindFandDStart, itmNewDecay, itmFindFandDFinished}));
    EXPECT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(3), 100);
    EXPECT_FALSE(Res(1)->SweepExists());
}

TEST_F(ResonanceSearchTest, AStopInTheMiddleOfTheSweepEndsTheSearchWithoutMarkingIt) {
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return CountOf(itmNewSweepAmplitude) >= 20; }, 600000));
    FMeasuring->FStopFindFAndD = true;
    ASSERT_TRUE(RunSearch());
    ASSERT_TRUE(RunUntil([&] { return !FMeasuring->FFindFAndDRunning.load(); }, 1000));
    EXPECT_LT(CountOf(itmNewSweepAmplitude), 201u);
    EXPECT_EQ(CountOf(itmNewPeakAmplitude) + CountOf(itmNewDecay), 0u);
    EXPECT_EQ(CountOf(itmFindFandDFinished), 1u);
    EXPECT_FALSE(Res(1)->FullSearched());
    EXPECT_FALSE(Res(1)->SweepExists());
    EXPECT_FALSE(item->ResWC().FitParamsOK());
    // The thread goes on with the next item.
    auto next = CommandItem(TMeasurementCommand::mcNone);
    Queue(next);
    EXPECT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 10000));
}

// ---- The user's pick

TEST_F(ResonanceSearchTest, AControllerWithoutAPickLeavesThePeakToTheSweepsOwnAnalysis) {
    FCntnr->SetSweepFreqToUse(2);
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    Queue(item);
    // No setup window is open: the controller answers at once that there is no pick.
    bool answered = false;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (SelectSweepFreqCount() == 1 && !answered) {
                FMeasuring->OnFinishedGetUserPeakFreq(false, 0);
                answered = true;
            }
            return CountOf(itmFindFandDFinished) > 0;
        },
        3600000));
    EXPECT_EQ(SelectSweepFreqCount(), 1u);
    ASSERT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(3), 100);
    EXPECT_TRUE(Res(1)->FullSearched());
}

TEST_F(ResonanceSearchTest, TerminatingWhileThePickIsAwaitedEndsTheThreadWithinHalfASecond) {
    FCntnr->SetSweepFreqToUse(2);
    StartPipeline();
    Queue(SearchItem(1, TMeasurementCommand::mcFindFandD));
    ASSERT_TRUE(RunUntil([&] { return SelectSweepFreqCount() == 1; }, 3600000));
    const std::int64_t asked = FClock.now();
    FMeasuring->Terminate();
    ASSERT_TRUE(RunUntil([&] { return FMeasuring->Finished(); }, 500));
    EXPECT_LE(FClock.now() - asked, 500);
    EXPECT_FALSE(FMeasuring->FFindFAndDRunning.load());
    EXPECT_FALSE(Res(1)->FullSearched());
}

// ---- Quick search

TEST_F(ResonanceSearchTest, AQuickSearchFindsOvertone3FromTheSpectraOfSteppedDecays) {
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcQuickFindFandD);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    EXPECT_EQ(Kinds(), (std::vector<WPARAM>{itmFindFandDStart, itmFindFandDFinished}));
    const TResonanceSettings& fit = item->ResWC();
    ASSERT_TRUE(fit.FitParamsOK());
    EXPECT_NEAR(fit.FittedFreq(), LoadedF(3), 100);
    EXPECT_NEAR(fit.FittedD(), KanazawaD(3), 0.25 * KanazawaD(3));
    EXPECT_GE(fit.PeakPurity(), 93);
    EXPECT_TRUE(Res(1)->QuickSearched());
    EXPECT_FALSE(Res(1)->FullSearched());
    EXPECT_TRUE(RunUntil([&] { return !Res(1)->FindingFandDInProgress(); }, 1000));
}

// The controller's answer to "search finished": the item is bound to the next resonance at once
// and that one is marked as searched. The search's own mark must already be gone, and the
// next resonance's must stay.
class TRebindingController : public pellion::testing::TRecordingTarget {
public:
    TRebindingController(EventLoop& Loop, std::shared_ptr<TResonance> Searched, std::shared_ptr<TResonance> Next)
        : TRecordingTarget(Loop), FSearched(std::move(Searched)), FNext(std::move(Next)) {}
    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == WM_INSTRUMENT_THREAD && Message.WParam == itmFindFandDFinished) {
            SearchedMarkedAtFinish = FSearched->FindingFandDInProgress();
            Message.Payload<TCaptureItem>()->InitializeWithNewResonance(FNext);
            FNext->SetFindingFandDInProgress(true);
            Finished = true;
        }
        return TRecordingTarget::handleMessage(Message);
    }
    bool Finished = false;
    bool SearchedMarkedAtFinish = true;

private:
    std::shared_ptr<TResonance> FSearched, FNext;
};

TEST_F(ResonanceSearchTest, TheSearchMarkIsClearedOnTheSearchedResonanceBeforeTheControllerRebinds) {
    StartPipeline();
    auto controller = std::make_shared<TRebindingController>(FLoop, Res(1), Res(2));
    FMeasuring->MessageHandler = controller;
    auto item = SearchItem(1, TMeasurementCommand::mcQuickFindFandD);
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return controller->Finished; }, 3600000));
    // The thread is back in its wait for the next item: nothing of the search is left to run.
    ASSERT_TRUE(RunUntil([&] { return !FMeasuring->FFindFAndDRunning.load() && FMeasuring->InControlledWait(); },
                         1000));
    EXPECT_FALSE(controller->SearchedMarkedAtFinish);
    EXPECT_FALSE(Res(1)->FindingFandDInProgress());
    EXPECT_TRUE(Res(2)->FindingFandDInProgress());
}

// In noisier water the fit still holds, but its purity (92 %) is not shown.
TEST_F(ResonanceSearchTest, AQuickSearchInNoiseStoresAPurityBelow93AsNone) {
    FInstr->NoiseAmplitude = 60;
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcQuickFindFandD);
    Queue(item);
    ASSERT_TRUE(RunSearch());
    ASSERT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(3), 100);
    EXPECT_EQ(item->ResWC().PeakPurity(), 0);
}

// ---- A failing instrument

// Decays fail (the link answers 0) from the moment the test says so.
class TFailingSoftInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        return Failing.load() ? 0 : TKSeriesSoftInstr::DevGetDecay(Data);
    }
    std::atomic<bool> Failing{false};
};

class FailingInstrumentSearchTest : public ResonanceSearchTest {
protected:
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override {
        auto instr = MakeInstrument<TFailingSoftInstr>(FOps, FLink);
        FFailing = instr.get();
        return instr;
    }
    TFailingSoftInstr* FFailing = nullptr;
};

TEST_F(FailingInstrumentSearchTest, FiveSweepPointsThatFailEndTheSweepWithoutAPeakSearch) {
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return CountOf(itmNewSweepAmplitude) >= 10; }, 600000));
    FFailing->Failing = true;
    ASSERT_TRUE(RunSearch());
    // Each failed point went through the error hand-shake before it was measured again.
    EXPECT_EQ(ErrorMessageCount(), 5u);
    const auto errors = LoggedErrors();
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& e : errors)
        EXPECT_EQ(e.ExtraErrorInfo, ExtraErrorThreeFailedAttempts);
    EXPECT_LT(CountOf(itmNewSweepAmplitude), 201u);
    EXPECT_EQ(CountOf(itmNewPeakAmplitude) + CountOf(itmNewDecay), 0u);
    EXPECT_EQ(CountOf(itmFindFandDFinished), 1u);
    EXPECT_NE(item->ErrorCode, 1);
    EXPECT_FALSE(item->ResWC().EstimateExists());
    EXPECT_FALSE(Res(1)->FullSearched());
    EXPECT_FALSE(Res(1)->SweepExists());
}

// A fine-sweep point that could not be measured is left out: its entries would hold an earlier
// search's values.
TEST_F(FailingInstrumentSearchTest, AFineSweepPointThatFailsIsLeftOutOfTheMergedSweep) {
    StartPipeline();
    auto item = SearchItem(1, TMeasurementCommand::mcFindFandD);
    item->SetSendFindFandDMessage(true);
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return CountOf(itmNewPeakAmplitude) >= 10; }, 3600000));
    FFailing->Failing = true;
    ASSERT_TRUE(RunUntil([&] { return ErrorMessageCount() == 1; }, 600000));
    FFailing->Failing = false;
    ASSERT_TRUE(RunSearch());
    EXPECT_EQ(CountOf(itmNewPeakAmplitude), 68u);
    ASSERT_EQ(item->SweepStepCount(), 201 + 68);
    EXPECT_TRUE(std::is_sorted(item->SweepFreqs().begin(), item->SweepFreqs().end()));
    // Every fine point in the merged sweep is one that was measured.
    std::size_t fine = 0;
    for (double f : item->SweepFreqs())
        fine += std::find(item->PeakFreqs().begin(), item->PeakFreqs().end(), f) != item->PeakFreqs().end();
    EXPECT_EQ(fine, 68u);
    ASSERT_TRUE(item->ResWC().FitParamsOK());
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF(3), 100);
}

} // namespace
} // namespace pellion
