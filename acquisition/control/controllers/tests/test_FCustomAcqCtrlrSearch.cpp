// The controller's searches on the simulated instrument: "Find" for a resonance of an
// excluded crystal, the background check finding every included resonance in bounded clock
// time, its restart by the status tick, and the sweep-frequency choice's "Use max peak".

#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

class AcqCtrlrSearchTest : public AcqCtrlrTest {
protected:
    // Sensor 0 (included or not) and exactly these of its resonances.
    void Include(bool Xtal, std::initializer_list<std::int32_t> Flat) {
        TCurrentAcqDataCntnrGuard guard(1, true);
        TXtal& xtal = guard.Container()->Xtals().Items(0);
        xtal.SetInclude(Xtal);
        for (std::int32_t i = 0; i < xtal.Resonances().Count(); ++i)
            xtal.Resonances().Items(i).SetInclude(std::find(Flat.begin(), Flat.end(), i) != Flat.end());
    }
    TResonance& Res(std::int32_t Flat) { return *CurrentCntnr()->Xtals().Resonances().Item(Flat); }
};

TEST_F(AcqCtrlrSearchTest, FindSearchesAResonanceOfAnExcludedCrystal) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    Include(false, {});
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    RunGui([&] { Ctrlr().StartFindResonancesWithFeedback(2); });
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
    EXPECT_EQ(Ctrlr().ResonancesToFind(), (TIntArray{2}));
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().NotBusyCalls > 0; }, 1800000));
    EXPECT_EQ(Ctrlr().SweptResonances, std::vector<std::int32_t>{2});
    EXPECT_TRUE(Res(2).FitParamsOK());
    EXPECT_FALSE(Res(1).FitParamsOK());
}

TEST_F(AcqCtrlrSearchTest, TheBackgroundCheckFindsEveryIncludedResonanceOneAfterTheOtherInBoundedTime) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    Include(true, {0, 1, 2});
    for (std::int32_t i : {0, 1, 2})
        Res(i).ResetFoundResonanceData(true);
    RunGui([&] { Ctrlr().StartBackgroundXtalCheck(); });
    ASSERT_TRUE(Ctrlr().BackgroundXtalCheckRunning());
    std::vector<std::int32_t> order;
    const auto recordFound = [&] {
        for (std::int32_t i : {0, 1, 2})
            if (Res(i).FitParamsOK() && std::find(order.begin(), order.end(), i) == order.end())
                order.push_back(i);
        return order.size() == 3;
    };
    // Bounded in clock time: about three full searches, with room for a slow one.
    ASSERT_TRUE(WaitUntil(recordFound, 3 * 600000)) << "found: " << order.size();
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_TRUE(CurrentCntnr()->AllIncludedResAreFound());
    EXPECT_TRUE(Ctrlr().BackgroundXtalCheckRunning()) << "the check keeps the found resonances found";
}

TEST_F(AcqCtrlrSearchTest, TheStatusTickRestartsAnEnabledCheckOnlyWhenItCanRun) {
    ConnectAndInitialize();
    ASSERT_TRUE(WaitUntil([&] { return Ctrlr().BackgroundXtalCheckRunning(); }, 5000));
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    // Asked for while the setup window shows: enabled, but it cannot run yet.
    RunGui([&] { Ctrlr().StartBackgroundXtalCheck(); });
    EXPECT_TRUE(Ctrlr().BackgroundXtalCheckEnabled());
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    RunGui([] { DelayMs(2500); });
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    // The window goes without starting it: the next tick does.
    RunGui([&] { Ctrlr().CloseSetupMeasurementForm(false); });
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
    EXPECT_TRUE(WaitUntil([&] { return Ctrlr().BackgroundXtalCheckRunning(); }, 1500));
    // Stopped, it is disabled: no tick brings it back.
    RunGui([&] { Ctrlr().StopBackgroundXtalCheck(); });
    RunGui([] { DelayMs(2500); });
    EXPECT_FALSE(Ctrlr().BackgroundXtalCheckRunning());
}

TEST_F(AcqCtrlrSearchTest, UseMaxPeakHandsTheThreadNoFrequency) {
    ConnectAndInitialize();
    RunGui([&] { Ctrlr().ShowSetupMeasurementForm(); });
    struct TAnswer {
        bool chosen;
        double freq;
    };
    std::vector<TAnswer> answers;
    Ctrlr().FOnFinishedGetUserFreqCallback = [&](bool Chosen, double Freq) { answers.push_back({Chosen, Freq}); };
    struct Case {
        bool chosen;
        double expected;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 14.85e6}}) {
        SCOPED_TRACE(c.chosen);
        answers.clear();
        Ctrlr().handleMessage(TMessage(WM_SELECT_SWEEP_FREQ, 0, 0));
        Ctrlr().ShowClickedSweepFreq(14.85e6);  // a click before the choice
        ASSERT_TRUE(FView.CloseSweepChoice(c.chosen, 14.85e6));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].chosen, c.chosen);
        EXPECT_EQ(answers[0].freq, c.expected);
    }
}
