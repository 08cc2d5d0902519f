#include "fluidics/UIpcCmdDrvr.h"

#include "common/FReporter.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "platform/Clock.h"
#include "testing/FakeClockRun.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"
#include "testing/ReportRecorder.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

constexpr std::int32_t ReportIpc = 5;

class UIpcCmdDrvr : public TPumpDriverTest<TIsmatecPumpEmulator> {
protected:
    void SetUp() override {
        // Another fixture's pump may have left the port in its simulation; each test here
        // starts on the real port code.
        UnloadD2xxLibrary();
        ConnectIpcPort(0, false);
        LoadD2xxLibrary();
        SetReporterWindow(FReports);
        SetReporterVisible(true);
    }

    void TearDown() override {
        DisconnectIpcPort();
        UnloadD2xxLibrary();
        ConnectIpcPort(0, false);  // leaves the simulation; without the library it probes nothing
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    TIsmatecPumpEmulator& Plug(std::int32_t Address) {
        FPumps.push_back(
            std::make_unique<TIsmatecPumpEmulator>(*FAdapters, "IPC" + std::to_string(FPumps.size()), Address));
        return *FPumps.back();
    }

    // A fresh start for the next case of a table: the pumps of the last one are gone.
    void Reset() {
        TearDown();
        UnplugPumps();
        ClearReports();
        SetUp();
    }

    // Before the fake clock moves: every pump has caught up and what it sent is in the port.
    void AwaitAnswer() { AwaitCaughtUp(*FAdapters); }

    // Runs Call on its own thread while the fake clock moves for it; OnStep runs before each step.
    bool Run(const std::function<bool()>& Call, std::int64_t& Elapsed, const std::function<void()>& OnStep) {
        return RunOnFakeClock(FClock, [&] { return Call() ? 1 : 0; }, Elapsed, [&](std::int64_t) { OnStep(); }) == 1;
    }
    bool RunAnswered(const std::function<bool()>& Call, std::int64_t& Elapsed) {
        return Run(Call, Elapsed, [&] { AwaitAnswer(); });
    }

    bool Connect(std::int32_t Address) {
        std::int64_t elapsed = 0;
        return RunAnswered([&] { return ConnectIpcPort(Address, false); }, elapsed);
    }
};

} // namespace

TEST_F(UIpcCmdDrvr, ConnectsToThePumpAtItsAddressOnly) {
    TIsmatecPumpEmulator& pump = Plug(7);
    EXPECT_TRUE(Connect(7));
    EXPECT_NE(IpcHandle(), 0u);
    EXPECT_EQ(IpcPumpAddress(), 7);
    EXPECT_EQ(pump.Device().Received(), "7-\r7#\r");
    EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Inquire # Resp = IPC   0421"), 1u);
    DisconnectIpcPort();
    EXPECT_EQ(IpcHandle(), 0u);

    // The pump at 7 leaves "3-" to a pump that is not there: the probe's read times out.
    std::int64_t elapsed = 0;
    EXPECT_FALSE(Run([] { return ConnectIpcPort(3, false); }, elapsed, [] {}));
    EXPECT_EQ(IpcHandle(), 0u);
    EXPECT_GE(elapsed, std::int64_t(IpcPortSettings().TimeOutRead));
    EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Input - Command failed (Read_USB_Device_Buffer failed)"), 1u);
}

TEST_F(UIpcCmdDrvr, AnInputIsAcceptedOnlyWithAStar) {
    struct Case {
        std::string answer;
        bool ok;
        const char* report;
    };
    const std::vector<Case> cases{
        {"*", true, "IPC_Input H (OK)"},
        {"#", false, "IPC_Input H Command failed (#)"},
        {std::string(1, '\0'), false, "IPC_Input H Command failed (Null character in return buffer)"},
    };
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        pump.SetAnswer("H", c.answer);
        ClearReports();
        std::int64_t elapsed = 0;
        EXPECT_EQ(RunAnswered([] { return IPC_Input("H"); }, elapsed), c.ok);
        EXPECT_EQ(Reports().Count(ReportIpc, c.report), 1u);
        EXPECT_LT(elapsed, std::int64_t(IpcPortSettings().TimeOutRead));
    }
}

TEST_F(UIpcCmdDrvr, AnInquiryEndsWithItsLineOrAtOnceOnTheShortAnswers) {
    struct Case {
        std::string cmd, answer, reply;
    };
    const std::vector<Case> cases{
        {"#", "IPC   0421\r\n", "IPC   0421"},
        {"[", "4\r\n", "4"},
        {"+", "+", "+"},   // nothing follows: waiting for a LF would cost the read time-out
        {"E", "-", "-"},
        {"!", "-12\r\n", "-12"},  // "-" ends only the answer to "E"
    };
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        pump.SetAnswer(c.cmd, c.answer);
        ClearReports();
        std::string reply = "old";
        std::int64_t elapsed = 0;
        EXPECT_TRUE(RunAnswered([&] { return IPC_Inquire(c.cmd, reply); }, elapsed));
        EXPECT_EQ(reply, c.reply);
        EXPECT_LT(elapsed, std::int64_t(IpcPortSettings().TimeOutRead));
        EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Inquire " + c.cmd + " Resp = " + c.reply), 1u);
    }
}

// Each byte has the read time-out (500 ms) to come.
TEST_F(UIpcCmdDrvr, SlowAnswerBytesCompleteWithinTheReadTimeOutOnly) {
    struct Case {
        std::int64_t gap;
        bool ok;
    };
    for (const Case& c : {Case{300, true}, Case{600, false}}) {
        SCOPED_TRACE(c.gap);
        Reset();
        TIsmatecPumpEmulator& pump = Plug(1);
        ASSERT_TRUE(Connect(1));
        pump.SetAnswer("#", "");  // the test sends the answer itself, byte by byte
        ClearReports();

        const std::string answer = "IPC\r\n";
        std::size_t next = 0;
        std::int64_t asked = -1;
        std::string reply;
        std::int64_t elapsed = 0;
        const bool ok = Run([&] { return IPC_Inquire("#", reply); }, elapsed, [&] {
            AwaitAnswer();
            if (asked < 0 && pump.Commands().size() == 3)
                asked = FClock.now();
            if (asked >= 0 && next < answer.size() && FClock.now() >= asked + c.gap * std::int64_t(next + 1)) {
                pump.Device().Send(answer.substr(next++, 1));
                AwaitAnswer();
            }
        });
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(reply, "IPC");
        }
        EXPECT_EQ(Reports().Count(ReportFailure, "Could not do IPC_Inquire (Cmd = #) since Read_USB_Device_Buffer failed"),
                  c.ok ? 0u : 1u);
    }
}

// A read that brings nothing within its time-out fails; it is not taken for an empty byte. The
// identification asked then puts a late answer behind it; a pump that answers it ends the wait.
TEST_F(UIpcCmdDrvr, ASilentPumpFailsTheInquiryAfterOneReadTimeOut) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.SetAnswer("!", "");
    std::string reply;
    std::int64_t elapsed = 0;
    // Past the time-out the driver asks for the identification: the clock moves on only once
    // the pump's thread has answered it, however slowly a busy machine lets it run.
    EXPECT_FALSE(RunAnswered([&] { return IPC_Inquire("!", reply); }, elapsed));
    // One time-out, not two.
    EXPECT_GE(elapsed, std::int64_t(IpcPortSettings().TimeOutRead));
    EXPECT_LT(elapsed, 2 * std::int64_t(IpcPortSettings().TimeOutRead));
    EXPECT_EQ(pump.Commands(), (std::vector<std::string>{"-", "#", "!", "#"}));
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not do IPC_Inquire (Cmd = !) since Read_USB_Device_Buffer failed"), 1u);
}

// A device streaming noise must not hold the caller: 256 bytes without a LF end the inquiry.
TEST_F(UIpcCmdDrvr, AnEndlessInquiryAnswerFailsAfter256BytesWithoutWaiting) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.SetAnswer("!", std::string(4000, 'A'));
    std::string reply;
    std::int64_t elapsed = 0;
    EXPECT_FALSE(RunAnswered([&] { return IPC_Inquire("!", reply); }, elapsed));
    EXPECT_LT(elapsed, std::int64_t(IpcPortSettings().TimeOutRead));
    EXPECT_LE(reply.size(), IpcInquiryReplyMax);
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not do IPC_Inquire (Cmd = !) since Read_USB_Device_Buffer failed"), 1u);
}

// Two threads (the pump window and the program runner) must never read each other's reply:
// the second command goes out only after the first one's acknowledgement came.
TEST_F(UIpcCmdDrvr, ConcurrentExchangesDoNotInterleave) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.SetAnswer("H", "");  // the test acknowledges "H" when it chooses
    const std::size_t before = pump.Device().Traffic().size();

    std::atomic<int> done{0};
    std::atomic<bool> accepted{false}, refused{false};
    std::jthread first([&] {
        accepted = IPC_Input("H");
        ++done;
    });
    ASSERT_TRUE(FClock.waitForSleepers(1));  // "H" written, its acknowledgement awaited
    std::jthread second([&] {
        refused = !IPC_Input("X");  // a command the pump refuses with "#"
        ++done;
    });
    // Were the port free for all, "X" would go out now and take the pump's "#" or the "*".
    EXPECT_FALSE(RealWait([&] { return pump.Commands().size() > 3; }, std::chrono::milliseconds(300)));
    pump.Device().Send("*");
    while (done < 2)
        if (FClock.waitForSleepers(1, 5)) {
            AwaitAnswer();
            FClock.advance(5);
        }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(refused);
    const std::vector<TPtyTraffic> traffic = pump.Device().Traffic();
    std::string order;
    for (std::size_t i = before; i < traffic.size(); ++i)
        order += (traffic[i].FromHost ? "<" : ">") + traffic[i].Bytes;
    EXPECT_EQ(order, "<1H\r>*<1X\r>#");
}

TEST_F(UIpcCmdDrvr, TheSimulationAcceptsItsSetsAndAnswersItsThreeInquiries) {
    EXPECT_FALSE(ConnectIpcPort(1, true));  // no adapter, but the answers now come from the simulation
    ASSERT_TRUE(IpcSimulate());
    struct Case {
        const char* cmd;
        bool input, inquiry;
        const char* reply;
    };
    const std::vector<Case> cases{
        {"!", true, true, "579 ul/min"}, {"#", true, true, "kept"}, {"(", true, true, "kept"},
        {"+", true, true, "640"},       {"-", true, true, "kept"},  {"?", true, true, "kept"},
        {"@", true, true, "kept"},      {"A", true, true, "kept"},  {"B", true, true, "kept"},
        {"E", true, true, "kept"},      {"H", true, true, "kept"},  {"I", true, true, "kept"},
        {"J", true, true, "kept"},      {"K", true, true, "kept"},  {"L", true, true, "kept"},
        {"S00500", true, true, "kept"}, {"[", false, true, "4"},    {"", false, false, "kept"},
        {"h", false, false, "kept"},    {"X", false, false, "kept"}, {"*", false, false, "kept"},
        {"]", false, false, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(IPC_Input(c.cmd), c.input);
        std::string reply = "kept";
        EXPECT_EQ(IPC_Inquire(c.cmd, reply), c.inquiry);
        EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Input H (OK)"), 1u);
}

TEST_F(UIpcCmdDrvr, WithoutTheLibraryTheCommandsFailWithTheirTexts) {
    UnloadD2xxLibrary();
    std::string reply;
    EXPECT_FALSE(IPC_Input("H"));
    EXPECT_FALSE(IPC_Inquire("#", reply));
    EXPECT_FALSE(SendCmdToIPC("I"));
    EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Input H Command failed (FTD DLL not loaded)"), 1u);
    EXPECT_EQ(Reports().Count(ReportFailure, "Could not do SendCmdToIPC since FTD_DLL not loaded"), 2u);
}

TEST_F(UIpcCmdDrvr, ACommandWithACharacterBeyondOneByteIsRefusedUnsent) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    EXPECT_THROW(IPC_Input("S\xE2\x82\xAC"), ERangeError);
    EXPECT_EQ(pump.Device().Received(), "1-\r1#\r");
}

TEST(IpcInquiryReply, NeverHoldsMoreThanItsBound) {
    TIpcInquiryReply reply("!");
    TIpcInquiryReply::TState state = TIpcInquiryReply::irMore;
    std::size_t taken = 0;
    while (state == TIpcInquiryReply::irMore && taken < 10000) {
        state = reply.Add(taken % 2 ? '\r' : 'A');
        ++taken;
    }
    EXPECT_EQ(state, TIpcInquiryReply::irTooLong);
    EXPECT_EQ(taken, IpcInquiryReplyMax);
    EXPECT_EQ(reply.Text(), std::string(IpcInquiryReplyMax / 2, 'A'));
}

// A reply that came after its inquiry had given up waits in the queue: the next command drops
// it and takes its own.
TEST_F(UIpcCmdDrvr, ALateReplyNeverAnswersTheNextCommand) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.SetAnswer("!", "");  // the answer comes too late, sent by the test below
    std::string reply;
    std::int64_t elapsed = 0;
    EXPECT_FALSE(RunAnswered([&] { return IPC_Inquire("!", reply); }, elapsed));
    pump.Device().Send("0.579 ml/min\r\n");
    ASSERT_TRUE(RealWait([&] { return QueuedBytes() == 14; }, MustComeLimit));

    EXPECT_TRUE(RunAnswered([&] { return IPC_Inquire("+", reply); }, elapsed));
    EXPECT_EQ(reply, "0640");
    EXPECT_TRUE(RunAnswered([] { return IPC_Input("H"); }, elapsed));
    EXPECT_EQ(QueuedBytes(), 0u);
}

// The pump acknowledges a start 700 ms late, past the read time-out: the identification asked
// then comes after the "*", so the start counts as accepted, and the next inquiry reads its own
// answer, not the stale "*".
TEST_F(UIpcCmdDrvr, ALateAcknowledgementAcceptsItsCommandAndNeverAnswersTheNext) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.Device().SetReplyDelay(700);  // for "H" only: the pump answers in order
    std::int64_t elapsed = 0;
    EXPECT_TRUE(Run([] { return IPC_Input("H"); }, elapsed, [&] {
        if (pump.Commands().size() >= 3)
            pump.Device().SetReplyDelay(0);
        AwaitAnswer();
    }));
    EXPECT_EQ(pump.Commands(), (std::vector<std::string>{"-", "#", "H", "#"}));
    EXPECT_EQ(Reports().Count(ReportIpc, "IPC_Input H (OK)"), 1u);
    std::string reply;
    EXPECT_TRUE(RunAnswered([&] { return IPC_Inquire("#", reply); }, elapsed));
    EXPECT_EQ(reply, "IPC   0421");
    EXPECT_EQ(QueuedBytes(), 0u);
}

// An acknowledgement that comes even after that waits before the next inquiry's answer: no
// answer begins with "*", so it is no part of it.
TEST_F(UIpcCmdDrvr, AStaleAcknowledgementBeforeAnInquiryAnswerIsNoPartOfIt) {
    TIsmatecPumpEmulator& pump = Plug(1);
    ASSERT_TRUE(Connect(1));
    pump.SetAnswer("+", "*0640\r\n");  // as the line brings it when the "*" came after the purge
    std::string reply;
    std::int64_t elapsed = 0;
    EXPECT_TRUE(RunAnswered([&] { return IPC_Inquire("+", reply); }, elapsed));
    EXPECT_EQ(reply, "0640");
}
