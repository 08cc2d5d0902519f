/*
 * Tests the process-wide current data container. They cover how CreateAcqDataCntnr maps a chamber
 * model to a container class, and how the lock functions and TCurrentAcqDataCntnrGuard take the
 * shared critical section and, when asked, the current container's sensor lock. Further tests
 * replace, clone and read that container while other threads hold or wait for the locks, and set
 * the current instrument. Helpers probe a lock from a second thread, and the fixture destructor
 * clears both current-container references so each test starts without one. Waits run on the fake
 * clock, so a polling wait moves on only when a test advances it.
 */
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/core/tests/BoundedThread.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Whether another thread could enter Lock right now (it leaves it again at once).
bool OtherThreadCanEnter(TCmnCriticalSection& Lock) {
    bool entered = false;
    // The probe runs on another thread because the owning thread can enter the section again, as
    // the clone test shows, so a try from the test thread would prove nothing.
    std::thread other([&] {
        entered = Lock.TryEnter();
        if (entered)
            Lock.Leave();
    });
    // Joining before reading entered keeps the flag free of a race with the probe thread.
    other.join();
    return entered;
}

bool SectionFree() { return OtherThreadCanEnter(AcqDataCntnrCriticalSection()); }

// The global is assigned inside a guard that skips the sensor lock; the returned reference lets
// the test keep or drop the container itself.
std::shared_ptr<TAcqDataContainer> MakeCurrent(std::int32_t Model, std::int32_t Version = 4) {
    std::shared_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(Model, Version);
    TCurrentAcqDataCntnrGuard guard(0, false);
    CurrentAcqDataCntnr = container;
    return container;
}

// The data window's reference, as the window list keeps it.
struct TFakeForm : IAcqDataCntnrForm {
    std::shared_ptr<TAcqDataContainer> Shown;
};

class CurrentAcqDataCntnrTest : public AcqDataCntnrTest {
protected:
    ~CurrentAcqDataCntnrTest() override {
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr.reset();
        CurrentKtAcqDataCntnr.reset();
    }
};

} // namespace

TEST_F(CurrentAcqDataCntnrTest, CreatesTheClassOfTheMappedChamberModel) {
    struct Case { std::int32_t model; const char* chamberId; std::int32_t mapped; };
    // Models 7 and 21 map to model 5 and model 8 maps to 3; the model argument is rewritten to the
    // mapped value, which is checked below.
    const Case cases[] = {{0, "TAcqDataContainerKm", 0},       {3, "TAcqDataContainerKt", 3},
                          {5, "TAcqDataContainerKtDebug", 5},  {6, "TAcqDataContainerXTR", 6},
                          {100, "TAcqDataContainerKz", 100},   {7, "TAcqDataContainerKtDebug", 5},
                          {21, "TAcqDataContainerKtDebug", 5}, {8, "TAcqDataContainerKt", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::int32_t model = c.model;
        std::unique_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(model, 9);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->ChamberId(), c.chamberId);
        EXPECT_EQ(container->ChamberModel(), c.mapped);
        EXPECT_EQ(model, c.mapped);
        EXPECT_EQ(container->DIZUInstrumentVersion(), 9);
    }
}

TEST_F(CurrentAcqDataCntnrTest, RefusesAChamberModelWithoutAClass) {
    // Each unmapped model raises the same error and leaves the passed model as it was.
    for (std::int32_t model : {11, 1, 2, 4, -1, 99}) {
        SCOPED_TRACE(model);
        std::int32_t asked = model;
        try {
            CreateAcqDataCntnr(asked, 1);
            ADD_FAILURE() << "no error";
        } catch (const EAcqDataCntnrError& e) {
            EXPECT_EQ(e.Message(), "Unknown controller version. Cannot initialize data container.");
        }
        EXPECT_EQ(asked, model);
    }
}

TEST_F(CurrentAcqDataCntnrTest, LockWithSensorLockAndNoContainerHoldsOnlyTheSection) {
    ASSERT_FALSE(CurrentAcqDataCntnrExists());
    // With no container only the section can be held; the sensor lock request has nothing to lock
    // and must not fail.
    LockCurrentAcqDataCntnr(1, true);
    EXPECT_FALSE(SectionFree());
    UnlockCurrentAcqDataCntnr(true);
    EXPECT_TRUE(SectionFree());
}

TEST_F(CurrentAcqDataCntnrTest, LockTakesTheSensorLockOnlyWhenAsked) {
    std::shared_ptr<TAcqDataContainer> current = MakeCurrent(3);
    TCmnCriticalSection& xtalsLock = current->Xtals().ThreadLock();
    for (bool withXtals : {false, true}) {
        SCOPED_TRACE(withXtals);
        LockCurrentAcqDataCntnr(2, withXtals);
        EXPECT_FALSE(SectionFree());
        // The sensor lock is free to another thread exactly when it was not requested.
        EXPECT_EQ(OtherThreadCanEnter(xtalsLock), !withXtals);
        UnlockCurrentAcqDataCntnr(withXtals);
        EXPECT_TRUE(SectionFree());
        EXPECT_TRUE(OtherThreadCanEnter(xtalsLock));
    }
}

TEST_F(CurrentAcqDataCntnrTest, GuardLeavesTheSensorLockItEnteredWhenTheContainerWasReplaced) {
    std::shared_ptr<TAcqDataContainer> first = MakeCurrent(0);
    std::int32_t model = 0;
    std::shared_ptr<TAcqDataContainer> second = CreateAcqDataCntnr(model, 4);
    {
        // The guard remembers whose sensor lock it entered, so replacing the global inside the
        // scope still lets it leave that container's lock and never touch the new one's.
        TCurrentAcqDataCntnrGuard guard(3, true);
        ASSERT_TRUE(guard.Entered());
        EXPECT_EQ(guard.Container(), first);
        CurrentAcqDataCntnr = second;
    }
    EXPECT_TRUE(SectionFree());
    EXPECT_TRUE(OtherThreadCanEnter(first->Xtals().ThreadLock()));
    EXPECT_TRUE(OtherThreadCanEnter(second->Xtals().ThreadLock()));
}

TEST_F(CurrentAcqDataCntnrTest, GuardKeepsTheContainerWhoseSensorLockItHolds) {
    std::shared_ptr<TAcqDataContainer> first = MakeCurrent(3);
    std::weak_ptr<TAcqDataContainer> watch = first;
    std::int32_t model = 0;
    std::shared_ptr<TAcqDataContainer> second = CreateAcqDataCntnr(model, 4);
    {
        TCurrentAcqDataCntnrGuard guard(3, true);
        CurrentAcqDataCntnr = second;
        first.reset();
        // The guard's own reference keeps the replaced container alive until the scope ends.
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(SectionFree());
}

TEST_F(CurrentAcqDataCntnrTest, StoppableGuardGivesUpOnStopAndHoldsNothing) {
    std::shared_ptr<TAcqDataContainer> current = MakeCurrent(0);
    Event holding(true, false, SystemClock());
    Event release(true, false, SystemClock());
    TBoundedThread holder([&] {
        TCurrentAcqDataCntnrGuard guard(4, true);
        holding.set();
        release.wait(10000);
    });
    // From here the holder keeps the section, so the worker's guard has to wait.
    ASSERT_TRUE(holding.wait(10000));

    std::stop_source stop;
    bool entered = true;
    TBoundedThread worker([&] {
        TCurrentAcqDataCntnrGuard guard(5, true, stop.get_token());
        entered = guard.Entered();
    });
    // Waiting until the worker sleeps on the fake clock ensures the stop request arrives while it
    // is blocked on the section, not before it starts.
    ASSERT_TRUE(FFake.FClock.waitForWaiters(1));  // the worker waits for the section
    stop.request_stop();
    ASSERT_TRUE(worker.Join());
    // A stopped guard reports not entered and takes neither lock, so once the holder is released
    // both locks are free.
    EXPECT_FALSE(entered);
    release.set();
    ASSERT_TRUE(holder.Join());
    EXPECT_TRUE(SectionFree());
    EXPECT_TRUE(OtherThreadCanEnter(current->Xtals().ThreadLock()));
}

TEST_F(CurrentAcqDataCntnrTest, StartNewSetsTheFourSensorAliasByModelAndCopiesTheSettings) {
    struct Case { std::int32_t model; bool alias; };
    // The four-sensor alias is set only for models 3 and 5, which build the Kt and KtDebug
    // classes, and must be null for every other model.
    for (const Case& c : {Case{0, false}, Case{3, true}, Case{5, true}, Case{6, false}, Case{100, false}}) {
        SCOPED_TRACE(c.model);
        std::shared_ptr<TAcqDataContainer> old = MakeCurrent(c.model, 6);
        old->SetNoisePriority(7);
        old->SetSweepFreqToUse(2);
        old->SetDefaultSweepFreqRange(123000);
        old->Xtals().SetAllowedFitFreqError(0.25);
        {
            // A stale alias from an earlier four-sensor container must not survive.
            TCurrentAcqDataCntnrGuard guard(0, false);
            // A stale alias is planted first, so the null cases prove StartNew clears it instead
            // of just never setting it.
            std::int32_t kt = 3;
            CurrentKtAcqDataCntnr = std::dynamic_pointer_cast<TAcqDataContainerKt>(
                std::shared_ptr<TAcqDataContainer>(CreateAcqDataCntnr(kt, 1)));
        }

        StartNewCurrentAcqDataCntnr();

        TCurrentAcqDataCntnrGuard guard(0, false);
        ASSERT_NE(CurrentAcqDataCntnr, nullptr);
        EXPECT_NE(CurrentAcqDataCntnr, old);
        EXPECT_EQ(CurrentAcqDataCntnr->ChamberId(), old->ChamberId());
        // The replacement keeps the old chamber class, instrument version and the copied settings.
        EXPECT_EQ(CurrentAcqDataCntnr->DIZUInstrumentVersion(), 6);
        EXPECT_EQ(CurrentAcqDataCntnr->NoisePriority(), 7);
        EXPECT_EQ(CurrentAcqDataCntnr->SweepFreqToUse(), 2);
        EXPECT_EQ(CurrentAcqDataCntnr->DefaultSweepFreqRange(), 123000);
        EXPECT_EQ(CurrentAcqDataCntnr->Xtals().AllowedFitFreqError(), 0.25);
        if (c.alias)
            EXPECT_EQ(std::shared_ptr<TAcqDataContainer>(CurrentKtAcqDataCntnr), CurrentAcqDataCntnr);
        else
            EXPECT_EQ(CurrentKtAcqDataCntnr, nullptr);
    }
}

TEST_F(CurrentAcqDataCntnrTest, StartNewLeavesBothLocksAndTheOldContainerToItsWindow) {
    std::shared_ptr<TAcqDataContainer> old = MakeCurrent(3);
    auto window = std::make_shared<TFakeForm>();
    window->Shown = old;
    old->SetForm(window);
    std::weak_ptr<TAcqDataContainer> watch = old;
    TCmnCriticalSection& oldXtalsLock = old->Xtals().ThreadLock();
    old.reset();

    // StartNew must release both locks and drop its own reference to the old container, leaving
    // the window as its only holder.
    StartNewCurrentAcqDataCntnr();

    EXPECT_TRUE(SectionFree());
    ASSERT_FALSE(watch.expired());  // the window still shows it
    EXPECT_TRUE(OtherThreadCanEnter(oldXtalsLock));
    window->Shown.reset();
    EXPECT_TRUE(watch.expired());   // and nobody else held on to it
}

TEST_F(CurrentAcqDataCntnrTest, CloneAndStartNewWithoutAContainerRaiseAndChangeNothing) {
    {
        TCurrentAcqDataCntnrGuard guard(0, false);
        std::int32_t kt = 3;
        CurrentKtAcqDataCntnr = std::dynamic_pointer_cast<TAcqDataContainerKt>(
            std::shared_ptr<TAcqDataContainer>(CreateAcqDataCntnr(kt, 1)));
    }
    const std::shared_ptr<TAcqDataContainerKt> alias = CurrentKtAcqDataCntnr;
    struct Case { void (*call)(); const char* text; };
    // Both calls raise their own message when no container exists, release the section, and leave
    // the stale alias as it was.
    const Case cases[] = {{[] { CloneCurrentAcqDataCntnr(); }, "There is no current data container to copy."},
                          {[] { StartNewCurrentAcqDataCntnr(); }, "There is no current data container to replace."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const EAcqDataCntnrError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
        EXPECT_TRUE(SectionFree());
    }
    EXPECT_FALSE(CurrentAcqDataCntnrExists());
    EXPECT_EQ(CurrentKtAcqDataCntnr, alias);
}

TEST_F(CurrentAcqDataCntnrTest, TheThreadHoldingBothLocksCanClone) {
    std::shared_ptr<TAcqDataContainer> current = MakeCurrent(5);
    current->SetSearchFreqStepCount(77);
    // The test thread holds the section and the sensor lock; cloning enters and leaves them again
    // on the same thread.
    LockCurrentAcqDataCntnr(6, true);
    std::unique_ptr<TAcqDataContainer> clone = CloneCurrentAcqDataCntnr();
    // Still held after the clone's own enter and leave.
    EXPECT_FALSE(SectionFree());
    EXPECT_FALSE(OtherThreadCanEnter(current->Xtals().ThreadLock()));
    UnlockCurrentAcqDataCntnr(true);
    EXPECT_TRUE(SectionFree());
    EXPECT_TRUE(OtherThreadCanEnter(current->Xtals().ThreadLock()));
    ASSERT_NE(clone, nullptr);
    // Model 5 gives a KtDebug clone carrying the copied step count.
    EXPECT_EQ(clone->ChamberId(), "TAcqDataContainerKtDebug");
    EXPECT_EQ(clone->SearchFreqStepCount(), 77);
}

TEST_F(CurrentAcqDataCntnrTest, AWorkerHoldingTheLockSeesOneContainerWhileTheGuiThreadWaitsToReplaceIt) {
    std::shared_ptr<TAcqDataContainer> old = MakeCurrent(3);
    Event holding(true, false, SystemClock());
    Event look(true, false, SystemClock());
    TAcqDataContainer* seenFirst = nullptr;
    TAcqDataContainer* seenLater = nullptr;
    TBoundedThread worker([&] {
        // The worker's guard holds both locks, so the current container cannot change while it
        // looks at it twice.
        TCurrentAcqDataCntnrGuard guard(7, true);
        seenFirst = CurrentAcqDataCntnr.get();
        holding.set();
        look.wait(10000);
        seenLater = CurrentAcqDataCntnr.get();
    });
    ASSERT_TRUE(holding.wait(10000));

    TBoundedThread gui([] { StartNewCurrentAcqDataCntnr(); });
    // StartNew in the GUI thread polls for the section on the fake clock, and it can only proceed
    // after the worker ends and one poll interval is advanced.
    ASSERT_TRUE(FFake.FClock.waitForWaiters(1));  // the GUI thread polls for the section
    look.set();
    ASSERT_TRUE(worker.Join());
    FFake.FClock.advance(CSLockPollIntervalMs);
    ASSERT_TRUE(gui.Join());

    EXPECT_EQ(seenFirst, old.get());
    EXPECT_EQ(seenLater, old.get());
    TCurrentAcqDataCntnrGuard guard(0, false);
    // After the wait the replacement is in place, and its model 3 also sets the four-sensor alias.
    EXPECT_NE(CurrentAcqDataCntnr, old);
    EXPECT_EQ(std::shared_ptr<TAcqDataContainer>(CurrentKtAcqDataCntnr), CurrentAcqDataCntnr);
}

TEST_F(CurrentAcqDataCntnrTest, InstrumentReferencesAreSetAndClearedTogether) {
    TDevicePtr<TKSeriesSoftInstr> kSeries = MakeInstrument<TKSeriesSoftInstr>(FFake.FOps, FFake.FLink);
    // A K-Series instrument sets both references; InstrumentDllLoaded follows its load and unload
    // calls.
    SetCurrentInstrument(kSeries.get());
    EXPECT_EQ(CurrentInstrument.load(), kSeries.get());
    EXPECT_EQ(CurrentKSeriesInstrument.load(), kSeries.get());
    kSeries->UnloadDLL();
    EXPECT_FALSE(InstrumentDllLoaded());
    kSeries->LoadDLL();
    EXPECT_TRUE(InstrumentDllLoaded());

    // An instrument of another family has no K-Series reference.
    SetCurrentInstrument(FInstr.get());
    EXPECT_EQ(CurrentInstrument.load(), FInstr.get());
    EXPECT_EQ(CurrentKSeriesInstrument.load(), nullptr);

    // Clearing the instrument clears both references and reports no library loaded.
    SetCurrentInstrument(nullptr);
    EXPECT_EQ(CurrentInstrument.load(), nullptr);
    EXPECT_EQ(CurrentKSeriesInstrument.load(), nullptr);
    EXPECT_FALSE(InstrumentDllLoaded());
}
