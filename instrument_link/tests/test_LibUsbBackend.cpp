// The shipped library end to end over libusb: listing and names, connect, the vendor
// requests, a decay, the firmware download with its re-enumeration and the parameter records.

#include "instrument_link/InstrWireRecords.h"
#include "instrument_link/driver/sim/SimFirmware.h"
#include "instrument_link/tests/DeviceInfoBuffers.h"
#include "instrument_link/tests/HexText.h"
#include "instrument_link/tests/ShippedLinkFixture.h"

#include "testing/TempHome.h"

#include <array>
#include <cstring>
#include <fstream>
#include <functional>

using namespace pellion;
using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

using TBytes = std::vector<std::uint8_t>;

} // namespace

class ShippedLink : public TShippedLinkTest {
protected:
    TDeviceInfoBuffers Info() {
        TDeviceInfoBuffers info;
        // 0xA5 marks every byte before the call, so the tests can see which bytes DeviceGetInfo
        // left unwritten.
        std::memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(SHIPPED(DeviceGetInfo)(info.Descriptor, info.Interface, info.Manufacturer, info.Product, info.Serial),
                  1);
        return info;
    }
};

// "KSUSB-n" counts the instruments and blank controllers in bus and then port order, passing
// over every other device, whatever order the bus lists them in.
TEST_F(ShippedLink, NamesFollowBusAndPortOrderAndPassOverOtherDevices) {
    // Bus 2 port 1 gets an instrument with product 160, and bus 1 gets a foreign device on port 2,
    // a blank controller on port 3, an instrument with product 5 on port 1.4 and a 0x1610 device
    // with product 6 on port 1.
    Instrument({2, {1}}, true, 160);
    Bus().AttachForeign({1, {2}}, 0x046D, 0xC52B);
    BlankController({1, {3}});
    auto second = Instrument({1, {1, 4}}, true, 5);
    Bus().AttachForeign({1, {1}}, 0x1610, 6);   // the maker's, but no instrument
    struct Case { const char* name; std::uint16_t vendor, product; };
    // Bus 1 sorts first and port 1.4 before port 3, so the instrument with product 5 is KSUSB-0
    // and the blank controller (0x04B4:0x8613) is KSUSB-1; the instrument on bus 2 comes last, as
    // KSUSB-2.
    for (const Case& c : {Case{"KSUSB-0", 0x1610, 5}, Case{"KSUSB-1", 0x04B4, 0x8613}, Case{"KSUSB-2", 0x1610, 160}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SHIPPED(DeviceConnect)(c.name), 1);
        const TDeviceInfoBuffers info = Info();
        // In the standard USB device descriptor, idVendor is the little-endian word at offset 8
        // and idProduct the word at 10.
        EXPECT_EQ(LeWord(info.Descriptor + 8), c.vendor);
        EXPECT_EQ(LeWord(info.Descriptor + 10), c.product);
    }
    // Only three devices qualify, so a fourth name connects nothing and returns 0.
    EXPECT_EQ(SHIPPED(DeviceConnect)("KSUSB-3"), 0);

    // A device that leaves the bus gives its name to the next one.
    second->Unplug();
    // With product 5 gone, the blank controller moves up to KSUSB-0 and the bus 2 instrument to
    // KSUSB-1, which leaves no KSUSB-2.
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    EXPECT_EQ(LeWord(Info().Descriptor + 8), 0x04B4);
    EXPECT_EQ(SHIPPED(DeviceConnect)("KSUSB-2"), 0);
}

TEST_F(ShippedLink, ConnectReadsTheInstrumentsIdentityTextsAndPipes) {
    Instrument();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    const TDeviceInfoBuffers info = Info();
    EXPECT_EQ(LeWord(info.Descriptor + 8), 0x1610);
    EXPECT_EQ(LeWord(info.Descriptor + 10), 4);
    EXPECT_GE(LeWord(info.Descriptor + 12), 1500);
    EXPECT_STREQ(info.Manufacturer, "Veltrix");
    // The literal is split after \xB5 because "Balance" starts with hex digits ("Ba") that would
    // otherwise extend the escape, so 0xB5 stays a single byte.
    EXPECT_STREQ(info.Product, "K-Series QCM-D \xB5"
                               "Balance");
    EXPECT_STREQ(info.Serial, "KS-000123");
    // The interface's two pipes, the bulk IN pipe of the decays first; nothing after them.
    EXPECT_EQ(LeWord(info.Interface + 12), 2);
    EXPECT_EQ(LeWord(info.Interface + 16), 512);
    EXPECT_EQ(info.Interface[16 + 2], 0x86);
    EXPECT_EQ(info.Interface[16 + 4], 2);
    EXPECT_EQ(info.Interface[36 + 2], 0x02);
    EXPECT_EQ(info.Interface[56], 0xA5);
}

TEST_F(ShippedLink, ABlankControllerShowsItsMakerAndNoPipes) {
    BlankController();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    const TDeviceInfoBuffers info = Info();
    EXPECT_EQ(LeWord(info.Descriptor + 8), 0x04B4);
    EXPECT_LT(LeWord(info.Descriptor + 12), 1500);
    EXPECT_STREQ(info.Product, "");   // not the instrument's ids: texts 2 and 3 are not read
    EXPECT_STREQ(info.Serial, "");
    // A pipe count of 0: the blank controller reports no pipes.
    EXPECT_EQ(LeWord(info.Interface + 12), 0);
}

// A connect that cannot read the descriptor gives its handle back at once.
TEST_F(ShippedLink, AnUnreadableDescriptorClosesTheHandleAgain) {
    auto device = Instrument();
    device->ScriptFault(ioGetDeviceDescriptor, TSimFault::sfFail);
    EXPECT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), KSLNK_ERR_NO_DESCRIPTOR);
    // The failed transfer lets go of the handle from the event thread, just after the call.
    EXPECT_TRUE(Bus().WaitUntil([](const TStandInCounts& C) { return C.OpenHandles == 0; }, SettleLimitMs));
    // After the failed connect there is no link, so a vendor export returns 0.
    EXPECT_EQ(SHIPPED(DeviceSetMode)(1), 0);
}

// Each export's request as it reached the instrument over the control pipe.
TEST_F(ShippedLink, EveryVendorRequestReachesTheInstrumentByteForByte) {
    auto device = Instrument();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    const std::uint8_t spi[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t chamber[3] = {0xA1, 0xA2, 0xA3};
    std::uint16_t word = 0;
    std::uint8_t b1 = 0, b2 = 0;
    std::int32_t t1 = 0, t2 = 0;
    std::array<std::uint8_t, 64> block{};
    // Direction 1 means device to host (a reply is read) and 0 means host to device; out is the
    // data stage that was sent, and it is empty for reads.
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t result;
        std::uint8_t request, direction;
        std::uint16_t value, index;
        TBytes out;
    };
    // Worked values: a data size of 0x12345 becomes the XtalMode wValue 0x2345 (its low 16 bits).
    // SetChmbrByte and Probe2Chamber keep only the low byte of their second argument (0x105 gives
    // 0x05, 0x1FE gives 0xFE). ChamberIo sends its bytes in reverse order. SetFrequencys sends
    // each byte argument followed by its 32-bit word in little-endian order (05, then 04 03 02
    // 01), then 100 and 2 as little-endian words. SetDACsoPRly sends four little-endian words.
    const Case cases[] = {
        {"Status", [&] { return SHIPPED(DeviceStatus)(block.data(), 64); }, 64, 0xB1, 1, 0, 0, {}},
        {"SetMode", [&] { return SHIPPED(DeviceSetMode)(7); }, 1, 0xB2, 0, 7, 0, {}},
        {"XtalMode 2", [&] { SHIPPED(DeviceSetDataSize)(0x12345); return SHIPPED(DeviceXtalMode)(2); }, 1, 0xB4, 0,
         0x2345, 0, {}},
        {"SetChmbrByte", [&] { return SHIPPED(DeviceSetChmbrByte)(0x1C, 0x105); }, 1, 0xB6, 0, 0x05, 0, {0x1C, 0x00}},
        {"ChamberIo", [&] { return SHIPPED(DeviceChamberIo)(chamber, 3, 9); }, 1, 0xB6, 0, 9, 0, {0xA3, 0xA2, 0xA1}},
        {"GetTemps", [&] { return SHIPPED(DeviceGetTemps)(&t1, &t2); }, 1, 0xB7, 1, 0, 0, {}},
        {"CheckChamber", [&] { return SHIPPED(DeviceCheckChamber)(&word, 0x77); }, 1, 0xB8, 1, 0, 0, {}},
        {"SetSmplRatio", [&] { return SHIPPED(DeviceSetSmplRatio)(3); }, 1, 0xB9, 0, 3, 0, {}},
        {"SetFrequencys", [&] { return SHIPPED(DeviceSetFrequencys)(0x01020304, 5, 0x0A0B0C0D, 6, 100, 2); }, 1,
         0xBA, 0, 0, 0, {0x05, 0x04, 0x03, 0x02, 0x01, 0x06, 0x0D, 0x0C, 0x0B, 0x0A, 0x64, 0x00, 0x02, 0x00}},
        {"SetDACsoPRly", [&] { return SHIPPED(DeviceSetDACsoPRly)(0x0102, 0x0304, 0x0506, 1); }, 1, 0xBB, 0, 0, 0,
         {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x01, 0x00}},
        {"AbortDecay", [&] { return SHIPPED(DeviceAbortDecay)(); }, 1, 0xBE, 0, 0, 0, {}},
        {"FifoReset", [&] { return SHIPPED(DeviceFifoReset)(); }, 1, 0xBF, 0, 0, 0, {}},
        {"SpiOverride", [&] { return SHIPPED(DeviceSpiOverride)(spi); }, 1, 0xC0, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"TstMeasLgk", [&] { return SHIPPED(DeviceTstMeasLgk)(); }, 1, 0xC1, 0, 0, 0, {}},
        {"Probe2Chamber", [&] { return SHIPPED(DeviceProbe2Chamber)(&word, 0x1FE); }, 1, 0xC9, 1, 0xFE, 0, {}},
        {"GetPots", [&] { return SHIPPED(DeviceGetPots)(&b1, &b2); }, 1, 0xCC, 1, 0, 0, {}},
        {"SetPots", [&] { return SHIPPED(DeviceSetPots)(40, 90); }, 1, 0xCD, 0, 0, 0, {40, 90}},
        {"GetMemProbe", [&] { return SHIPPED(DeviceGetMemProbe)(block.data(), 16); }, 1, 0xCE, 1, 0, 0, {}},
        {"GetPcbVersion", [&] { return SHIPPED(DeviceGetPcbVersion)(&b1); }, 1, 0xCF, 1, 0, 0, {}},
        {"GetChamberAnswer", [&] { std::int32_t n = 0; return SHIPPED(DeviceGetChamberAnswer)(block.data(), &n); }, 3,
         0xD1, 1, 0, 0, {}},
        {"TstFstMs", [&] { SHIPPED(DeviceSetDataSize)(2048); return SHIPPED(DeviceTstFstMs)(); }, 1, 0xF2, 0, 2048, 0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one new request per case, so setup calls such as DeviceSetDataSize inside a
        // lambda must not reach the instrument.
        const std::size_t before = device->Requests().size();
        EXPECT_EQ(c.call(), c.result);
        const std::vector<TSimRequest> requests = device->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const TSimRequest& r = requests.back();
        EXPECT_EQ(r.Setup.Request, c.request);
        EXPECT_EQ(r.Setup.Direction, c.direction);
        EXPECT_EQ(r.Setup.RequestType, 2);
        EXPECT_EQ(r.Setup.Recipient, 0);
        EXPECT_EQ(r.Setup.Value, c.value);
        EXPECT_EQ(r.Setup.Index, c.index);
        EXPECT_EQ(r.Out, c.out);
    }
}

// The replies come back through libusb's buffers into the caller's, each as its export shapes it.
TEST_F(ShippedLink, RepliesArriveAsTheInstrumentSentThem) {
    Instrument();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    // These settings come back through the status record: the first frequency pair as
    // DDS_ExciteRec {5,4,3,2,1}, 100 as ExciteTime, the third DAC word and the second pot value.
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01020304, 5, 0x0A0B0C0D, 6, 100, 2), 1);
    ASSERT_EQ(SHIPPED(DeviceSetDACsoPRly)(0x0102, 0x0304, 0x0506, 1), 1);
    ASSERT_EQ(SHIPPED(DeviceSetPots)(40, 90), 1);
    std::array<std::uint8_t, 100> block{};
    // A 100-byte buffer receives only the 64-byte record; the first 64 bytes are copied to a fixed
    // array for decodeRecord.
    ASSERT_EQ(SHIPPED(DeviceStatus)(block.data(), 100), 64);
    std::array<std::uint8_t, 64> bytes{};
    std::copy_n(block.begin(), 64, bytes.begin());
    const TInstrumentStatus st = decodeRecord<TInstrumentStatus>(bytes);
    EXPECT_EQ(st.DDS_ExciteRec, (TDdsRec{5, 4, 3, 2, 1}));
    EXPECT_EQ(st.ExciteTime, 100);
    EXPECT_EQ(st.DAC_SetTempCtrl, 0x0506);   // big-endian on the wire, host order here
    EXPECT_EQ(st.OverheatThreshold, 90);

    std::int32_t t1 = 0, t2 = 0;
    ASSERT_EQ(SHIPPED(DeviceGetTemps)(&t1, &t2), 1);
    EXPECT_EQ(t1, 0x0100);
    EXPECT_EQ(t2, 0x0101);
    std::uint16_t word = 0;
    ASSERT_EQ(SHIPPED(DeviceProbeChamber)(&word), 1);
    EXPECT_EQ(word, 0x1234);
    std::uint8_t current = 0, overheat = 0, pcb = 0;
    ASSERT_EQ(SHIPPED(DeviceGetPots)(&current, &overheat), 1);
    EXPECT_EQ(current, 40);
    EXPECT_EQ(overheat, 90);
    ASSERT_EQ(SHIPPED(DeviceGetPcbVersion)(&pcb), 1);
    EXPECT_EQ(pcb, 3);
    std::array<std::uint8_t, 40> probe;
    probe.fill(0);
    ASSERT_EQ(SHIPPED(DeviceGetMemProbe)(probe.data(), 32), 1);
    EXPECT_EQ(std::count(probe.begin(), probe.end(), 0x5A), 32);   // and not one byte beyond
    std::array<std::uint8_t, 64> answer{};
    std::int32_t count = 0;
    ASSERT_EQ(SHIPPED(DeviceGetChamberAnswer)(answer.data(), &count), 3);
    // The answer's three bytes arrive as 3, 2, 1, and the return value is their count.
    EXPECT_EQ((TBytes{answer[0], answer[1], answer[2]}), (TBytes{3, 2, 1}));
}

// N = 20 decays of 1024 samples: 40960 bytes in bulk reads of 16384, 16384 and 8192.
TEST_F(ShippedLink, ADecayArrivesInChunksAsTheInstrumentStreamedIt) {
    auto device = Instrument();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01000000, 0, 0x01000000, 0, 10, 2), 1);
    // One extra element beyond N times 1024 keeps 0x7777 as a sentinel, checked at 324, to show
    // that the read stops at 20480 samples.
    std::vector<std::int16_t> samples(20 * 1024 + 1, 0x7777);
    ASSERT_EQ(SHIPPED(DeviceGetNDecay)(1024, samples.data(), 20), 20 * 1024);
    EXPECT_EQ(device->CallCount(ioBulkRead), 3);
    // 16384 bytes hold 8192 samples, so 8192 is the first sample of the second chunk, 16383 its
    // last, and 20479 the last sample of the third.
    for (std::size_t i : {0u, 1023u, 8192u, 16383u, 20479u}) {
        const std::array<std::uint8_t, 2> wire = device->DecaySampleBytes(i, 1024);
        // A sample is 12 bits: the low byte plus the low nibble of the second byte, sign-extended
        // from bit 11, and the high nibble is dropped; for example, FF 0F gives 0x0FFF, which
        // becomes 0xFFFF, that is -1.
        std::int16_t expected = std::int16_t(wire[0] | ((wire[1] & 0x0F) << 8));
        if (expected & 0x0800)
            expected = std::int16_t(expected | 0xF000);
        EXPECT_EQ(samples[i], expected) << i;
    }
    EXPECT_EQ(samples.back(), 0x7777);
    std::array<std::uint8_t, 64> status{};
    ASSERT_EQ(SHIPPED(DeviceReadStatus)(status.data(), 64), 64);
    // The status read after the decay reports the N just used, 20, as AverageNumber.
    EXPECT_EQ(decodeRecord<TInstrumentStatus>(status).AverageNumber, 20);

    // One decay is the same read with N = 1, in one chunk.
    EXPECT_EQ(SHIPPED(DeviceGetOneDecay)(1024, samples.data()), 1024);
    EXPECT_EQ(device->CallCount(ioBulkRead), 4);
}

// The loader goes first (its program in RAM, then the high segment through it), then the low
// image; the started firmware takes the controller off the bus and it comes back as a new
// device with the instrument's identity.
TEST_F(ShippedLink, AFirmwareDownloadReEnumeratesTheControllerAsTheInstrument) {
    pellion::testing::TTempFolder folder;
    const TBytes low = Pattern(40, 9), high = Pattern(300, 3);
    std::ofstream(folder.Path(KSLNK_LOADER_FILE_NAME), std::ios::binary)
        << HexBlock(0, TSimController::LoaderImage()) << EndLine;
    const std::string firmware = folder.Path("R-SeriesDevice.hex");
    std::ofstream(firmware, std::ios::binary) << HexBlock(0, low) + HexBlock(0x3000, high) + EndLine;

    auto device = BlankController();
    device->SetRenumerationDelay(50);
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    ASSERT_EQ(SHIPPED(DeviceDownload)(firmware.c_str()), 1);
    using TStep = TSimLoadStep;
    // Every RAM write through the anchor is framed by a write of 1 to 0xE600, before and after it.
    // The low image's 40 bytes fall inside the 3456 bytes the first anchor write put at 0, so they
    // come last, after the loader has written the high segment.
    EXPECT_EQ(device->LoadSteps(), (std::vector<TStep>{{TStep::lsHoldCpu, 0xE600, 1},
                                                       {TStep::lsAnchor, 0, 3456},
                                                       {TStep::lsReleaseCpu, 0xE600, 1},
                                                       {TStep::lsLoader, 0x3000, 300},
                                                       {TStep::lsHoldCpu, 0xE600, 1},
                                                       {TStep::lsAnchor, 0, 40},
                                                       {TStep::lsReleaseCpu, 0xE600, 1}}));
    EXPECT_EQ(device->Ram(0, 40), low);
    EXPECT_EQ(device->Ram(0x3000, 300), high);
    EXPECT_EQ(device->Departures(), 1u);
    EXPECT_EQ(SHIPPED(DeviceSetMode)(1), 0);   // the link of the old device is closed

    // The controller re-enumerates as a new device; once it is back it takes the name KSUSB-0
    // again.
    ASSERT_TRUE(device->WaitUntilOnBus(SettleLimitMs));
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    const TDeviceInfoBuffers info = Info();
    EXPECT_EQ(LeWord(info.Descriptor + 8), 0x1610);
    EXPECT_GE(LeWord(info.Descriptor + 12), 1500);
    EXPECT_STREQ(info.Serial, "KS-000123");
    EXPECT_EQ(LeWord(info.Interface + 12), 2);
}

// The five records of each memory come back whole, and a write lands where the record lives.
TEST_F(ShippedLink, ParameterRecordsReadAndWriteThroughTheI2cRequests) {
    auto device = Instrument();
    ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
    struct Record { std::uint16_t address; std::size_t size; };
    // The records sit at fixed addresses with fixed sizes; the last one, at 8178 with 14 bytes,
    // ends exactly at 8192.
    const Record records[] = {{0, 62}, {100, 124}, {250, 92}, {400, 2056}, {8178, 14}};
    for (std::uint8_t memory : {std::uint8_t(KSLNK_MEMORY_PARAMETER), std::uint8_t(KSLNK_MEMORY_DATA)}) {
        SCOPED_TRACE(int(memory));
        device->StoreValidRecords(memory);
        std::vector<TBytes> r;
        for (const Record& record : records)
            r.emplace_back(record.size, 0xEE);
        // Both exports take the same arguments, so a single pointer serves either memory.
        auto get = memory == KSLNK_MEMORY_PARAMETER ? SHIPPED(DeviceGetParameters)
                                                    : SHIPPED(DeviceGetParametersFromData);
        ASSERT_EQ(get(r[0].data(), 62, r[1].data(), 124, r[2].data(), 92, r[3].data(), 2056, r[4].data(), 14), 1);
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_EQ(r[i], device->PeekMemory(memory, records[i].address, records[i].size)) << i;
    }

    std::vector<TBytes> r;
    for (const Record& record : records)
        r.emplace_back(record.size, 0);
    // The large record gets a distinct byte at every offset (i*5 mod 256), so a misplaced or
    // shifted write shows up.
    for (std::size_t i = 0; i < r[3].size(); ++i)
        r[3][i] = std::uint8_t(i * 5);
    ASSERT_EQ(SHIPPED(DevicePutParameters)(r[0].data(), 62, r[1].data(), 124, r[2].data(), 92, r[3].data(), 2056,
                                           r[4].data(), 14, KSLNK_RECORD_PRIVATE),
              1);
    EXPECT_EQ(device->PeekMemory(KSLNK_MEMORY_PARAMETER, 400, 2056), r[3]);
    // Record 0 still holds the valid records stored by the loop above, not the zeros passed in.
    EXPECT_NE(device->PeekMemory(KSLNK_MEMORY_PARAMETER, 0, 62), r[0]);   // the configuration stayed
}
