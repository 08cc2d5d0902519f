// The capture pipeline end to end on the simulated instrument and a fake clock: items go
// through the measuring, single-measurement and processing threads and come back as kind 6.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/capture/tests/CapturePipelineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace pellion {
namespace {

using pellion::testing::CapturePipelineTest;
using pellion::testing::KanazawaD;
using pellion::testing::KanazawaShift;

TEST(CapItemFifoList, KeepsOrderAndHoldsAnItemOnce) {
    TCapItemFifoList list;
    auto a = std::make_shared<TCaptureItem>(), b = std::make_shared<TCaptureItem>();
    EXPECT_TRUE(list.Add(a));
    EXPECT_TRUE(list.Add(b));
    EXPECT_FALSE(list.Add(a));
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_TRUE(list.Contains(b.get()));
    EXPECT_EQ(list.TakeFirst(), a);
    EXPECT_TRUE(list.Add(a));  // out of the list, it may come again
    EXPECT_EQ(list.TakeFirst(), b);
    EXPECT_EQ(list.TakeFirst(), a);
    EXPECT_EQ(list.TakeFirst(), nullptr);
}

TEST_F(CapturePipelineTest, FittedDecaysComeBackOnceEachInOrder) {
    StartPipeline();
    const auto res = Overtone3();
    std::vector<std::shared_ptr<TCaptureItem>> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(DecayItem(res));
        Queue(items.back());
    }
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 3; }, 20000));
    RunFor(500);  // nothing more comes
    EXPECT_EQ(ItemsOfKind(itmCapItemProcessed), items);
    EXPECT_EQ(FWindow->Messages.size(), 3u);
    const double loadedF3 = 3 * 4.95e6 + KanazawaShift(3);
    for (const auto& item : items) {
        EXPECT_EQ(item->ErrorCode, 1);
        EXPECT_TRUE(item->ResWC().FitParamsOK());
        EXPECT_TRUE(item->FitResultsCheckOut());
        EXPECT_NEAR(item->ResWC().FittedFreq(), loadedF3, 100);
        EXPECT_NEAR(item->ResWC().FittedD(), KanazawaD(3), 0.25 * KanazawaD(3));
    }
    EXPECT_TRUE(LoggedErrors().empty());
    EXPECT_EQ(FMeasuring->dbgPos(), "IdleWait");
}

// The instrument's debug messages with the clock time they were posted at.
class TTimedRecorder : public MessageTarget {
public:
    TTimedRecorder(EventLoop& Loop, Clock& TheClock) : MessageTarget(Loop), FClock(TheClock) {}
    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == WM_INSTRUMENT_DEBUG && Message.WParam == idmAbortRequested)
            AbortsAt.push_back(FClock.now());
        return 0;
    }
    std::vector<std::int64_t> AbortsAt;

private:
    Clock& FClock;
};

// Holds the instrument's transaction lock from a thread of the test until released; its wait
// for the lock runs on the clock, so the test runs the clock until Held().
class THeldTransaction {
public:
    THeldTransaction(TKCommonInstr& Instr, std::atomic<std::int32_t>& Sleepers) : FSleepers(Sleepers) {
        ++FSleepers;
        FThread = std::thread([this, &Instr] {
            Instr.AcquireTransactionLock();
            FHeld = true;
            FRelease.wait(600000);
            Instr.ReleaseTransactionLock();
        });
    }
    bool Held() const { return FHeld.load(); }
    ~THeldTransaction() {
        FRelease.set();
        FThread.join();
        --FSleepers;
    }

private:
    std::atomic<std::int32_t>& FSleepers;
    std::atomic<bool> FHeld{false};
    Event FRelease;  // on the test's clock: the holder sleeps on it
    std::thread FThread;
};

// A new decay makes the item's spectrum out of date; other commands leave it.
TEST_F(CapturePipelineTest, HandingADecayOverMarksTheSpectrumOutOfDate) {
    StartPipeline();
    const auto res = Overtone3();
    struct Case {
        const char* what;
        std::shared_ptr<TCaptureItem> item;
        bool stillUpToDate;
    };
    std::vector<Case> cases{{"decay", DecayItem(res), false},
                            {"status", CommandItem(TMeasurementCommand::mcUpdateMeasSettings), true},
                            {"none", CommandItem(TMeasurementCommand::mcNone), true}};
    std::size_t processed = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.item->AutoDecayGain = c.item->AutoXtalDriveGain = false;
        c.item->PostMeasProcessProcedureObj = nullptr;  // nothing else looks at the spectrum
        c.item->SetFFTApexParametersUpdated(true);
        Queue(c.item);
        ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == processed + 1; }, 5000));
        ++processed;
        EXPECT_EQ(c.item->ErrorCode, 1);
        EXPECT_EQ(c.item->FFTApexParametersUpdated(), c.stillUpToDate);
    }
}

TEST_F(CapturePipelineTest, IdleStatusKeepsTheInstrumentFreshPostsNothingAndWaitsForABusyInstrument) {
    StartPipeline(TMeasurementCommand::mcUpdateMeasSettings, true);
    std::uint32_t before = FInstr->TransactionLockCount();
    RunFor(1000);
    EXPECT_GE(FInstr->TransactionLockCount() - before, 5u);
    EXPECT_TRUE(FWindow->Messages.empty());
    EXPECT_TRUE(LoggedErrors().empty());
    {
        THeldTransaction service(*FInstr, FExtraSleepers);
        ASSERT_TRUE(RunUntil([&] { return service.Held(); }, 1000));
        before = FInstr->TransactionLockCount();
        RunFor(3000);  // a status would time out into ForceNotBusy here
        // The count goes up as an attempt starts: one that had looked at the lock just before
        // the service took it is still counted, but no status starts while it is held.
        EXPECT_LE(FInstr->TransactionLockCount() - before, 1u);
        EXPECT_TRUE(FWindow->Messages.empty());
    }
    before = FInstr->TransactionLockCount();
    RunFor(500);
    EXPECT_GT(FInstr->TransactionLockCount(), before);
    EXPECT_TRUE(LoggedErrors().empty());
}

// Neither the halt gate nor a transaction in progress holds it up: it never reaches the device.
TEST_F(CapturePipelineTest, ANoneItemCompletesInOneAttemptWithoutTheDevice) {
    HaltUsbCommunication = true;
    StartPipeline();
    THeldTransaction service(*FInstr, FExtraSleepers);
    ASSERT_TRUE(RunUntil([&] { return service.Held(); }, 1000));
    const std::uint32_t before = FInstr->TransactionLockCount();
    auto item = CommandItem(TMeasurementCommand::mcNone);
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 2000));
    EXPECT_LT(FClock.now() - start, 50);
    EXPECT_EQ(item->ErrorCode, 1);
    EXPECT_EQ(FInstr->TransactionLockCount(), before);
    EXPECT_EQ(KeptThreadCount(FInstr.get()), 0u);
}

TEST_F(CapturePipelineTest, AHungDecayIsAbortedGivenUpAndRetriedThriceThenReported) {
    auto debug = std::make_shared<TTimedRecorder>(FLoop, FClock);
    FInstr->SetMessageHandler(debug);
    FInstr->SetSendDebugMessages(true);
    HaltUsbCommunication = true;
    StartPipeline(TMeasurementCommand::mcUpdateMeasSettings, true);
    const auto res = Overtone3();
    auto item = DecayItem(res);
    const std::int64_t T = TKCommonInstr::GetDecayMeasurementTime(item->DecayMeasSettings) + 2000;
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ErrorMessageCount() == 1 && LoggedErrors().size() == 1; },
                         3 * (2 * T + 2100) + 1000, 1));

    // Each attempt: aborted after 2 T, given up 2100 ms later, the next one at once.
    ASSERT_EQ(debug->AbortsAt.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(double(debug->AbortsAt[k] - start), double(2 * T + std::int64_t(k) * (2 * T + 2100)), 15) << k;
    EXPECT_NEAR(double(FClock.now() - start), double(3 * (2 * T + 2100)), 20);
    EXPECT_EQ(KeptThreadCount(FInstr.get()), 3u);
    const auto errors = LoggedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Item, item);
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorThreeFailedAttempts);
    EXPECT_EQ(errors[0].ErrorCode, CapItemSingleMeasPending);
    EXPECT_EQ(ItemsOfKind(itmMeasurementError).front(), item);

    // Waiting for forgiveness: no status in the background, nothing more posted.
    HaltUsbCommunication = false;  // the three given-up threads stay at the gate
    const std::uint32_t transactions = FInstr->TransactionLockCount();
    RunFor(3000);
    EXPECT_TRUE(FMeasuring->WaitingForForgivness());
    EXPECT_EQ(FInstr->TransactionLockCount(), transactions);
    EXPECT_EQ(FWindow->Messages.size(), 1u);

    FMeasuring->ForgivenessGranted();
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 1000));
    EXPECT_NE(item->ErrorCode, 1);
    auto next = DecayItem(res);
    Queue(next);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 2; }, 2 * T));
    EXPECT_EQ(next->ErrorCode, 1);

    // "Run" lets the given-up decays go one by one: they measure into their own jobs.
    const TDoubleArray firstCurve = item->MeasData.DecayCurveY, nextCurve = next->MeasData.DecayCurveY;
    const std::int32_t firstCode = item->ErrorCode;
    for (std::size_t left = 3; left > 0; --left) {
        SimulatedInstrRunSemaphore().release();
        ASSERT_TRUE(RunUntil([&] { return KeptThreadCount(FInstr.get()) == left - 1; }, 2 * T)) << left;
    }
    EXPECT_EQ(item->ErrorCode, firstCode);
    EXPECT_EQ(item->MeasData.DecayCurveY, firstCurve);
    EXPECT_EQ(next->ErrorCode, 1);
    EXPECT_EQ(next->MeasData.DecayCurveY, nextCurve);
    EXPECT_EQ(ProcessedCount(), 2u);
    EXPECT_EQ(ErrorMessageCount(), 1u);
}

// A status call that hangs inside the instrument, holding its transaction lock, until the test
// lets it return; ForceNotBusy calls are timed.
class THangingStatusInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;

    std::int32_t DevUpdateSettingsAndStatus(bool WithSpi) override {
        if (Hang.load())
            Released.wait(600000);
        return TKSeriesSoftInstr::DevUpdateSettingsAndStatus(WithSpi);
    }
    void ForceNotBusy() override {
        {
            std::lock_guard<std::mutex> guard(Lock);
            ForcedAt.push_back(CurrentClock().now());
        }
        TKSeriesSoftInstr::ForceNotBusy();
    }
    std::vector<std::int64_t> Forced() {
        std::lock_guard<std::mutex> guard(Lock);
        return ForcedAt;
    }

    std::atomic<bool> Hang{false};
    Event Released;

private:
    std::mutex Lock;
    std::vector<std::int64_t> ForcedAt;
};

class HungStatusPipelineTest : public CapturePipelineTest {
protected:
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override {
        return MakeInstrument<THangingStatusInstr>(FOps, FLink);
    }
    THangingStatusInstr& Scripted() { return static_cast<THangingStatusInstr&>(*FInstr); }
    void TearDown() override {
        Scripted().Released.set();
        CapturePipelineTest::TearDown();
    }
};

TEST_F(HungStatusPipelineTest, IsGivenUpAfterTwoSecondsThriceThenReportedAndLaterItemsMeasure) {
    Scripted().Hang = true;
    StartPipeline();
    auto item = CommandItem(TMeasurementCommand::mcUpdateMeasSettings);
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ErrorMessageCount() == 1; }, 8000, 1));
    const auto forced = Scripted().Forced();
    ASSERT_EQ(forced.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(double(forced[k] - start), 2000.0 * double(k + 1), 15) << k;
    EXPECT_EQ(KeptThreadCount(FInstr.get()), 3u);
    // The error report's position trace waits its 10 s for the transaction lock first.
    ASSERT_TRUE(RunUntil([&] { return LoggedErrors().size() == 1; }, 11000));
    const auto errors = LoggedErrors();
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorThreeFailedAttempts);
    EXPECT_EQ(errors[0].ErrorCode, CapItemSingleMeasPending);

    // The hung call returns; the two attempts queued behind it run through and end.
    Scripted().Released.set();
    ASSERT_TRUE(RunUntil([&] { return KeptThreadCount(FInstr.get()) == 0; }, 5000));
    EXPECT_EQ(item->ErrorCode, CapItemSingleMeasPending);  // late results went nowhere
    FMeasuring->ForgivenessGranted();
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 1000));

    auto later = CommandItem(TMeasurementCommand::mcUpdateMeasSettings);
    const std::int64_t laterStart = FClock.now();
    Queue(later);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 2; }, 3000));
    EXPECT_EQ(later->ErrorCode, 1);
    EXPECT_LT(FClock.now() - laterStart, 100);
    EXPECT_EQ(Scripted().Forced().size(), 3u);
    EXPECT_EQ(ErrorMessageCount(), 1u);
}

// A decay that takes longer than the device should, once.
class TSlowDecayInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;

    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        ++Decays;
        if (const std::int64_t extra = ExtraOnceMs.exchange(0); extra > 0)
            CurrentClock().sleepFor(extra);
        return TKSeriesSoftInstr::DevGetDecay(Data);
    }

    std::atomic<std::int64_t> ExtraOnceMs{0};
    std::atomic<std::int32_t> Decays{0};
};

class SlowDecayPipelineTest : public CapturePipelineTest {
protected:
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override { return MakeInstrument<TSlowDecayInstr>(FOps, FLink); }
    TSlowDecayInstr& Scripted() { return static_cast<TSlowDecayInstr&>(*FInstr); }
};

// The decay comes back while the abort polls: good data, but too late for its attempt. The
// thread answered, so it is kept, and the retry on it measures.
TEST_F(SlowDecayPipelineTest, ADecayThatAnswersAfterTheAbortCountsAsAFailedAttempt) {
    auto debug = std::make_shared<TTimedRecorder>(FLoop, FClock);
    FInstr->SetMessageHandler(debug);
    FInstr->SetSendDebugMessages(true);
    StartPipeline();
    auto item = DecayItem(Overtone3());
    item->AutoDecayGain = item->AutoXtalDriveGain = false;
    const std::int64_t decayMs = TKCommonInstr::GetDecayMeasurementTime(item->DecayMeasSettings);
    const std::int64_t T = decayMs + 2000;
    Scripted().ExtraOnceMs = 2 * T + 500 - decayMs;
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 4 * T + 4000, 1));
    EXPECT_EQ(item->ErrorCode, 1);
    EXPECT_EQ(Scripted().Decays.load(), 2);
    ASSERT_EQ(debug->AbortsAt.size(), 1u);
    EXPECT_NEAR(double(debug->AbortsAt[0] - start), double(2 * T), 15);
    // The abort polls until its tenth of a second after the decay ended; the retry follows.
    EXPECT_NEAR(double(FClock.now() - start), double(2 * T + 600 + decayMs), 120);
    EXPECT_EQ(KeptThreadCount(FInstr.get()), 0u);
    EXPECT_EQ(ErrorMessageCount(), 0u);
    EXPECT_TRUE(LoggedErrors().empty());
}

TEST_F(CapturePipelineTest, ALooseContactFailsThreeAttemptsOfHalfASecondWithoutDroppingTheThread) {
    SimulateLooseContact = true;
    StartPipeline();
    auto item = CommandItem(TMeasurementCommand::mcUpdateMeasSettings);
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ErrorMessageCount() == 1 && LoggedErrors().size() == 1; }, 5000, 1));
    const auto errors = LoggedErrors();
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorThreeFailedAttempts);
    EXPECT_EQ(errors[0].ErrorCode, 0);
    EXPECT_NEAR(double(errors[0].AtMs - start), 1500.0, 15);
    EXPECT_EQ(KeptThreadCount(FInstr.get()), 0u);
    const auto single = FMeasuring->DoSingleMeasThread();
    ASSERT_NE(single, nullptr);
    EXPECT_FALSE(single->Terminated());
}

TEST_F(CapturePipelineTest, TerminatingWhileWaitingForForgivenessEndsAtOnceWithoutASecondMessage) {
    StartPipeline();
    Queue(CommandItem(TMeasurementCommand::mcDebug));
    ASSERT_TRUE(RunUntil([&] { return FMeasuring->WaitingForForgivness() && LoggedErrors().size() == 1; }, 1000));
    RunFor(2500);
    const std::int64_t asked = FClock.now();
    FMeasuring->Terminate();
    ASSERT_TRUE(RunUntil([&] { return FMeasuring->Finished(); }, 1000));
    EXPECT_LT(FClock.now() - asked, 1000);
    RunFor(1000);
    EXPECT_EQ(ErrorMessageCount(), 1u);
    EXPECT_EQ(FMeasuring->TerminationString(), "Terminated normally");
    const auto errors = LoggedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorCommandNotHandled);
    EXPECT_EQ(errors[0].ErrorCode, CapItemCommandNotHandled);
}

TEST_F(CapturePipelineTest, AGoneControllerIsTriedTwentyFiveTimesOverFiveSeconds) {
    StartPipeline();
    auto item = CommandItem(TMeasurementCommand::mcDebug);
    FWindow.reset();
    const std::int64_t start = FClock.now();
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return LoggedErrors().size() == 2; }, 7000, 1));
    const auto errors = LoggedErrors();
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorPostFailed);
    EXPECT_EQ(errors[0].ErrorCode, CapItemPostFailed);
    EXPECT_NEAR(double(errors[0].AtMs - start), 25 * 200.0, 15);
    EXPECT_EQ(errors[1].ExtraErrorInfo, ExtraErrorCommandNotHandled);
    EXPECT_TRUE(FMeasuring->WaitingForForgivness());
}

TEST_F(CapturePipelineTest, AProcessingFailureOutsideTheExceptionClassStillSignalsTheItem) {
    StartPipeline();
    auto item = CommandItem(TMeasurementCommand::mcNone);
    item->PostMeasProcessProcedureObj = [] { throw 42; };
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1 && LoggedErrors().size() == 1; }, 2000));
    EXPECT_EQ(item->ErrorCode, CapItemProcessingError);
    const auto errors = LoggedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ExtraErrorInfo, ExtraErrorProcessingException);
    EXPECT_EQ(errors[0].ErrorCode, CapItemProcessingError);
    EXPECT_EQ(FProcessing->ErrorCode(), TContineousThreadErrorCode::ctecUnknownError);

    auto next = CommandItem(TMeasurementCommand::mcNone);  // the thread goes on
    Queue(next);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 2; }, 2000));
    EXPECT_EQ(next->ErrorCode, 1);
}

// The display runs in the GUI thread while the measuring thread waits; when it raises, the
// measurement counts as an exception of the measurement.
TEST_F(CapturePipelineTest, DecaysAreShownInTheGuiThreadAndAFailingDisplayIsAnError) {
    std::vector<std::shared_ptr<TCaptureItem>> shown;
    bool onGuiThread = true;
    bool raise = false;
    StartPipeline();
    FMeasuring->ShowAcquiredDecayCallback = [&](const std::shared_ptr<TCaptureItem>& Item) {
        onGuiThread = onGuiThread && FLoop.isLoopThread();
        shown.push_back(Item);
        if (raise)
            throw Exception("display failed");
    };
    FMeasuring->ShowAllAcquiredDecayCurves = true;
    const auto res = Overtone3();
    auto item = DecayItem(res);
    item->AutoDecayGain = item->AutoXtalDriveGain = false;  // one decay each
    Queue(item);
    ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 5000));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], item);
    EXPECT_TRUE(onGuiThread);

    raise = true;
    auto failing = DecayItem(res);
    failing->AutoDecayGain = failing->AutoXtalDriveGain = false;
    Queue(failing);
    ASSERT_TRUE(RunUntil([&] { return ErrorMessageCount() == 1 && LoggedErrors().size() == 1; }, 5000));
    EXPECT_EQ(failing->ErrorCode, CapItemUnknownError);
    EXPECT_EQ(failing->ErrorStr, "display failed");
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_EQ(LoggedErrors()[0].ExtraErrorInfo, ExtraErrorMeasurementException);
}

} // namespace
} // namespace pellion
