#include "fluidics/UUniventorCmdDrvr.h"

#include "common/FReporter.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "platform/Clock.h"
#include "testing/FakeClockRun.h"
#include "testing/PtySerialDevice.h"
#include "testing/ReportRecorder.h"
#include "testing/TempHome.h"
#include "testing/UniventorPumpEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Stands in for the event-log window: keeps every report and counts the commands the driver
// wrote, however often Events is cleared.
class TSentCommandReports : public TReportRecorder {
public:
    using TReportRecorder::TReportRecorder;

    std::size_t Written = 0;

protected:
    void Recorded(const TReporterEvent& Event) override {
        if (Event.Text.starts_with("Sending command"))
            ++Written;
    }
};

class UUniventorCmdDrvr : public TPumpDriverTest<TUniventorPumpEmulator, TSentCommandReports> {
protected:
    void SetUp() override {
        LoadD2xxLibrary();
        SetReporterWindow(FReports);
        SetReporterVisible(true);
    }

    void TearDown() override {
        DisconnectUniventorPort();
        UnloadD2xxLibrary();
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    TUniventorPumpEmulator& Plug(bool Echo) {
        FPumps.push_back(std::make_unique<TUniventorPumpEmulator>(*FAdapters, "UNI" + std::to_string(FPumps.size()),
                                                                  Echo, FClock));
        return *FPumps.back();
    }

    // A fresh start for the next case of a table: the pumps of the last one are gone.
    void Reset() {
        TearDown();
        UnplugPumps();
        ClearReports();
        FReports->Written = 0;
        SetUp();
    }

    // Before the fake clock moves: no reply is still on its way when time passes.
    void Settle(TUniventorPumpEmulator& Pump) {
        if (!Pump.Device().Plugged())
            return;
        SettleUniventor(Pump, Reports().Written, *FAdapters);
    }

    // Runs Call on its own thread while the fake clock moves for it, settling Pump before
    // each step; OnStep then acts at a time of the test's choosing.
    bool Run(const std::function<bool()>& Call, TUniventorPumpEmulator& Pump, std::int64_t& Elapsed,
             const std::function<void()>& OnStep = {}) {
        return RunOnFakeClock(
                   FClock, [&] { return Call() ? 1 : 0; }, Elapsed,
                   [&](std::int64_t) {
                       Settle(Pump);
                       if (OnStep)
                           OnStep();
                   }) == 1;
    }

    bool Connect(TUniventorPumpEmulator& Pump) {
        std::int64_t elapsed = 0;
        return Run([] { return FindUniventorPort(); }, Pump, elapsed);
    }

    // The time the pump took the last command, on the fake clock.
    static std::int64_t LastCommandTime(TUniventorPumpEmulator& Pump) {
        const std::vector<TPtyTraffic> traffic = Pump.Device().Traffic();
        for (auto t = traffic.rbegin(); t != traffic.rend(); ++t)
            if (t->FromHost)
                return t->TimeMs;
        return -1;
    }
};

} // namespace

// The probe as it meets the pumps and the devices that are none.
TEST_F(UUniventorCmdDrvr, ConnectsToAnEchoingAndAQuietPumpAndToNothingElse) {
    struct Case {
        const char* name;
        bool echo;
        const char* version;
        TPtyFault fault;
        bool silent;
        bool found;
        std::vector<std::string> commands;
        std::size_t reads;
    };
    const std::vector<Case> cases{
        // The echoing pump's "ECH" comes back alone: one more read for its "OK".
        {"echoing", true, "UNIVENTOR 846 RS232 V2.10", TPtyFault::None, false, true, {"VER", "ECH"}, 3},
        {"not echoing", false, "UNIVENTOR 846 RS232 V2.10", TPtyFault::None, false, true, {"VER"}, 1},
        {"no pump", false, "", TPtyFault::None, true, false, {"VER"}, 1},
        {"no RS232", false, "UNIVENTOR 846 V2.10", TPtyFault::None, false, false, {"VER"}, 1},
        {"garbage", false, "UNIVENTOR 846 RS232 V2.10", TPtyFault::Garbage, false, false, {"VER"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        TUniventorPumpEmulator& pump = Plug(c.echo);
        pump.SetVersion(c.version);
        pump.SetSilent(c.silent);
        pump.Device().SetFault(c.fault);
        ClearReports();

        std::int64_t elapsed = 0;
        // Once "VER" is answered, the pump takes its time: the reply to "ECH" is first the echo
        // alone, then "OK".
        EXPECT_EQ(Run([] { return FindUniventorPort(); }, pump, elapsed,
                      [&] {
                          if (pump.Commands().size() == 1)
                              pump.SetAnswerDelay(100);
                      }),
                  c.found);
        EXPECT_EQ(pump.Commands(), c.commands);
        EXPECT_EQ(Reports().Count(ReportTrace, "Reading Univentor output buffer"), c.reads);
        EXPECT_EQ(UniventorHandle() != 0, c.found);
        EXPECT_EQ(Reports().Count(ReportTrace, c.found ? "ConnectUniventor Success" : "ConnectUniventor Failure"), 1u);
        EXPECT_FALSE(pump.Echo());
    }
}

TEST_F(UUniventorCmdDrvr, TheFullResponseShowsItsLineEnds) {
    TUniventorPumpEmulator& pump = Plug(true);
    ASSERT_TRUE(Connect(pump));
    EXPECT_EQ(Reports().Count(ReportTrace, "Full response: \"VER}{UNIVENTOR 846 RS232 V2.10\""), 1u);
    EXPECT_EQ(Reports().Count(ReportTrace, "Sending command \"VER\""), 1u);
}

TEST_F(UUniventorCmdDrvr, ACommandSoonAfterTheLastWaitsUntil200MsAfterItEnded) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    const std::int64_t ended = FClock.now();
    FClock.advance(50);

    std::string response;
    std::int64_t elapsed = 0;
    ASSERT_TRUE(Run([&] { return SendUniventorCmd("SSS", response); }, pump, elapsed));
    EXPECT_EQ(response, "60.0");
    const std::int64_t written = LastCommandTime(pump);
    EXPECT_GE(written, ended + UniventorCmdSpacingMs);
    EXPECT_LT(written, ended + 50 + UniventorCmdSpacingMs);  // counted from the last end, not from the call
}

// After 50 polls the command counts as unanswered; a "VER" then asks whether its answer is
// only late. A pump silent to that too leaves the line out of step: until its version comes,
// what comes answers earlier commands, so a command then gets no answer of its own. A version
// owed for longer than the pump's latest answer was dropped, and the line is in step again.
TEST_F(UUniventorCmdDrvr, AnUnansweredCommandGivesAnEmptySuccessAfter50PollsWithoutRetry) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.SetSilent(true);

    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("RUM", response); }, pump, elapsed));
    EXPECT_EQ(response, "");
    EXPECT_EQ(pump.Commands(), (std::vector<std::string>{"VER", "RUM", "VER"}));
    const std::int64_t polls = UniventorReplyPolls * UniventorPollMs;
    const std::int64_t once = UniventorCmdSpacingMs + UniventorReadDelayMs + polls;
    EXPECT_GE(elapsed, 2 * once - UniventorReadDelayMs - 20);
    EXPECT_LE(elapsed, 2 * once + 80);
    EXPECT_TRUE(UniventorOutOfStep());

    pump.SetSilent(false);
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSS", response); }, pump, elapsed));
    EXPECT_EQ(response, "");  // "60.0" came, but before the version still owed: not told apart
    EXPECT_EQ(pump.Commands(), (std::vector<std::string>{"VER", "RUM", "VER", "SSS", "VER"}));
    EXPECT_TRUE(UniventorOutOfStep());

    FClock.advance(UniventorLongestLateReplyMs + 1);
    Settle(pump);
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSS", response); }, pump, elapsed));
    EXPECT_EQ(response, "60.0");
    EXPECT_EQ(pump.Commands().back(), "SSS");
    EXPECT_FALSE(UniventorOutOfStep());
}

// The reply is taken from the queue after it was counted: a reader that finds it gone tries
// the command again, three times at most.
TEST_F(UUniventorCmdDrvr, AReplyLostWhileReadingIsRetriedAtMostThreeTimes) {
    struct Case {
        int lost;
        bool ok;
        std::size_t sent;
    };
    for (const Case& c : {Case{1, true, 2}, Case{2, true, 3}, Case{3, false, 3}, Case{5, false, 3}}) {
        SCOPED_TRACE(c.lost);
        Reset();
        TUniventorPumpEmulator& pump = Plug(false);
        ASSERT_TRUE(Connect(pump));
        ClearReports();

        int purged = 0;
        std::string response;
        std::int64_t elapsed = 0;
        const bool ok = Run([&] { return SendUniventorCmd("RUM", response); }, pump, elapsed, [&] {
            // Past the read delay the driver sleeps with the reply waiting only to let it complete.
            if (purged < c.lost && FClock.now() - LastCommandTime(pump) >= UniventorReadDelayMs && QueuedBytes() > 0) {
                FT_Purge(OpenPortHandle(), FT_PURGE_RX);
                ++purged;
            }
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(response, c.ok ? "OK" : "");
        EXPECT_EQ(pump.Commands().size(), 1 + c.sent);
        EXPECT_EQ(Reports().Count(ReportFailure, "Bytes went missing when reading Univentor response"),
                  std::size_t(std::min(c.lost, 3)));
    }
}

TEST_F(UUniventorCmdDrvr, AReadThatStopsPartWayFailsAndSaysHowFarItGot) {
    struct Case {
        std::string line;
        std::uint32_t counted;
        bool ok;
        const char* report;
    };
    const std::vector<Case> cases{
        {"OK\r\n", 4, true, nullptr},
        {"OK\r", 5, false, "Could not read full output buffer for Univentor pump. Read 3 out of 5 bytes"},
        {"", 2, false, "Could not read full output buffer for Univentor pump. Read 0 out of 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counted);
        ClearReports();
        std::size_t next = 0;
        std::string raw;
        const bool ok = ReadUnivBytes(
            c.counted,
            [&](std::uint8_t& Byte) {
                if (next == c.line.size())
                    return false;
                Byte = std::uint8_t(c.line[next++]);
                return true;
            },
            raw);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(raw, c.line);
        EXPECT_EQ(Reports().Events.size(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_EQ(Reports().Count(ReportFailure, c.report), 1u);
        }
    }
}

TEST_F(UUniventorCmdDrvr, AWriteThatFailsIsNotRepeated) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.Device().Unplug();
    ClearReports();

    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_FALSE(Run([&] { return SendUniventorCmd("RUM", response); }, pump, elapsed));
    EXPECT_EQ(response, "Error");
    EXPECT_EQ(Reports().CountStarting("Sending command"), 1u);
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not send Univentor command \"RUM\""), 1u);
}

TEST_F(UUniventorCmdDrvr, AnUnplugWhileWaitingForTheReplyAnswersFalseAtOnce) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.SetSilent(true);
    ClearReports();

    std::string response;
    std::int64_t elapsed = 0;
    const bool ok = Run([&] { return SendUniventorCmd("RUM", response); }, pump, elapsed, [&] {
        if (pump.Device().Plugged() && FClock.now() - LastCommandTime(pump) >= 300)
            pump.Device().Unplug();
    });
    EXPECT_FALSE(ok);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not read Rx queue status for Univentor pump"), 1u);
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not send Univentor command \"RUM\""), 1u);
}

TEST_F(UUniventorCmdDrvr, TheStatusReadTakesAnEndMessageTheTimeItComes) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    std::string output = "x";
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return GetUnivOutputBuffer(output, 1); }, pump, elapsed));
    EXPECT_EQ(output, "");

    pump.SendMessage("EP");
    EXPECT_TRUE(Run([&] { return GetUnivOutputBuffer(output, 1); }, pump, elapsed));
    EXPECT_EQ(output, "EP");
}

TEST_F(UUniventorCmdDrvr, CommandCharactersGoOutAsSingleBytesOrNotAtAll) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    std::string response;
    std::int64_t elapsed = 0;
    ASSERT_TRUE(Run([&] { return SendUniventorCmd("ULM 5\xC2\xB5", response); }, pump, elapsed));
    EXPECT_EQ(pump.Device().Received(), "VER\rULM 5\xB5\r");

    for (const std::string& bad : {std::string("ULM \xE2\x82\xAC"), std::string("ULM \xFF")}) {  // euro sign, no UTF-8
        EXPECT_THROW(SendUniventorCmd(bad, response), ERangeError);
    }
    const std::string tooLong(UniventorTxBufferSize, 'A');  // with its CR one byte too many
    ClearReports();
    EXPECT_FALSE(SendUniventorCmd(tooLong, response));
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not send Univentor command \"" + tooLong + "\""), 1u);
    EXPECT_EQ(pump.Device().Received(), "VER\rULM 5\xB5\r");
}

TEST_F(UUniventorCmdDrvr, WithoutTheLibraryNothingIsSentAndTheReportsSaySo) {
    UnloadD2xxLibrary();
    std::string response;
    EXPECT_FALSE(SendUniventorCmd("VER", response));
    EXPECT_EQ(response, "Error");
    EXPECT_FALSE(GetUnivOutputBuffer(response, 1));
    EXPECT_EQ(Reports().Count(ReportFailure, "FTD_DLL not loaded, could not send Univentor command \"VER\""), 1u);
    EXPECT_EQ(Reports().Count(ReportFailure, "FTD_DLL not loaded, could not get Univentor buffer"), 1u);
    EXPECT_FALSE(FindUniventorPort());
}

TEST(UnivResponse, TrimsBothEndsAndShowsLineEndsAsBraces) {
    struct Case {
        std::string raw, text, shown;
    };
    for (const Case& c : {Case{"\r\nOK\r\n", "OK", "OK"}, Case{" VER\r\nRS232\r\n\t", "VER\r\nRS232", "VER}{RS232"},
                          Case{"\r\n", "", ""}, Case{"\xB5l", "\xC2\xB5l", "\xC2\xB5l"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnivResponseText(c.raw), c.text);
        EXPECT_EQ(ShowUnivLineEnds(UnivResponseText(c.raw)), c.shown);
    }
}

// A reply later than the read window is the command's all the same: the "VER" asked after it
// is answered after it, so the late answer is told from the version and given to the command,
// and the next command gets its own.
TEST_F(UUniventorCmdDrvr, ALateReplyAnswersItsOwnCommandAndNeverTheNext) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.SetAnswerDelay(3000);  // this answer only: the pump answers in order
    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("REW", response); }, pump, elapsed, [&] {
        if (pump.Commands().size() == 2)
            pump.SetAnswerDelay(0);
    }));
    EXPECT_EQ(response, "OK");
    EXPECT_EQ(pump.Commands(), (std::vector<std::string>{"VER", "REW", "VER"}));
    EXPECT_FALSE(UniventorOutOfStep());
    EXPECT_EQ(Reports().Count(ReportCommandTraffic, "Univentor output that came late: \"OK\""), 1u);

    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSV", response); }, pump, elapsed));
    EXPECT_EQ(response, "25000");
    EXPECT_EQ(QueuedBytes(), 0u);
}

// Later than the "VER" too: the line is out of step, and what still comes before the next
// command (the late answer, the version owed) is dropped; an end of stroke among it reaches the
// pump.
TEST_F(UUniventorCmdDrvr, AReplyLaterThanTheCheckIsDroppedBeforeTheNextCommand) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.SetAnswerDelay(6000);  // this answer only; the "VER" after it is answered right after it
    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSS", response); }, pump, elapsed, [&] {
        if (pump.Commands().size() == 3)
            pump.SetAnswerDelay(0);
    }));
    EXPECT_EQ(response, "");
    ASSERT_TRUE(UniventorOutOfStep());
    FClock.advance(4000);  // both answers have come by now
    Settle(pump);
    pump.SendMessage("EP");
    Settle(pump);

    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSV", response); }, pump, elapsed));
    EXPECT_EQ(response, "EP\r\n25000");
    EXPECT_FALSE(UniventorOutOfStep());
    EXPECT_EQ(Reports().Count(ReportCommandTraffic, "Discarding Univentor output that came before the command: \"60.0}{EP\""),
              1u);
}

// What waits before a command is written answers no command of ours: it is read and dropped.
TEST_F(UUniventorCmdDrvr, WhatWaitsBeforeACommandIsDropped) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.Device().Send("60.0\r\n");
    Settle(pump);
    ASSERT_TRUE(RealWait([] { return QueuedBytes() > 0; }, MustComeLimit));
    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSV", response); }, pump, elapsed));
    EXPECT_EQ(response, "25000");
    EXPECT_EQ(QueuedBytes(), 0u);
    EXPECT_EQ(Reports().Count(ReportCommandTraffic, "Discarding Univentor output that came before the command: \"60.0\""),
              1u);
}

// The pump sends the reply slower than the driver's settle time, but inside the port's read
// time-out: the whole reply is read, nothing of it is left for the next command.
TEST_F(UUniventorCmdDrvr, AReplyPacedSlowerThanTheSettleTimeIsReadWhole) {
    TUniventorPumpEmulator& pump = Plug(false);
    ASSERT_TRUE(Connect(pump));
    pump.SetSilent(true);
    std::int64_t firstPartMs = -1;
    bool restSent = false;
    std::string response;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([&] { return SendUniventorCmd("SSS", response); }, pump, elapsed, [&] {
        if (firstPartMs < 0 && pump.Commands().size() == 2) {
            pump.Device().Send("60");
            firstPartMs = FClock.now();
        } else if (!restSent && firstPartMs >= 0 && FClock.now() - firstPartMs >= 300) {
            pump.Device().Send(".0\r\n");
            restSent = true;
        }
    }));
    EXPECT_TRUE(restSent);
    EXPECT_EQ(response, "60.0");
    EXPECT_EQ(QueuedBytes(), 0u);
}

// Where the end stood decides whose it is: before the answer it ended what the pump did before
// the command, after it the command's own doing (an emptying that ended before its answer was
// read).
TEST(UnivEndOfStroke, IsTakenOutOfAReplyOfSeveralLinesOnlyWithWhereItStood) {
    using E = TUnivEndOfStroke;
    struct Case {
        const char* reply;
        E taken;
        const char* rest;
    };
    const std::vector<Case> cases{
        {"EP\r\nOK", E::ueBeforeAnswer, "OK"},         {"OK\r\nEP", E::ueAfterAnswer, "OK"},
        {"EP\nOK", E::ueBeforeAnswer, "OK"},            {"EP", E::ueNone, "EP"},
        {"OK", E::ueNone, "OK"},                         {"EP\r\nEP", E::ueBeforeAnswer, "EP"},
        {"ECH\r\nOK", E::ueNone, "ECH\r\nOK"},           {"EP\r\n", E::ueBeforeAnswer, ""},
        {"XEP\r\nOK", E::ueNone, "XEP\r\nOK"},           {"EP\r\nOK\r\nEP", E::ueAfterAnswer, "OK"},
        {"EP\r\n\r\nOK\r\n\r\nEP", E::ueAfterAnswer, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShowUnivLineEnds(c.reply));
        std::string response = c.reply;
        EXPECT_EQ(TakeUnivEndOfStroke(response), c.taken);
        EXPECT_EQ(response, c.rest);
    }
}

// The pump answers in order: of several answers in one reply the last is the command's.
TEST(UnivEndOfStroke, OfSeveralAnswersTheLastIsTheCommands) {
    struct Case {
        const char* reply;
        bool dropped;
        const char* rest;
    };
    for (const Case& c : {Case{"OK\r\nOK", true, "OK"}, Case{"60.0\nOK", true, "OK"}, Case{"OK", false, "OK"},
                          Case{"", false, ""}, Case{"OK\r\n\r\nER", true, "ER"}}) {
        SCOPED_TRACE(ShowUnivLineEnds(c.reply));
        std::string response = c.reply;
        EXPECT_EQ(KeepLastUnivAnswer(response), c.dropped);
        EXPECT_EQ(response, c.rest);
    }
}
