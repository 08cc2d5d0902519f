#include "testing/GsiocBusEmulator.h"

#include "platform/D2xx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// The host's side spoken byte by byte through the real port layer.
class GsiocBusEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        FBus.AddScriptedUnit(20, {{'Q', "abc"}});
        ASSERT_EQ(FT_OpenEx("GSIOC001", FT_OPEN_BY_SERIAL_NUMBER, FHandle), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(FHandle, 200, 200), FT_OK);
    }
    void TearDown() override { FT_Close(FHandle); }

    // Sends B and answers what the bus made in answer to it ("" for nothing). The bus makes
    // its answer as it takes the byte: this waits for that, not for a time, and then for the
    // answer as long as it takes to come through (a loaded machine may take longer than any
    // read time-out); without an answer, nothing can come.
    std::string Exchange(int B) {
        const std::size_t madeBefore = MadeBytes();
        std::uint8_t out = std::uint8_t(B);
        std::uint32_t done = 0;
        EXPECT_EQ(FT_Write(FHandle, {&out, 1}, done), FT_OK);
        ++FHostBytes;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FBus.HostBytes().size() < FHostBytes && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(FBus.HostBytes().size(), FHostBytes) << "the bus did not take the byte";
        const bool answered = MadeBytes() > madeBefore;
        EXPECT_EQ(FT_SetTimeouts(FHandle, answered ? 30000 : 20, 200), FT_OK);
        std::uint8_t in = 0;
        EXPECT_EQ(FT_Read(FHandle, {&in, 1}, done), FT_OK);
        return done == 1 ? std::string(1, char(in)) : std::string();
    }

    std::size_t MadeBytes() const {
        const std::vector<TGsiocByte> log = FBus.Log();
        return std::size_t(std::count_if(log.begin(), log.end(), [](const TGsiocByte& b) { return !b.FromHost; }));
    }

    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>();
    TScopedD2xxListSource FUse{FAdapters};
    TGsiocBusEmulator FBus{*FAdapters, "GSIOC001"};
    FT_HANDLE FHandle = 0;
    std::size_t FHostBytes = 0;
};

} // namespace

TEST_F(GsiocBusEmulator, RefusesEveryByteThatNoExchangeExpects) {
    EXPECT_EQ(Exchange('Q'), "");                 // no unit selected
    EXPECT_EQ(Exchange(148), std::string(1, char(148)));
    EXPECT_EQ(Exchange(6), "");                   // an ACK with no reply open
    EXPECT_EQ(Exchange('Q'), "a");
    EXPECT_EQ(Exchange('x'), "");                 // not an ACK while the reply is open
    EXPECT_EQ(Exchange(6), "b");
    EXPECT_EQ(Exchange(6), std::string(1, char('c' + 128)));
    EXPECT_EQ(FBus.Refused(), (std::vector<std::string>{"a byte with no unit selected (81)",
                                                        "an ACK with no reply open (6)",
                                                        "a byte other than ACK while a reply is open (120)"}));
}

// A fault given for a number of selects acts on those and then passes; a unit not on the bus
// and a deselected bus stay silent.
TEST_F(GsiocBusEmulator, AFaultActsOnItsSelectsAndThenPasses) {
    FBus.SetFault(20, TGsiocFault::gfAbsent, 2);
    EXPECT_EQ(Exchange(148), "");
    EXPECT_EQ(Exchange(148), "");
    EXPECT_EQ(Exchange(148), std::string(1, char(148)));
    EXPECT_EQ(Exchange(255), "");
    EXPECT_EQ(Exchange(149), "");  // unit 21 is not there
    FBus.SetFault(20, TGsiocFault::gfWrongEcho, 1);
    EXPECT_EQ(Exchange(148), std::string(1, char(148)));  // the select's echo stays right
    EXPECT_EQ(Exchange(10), std::string(1, char(11)));
    EXPECT_EQ(Exchange(255), "");
    EXPECT_EQ(Exchange(148), std::string(1, char(148)));
    EXPECT_EQ(Exchange(10), std::string(1, char(10)));
    EXPECT_EQ(Exchange('H'), "H");
    EXPECT_EQ(Exchange(13), "\r");
    EXPECT_TRUE(FBus.Refused().empty());
}
