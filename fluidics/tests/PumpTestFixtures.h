#pragma once
// What the tests of the pump drivers and pumps share: bounded real waits for the emulator's
// thread, the adapter's receive queue as the driver sees it, the wait for an emulated pump to
// catch up before the fake clock moves, and the world of a pump driver's test.

#include "fluidics/tests/PortQueue.h"
#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "platform/Messages.h"
#include "testing/PtySerialDevice.h"
#include "testing/ReportRecorder.h"
#include "testing/TempHome.h"
#include "testing/UniventorPumpEmulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace pellion::testing {

// The bound of a real-time wait for what must come: only a loaded machine reaches it.
constexpr std::chrono::milliseconds MustComeLimit{30000};

// Waits in real time (bounded) for what another thread brings about.
template <class P>
bool RealWait(P Done, std::chrono::milliseconds Limit = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Before the fake clock moves: every emulated device has caught up with the driver (an event,
// however slowly a loaded machine runs their threads) and what it sent is in the port's queue,
// so no reply is still on its way when time passes.
inline void AwaitCaughtUp(const TPtyAdapterList& Adapters) {
    ASSERT_TRUE(RealWait([&] { return Adapters.CaughtUp(); }, MustComeLimit));
    TakeInPortInput();
}

// AwaitCaughtUp for a Univentor pump, once it has also taken the Written commands the driver's
// trace announced: the driver reports a command before it writes it.
inline void SettleUniventor(const TUniventorPumpEmulator& Pump, std::size_t Written, const TPtyAdapterList& Adapters) {
    ASSERT_TRUE(RealWait([&] { return Pump.Commands().size() >= Written; }, MustComeLimit));
    AwaitCaughtUp(Adapters);
}

// How the pump answers in a row of the tables that hold both pump kinds to the volume count:
// every answer DelayMs late, and in the second of two runs the start's or the stop's answer lost.
struct TPumpAnswerCase {
    const char* Name;
    std::int64_t DelayMs;
    bool DropStart;
    bool DropStop;
};

inline void PrintTo(const TPumpAnswerCase& Case, std::ostream* Out) { *Out << Case.Name; }

inline const std::vector<TPumpAnswerCase>& PumpAnswerCases() {
    static const std::vector<TPumpAnswerCase> cases{
        {"InTime", 0, false, false},       {"Late3s", 3000, false, false},     {"Late8s", 8000, false, false},
        {"StartAnswerLost", 0, true, false}, {"StopAnswerLost", 0, false, true},
    };
    return cases;
}

inline std::string PumpAnswerCaseName(const ::testing::TestParamInfo<TPumpAnswerCase>& Info) { return Info.param.Name; }

// A row's two runs, each a start that runs 20 s and a stop that stands 5 s, with the second
// run's start (StartCode) or stop (StopCode) answer lost where the row says so. Send(Start)
// sends the command to the pump, Wait(Ms) lets the time pass, Check(When) looks at the pump
// after each command and each wait.
template <class TEmulator>
void RunPumpAnswerCase(const TPumpAnswerCase& Case, TEmulator& Emulator, const char* StartCode, const char* StopCode,
                       const std::function<void(bool)>& Send, const std::function<void(std::int64_t)>& Wait,
                       const std::function<void(const char*)>& Check = {}) {
    Emulator.SetAnswerDelay(Case.DelayMs);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const bool start : {true, false}) {
            const char* code = start ? StartCode : StopCode;
            SCOPED_TRACE(code);
            if (round == 1 && (start ? Case.DropStart : Case.DropStop))
                Emulator.DropAnswer(code);
            Send(start);
            EXPECT_EQ(Emulator.Running(), start);
            if (Check)
                Check("sent");
            Wait(start ? 20000 : 5000);
            if (Check)
                Check("later");
        }
    }
}

// The count (ml) agrees with what the pump moved (ul) within 2 %.
inline void ExpectCountAgrees(double CountedMl, double MovedUl) {
    EXPECT_GT(MovedUl, 0);
    EXPECT_NEAR(CountedMl * 1000, MovedUl, 0.02 * MovedUl) << "counted " << CountedMl * 1000 << " ul";
}

// A pump driver's world: a private home, the fake clock, the event log's loop with its
// recorder, and pump emulators plugged into pseudo-terminal adapters that the D2XX layer
// lists. Members in the order they must be built and go.
template <class TPump, class TReports = TReportRecorder>
class TPumpDriverTest : public ::testing::Test {
protected:
    // Unplugs and drops every pump, so that the next case of a table starts without them.
    void UnplugPumps() {
        for (const auto& pump : FPumps)
            pump->Device().Unplug();
        FPumps.clear();
    }

    void ClearReports() {
        FLoop.processPending();
        FReports->Events.clear();
    }

    const TReports& Reports() {
        FLoop.processPending();
        return *FReports;
    }

    TTempHome FHome;
    FakeClock FClock{1000000};
    ScopedClock FUseClock{FClock};
    EventLoop FLoop{FClock};
    std::shared_ptr<TReports> FReports = std::make_shared<TReports>(FLoop);
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(FClock);
    TScopedD2xxListSource FUseAdapters{FAdapters, FClock};
    std::vector<std::unique_ptr<TPump>> FPumps;
};

} // namespace pellion::testing
