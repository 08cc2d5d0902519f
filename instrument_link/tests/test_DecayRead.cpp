#include "instrument_link/DecayRead.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include "common/SmartExpCosFit.h"

#include <cmath>
#include <numbers>

using namespace pellion;
using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

TEST(DecayChunks, StreamIsReadInChunksOfAtMost16384Bytes) {
    EXPECT_EQ(ChunkPlan(3 * 1024 * 2), (std::vector<std::size_t>{6144}));
    EXPECT_EQ(ChunkPlan(20 * 1024 * 2), (std::vector<std::size_t>{16384, 16384, 8192}));
    EXPECT_TRUE(ChunkPlan(0).empty());
}

// Low byte first; only bits 0..11 count, so stray upper bits never turn a sample negative.
TEST(DecaySamples, TwelveBitSamplesAreSignExtendedAfterMasking) {
    struct Case { std::uint8_t low, high; std::int16_t value; };
    for (const Case& c : {Case{0xFF, 0x0F, -1}, Case{0xFF, 0x07, 2047}, Case{0x00, 0x08, -2048},
                          Case{0x00, 0xF7, 1792}, Case{0x34, 0x02, 0x234}, Case{0x00, 0xF8, -2048}}) {
        SCOPED_TRACE(int(c.high));
        EXPECT_EQ(SampleValue(c.low, c.high), c.value);
    }
}

class DecayRead : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach();
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
        ASSERT_EQ(DeviceSetFrequencys(0x01000000, 0, 0x01000000, 0, 10, 2), 1);
    }
    int BulkReads() const { return Device->CallCount(ioBulkRead); }
    // The value the instrument streams as sample Index of decays of 1024 samples.
    std::int16_t Streamed(std::size_t Index) const {
        const auto bytes = Device->DecaySampleBytes(Index, 1024);
        return SampleValue(bytes[0], bytes[1] & 0x0F);
    }
    static constexpr std::int64_t Slice = 10 + 2 + 3;   // drive time, after-decay delay, margin
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
    FakeClock Fake;
    std::int64_t Elapsed = 0;
};

TEST_F(DecayRead, NDecaysArriveConvertedInThreeChunksWithTheirStatus) {
    ScopedClock use(Fake);
    TSimDecayWave wave;
    wave.UpperNibble = 0xF0;   // converter junk above bit 11
    Device->SetDecayWave(wave);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), 20); }, Elapsed), 20 * 1024);
    EXPECT_EQ(BulkReads(), 3);
    // Paced: the last decay is ready after 20 x (drive time + delay); the wait ends then.
    EXPECT_GE(Elapsed, 20 * 12);
    EXPECT_LT(Elapsed, 20 * 12 + Slice);
    for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(1024 * 7 + 13), std::size_t(16384 / 2),
                          samples.size() - 1})
        EXPECT_EQ(samples[i], Streamed(i)) << i;
    const TSimRequest start = Device->Requests().back();
    EXPECT_EQ(start.Setup.Request, 0xBD);
    EXPECT_EQ(start.Setup.Value, 1024);
    EXPECT_EQ(start.Setup.Index, (20 << 8) | 10);
    std::array<std::uint8_t, 64> status{};
    ASSERT_EQ(DeviceReadStatus(status.data(), 64), 64);
    const TInstrumentStatus st = decodeRecord<TInstrumentStatus>(status);
    EXPECT_EQ(st.AverageNumber, 20);
    EXPECT_EQ((st.DataSizeHigh << 8) | st.DataSizeLow, 1024);
}

TEST_F(DecayRead, WithoutStatusTheKeptStatusBlockStays) {
    ScopedClock use(Fake);
    std::vector<std::int16_t> samples(3 * 1024);
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecayWithoutStatus(1024, samples.data(), 3); }, Elapsed),
              3 * 1024);
    EXPECT_EQ(BulkReads(), 1);
    EXPECT_GE(Elapsed, 3 * 12);   // paced, and not held longer than one clock step
    EXPECT_LT(Elapsed, 3 * 12 + 5);
    EXPECT_EQ(samples.back(), Streamed(samples.size() - 1));
    std::array<std::uint8_t, 64> status{};
    ASSERT_EQ(DeviceReadStatus(status.data(), 64), 64);
    EXPECT_EQ(status, (std::array<std::uint8_t, 64>{}));
}

// An abort while the read waits for a chunk ends it within one slice, through an abort of
// the pipe, and delivers nothing of the unfinished chunk.
TEST_F(DecayRead, AnAbortWhileAChunkIsAwaitedEndsTheReadWithinOneSlice) {
    struct Case { std::int32_t N; std::int64_t AbortAt; };
    for (const Case c : {Case{1, 0}, Case{20, 30}, Case{20, 100}}) {
        SCOPED_TRACE(::testing::Message() << c.N << " decays, abort at " << c.AbortAt);
        ScopedClock use(Fake);
        const int abortPipes = Device->CallCount(ioAbortPipe);
        std::vector<std::int16_t> samples(std::size_t(c.N) * 1024, 0x7777);
        bool aborted = false;
        const std::int32_t result = RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), c.N); },
                                                   Elapsed, [&](std::int64_t At) {
                                                       if (At >= c.AbortAt && !aborted) {
                                                           aborted = true;
                                                           DeviceAbortDecay();
                                                       }
                                                   });
        EXPECT_EQ(result, KSLNK_ERR_ABORTED);
        EXPECT_LE(Elapsed, c.AbortAt + Slice + 5);
        EXPECT_EQ(Device->CallCount(ioAbortPipe), abortPipes + 1);
        // Only whole chunks that arrived before the abort were kept (the first is due at 96 ms).
        const std::size_t kept = c.AbortAt >= 96 ? 16384 / 2 : 0;
        if (kept) {
            EXPECT_EQ(samples[kept - 1], Streamed(kept - 1));
        }
        EXPECT_EQ(samples[kept], 0x7777);
    }
}

// The abort comes while the start request hangs: that read fails as a failed start (after a
// FIFO reset), and the abort is spent with it instead of stopping the next read.
TEST_F(DecayRead, AnAbortDuringTheStartRequestBelongsToThatReadOnly) {
    ScopedClock use(Fake);
    Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfHangUntilReset);
    DeviceSetTimeouts(200, 50, 5);
    std::vector<std::int16_t> samples(1024);
    bool aborted = false;
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), 1); }, Elapsed,
                             [&](std::int64_t) {
                                 if (!aborted) {
                                     aborted = true;
                                     State().AbortFlag = true;
                                     ++State().AbortRequests;
                                 }
                             }),
              KSLNK_ERR_DECAY_START);
    EXPECT_EQ(BulkReads(), 0);
    EXPECT_EQ(Device->Requests().back().Setup.Request, 0xBF);
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), 1); }, Elapsed), 1024);
}

// A read that ends early (a stalled chunk, a short chunk) gives the values received before,
// converted, and leaves the rest of the caller's buffer alone.
struct TEarlyEnd {
    const char* Name;
    int StallingRead;        // 1-based bulk read that stalls; 0 none
    std::size_t ShortBytes;  // bytes the first chunk brings; 0 all
    std::int32_t Values;
};

void PrintTo(const TEarlyEnd& Case, std::ostream* Out) { *Out << Case.Name; }

class DecayReadEndingEarly : public DecayRead, public ::testing::WithParamInterface<TEarlyEnd> {};

TEST_P(DecayReadEndingEarly, GivesTheCountReceivedBefore) {
    const TEarlyEnd c = GetParam();
    ScopedClock use(Fake);
    if (c.ShortBytes)
        Device->ScriptShortBulk(c.ShortBytes);
    if (c.StallingRead == 1)
        Device->ScriptFault(ioBulkRead, TSimFault::sfFail);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    bool scripted = false;
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), 20); }, Elapsed,
                             [&](std::int64_t) {
                                 if (c.StallingRead == 2 && BulkReads() == 1 && !scripted) {
                                     scripted = true;   // the first chunk is on its way
                                     Device->ScriptFault(ioBulkRead, TSimFault::sfFail);
                                 }
                             }),
              c.Values);
    EXPECT_EQ(BulkReads(), std::max(c.StallingRead, 1));
    if (c.Values > 0) {
        EXPECT_EQ(samples[std::size_t(c.Values) - 1], Streamed(std::size_t(c.Values) - 1));
    }
    EXPECT_EQ(samples[std::size_t(c.Values)], 0x7777);
}

INSTANTIATE_TEST_SUITE_P(, DecayReadEndingEarly,
                         ::testing::Values(TEarlyEnd{"FirstChunkStalls", 1, 0, 0},
                                           TEarlyEnd{"SecondChunkStalls", 2, 0, 16384 / 2},
                                           TEarlyEnd{"FirstChunkShort", 0, 1000, 500}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DecayRead, ArgumentsBeyondTheirFieldsAreRefused) {
    std::vector<std::int16_t> samples(1024);
    EXPECT_EQ(DeviceGetNDecay(4, samples.data(), 256), KSLNK_ERR_SIZE);
    EXPECT_EQ(DeviceGetNDecay(4, nullptr, 1), KSLNK_ERR_SIZE);
    ASSERT_EQ(DeviceSetFrequencys(0, 0, 0, 0, 256, 0), 1);
    EXPECT_EQ(DeviceGetNDecay(4, samples.data(), 1), KSLNK_ERR_SIZE);
    EXPECT_EQ(BulkReads(), 0);
}

TEST_F(DecayRead, ZeroDecaysAskForNoMemoryAndFail) {
    std::vector<std::int16_t> samples(4);
    EXPECT_EQ(DeviceGetNDecay(1024, samples.data(), 0), KSLNK_ERR_NO_READER);
}

TEST_F(DecayRead, ADisconnectStopsTheRunningReadAndTellsTheOwner) {
    static std::atomic<std::uint32_t> message{0};
    SetOwner([](std::uint32_t Msg, std::uintptr_t, std::intptr_t LParam) {
        if (std::string(reinterpret_cast<const char*>(LParam)) == "DLL: Disconnect: Abort_Read_Thread=TRUE.")
            message = Msg;
    });
    ScopedClock use(Fake);
    std::vector<std::int16_t> samples(20 * 1024);
    std::atomic<std::int32_t> disconnected{-99};
    std::jthread stopper;
    // The disconnect waits for the read it stops, so it runs on a thread of its own; the
    // clock moves on only once it has asked the read to stop.
    EXPECT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetNDecay(1024, samples.data(), 20); }, Elapsed,
                             [&](std::int64_t At) {
                                 if (At < 20 || stopper.joinable())
                                     return;
                                 const std::uint64_t before = State().AbortRequests;
                                 stopper = std::jthread([&] { disconnected = DeviceDisconnect(); });
                                 while (State().AbortRequests == before)
                                     std::this_thread::yield();
                             }),
              KSLNK_ERR_ABORTED);
    EXPECT_LE(Elapsed, 20 + Slice + 5);
    stopper.join();
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(message, KSLNK_MSG_DISCONNECT_ABORTED_READ);
}

// End to end: the decay from the simulated instrument fits back to the wave it was made from.
TEST_F(DecayRead, AFittedDecayGivesBackTheSimulatedFrequencyAndDecayTime) {
    ScopedClock use(Fake);
    TSimDecayWave wave;
    wave.Frequency = 25000;
    wave.DecayTime = 180e-6;
    Device->SetDecayWave(wave);
    std::vector<std::int16_t> samples(1024);
    ASSERT_EQ(RunOnFakeClock(Fake, [&] { return DeviceGetOneDecay(1024, samples.data()); }, Elapsed), 1024);
    TDoubleArray x(1024), y(1024);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = double(i) * wave.SampleInterval;
        y[i] = samples[i];
    }
    TSmartExpCosFit fit;
    fit.SetStart(0);
    fit.SetStop(1023);
    TDoubleArray p(5, 0.0);
    ASSERT_TRUE(fit.EstimateParams(x, y, p));
    ASSERT_TRUE(fit.Execute(x, y, p, {0, 1, 2, 3, 4}));
    EXPECT_NEAR(p[1] / (2 * std::numbers::pi), wave.Frequency, 1.0);
    EXPECT_NEAR(p[0], wave.DecayTime, 1e-6);
}
