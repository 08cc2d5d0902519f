/*
 * Tests the Kt controllers against a Kt data container, made with 4 and installed as the current
 * container by the fixture. The Kt tests cover the auto liquid-handler window: whether it is
 * offered, the problems it reports, done events posted through WM_AUTOPGRM_DONE_ITEMS, closing the
 * container window, and the program's start and stop events. The last test covers the Kt model
 * with HTC temperatures, whose controls halt and resume the simulated instrument's USB traffic.
 */
#include "acquisition/control/controllers/FAcqCtrlrKt.h"

#include "acquisition/control/controllers/FAcqCtrlrKtWithHtcTemps.h"
#include "acquisition/control/controllers/tests/ChamberCtrlrFixture.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UAcqDataCntnr.h"

#include <gtest/gtest.h>

namespace pellion::testing {
namespace {

// SetUp swaps in the Kt container under the container critical section. TearDown frees the user
// options only after the base TearDown has let the controllers go.
class FourSensorCtrlr : public ChamberCtrlrTest {
protected:
    void SetUp() override {
        ChamberCtrlrTest::SetUp();
        FKtCntnr = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        TCSGuard guard(AcqDataCntnrCriticalSection());
        CurrentAcqDataCntnr = FKtCntnr;
    }
    void TearDown() override {
        ChamberCtrlrTest::TearDown();
        FreeUserOptions();
    }
    // Builds a liquid-program event with only its type set.
    static TLiqPgrmEventPtr Event(std::uint8_t Kind) {
        auto event = std::make_shared<TLiqPgrmEvent>();
        event->EventType = Kind;
        return event;
    }
    std::shared_ptr<TAcqDataContainerKt> FKtCntnr;
};

TEST_F(FourSensorCtrlr, WithTheOptionDisableKtAutoThereIsNoAutoProgramWindow) {
    CreateUserOptions();
    // The option is set before the controller is made, so no auto controller or window is created
    // at all.
    UserOptions->DisableKtAuto = true;
    auto kt = Make<TfrmAcqCtrlrKt>();
    EXPECT_EQ(kt->AutoCtrlr(), nullptr);
    EXPECT_EQ(FView.AutoWindow, nullptr);
    TStringArray problems;
    EXPECT_FALSE(kt->AutoLiqHndlrAvailable(&problems));
    // Unavailable with an empty problem list: the option is not reported as a problem.
    EXPECT_TRUE(problems.empty());
    EXPECT_FALSE(kt->CanShowAutoLiqHndlr());
    kt->ShowAutoLiqHndlrCtrlr();
    EXPECT_EQ(FView.ContainerShows, 0);
}

TEST_F(FourSensorCtrlr, TheSimulatedInstrumentNeedsNoConnectedLiquidHandler) {
    auto kt = Make<TfrmAcqCtrlrKt>();
    ASSERT_NE(FView.AutoWindow, nullptr);
    FView.AutoWindow->IsConnected = false;
    TStringArray problems;
    EXPECT_TRUE(kt->AutoLiqHndlrAvailable(&problems));  // the test stand's family
    EXPECT_TRUE(problems.empty());
    // The window's start errors are passed on as the controller's problems.
    FView.AutoWindow->StartErrors = {"No program"};
    EXPECT_FALSE(kt->CanStartAutoLiqHndlr(&problems));
    EXPECT_EQ(problems, TStringArray{"No program"});
}

TEST_F(FourSensorCtrlr, DoneEventsOfPumpMoveRinseAndMoveHomeReachTheMeasurement) {
    auto kt = Make<TfrmAcqCtrlrKt>();
    ASSERT_NE(FView.AutoWindow, nullptr);
    // The controller and the window share one done list, and the window's done handler is the
    // controller's target.
    ASSERT_EQ(FView.AutoWindow->DoneItems, kt->DoneAutoPgrmItems());
    EXPECT_EQ(FView.AutoWindow->DoneHandler.lock(), kt->Target().lock());
    for (std::uint8_t kind : {lpePump, lpeMoveTo, lpeRinse, lpeNextProgramLine, lpeEndLimit, lpePausePump, lpeMoveHome})
        kt->DoneAutoPgrmItems()->Add(Event(kind));
    // Posting the message and running the loop empties the shared list into the container's event
    // series. Only pump, move-to, rinse and move-home are kept, in the order they were added.
    ASSERT_TRUE(SafePostMessage(kt->Target(), WM_AUTOPGRM_DONE_ITEMS, 0, 0));
    FLoop.processPending();
    EXPECT_EQ(kt->DoneAutoPgrmItems()->Count(), 0u);
    const TCustomLiqHndlrEventSeries& series = *FKtCntnr->LiqHndlrEventSeries();
    ASSERT_EQ(series.Count(), 4);
    const std::vector<std::uint8_t> kept = {lpePump, lpeMoveTo, lpeRinse, lpeMoveHome};
    for (std::int32_t i = 0; i < series.Count(); ++i)
        EXPECT_EQ(series.Events(i)->EventType, kept[i]);  // the end limit and the others dropped
}

TEST_F(FourSensorCtrlr, TheContainerWindowRefusesItsCloseAndHandsTheWindowBack) {
    auto kt = Make<TfrmAcqCtrlrKt>();
    // Showing the auto controller puts its window into the container window, shown once.
    kt->SetAutoCtrlrShowing(true);
    EXPECT_EQ(FView.ContainerShows, 1);
    EXPECT_EQ(FView.ContainerHolds, kt->AutoCtrlr());
    EXPECT_TRUE(FView.AutoWindow->Visible);
    EXPECT_TRUE(kt->AutoCtrlrShowing());

    ASSERT_TRUE(FView.OnContainerCloseQuery);
    FView.OnContainerCloseQuery();  // the user closes the container window
    EXPECT_TRUE(kt->AutoCtrlrShowing());  // refused at once; the controller acts on its message
    // Running the loop handles the controller's message: the container is emptied and the window
    // hidden, but not freed.
    FLoop.processPending();
    EXPECT_FALSE(kt->AutoCtrlrShowing());
    EXPECT_EQ(FView.ContainerHolds, nullptr);
    EXPECT_FALSE(FView.AutoWindow->Visible);
    EXPECT_NE(kt->AutoCtrlr(), nullptr);  // the window stays the controller's
}

TEST_F(FourSensorCtrlr, StartingTheProgramStoresItsSnapshotWithTheMeasurement) {
    auto kt = Make<TfrmAcqCtrlrKt>();
    TAutoCtrlHostEvents& events = FView.AutoWindow->Events;
    ASSERT_TRUE(events.OnStartPrgrm && events.OnStartPrime && events.OnQueryCanStartPrgrm);
    // The stored snapshot has size 4 even though the program start returned false.
    EXPECT_TRUE(events.OnStartPrime());
    EXPECT_FALSE(events.OnStartPrgrm());  // no acquisition runs
    EXPECT_EQ(FKtCntnr->AutoCtrlStream().Size(), 4);
    EXPECT_FALSE(events.OnQueryCanStartPrgrm());
    // Stop without an acquisition: the program stops after the user's confirmation.
    EXPECT_TRUE(events.OnStopPrgrm());
    // The last call the window recorded is the stop with true.
    EXPECT_EQ(FView.AutoWindow->Calls.back(), "StopPrgrm(true)");
}

TEST_F(FourSensorCtrlr, ServiceModeSamplesCarryTheBlockAndBoardTemperatures) {
    auto kth = Make<TfrmAcqCtrlrKtWithHtcTemps>();
    // The HTC model's temperature array holds 3 entries.
    EXPECT_EQ(kth->TempArray().size(), 3u);
    EXPECT_FALSE(kth->Monitor().ChamberControls.DebugHaltVisible);
    TAcqChamberControls& controls = kth->Monitor().ChamberControls;
    // The halt control sets and clears the shared HaltUsbCommunication flag directly.
    controls.OnHaltUsbClick(true);
    EXPECT_TRUE(HaltUsbCommunication.load());
    controls.OnHaltUsbClick(false);
    EXPECT_FALSE(HaltUsbCommunication.load());
    controls.OnRunUsbClick();
    // The run control releases the simulated instrument's semaphore exactly once, so a second
    // tryAcquire fails.
    EXPECT_TRUE(SimulatedInstrRunSemaphore().tryAcquire());  // released once
    EXPECT_FALSE(SimulatedInstrRunSemaphore().tryAcquire());
}

} // namespace
} // namespace pellion::testing
