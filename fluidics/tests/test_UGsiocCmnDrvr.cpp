#include "fluidics/UGsiocCmnDrvr.h"

#include "common/FReporter.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"
#include "fluidics/tests/BusWithHostQueue.h"
#include "testing/FakeClockBus.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/ReportRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
using namespace std::chrono_literals;

namespace {

constexpr int ArmUnit = 20;
constexpr int Pump = 0;
const std::string ArmSelect(1, char(ArmUnit + 128));

std::string Bytes(std::initializer_list<int> Values) {
    std::string s;
    for (const int v : Values)
        s += char(v);
    return s;
}

std::string Repeat(const std::string& S, int Times) {
    std::string r;
    for (int i = 0; i < Times; ++i)
        r += S;
    return r;
}

// A GSIOC bus with the arm (20) and its pump (0) on one adapter, the driver's globals fresh,
// and the reports collected.
class GsiocBus : public ::testing::Test {
protected:
    explicit GsiocBus(Clock& TheClock)
        : FAdapters(std::make_shared<TPtyAdapterList>(TheClock)), FUseList(FAdapters, TheClock),
          FBus(*FAdapters, "GSIOC001", TheClock), FArm(FBus.AddScriptedUnit(ArmUnit, {{'%', "GX-271 v2.1"}, {'Q', "abc"}})),
          FPump(FBus.AddScriptedUnit(Pump, {{'%', "VERITY 4020"}, {'Q', "pump"}})), FLoop(TheClock) {}

    void SetUp() override {
        LoadD2xxLibrary();
        RestartGsiocUnit();
        SetReporterWindow(FWindow);
        SetReporterVisible(true);
    }

    void TearDown() override {
        RestartGsiocUnit();  // closes the port before the clock and the adapters go
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    std::vector<std::string> ReportTexts(std::int32_t Level = -1) {
        FLoop.processPending();
        std::vector<std::string> texts;
        for (const TReporterEvent& e : FWindow->Events)
            if (Level < 0 || e.EventType == Level)
                texts.push_back(e.Text);
        return texts;
    }
    int CountReports(const std::string& Text) {
        const std::vector<std::string> texts = ReportTexts();
        return int(std::count(texts.begin(), texts.end(), Text));
    }
    void ClearReports() {
        FLoop.processPending();
        FWindow->Events.clear();
    }

    // The host's bytes since the last call.
    std::string NewHostBytes() {
        const std::string all = FBus.HostBytes();
        std::string fresh = all.substr(std::min(FHostSeen, all.size()));
        FHostSeen = all.size();
        return fresh;
    }

    std::shared_ptr<TPtyAdapterList> FAdapters;
    TScopedD2xxListSource FUseList;
    TGsiocBusEmulator FBus;
    TScriptedGsiocUnit& FArm;
    TScriptedGsiocUnit& FPump;
    EventLoop FLoop;
    std::shared_ptr<TReportRecorder> FWindow = std::make_shared<TReportRecorder>(FLoop);
    std::size_t FHostSeen = 0;
};

// The port layer, the driver's sleeps and wait clocks and the bus all on one fake clock.
class GsiocOnFakeClock : private TFakeTime, public GsiocBus {
protected:
    GsiocOnFakeClock() : GsiocBus(Fake) {}

    // The fake clock moves only when the bus has answered all it owes by now and no byte moved
    // on it for 2 real ms. For the first 300 real ms of quiet it runs no faster than the real
    // one (5 ms steps, 5 ms apart), then in 25 ms steps: a byte held up on its way through the
    // pty by a loaded or sanitized build gets the real time a real port would give it.
    // The time moves only once nothing is on its way: the bus has taken every byte the host
    // wrote and sent what it owes, and what it sent is in the open port's receive queue.
    template <class F>
    auto OnFake(F Call, const std::function<void()>& OnStep = {}) {
        static constexpr TBusPace pace{60s, 2ms, 5, 5ms, 300ms, 25, 2ms};
        TBusWithHostQueue bus{FBus};
        return RunOnBusFakeClock(Fake, bus, pace, std::move(Call), OnStep);
    }

    std::string Immediate(int Unit, const std::string& Cmd) {
        return OnFake([=] {
            std::string reply;
            I_Cmd(Unit, Cmd, reply);
            return reply;
        });
    }
    std::string Buffered(int Unit, const std::string& Cmd) {
        return OnFake([=] {
            std::string reply;
            B_Cmd(Unit, Cmd, reply);
            return reply;
        });
    }

    FakeClock& TheFake() { return Fake; }

    void SetUp() override {
        GsiocBus::SetUp();
        ASSERT_TRUE(OnFake([] { return FindAndConnectGsioc(ArmUnit); }));
        NewHostBytes();
        ClearReports();
    }
};

class GsiocOnRealClock : public GsiocBus {
protected:
    GsiocOnRealClock() : GsiocBus(SystemClock()) {}

    void SetUp() override {
        GsiocBus::SetUp();
        ASSERT_TRUE(FindAndConnectGsioc(ArmUnit));
        NewHostBytes();
    }
};

// An exchange as the bus saw it: the host's bytes from one select to the next.
struct TExchange {
    std::uint8_t Select;
    std::int64_t FirstUs;
    std::int64_t LastUs;
};

std::vector<TExchange> HostExchanges(const std::vector<TGsiocByte>& Log) {
    std::vector<TExchange> exchanges;
    for (const TGsiocByte& b : Log) {
        if (!b.FromHost)
            continue;
        if (b.Byte >= 128 && b.Byte != 255)
            exchanges.push_back({b.Byte, b.RealUs, b.RealUs});
        else if (!exchanges.empty())
            exchanges.back().LastUs = b.RealUs;
    }
    return exchanges;
}

} // namespace

TEST_F(GsiocOnFakeClock, AnImmediateReplyIsAcknowledgedAfterEachByteButItsLast) {
    EXPECT_EQ(Immediate(ArmUnit, "Q"), "abc");
    EXPECT_EQ(Immediate(ArmUnit, "Q"), "abc");  // what follows the first reply is the next select
    EXPECT_EQ(NewHostBytes(), Repeat(ArmSelect + Bytes({'Q', 6, 6}), 2));
    EXPECT_TRUE(FBus.Refused().empty());
    EXPECT_EQ(CountReports("Send I_Cmd Q to unit 20. Result = abc"), 2);
}

TEST_F(GsiocOnFakeClock, ABufferedCommandIsEchoedFromLfToCrAndItsCharactersAreBytes) {
    EXPECT_EQ(Buffered(ArmUnit, "H12"), ".");
    EXPECT_EQ(Buffered(ArmUnit, "Z\xc3\xa9"), ".");  // "Zé": one byte 233 on the wire
    EXPECT_EQ(NewHostBytes(), ArmSelect + Bytes({10, 'H', '1', '2', 13}) + ArmSelect + Bytes({10, 'Z', 233, 13}));
    EXPECT_EQ(FArm.BufferedCommands(), (std::vector<std::string>{"H12", "Z\xe9"}));
    EXPECT_EQ(CountReports("Send B_Cmd H12 to unit 20. Result = ."), 1);
}

TEST_F(GsiocOnFakeClock, AWrongLfEchoFailsAtOnceAndIsRetriedTwiceAfterDeselectPauseAndDrain) {
    FBus.SetFault(ArmUnit, TGsiocFault::gfWrongEcho);
    const std::vector<TGsiocByte> before = FBus.Log();
    const std::int64_t start = TheFake().now();
    EXPECT_EQ(Buffered(ArmUnit, "H"), "#1");
    EXPECT_EQ(NewHostBytes(), Repeat(ArmSelect + Bytes({10, 255}), 3));

    // Each attempt costs the 30 ms pause and the drain's read time-out, and no read time-out
    // of its own: the wrong echo ends it at once.
    const std::int64_t elapsed = TheFake().now() - start;
    EXPECT_GE(elapsed, 3 * (30 + 1000));
    EXPECT_LT(elapsed, 3 * (30 + 1000) + 1000);
    // On the bus's clock the next select comes at least pause and drain after the LF before it.
    std::vector<TGsiocByte> host;
    for (const TGsiocByte& b : FBus.Log())
        if (b.FromHost)
            host.push_back(b);
    host.erase(host.begin(), host.begin() + std::ptrdiff_t(std::count_if(before.begin(), before.end(),
                                                                       [](const TGsiocByte& b) { return b.FromHost; })));
    ASSERT_EQ(host.size(), 9u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_GE(host[3 * attempt + 3].ClockMs - host[3 * attempt + 1].ClockMs, 30 + 1000);
    }
    const std::vector<std::string> level4 = ReportTexts(4);
    const std::string retry = "B_Cmd(H) failure (Unit ID 20). Disconnecting and re-trying.";
    EXPECT_EQ(level4, (std::vector<std::string>{retry, retry, retry, "B_Cmd(H) failure (Unit ID 20). FAILED 3 TIMES!"}));
}

// Each fault of a unit ends in its failure text; a fault that passes is retried away.
// The unit carries a buffered command out when its CR comes. When the echo of that CR is lost
// the command may have moved the arm or the liquid: it is never sent again, and never reported
// as done; a fault before the CR is retried as ever.
TEST_F(GsiocOnFakeClock, ABufferedCommandWhoseEndIsNotConfirmedIsNeverSentTwice) {
    struct Case {
        const char* name;
        TGsiocFault fault;
        std::string reply;
        std::vector<std::string> carriedOut;
    };
    const Case cases[] = {
        {"lost final echo", TGsiocFault::gfLostFinalEcho, "#1 Could not confirm the end of the command", {"PN:250:1.50"}},
        {"wrong echo, before the CR", TGsiocFault::gfWrongEcho, ".", {"PN:250:1.50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = FArm.BufferedCommands().size();
        FBus.SetFault(ArmUnit, c.fault, 1);
        EXPECT_EQ(Buffered(ArmUnit, "PN:250:1.50"), c.reply);
        const std::vector<std::string> all = FArm.BufferedCommands();
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()), c.carriedOut);
        FBus.SetFault(ArmUnit, TGsiocFault::gfNone);
    }
}

TEST_F(GsiocOnFakeClock, EachFaultOfAUnitCostsItsAttemptsAndEndsInItsText) {
    struct Case {
        const char* name;
        TGsiocFault fault;
        int times;
        std::string reply;
        int retries;
        std::int64_t minElapsedMs;
    };
    const std::int64_t retry = 30 + 1000;           // the pause and the drain's read time-out
    const std::int64_t noEcho = 1000 + retry;       // the select's echo never comes
    const Case cases[] = {
        {"reply with # once", TGsiocFault::gfHashReply, 1, "abc", 1, retry},
        {"reply with # always", TGsiocFault::gfHashReply, -1, "#abc", 3, 3 * retry},
        {"endless reply", TGsiocFault::gfGarbage, -1, "#1 Reply too long", 3, 3 * retry},
        {"silent after select", TGsiocFault::gfSilentAfterSelect, -1, "#1 Could not ReadOneByte", 3, 3 * noEcho},
        {"absent", TGsiocFault::gfAbsent, -1, "#1 Could not send unit ID", 3, 3 * noEcho},
        {"absent once", TGsiocFault::gfAbsent, 1, "abc", 1, noEcho},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReports();
        NewHostBytes();
        FBus.SetFault(ArmUnit, c.fault, c.times);
        const std::int64_t start = TheFake().now();
        EXPECT_EQ(Immediate(ArmUnit, "Q"), c.reply);
        EXPECT_GE(TheFake().now() - start, c.minElapsedMs);
        const std::string host = NewHostBytes();
        EXPECT_EQ(std::count(host.begin(), host.end(), char(255)), c.retries);
        EXPECT_EQ(CountReports("I_Cmd(Q) failure (Unit ID 20). Disconnecting and re-trying."), c.retries);
        EXPECT_EQ(CountReports("I_Cmd(Q) failure (Unit ID 20). FAILED 3 TIMES!"), c.retries == 3 ? 1 : 0);
        if (c.fault == TGsiocFault::gfGarbage) {  // 254 bytes acknowledged, the 255th ends the attempt
            EXPECT_EQ(host, Repeat(ArmSelect + "Q" + std::string(254, char(6)) + Bytes({255}), 3));
        }
        if (c.fault == TGsiocFault::gfAbsent && c.times < 0) {
            EXPECT_EQ(host, Repeat(ArmSelect + Bytes({255}), 3));
            EXPECT_EQ(CountReports("Send I_Cmd Q Result = COULD NOT SEND UNIT ID 20"), 3);
        }
        FBus.SetFault(ArmUnit, TGsiocFault::gfNone);
    }
    EXPECT_TRUE(FBus.Refused().empty());
}

TEST_F(GsiocOnFakeClock, ReplyBytesMayComeUpToTheReadTimeOutApart) {
    struct Case {
        std::int64_t delayMs;
        std::string reply;
        int retries;
    };
    for (const Case& c : {Case{800, "abc", 0}, Case{1200, "#1 Could not ReadOneByte", 3}}) {
        SCOPED_TRACE(c.delayMs);
        ClearReports();
        FBus.SetReplyByteDelay(ArmUnit, c.delayMs);
        const std::int64_t start = TheFake().now();
        EXPECT_EQ(Immediate(ArmUnit, "Q"), c.reply);
        if (c.retries == 0) {
            EXPECT_GE(TheFake().now() - start, 3 * c.delayMs);
        }
        EXPECT_EQ(CountReports("I_Cmd(Q) failure (Unit ID 20). Disconnecting and re-trying."), c.retries);
    }
}

TEST_F(GsiocOnFakeClock, BadArgumentsRaiseBeforeAnyByteAndLeaveNoLockTaken) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    std::string reply;
    const Case ranges[] = {
        {"unit 128", [&] { I_Cmd(128, "Q", reply); }},
        {"unit -1", [&] { B_Cmd(-1, "H", reply); }},
        {"character 256", [&] { I_Cmd(ArmUnit, "\xc4\x80", reply); }},
        {"wide character in a buffered command", [&] { B_Cmd(ArmUnit, "ab\xe4\xb8\xad", reply); }},
        {"no UTF-8", [&] { B_Cmd(ArmUnit, "a\xff", reply); }},
        {"select 128", [] { SelectGsiocUnit(128); }},
        {"ping 128", [] { PingGsiocUnit(128); }},
        {"probe 256", [] { FindAndConnectGsioc(256); }},
    };
    for (const Case& c : ranges) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), ERangeError);
    }
    try {
        OnFake([] {
            std::string r;
            I_Cmd(ArmUnit, "QQ", r);
            return 0;
        });
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Immediate commands must be one character long");
    }
    EXPECT_EQ(NewHostBytes(), "");
    // The assertion left through the command's exit: both locks free, the clocks set.
    auto locksFree = std::async(std::launch::async, [] {
        TCmnCriticalSection& unit = GsiocUnitLocks().GetLock(ArmUnit);
        const bool unitFree = unit.TryEnter();
        if (unitFree)
            unit.Leave();
        const bool portFree = GsiocPortLock()->TryEnter();
        if (portFree)
            GsiocPortLock()->Leave();
        return unitFree && portFree;
    });
    EXPECT_TRUE(locksFree.get());
    EXPECT_GT(GsiocIWaitClocks().GetClock(ArmUnit).RemainingMs(), 0);
    EXPECT_GT(GsiocBWaitClocks().GetClock(ArmUnit).RemainingMs(), 0);
}

TEST_F(GsiocOnFakeClock, APingKnowsGilsonUnitsByTheirAnswerToPercent) {
    struct Case {
        std::string answer;
        TGsiocFault fault;
        bool gilson;
    };
    const Case cases[] = {
        {"GX-281 v1.0", TGsiocFault::gfNone, true},
        {"VERITY 4020", TGsiocFault::gfNone, true},
        {"GILSON 215", TGsiocFault::gfNone, false},
        {"GX-281 v1.0", TGsiocFault::gfAbsent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + (c.fault == TGsiocFault::gfAbsent ? " (absent)" : ""));
        ClearReports();
        FArm.SetReply('%', c.answer);
        FBus.SetFault(ArmUnit, c.fault);
        SetD2xxErrorDialogs(true);
        GsiocPortOpen() = false;
        EXPECT_EQ(OnFake([] { return PingGsiocUnit(ArmUnit); }), c.gilson);
        EXPECT_FALSE(D2xxErrorDialogs());
        EXPECT_FALSE(GsiocPortOpen());
        EXPECT_EQ(ReportTexts(3).back(), c.gilson ? "Positive Gilson response from UnitID 20"
                                                  : "No Gilson response when pinging UnitID 20");
    }
}

TEST_F(GsiocOnFakeClock, TheSearchFindsTheUnitOnTheSecondOfThreeAdaptersAndThenKeepsIt) {
    RestartGsiocUnit();
    FBus.Unplug();
    TPtySerialDevice& loopback = FAdapters->Plug("LOOP0001", "FT232R USB UART", EchoProtocol);
    FBus.Plug();
    TPtySerialDevice& quiet = FAdapters->Plug("MUTE0001", "FT232R USB UART", [](std::string& In) {
        In.clear();
        return std::string();
    });
    ASSERT_TRUE(OnFake([] { return FindAndConnectGsioc(ArmUnit); }));
    EXPECT_TRUE(GsiocPortOpen());
    EXPECT_FALSE(loopback.Received().empty());  // probed, and no unit answered
    EXPECT_TRUE(quiet.Received().empty());
    for (const TFT_Descriptor& row : FTDescriptors())
        if (row.SerNumbers != "GSIOC001") {
            EXPECT_EQ(row.Handle, 0u) << row.SerNumbers;
        }
    EXPECT_EQ(Immediate(ArmUnit, "Q"), "abc");

    const FT_HANDLE claimed = GsiocHandle();
    const int listings = FAdapters->ListCount();
    ASSERT_TRUE(OnFake([] { return FindAndConnectGsioc(ArmUnit); }));
    EXPECT_EQ(GsiocHandle(), claimed);
    EXPECT_EQ(FAdapters->ListCount(), listings);
}

TEST_F(GsiocOnFakeClock, AnUnplugDuringACommandEndsInFailureTextsAndAReplugIsFoundAgain) {
    FBus.SetReplyByteDelay(ArmUnit, 500);
    bool unplugged = false;
    const std::string reply = OnFake(
        [] {
            std::string r;
            I_Cmd(ArmUnit, "Q", r);
            return r;
        },
        [&] {
            if (!unplugged && FBus.HostBytes().find('Q') != std::string::npos) {
                FBus.Unplug();
                unplugged = true;
            }
        });
    EXPECT_TRUE(unplugged);
    EXPECT_EQ(reply, "#1 Could not send unit ID");
    EXPECT_GE(CountReports("Could not WriteOneByte for LiqHndlr (255)"), 1);
    EXPECT_EQ(CountReports("I_Cmd(Q) failure (Unit ID 20). FAILED 3 TIMES!"), 1);

    const FT_HANDLE dead = GsiocHandle();
    FBus.SetReplyByteDelay(ArmUnit, 0);
    FBus.Plug();
    EXPECT_TRUE(OnFake([] { return FindAndConnectGsioc(ArmUnit); }));
    EXPECT_NE(GsiocHandle(), dead);
    EXPECT_EQ(Immediate(ArmUnit, "Q"), "abc");
    FT_Close(dead);
}

// The wait clocks hold a unit, not the bus: with the clock standing still, the pump's command
// goes through while the arm's next command waits its 100 ms after a buffered one.
TEST_F(GsiocOnFakeClock, PacingHoldsTheUnitThatWasAddressedOnly) {
    ASSERT_EQ(Buffered(ArmUnit, "H"), ".");
    auto pump = std::async(std::launch::async, [] {
        std::string r;
        I_Cmd(Pump, "Q", r);
        return r;
    });
    ASSERT_EQ(pump.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pump.get(), "pump");

    NewHostBytes();
    auto arm = std::async(std::launch::async, [] {
        std::string r;
        I_Cmd(ArmUnit, "Q", r);
        return r;
    });
    ASSERT_TRUE(TheFake().waitForSleepers(1));
    TheFake().advance(95);
    ASSERT_TRUE(TheFake().waitForSleepers(1));
    EXPECT_EQ(arm.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(NewHostBytes(), "");
    TheFake().advance(10);
    ASSERT_EQ(arm.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(arm.get(), "abc");
}

// Lower bounds on the real clock, from the bus's own time stamps: the gap between the last
// byte of one exchange and the select of the next.
TEST_F(GsiocOnRealClock, CommandsToAUnitArePacedByWhatWentBefore) {
    std::string reply;
    const auto run = [&](bool Buffered) {
        if (Buffered)
            B_Cmd(ArmUnit, "H", reply);
        else
            I_Cmd(ArmUnit, "Q", reply);
        EXPECT_EQ(reply, Buffered ? "." : "abc");
    };
    const std::size_t first = HostExchanges(FBus.Log()).size();
    // immediate, immediate, buffered, immediate, buffered, buffered
    const bool sequence[] = {false, false, true, false, true, true};
    for (const bool b : sequence)
        run(b);
    const std::vector<TExchange> all = HostExchanges(FBus.Log());
    ASSERT_EQ(all.size(), first + 6);
    const std::int64_t minGapMs[] = {20, 50, 100, 50, 50};  // before exchanges 2..6
    for (std::size_t i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(all[first + i].FirstUs - all[first + i - 1].LastUs, minGapMs[i - 1] * 1000);
    }
}

TEST_F(GsiocOnRealClock, TwoThreadsNeverMixTheirExchanges) {
    FArm.SetReply('Q', "arm reply");
    FPump.SetReply('Q', "pump reply");
    const auto talk = [](int Unit, std::string Expected, char Tag) {
        std::vector<std::string> failures;
        for (int i = 0; i < 5; ++i) {
            std::string reply;
            I_Cmd(Unit, "Q", reply);
            if (reply != Expected)
                failures.push_back(reply);
            B_Cmd(Unit, std::string(1, Tag) + std::to_string(i), reply);
            if (reply != ".")
                failures.push_back(reply);
        }
        return failures;
    };
    auto a = std::async(std::launch::async, talk, ArmUnit, "arm reply", 'A');
    auto p = std::async(std::launch::async, talk, Pump, "pump reply", 'P');
    EXPECT_EQ(a.get(), std::vector<std::string>{});
    EXPECT_EQ(p.get(), std::vector<std::string>{});
    EXPECT_EQ(FArm.BufferedCommands(), (std::vector<std::string>{"A0", "A1", "A2", "A3", "A4"}));
    EXPECT_EQ(FPump.BufferedCommands(), (std::vector<std::string>{"P0", "P1", "P2", "P3", "P4"}));
    EXPECT_EQ(FBus.Refused(), std::vector<std::string>{});
}

// A command takes its unit's lock before it waits for the port, never the other way round.
TEST_F(GsiocOnRealClock, ACommandHoldsItsUnitWhileItWaitsForThePort) {
    TCmnCriticalSection& unit = GsiocUnitLocks().GetLock(ArmUnit);
    std::future<std::string> command;
    {
        TCSGuard port(*GsiocPortLock());
        command = std::async(std::launch::async, [] {
            std::string r;
            I_Cmd(ArmUnit, "Q", r);
            return r;
        });
        bool held = false;
        for (int i = 0; i < 5000 && !held; ++i) {
            held = !unit.TryEnter();
            if (!held) {
                unit.Leave();
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(held);
        EXPECT_EQ(command.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(NewHostBytes(), "");
    }
    ASSERT_EQ(command.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(command.get(), "abc");
}

TEST(GsiocReplyCollector, ALastByteEndsTheReplyAndAnEndlessOneIsCutAt255) {
    TGsiocReplyCollector collector;
    EXPECT_EQ(collector.Take('a'), TGsiocReplyCollector::TStep::rsAck);
    EXPECT_EQ(collector.Take('c' + 128), TGsiocReplyCollector::TStep::rsDone);
    EXPECT_EQ(collector.Reply(), "ac");

    TGsiocReplyCollector endless;
    for (int i = 1; i < 255; ++i)
        ASSERT_EQ(endless.Take('x'), TGsiocReplyCollector::TStep::rsAck) << i;
    EXPECT_EQ(endless.Take('x'), TGsiocReplyCollector::TStep::rsTooLong);
}

TEST(GsiocWithoutAPort, EveryCommandAnswersItsFailureText) {
    LoadD2xxLibrary();
    RestartGsiocUnit();
    std::string reply;
    SendI_Cmd(ArmUnit, "Q", reply);
    EXPECT_EQ(reply, "#1 Could not open port");
    SendB_Cmd(ArmUnit, "H", reply);
    EXPECT_EQ(reply, "#1");
    GsiocPortOpen() = true;  // open, but no handle behind it
    SendI_Cmd(ArmUnit, "Q", reply);
    EXPECT_EQ(reply, "#1 Could not send unit ID");
    UnloadD2xxLibrary();
    EXPECT_FALSE(WriteOneByte(7));
    std::uint8_t b = 0;
    EXPECT_FALSE(ReadOneByte(b));
    LoadD2xxLibrary();
    RestartGsiocUnit();
}
