#include "acquisition/core/instrument/UConnectInstrThread.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "testing/MessageRecorder.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pellion {
namespace {

// A device whose Connect answers from a script: a code (with error texts reported on the
// way), an exception, or a hang until the test releases it. After the script: DefaultResult.
class TScriptedDevice : public TCustomInstrument {
public:
    struct TStep {
        enum TKind { Code, Raise, Hang } Kind = Code;
        std::int32_t Result = 0;
        TStringArray Errors;
    };

    std::string ClassName() const override { return "TScriptedDevice"; }
    using TCustomInstrument::Connect;
    std::int32_t Connect() override {
        TStep step;
        {
            std::lock_guard<std::mutex> guard(FLock);
            AttemptTimes.push_back(CurrentClock().now());
            if (!Script.empty()) {
                step = Script.front();
                Script.pop_front();
            } else {
                step.Result = DefaultResult;
            }
        }
        const int inside = ++Inside;
        MaxInside = std::max(MaxInside.load(), inside);
        if (HoldMs > 0)
            CurrentClock().sleepFor(HoldMs);
        --Inside;
        switch (step.Kind) {
        case TStep::Raise: throw Exception("The USB stack went away");
        case TStep::Hang:
            Entered.set();
            Released.wait(20000);  // a library call that does not return until the test says
            return 0;
        case TStep::Code: break;
        }
        ReportConnectionErrors(step.Errors);
        if (step.Result == 1)
            SetConnected(true);
        return step.Result;
    }

    void MarkConnected() { SetConnected(true); }
    void TerminatedSet() override {
        TerminatedAt = CurrentClock().now();
        TCustomInstrument::TerminatedSet();
    }
    std::vector<std::int64_t> Attempts() {
        std::lock_guard<std::mutex> guard(FLock);
        return AttemptTimes;
    }

    std::deque<TStep> Script;
    std::int32_t DefaultResult = 0;
    std::int64_t HoldMs = 0;  // time on the clock inside each attempt
    std::atomic<int> Inside{0};
    std::atomic<int> MaxInside{0};
    std::atomic<std::int64_t> TerminatedAt{-1};  // when a thread asked the attempt to give up
    Event Entered{true, false, SystemClock()};
    Event Released{true, false, SystemClock()};

private:
    std::mutex FLock;
    std::vector<std::int64_t> AttemptTimes;
};

TScriptedDevice::TStep Code(std::int32_t Result, TStringArray Errors = {}) {
    return {TScriptedDevice::TStep::Code, Result, std::move(Errors)};
}
TScriptedDevice::TStep Raise() { return {TScriptedDevice::TStep::Raise, 0, {}}; }
TScriptedDevice::TStep Hang() { return {TScriptedDevice::TStep::Hang, 0, {}}; }

// The plain-procedure callbacks land here (they run on the test's thread, the main loop).
std::vector<std::pair<std::int32_t, std::int32_t>> plainCalls;
void RecordPlain(std::int32_t ResultCode, std::int32_t Family) { plainCalls.emplace_back(ResultCode, Family); }

constexpr std::uint32_t WM_CONNECTED = 0x0400 + 17;

class ConnectInstrThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        plainCalls.clear();
        SetMainEventLoop(&FLoop);
        pellion::testing::TFakeInstrument::Current = &FLinkDevice;
        FLinkDevice.AnswersAt = -1;  // nothing on the bus
    }
    void TearDown() override {
        SetMainEventLoop(nullptr);
        pellion::testing::TFakeInstrument::Current = nullptr;
    }

    // Moves the fake clock in StepMs steps until Done, each step only when Sleepers threads
    // sleep on it; OnStep(fake time so far) runs before each step. The fake time it took.
    std::int64_t Drive(const std::function<bool()>& Done, int Sleepers = 1, std::int64_t StepMs = 5,
                       const std::function<void(std::int64_t)>& OnStep = {}) {
        return Drive(Done, [Sleepers] { return Sleepers; }, StepMs, OnStep);
    }
    // The same with a count of sleepers that may change as the threads go.
    std::int64_t Drive(const std::function<bool()>& Done, const std::function<int()>& Sleepers, std::int64_t StepMs,
                       const std::function<void(std::int64_t)>& OnStep = {}) {
        const std::int64_t start = FClock.now();
        const std::int64_t realLimit = SystemClock().now() + 30000;
        while (!Done()) {
            if (SystemClock().now() > realLimit) {
                ADD_FAILURE() << "the threads never got there";
                break;
            }
            if (FClock.waitForSleepers(Sleepers(), 2)) {
                if (OnStep)
                    OnStep(FClock.now() - start);
                FClock.advance(StepMs);
            }
        }
        return FClock.now() - start;
    }
    // KillThread on a thread of its own while the clock moves in 20 ms steps: the fake time it
    // returned after the request to stop, and after the thread had ended (0 when it never did).
    struct TKillTimes {
        std::int64_t SinceStop = 0;
        std::int64_t SinceEnd = 0;
    };
    template <class T>
    // With UntilItEnds the clock also waits for the thread itself while it runs, so a loaded
    // machine that is slow to schedule it cannot make its end look late in fake time.
    TKillTimes KillOnFakeClock(std::shared_ptr<T>& Thread, TScriptedDevice& Device, int Sleepers,
                               bool UntilItEnds = false) {
        std::weak_ptr<TNamedThread> watch = Thread;
        std::atomic<bool> done{false};
        std::int64_t ended = 0, endSeen = -1;
        auto killer = std::async(std::launch::async, [&] {
            KillThread(Thread);
            ended = FClock.now();
            done = true;
        });
        const auto sleepers = [&] {
            auto t = watch.lock();
            return Sleepers + (UntilItEnds && t && !t->Finished() ? 1 : 0);
        };
        Drive([&] { return done.load(); }, sleepers, 20, [&](std::int64_t) {
            auto t = watch.lock();
            if (endSeen < 0 && t && t->Finished())
                endSeen = FClock.now();
        });
        killer.get();
        EXPECT_GE(Device.TerminatedAt.load(), 0);
        return {ended - Device.TerminatedAt.load(), endSeen < 0 ? 0 : ended - endSeen};
    }
    static bool KeeperReleases(TCustomInstrument& Device) { return KeeperReleases(static_cast<const void*>(&Device)); }
    static std::function<bool()> Ended(const std::shared_ptr<TNamedThread>& Thread) {
        return [Thread] { return Thread->Finished(); };
    }
    // The keeper lets go of every thread inside Device (a hang fails the test, not the run).
    static bool KeeperReleases(const void* Device) {
        auto done = std::async(std::launch::async, [Device] { return WaitForKeptThreads(600000, Device); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    }

    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    EventLoop FLoop{FClock};
    pellion::testing::TFakeInstrument FLinkDevice;
    pellion::testing::TFakeLinkSource FLinkSource;
    TLinkDeviceOps FOps{FLinkSource};
};

TEST_F(ConnectInstrThreadTest, AConnectedDeviceGets99AtOnceAndNoThreadInEveryForm) {
    auto device = MakeDevice<TScriptedDevice>();
    device->MarkConnected();
    auto window = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);
    std::vector<std::pair<std::int32_t, std::int32_t>> objCalls;

    EXPECT_EQ(EstablishInstrConnection(*device, &RecordPlain), nullptr);
    EXPECT_EQ(EstablishInstrConnection(*device, TOnTerminateConnectInstrObj([&](std::int32_t r, std::int32_t f) {
                                           objCalls.emplace_back(r, f);
                                       })),
              nullptr);
    EXPECT_EQ(EstablishInstrConnection(*device, TargetRef(window), WM_CONNECTED), nullptr);
    FLoop.processPending();

    using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(plainCalls, (Calls{{99, -2}}));
    EXPECT_EQ(objCalls, (Calls{{99, -2}}));
    ASSERT_EQ(window->Messages.size(), 1u);
    EXPECT_EQ(window->Messages[0].Msg, WM_CONNECTED);
    EXPECT_EQ(window->Messages[0].WParam, 99u);
    EXPECT_EQ(window->Messages[0].LParam, 0);
    EXPECT_TRUE(device->Attempts().empty());
}

TEST_F(ConnectInstrThreadTest, AFirmwareFileProblemOrAnExceptionEndsAfterOneAttempt) {
    struct Case {
        TScriptedDevice::TStep step;
        std::int32_t result;
    };
    for (const Case& c : {Case{Code(-17), 1}, Case{Code(-105), 1}, Case{Raise(), 3}}) {
        SCOPED_TRACE(c.result);
        plainCalls.clear();
        auto device = MakeDevice<TScriptedDevice>();
        device->Script = {c.step};
        auto thread = EstablishInstrConnection(*device, &RecordPlain);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread->GetThreadName(), "EstablishConnection_1 TScriptedDevice");
        ASSERT_TRUE(thread->WaitFor(10000));
        EXPECT_EQ(thread->ResultCode(), c.result);
        EXPECT_EQ(device->Attempts().size(), 1u);
        EXPECT_TRUE(plainCalls.empty());  // only on the main loop
        FLoop.processPending();
        EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{c.result, -2}}));
        // The lock was left on every way out, the exception's included.
        ASSERT_TRUE(InstrConnectLock().TryEnter());
        InstrConnectLock().Leave();
        EXPECT_TRUE(KeeperReleases(*device));
    }
}

TEST_F(ConnectInstrThreadTest, EachFormReportsTheOutcomeItsOwnWay) {
    enum class Form { Plain, Object, Message };
    struct Case {
        Form form;
        const char* name;
    };
    for (const Case& c : {Case{Form::Plain, "EstablishConnection_1 TScriptedDevice"},
                          Case{Form::Object, "EstablishConnection_to_TScriptedDevice"},
                          Case{Form::Message, "EstablishConnection_2 TScriptedDevice"}}) {
        SCOPED_TRACE(c.name);
        plainCalls.clear();
        auto device = MakeDevice<TScriptedDevice>();
        device->Script = {Code(-105)};
        auto window = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);
        std::vector<std::pair<std::int32_t, std::int32_t>> objCalls;
        std::shared_ptr<TEstablishInstrConnectionThread> thread;
        switch (c.form) {
        case Form::Plain: thread = EstablishInstrConnection(*device, &RecordPlain); break;
        case Form::Object:
            thread = EstablishInstrConnection(*device, TOnTerminateConnectInstrObj([&](std::int32_t r, std::int32_t f) {
                                                  objCalls.emplace_back(r, f);
                                              }));
            break;
        case Form::Message: thread = EstablishInstrConnection(*device, TargetRef(window), WM_CONNECTED); break;
        }
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread->GetThreadName(), c.name);
        ASSERT_TRUE(thread->WaitFor(10000));
        FLoop.processPending();  // the event, and the message it posts
        FLoop.processPending();
        const std::size_t plain = plainCalls.size(), obj = objCalls.size(), msgs = window->Messages.size();
        EXPECT_EQ(plain + obj + msgs, 1u);
        if (c.form == Form::Plain && plain == 1) {
            EXPECT_EQ(plainCalls[0], std::make_pair(1, -2));
        }
        if (c.form == Form::Object && obj == 1) {
            EXPECT_EQ(objCalls[0], std::make_pair(1, -2));
        }
        if (c.form == Form::Message && msgs == 1) {
            EXPECT_EQ(window->Messages[0].Msg, WM_CONNECTED);
            EXPECT_EQ(window->Messages[0].WParam, 1u);
        }
        EXPECT_TRUE(KeeperReleases(*device));
    }
}

TEST_F(ConnectInstrThreadTest, RetriesAboutOnceASecondAndGathersEachErrorTextOnce) {
    auto device = MakeDevice<TScriptedDevice>();
    device->Script = {Code(0, {"No device", "Timeout"}), Code(0, {"Timeout"}), Code(1, {"No device"})};
    auto thread = EstablishInstrConnection(*device, &RecordPlain);
    ASSERT_NE(thread, nullptr);
    Drive(Ended(thread));
    EXPECT_EQ(thread->ResultCode(), 99);
    const std::vector<std::int64_t> at = device->Attempts();
    ASSERT_EQ(at.size(), 3u);
    for (std::size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 1000);
        EXPECT_LE(at[i] - at[i - 1], 1100);
    }
    EXPECT_EQ(thread->ConnectionErrors(), (TStringArray{"No device", "Timeout"}));
    EXPECT_TRUE(device->Connected());
    FLoop.processPending();
    EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{99, -2}}));
    EXPECT_FALSE(device->OnConnectionErrorCallback());  // nothing left pointing into the thread
    EXPECT_TRUE(KeeperReleases(*device));
}

TEST_F(ConnectInstrThreadTest, TwoThreadsTakeTurnsUnderTheConnectLock) {
    auto first = MakeDevice<TScriptedDevice>();
    auto second = MakeDevice<TScriptedDevice>();
    // Each attempt holds the lock for 5 ms of the clock; the loser's 10 ms nap lets it in next.
    first->HoldMs = second->HoldMs = 5;
    auto a = EstablishInstrConnection(*first, &RecordPlain);
    auto b = EstablishInstrConnection(*second, &RecordPlain);
    ASSERT_TRUE(a && b);
    Drive([&] { return first->Attempts().size() + second->Attempts().size() >= 6; }, 2, 5);
    a->Terminate();
    b->Terminate();
    // One of them may be inside an attempt, which runs its 5 ms to the end.
    Drive([&] { return a->Finished() && b->Finished(); });

    EXPECT_EQ(first->MaxInside.load(), 1);
    EXPECT_EQ(second->MaxInside.load(), 1);
    // Merge the two devices' attempt times: they never overlap and they alternate.
    std::vector<std::pair<std::int64_t, char>> all;
    for (std::int64_t t : first->Attempts())
        all.emplace_back(t, 'a');
    for (std::int64_t t : second->Attempts())
        all.emplace_back(t, 'b');
    std::sort(all.begin(), all.end());
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all[1].first - all[0].first, 10);  // the loser of the first try napped 10 ms
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_NE(all[i].second, all[i - 1].second) << "attempt " << i;
        EXPECT_GE(all[i].first - all[i - 1].first, 5) << "attempt " << i;  // never inside together
    }
    FLoop.processPending();
    EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, -2}, {4, -2}}));
    EXPECT_TRUE(KeeperReleases(*first));
    EXPECT_TRUE(KeeperReleases(*second));
}

TEST_F(ConnectInstrThreadTest, TheSearchReportsTheFamilyFoundAtTheThirdProbe) {
    auto thread = FindAttachedInstrument(&RecordPlain, FOps);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetThreadName(), "FindAttachedInstrThread");
    const std::int64_t took = Drive(Ended(thread), 1, 5, [&](std::int64_t Elapsed) {
        if (Elapsed >= 500)  // during the second pause: the third probe finds it
            FLinkDevice.AnswersAt = 3;
    });
    EXPECT_EQ(thread->ResultCode(), 5);
    EXPECT_EQ(thread->ConnectedInstrFamily(), DeviceFamilyInstrument);
    EXPECT_GE(took, 2 * 275);
    EXPECT_LT(took, 3 * 275);
    FLoop.processPending();
    EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, DeviceFamilyInstrument}}));
    EXPECT_TRUE(KeeperReleases(&FOps));
}

TEST_F(ConnectInstrThreadTest, ASearchStoppedWhileItPausesEndsWithin25msWith4) {
    auto thread = FindAttachedInstrument(&RecordPlain, FOps);
    std::int64_t askedAt = -1;
    const std::int64_t took = Drive(Ended(thread), 1, 5, [&](std::int64_t Elapsed) {
        if (Elapsed == 100) {
            askedAt = Elapsed;
            thread->Terminate();
        }
    });
    ASSERT_EQ(askedAt, 100);
    EXPECT_LE(took - askedAt, 25);
    EXPECT_EQ(thread->ResultCode(), 4);
    FLoop.processPending();
    EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 0}}));
    EXPECT_TRUE(KeeperReleases(&FOps));
}

TEST_F(ConnectInstrThreadTest, KillThreadReturnsAsSoonAsTheThreadEndsAndNoCallbackRuns) {
    auto device = MakeDevice<TScriptedDevice>();  // never answers: the thread pauses between attempts
    auto thread = EstablishInstrConnection(*device, &RecordPlain);
    std::weak_ptr<TEstablishInstrConnectionThread> watch = thread;
    Drive([&] { return device->Attempts().size() == 1; });
    const TKillTimes took = KillOnFakeClock(thread, *device, 1, true);
    EXPECT_LE(took.SinceEnd, 20);  // the slice it ended in, not the whole wait
    EXPECT_LT(took.SinceStop, 1000);
    EXPECT_EQ(thread, nullptr);
    EXPECT_TRUE(KeeperReleases(*device));
    FLoop.processPending();
    EXPECT_TRUE(plainCalls.empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(ConnectInstrThreadTest, AHungConnectIsLeftToTheKeeperAndNeverCallsBack) {
    auto device = MakeDevice<TScriptedDevice>();
    device->Script = {Hang()};
    auto thread = EstablishInstrConnection(*device, &RecordPlain);
    ASSERT_TRUE(device->Entered.wait(10000));
    // A search meanwhile waits for the connect lock that the hung attempt holds.
    auto search = FindAttachedInstrument(&RecordPlain, FOps);

    // Two on the clock: KillThread's slices and the search's polls of the lock.
    const TKillTimes took = KillOnFakeClock(thread, *device, 2);
    EXPECT_GE(took.SinceStop, 10000);
    EXPECT_LE(took.SinceStop, 10100);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(KeptThreadCount(static_cast<TCustomInstrument*>(device.get())), 1u);

    EXPECT_FALSE(search->Finished());
    search->Terminate();
    ASSERT_TRUE(search->WaitFor(10000));
    EXPECT_EQ(search->ResultCode(), 4);
    EXPECT_TRUE(FLinkDevice.Connects.empty());  // it never probed without the lock

    device->Released.set();  // the library call returns at last
    EXPECT_TRUE(KeeperReleases(*device));
    FLoop.processPending();
    EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 0}}));  // the search's only
    ASSERT_TRUE(InstrConnectLock().TryEnter());
    InstrConnectLock().Leave();
    EXPECT_TRUE(KeeperReleases(&FOps));
}

class SoftInstrConnectTest : public ConnectInstrThreadTest {
protected:
    void TearDown() override {
        FInstr.reset();
        SimulateLooseContact = false;
        FinalizeGlobals();
        ConnectInstrThreadTest::TearDown();
    }
    pellion::testing::TTempHome FHome;
    TDevicePtr<TKSeriesSoftInstr> FInstr;
};

TEST_F(SoftInstrConnectTest, ConnectsAfterTwoSecondsOrRetriesWhileTheContactIsLoose) {
    struct Case {
        bool loose;
        std::int64_t minMs, maxMs;
    };
    for (const Case& c : {Case{false, 2000, 2010}, Case{true, 8000, 12000}}) {
        SCOPED_TRACE(c.loose);
        plainCalls.clear();
        FInstr = MakeInstrument<TKSeriesSoftInstr>(FOps, FLinkSource);
        SimulateLooseContact = c.loose;
        auto thread = EstablishInstrConnection(*FInstr, &RecordPlain);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread->GetThreadName(), "EstablishConnection_1 TKSeriesSoftInstr");
        bool connectedWhileLoose = false;
        const std::int64_t took = Drive(Ended(thread), 1, 10, [&](std::int64_t Elapsed) {
            if (SimulateLooseContact && FInstr->Connected())
                connectedWhileLoose = true;
            if (Elapsed >= 7000)
                SimulateLooseContact = false;
        });
        EXPECT_FALSE(connectedWhileLoose);
        EXPECT_EQ(thread->ResultCode(), 99);
        EXPECT_TRUE(FInstr->Connected());
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        FLoop.processPending();
        EXPECT_EQ(plainCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{99, -2}}));
        EXPECT_TRUE(KeeperReleases(*FInstr));
    }
}

} // namespace
} // namespace pellion
