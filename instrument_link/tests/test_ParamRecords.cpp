/*
 * Tests the parameter-record exports (get, put, format, erase) and the raw I2C read and write
 * against a simulated EZ-USB device whose I2C memories can be preloaded, poked, peeked, given
 * scripted faults, and whose writes and read requests are logged. SetUp attaches that device and
 * connects to it, so each test begins with an open device; the tests then call an export and check
 * both its return code and what the simulated memory or the caller's buffers hold. The offsets the
 * tests use place the configuration at 0, calibration at 100, the private record at 400 and boot
 * statistics at 8178.
 */
#include "instrument_link/I2cMemory.h"
#include "instrument_link/driver/sim/SimI2cMemory.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include "instrument_link/InstrWireRecords.h"

#include <array>
#include <vector>

using namespace pellion;
using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

// The caller's five record buffers, filled with a marker so untouched bytes show.
struct TCallerRecords {
    // Each size matches the full length of its record (62, 124, 92, 2056, 14), so a whole-record
    // read fills every byte and any byte still 0xEE was never written.
    std::vector<std::uint8_t> Config = std::vector<std::uint8_t>(62, 0xEE), Calib = std::vector<std::uint8_t>(124, 0xEE),
                              Stat = std::vector<std::uint8_t>(92, 0xEE), Priv = std::vector<std::uint8_t>(2056, 0xEE),
                              Boot = std::vector<std::uint8_t>(14, 0xEE);
};

// Data picks the export for the data memory, which the busy test shows is guarded by its own flag,
// separate from the parameter memory's.
std::int32_t Get(TCallerRecords& R, bool Data = false) {
    auto get = Data ? DeviceGetParametersFromData : DeviceGetParameters;
    return get(R.Config.data(), 62, R.Calib.data(), 124, R.Stat.data(), 92, R.Priv.data(), 2056, R.Boot.data(), 14);
}

// Mask picks the records to write; protected records also need their guard bits in it, or the put
// is refused before anything is sent.
std::int32_t Put(TCallerRecords& R, std::uint32_t Mask) {
    return DevicePutParameters(R.Config.data(), 62, R.Calib.data(), 124, R.Stat.data(), 92, R.Priv.data(), 2056,
                               R.Boot.data(), 14, Mask);
}

// Visits each header field with its byte offset and decodes it with wire::get, so Bytes must be at
// least as long as the header.
TInstrumentParHeader Header(const std::vector<std::uint8_t>& Bytes) {
    TInstrumentParHeader header;
    TInstrumentParHeader::fields(header, [&](std::size_t Offset, auto& Field) { wire::get(Bytes.data() + Offset, Field); });
    return header;
}

// Low byte first: Word(120) gives {120, 0}, and Word(0x0003) gives {0x03, 0x00}.
std::vector<std::uint8_t> Word(std::uint16_t Value) {
    return {std::uint8_t(Value), std::uint8_t(Value >> 8)};
}

constexpr std::uint8_t Parameter = KSLNK_MEMORY_PARAMETER;

} // namespace

class ParamRecords : public TLinkTest {
protected:
    // A failed connect stops the test here, so no test body runs without an open device unless it
    // disconnects on purpose.
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach();
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    }
    TSimI2cMemories& Memories() { return Device->Memories(); }
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
};

// Unwritten memory reads as 0xFF, and those bytes are still copied into the caller's buffers even
// though the call fails.
TEST_F(ParamRecords, ABlankMemoryGivesTheLengthErrorAndHandsOutWhatItRead) {
    TCallerRecords r;
    EXPECT_EQ(Get(r), KSLNK_ERR_RECORD_LENGTH);   // boot statistics are tested first
    EXPECT_EQ(r.Config, std::vector<std::uint8_t>(62, 0xFF));
    EXPECT_EQ(r.Priv, std::vector<std::uint8_t>(2056, 0xFF));
}

// Only the 62 configuration bytes are blanked; the other records stay valid, so the blank
// configuration is what gets reported.
TEST_F(ParamRecords, ABlankConfigurationBehindValidRecordsIsReportedAsBlank) {
    Memories().StoreValidRecords(Parameter);
    std::vector<std::uint8_t> blank(62, 0xFF);
    Memories().Poke(Parameter, 0, blank);
    TCallerRecords r;
    EXPECT_EQ(Get(r), KSLNK_ERR_CONFIG_BLANK);
    Memories().Poke(Parameter, 0, Word(0x0003));
    EXPECT_EQ(Get(r), KSLNK_ERR_RECORD_LENGTH);   // length and allocated size disagree
}

TEST_F(ParamRecords, AShortCalibrationRecordIsReportedWhileTheConfigurationArrives) {
    Memories().StoreValidRecords(Parameter);
    // A calibration length of 120 is shorter than its 124-byte record, yet the configuration read
    // before it is still handed out whole.
    Memories().Poke(Parameter, TInstrumentParCalibrate::Address, Word(120));
    TCallerRecords r;
    EXPECT_EQ(Get(r), KSLNK_ERR_RECORD_LENGTH);
    EXPECT_EQ(Header(r.Config).usLength, 62);
    EXPECT_EQ(r.Config, Memories().Peek(Parameter, 0, 62));
}

// The caller offers only 30 configuration bytes; byte 30 of the vector keeps 0xAB, which shows the
// read stops at the size given.
TEST_F(ParamRecords, ValidRecordsReadWholeAndOnlyAsFarAsTheCallerAsked) {
    Memories().StoreValidRecords(Parameter);
    TCallerRecords r;
    std::vector<std::uint8_t> shortConfig(30, 0xEE);
    shortConfig.resize(40, 0xAB);
    EXPECT_EQ(DeviceGetParameters(shortConfig.data(), 30, r.Calib.data(), 124, r.Stat.data(), 92, r.Priv.data(), 2056,
                                  r.Boot.data(), 14),
              1);
    EXPECT_EQ(shortConfig[29], Memories().Peek(Parameter, 29, 1)[0]);
    EXPECT_EQ(shortConfig[30], 0xAB);
    EXPECT_EQ(r.Priv, Memories().Peek(Parameter, 400, 2056));
    EXPECT_EQ(r.Boot, Memories().Peek(Parameter, 8178, 14));
}

// 2056 bytes in 64-byte chunks come to 32 full chunks (2048 bytes) and an 8-byte tail at 400 +
// 2048, so 33 writes. The configuration stays 0xFF because mask 8 touches nothing else.
TEST_F(ParamRecords, MaskEightWritesOnlyThePrivateRecordIn33Chunks) {
    TCallerRecords r;
    for (std::size_t i = 0; i < r.Priv.size(); ++i)
        r.Priv[i] = std::uint8_t(i * 5);
    EXPECT_EQ(Put(r, KSLNK_RECORD_PRIVATE), 1);
    const auto writes = Memories().Writes(Parameter);
    ASSERT_EQ(writes.size(), 33u);
    EXPECT_EQ(writes.front(), (TSimI2cMemories::TWrite{400, 64}));
    EXPECT_EQ(writes.back(), (TSimI2cMemories::TWrite{400 + 32 * 64, 8}));
    EXPECT_EQ(Memories().Peek(Parameter, 400, 2056), r.Priv);
    EXPECT_EQ(Memories().Peek(Parameter, 0, 62), std::vector<std::uint8_t>(62, 0xFF));
}

// Clearing bit 16 of the configuration guard leaves the pattern incomplete, so it is refused just
// like mask 0, and neither attempt writes anything.
TEST_F(ParamRecords, ProtectedRecordsNeedTheirWholeGuardPattern) {
    TCallerRecords r;
    EXPECT_EQ(Put(r, 0), KSLNK_ERR_UNAUTHORIZED_WRITE);
    EXPECT_EQ(Put(r, (KSLNK_RECORD_CONFIG_GUARD & ~(1u << 16)) | 1u), KSLNK_ERR_UNAUTHORIZED_WRITE);
    EXPECT_TRUE(Memories().Writes(Parameter).empty());
    EXPECT_EQ(Put(r, KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_BOOTSTAT_GUARD), 1);
    EXPECT_EQ(Memories().Peek(Parameter, 0, 62), r.Config);
    EXPECT_EQ(Memories().Peek(Parameter, 8178, 14), r.Boot);
}

// 125 bytes is one more than the 124-byte calibration record.
TEST_F(ParamRecords, ASizeAboveTheRecordIsRefusedAndAShortOneTakesTheRestFromThisMemory) {
    TCallerRecords r;
    std::vector<std::uint8_t> big(125, 1);
    EXPECT_EQ(DevicePutParameters(nullptr, 0, big.data(), 125, nullptr, 0, nullptr, 0, nullptr, 0,
                                  KSLNK_RECORD_CALIBRATION),
              KSLNK_ERR_SIZE);
    // Read the records first: the library's buffer of this memory then holds them.
    Memories().StoreValidRecords(Parameter);
    ASSERT_EQ(Get(r), 1);
    const auto before = Memories().Peek(Parameter, 100, 124);
    std::vector<std::uint8_t> head(10, 0x42);
    // Only 10 bytes are given; the other 114 come from the library's copy filled by the earlier
    // Get, so memory past byte 10 is unchanged.
    EXPECT_EQ(DevicePutParameters(nullptr, 0, head.data(), 10, nullptr, 0, nullptr, 0, nullptr, 0,
                                  KSLNK_RECORD_CALIBRATION),
              1);
    const auto after = Memories().Peek(Parameter, 100, 124);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + 10), head);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 10, after.end()),
              std::vector<std::uint8_t>(before.begin() + 10, before.end()));
}

// Two failed writes followed by a success pass, but three failures in a row end the call. Three
// short reads during a write give the size error, while three in a plain read give the verify
// error.
TEST_F(ParamRecords, FlakyMemoryIsRetriedThreeTimesPerChunk) {
    std::vector<std::uint8_t> bytes(100, 0x33);
    Memories().ScriptFault(Parameter, TSimI2cFault::ifFailWrite, 2);
    EXPECT_EQ(WriteI2C(Parameter, 0, bytes.data(), 100), 1);
    EXPECT_EQ(Memories().Peek(Parameter, 0, 100), bytes);

    Memories().ScriptFault(Parameter, TSimI2cFault::ifFailWrite, 3);
    EXPECT_EQ(WriteI2C(Parameter, 0, bytes.data(), 100), KSLNK_ERR_IOCTL_FAILED);
    Memories().ScriptFault(Parameter, TSimI2cFault::ifShortRead, 3);
    EXPECT_EQ(WriteI2C(Parameter, 0, bytes.data(), 100), KSLNK_ERR_SIZE);

    std::vector<std::uint8_t> in(100);
    Memories().ScriptFault(Parameter, TSimI2cFault::ifShortRead, 2);
    EXPECT_EQ(ReadI2C(Parameter, 0, in.data(), 100), 1);
    Memories().ScriptFault(Parameter, TSimI2cFault::ifShortRead, 3);
    EXPECT_EQ(ReadI2C(Parameter, 0, in.data(), 100), KSLNK_ERR_I2C_VERIFY);
}

// Bit 0x80 at offset 70 cannot be set, and offset 70 falls in the second 64-byte chunk (64 to
// 127).
TEST_F(ParamRecords, ABitThatNeverSticksFailsTheVerifiedWrite) {
    Memories().Fill(Parameter, 0);
    Memories().StickBits(Parameter, 70, 0x80);
    std::vector<std::uint8_t> bytes(100, 0xFF);
    EXPECT_EQ(WriteI2C(Parameter, 0, bytes.data(), 100), KSLNK_ERR_I2C_VERIFY);
    EXPECT_EQ(Memories().Writes(Parameter).size(), 1u + 3u);   // chunk 0 once, chunk 1 three times
}

// A zero length returns 0 without sending anything. 8192 bytes is refused, and 0xFFF0 + 64 =
// 0x10030 runs past 0xFFFF, so no case reaches the memory.
TEST_F(ParamRecords, LengthsAreCheckedBeforeAnythingIsSent) {
    std::vector<std::uint8_t> bytes(8192);
    EXPECT_EQ(ReadI2C(Parameter, 0, bytes.data(), 0), 0);
    EXPECT_EQ(ReadI2C(Parameter, 0, bytes.data(), 8192), KSLNK_ERR_SIZE);
    EXPECT_EQ(WriteI2C(Parameter, 0, bytes.data(), -1), KSLNK_ERR_SIZE);
    EXPECT_EQ(WriteI2C(Parameter, 0xFFF0, bytes.data(), 64), KSLNK_ERR_SIZE);   // past the 16-bit addresses
    EXPECT_EQ(Memories().ReadRequests(Parameter), 0);
}

// The device is unplugged during the vendor or class request that carries the memory read.
TEST_F(ParamRecords, ALostDeviceDuringAReadIsReportedAsSuch) {
    Memories().StoreValidRecords(Parameter);
    Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfUnplug);
    TCallerRecords r;
    EXPECT_EQ(Get(r), KSLNK_ERR_LOST_DEVICE);
}

// Bytes 8 and 9 of the private buffer are set so that their being cleared to zero by the format
// can be seen.
TEST_F(ParamRecords, FormatThenGetGivesTheVersionHeaders) {
    TCallerRecords r;
    r.Priv[8] = r.Priv[9] = 0x77;
    ASSERT_EQ(DeviceFormatParameterRecords(r.Config.data(), 62, r.Calib.data(), 124, r.Stat.data(), 92, r.Priv.data(),
                                           2056, r.Boot.data(), 14),
              1);
    EXPECT_EQ(r.Config[20], 0xEE);   // a format keeps the contents
    EXPECT_EQ(r.Priv[8], 0);
    TCallerRecords back;
    ASSERT_EQ(Get(back), 1);
    EXPECT_EQ(back.Config, r.Config);
    struct { const std::vector<std::uint8_t>& Bytes; TInstrumentParHeader Expected; } cases[] = {
        {back.Config, {62, 100, 0, 2}}, {back.Calib, {124, 150, 0, 1}}, {back.Stat, {92, 150, 0, 1}},
        {back.Priv, {2056, 2056, 0, 1}}};
    for (const auto& c : cases)
        EXPECT_EQ(Header(c.Bytes), c.Expected);
    // The boot-statistics record begins with its own length, 14.
    EXPECT_EQ(back.Boot[0], 14);
    EXPECT_EQ(Header(back.Boot).usLength, 14);
}

// The caller's sizes (62 and 4) limit what is erased: config[62] keeps 0x11, and the 4-byte
// calibration buffer gets only its header, with words 124 and 150 stored low byte first.
TEST_F(ParamRecords, EraseZeroesTheRecordsOnlyWithinTheCallersSizes) {
    Memories().StoreValidRecords(KSLNK_MEMORY_DATA);
    std::vector<std::uint8_t> config(70, 0x11), calib(4, 0x11);
    ASSERT_EQ(DeviceEraseParameterRecordsInData(config.data(), 62, calib.data(), 4, nullptr, 0, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(Header(config), (TInstrumentParHeader{62, 100, 0, 2}));
    EXPECT_EQ(config[61], 0);
    EXPECT_EQ(config[62], 0x11);
    EXPECT_EQ(calib, (std::vector<std::uint8_t>{124, 0, 150, 0}));
    // The private record's body from offset 8 is zeroed in the data memory, while the parameter
    // memory is never written.
    EXPECT_EQ(Memories().Peek(KSLNK_MEMORY_DATA, 400 + 8, 8), std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(Memories().Peek(KSLNK_MEMORY_DATA, 100, 8), (std::vector<std::uint8_t>{124, 0, 150, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(Memories().Writes(Parameter).empty());
}

// MemoryBusy[0] guards the parameter memory and MemoryBusy[1] the data memory. While the first is
// set, get and put are refused before any read request, but the data-memory get runs and leaves
// its own flag cleared.
TEST_F(ParamRecords, ABusyMemoryRefusesASecondOperationWhileTheOtherProceeds) {
    Memories().StoreValidRecords(Parameter);
    Memories().StoreValidRecords(KSLNK_MEMORY_DATA);
    State().MemoryBusy[0] = 1;   // a get running on another thread
    TCallerRecords r;
    EXPECT_EQ(Get(r), KSLNK_ERR_MEMORY_BUSY);
    EXPECT_EQ(Put(r, KSLNK_RECORD_PRIVATE), KSLNK_ERR_MEMORY_BUSY);
    EXPECT_EQ(Memories().ReadRequests(Parameter), 0);
    EXPECT_EQ(Get(r, true), 1);
    EXPECT_EQ(State().MemoryBusy[1], 0);
    State().MemoryBusy[0] = 0;
    EXPECT_EQ(Get(r), 1);
    EXPECT_EQ(State().MemoryBusy[0], 0);
}

// With no open device every export returns 0 and leaves the caller's buffers untouched, as
// config[0] still holding 0xEE shows.
TEST_F(ParamRecords, EveryRecordExportNeedsAnOpenDevice) {
    ASSERT_EQ(DeviceDisconnect(), 1);
    TCallerRecords r;
    EXPECT_EQ(Get(r), 0);
    EXPECT_EQ(Put(r, KSLNK_RECORD_ALL), 0);
    EXPECT_EQ(r.Config[0], 0xEE);
}
