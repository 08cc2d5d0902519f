/*
 * Checks the vendor-request exports against a simulated device that records every request. The
 * tests cover the setup fields and data each export sends, how the status block, temperature words
 * and chamber replies are decoded and kept, and how sizes are checked. SetUp connects one attached
 * device, and Last() reads the newest recorded request. State() exposes the library's kept values,
 * so a test can seed sentinels or read what a call stored. EncodeSetupRecord is checked on its
 * own, without a device.
 */
#include "instrument_link/VendorRequests.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include <array>
#include <functional>

using namespace pellion;
using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

using TBytes = std::vector<std::uint8_t>;

class VendorRequests : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach();
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    }
    TSimRequest Last() const {
        std::vector<TSimRequest> all = Device->Requests();
        EXPECT_FALSE(all.empty());
        // EXPECT rather than ASSERT keeps the caller running, so an empty record list yields a
        // default request instead of calling back() on an empty vector.
        return all.empty() ? TSimRequest{} : all.back();
    }
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
};

TEST(VendorRequestSetup, SetupRecordIsTenBytesWithLittleEndianValueAndIndex) {
    const std::array<std::uint8_t, 10> record = EncodeSetupRecord({1, 2, 0, 0xBD, 0x0400, 0x030A});
    // The last two fields go out low byte first: 0x0400 as 00 04 at offsets 6 and 7, and 0x030A as
    // 0A 03 at offsets 8 and 9.
    EXPECT_EQ(record, (std::array<std::uint8_t, 10>{1, 2, 0, 0, 0xBD, 0, 0x00, 0x04, 0x0A, 0x03}));
}

// Each export's request as it reached the instrument: bRequest, direction, wValue, wIndex, data.
TEST_F(VendorRequests, EveryRequestReachesTheInstrumentByteForByte) {
    const std::uint8_t spi[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t chamber[3] = {0xA1, 0xA2, 0xA3};
    std::uint16_t word = 0;
    std::uint8_t b1 = 0, b2 = 0;
    // direction is 0 for the exports that send and 1 for those that read; out is the data stage as
    // the device received it.
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::uint8_t request, direction;
        std::uint16_t value, index;
        TBytes out;
    };
    // Several rows show conversions. Data size 0x12345 reaches wValue as its low 16 bits, 0x2345.
    // SetChmbrByte's 0x105 arrives as 0x05 and Probe2Chamber's 0x1FE as 0xFE. ChamberIo sends its
    // three bytes reversed. SetFrequencys sends 5, then 0x01020304 low byte first, then 6 and
    // 0x0A0B0C0D the same way, then 100 and 2 as little-endian words.
    const Case cases[] = {
        {"SetMode", [] { return DeviceSetMode(7); }, 0xB2, 0, 7, 0, {}},
        {"XtalMode 2", [] { DeviceSetDataSize(0x12345); return DeviceXtalMode(2); }, 0xB4, 0, 0x2345, 0, {}},
        {"SetChmbrByte", [] { return DeviceSetChmbrByte(0x1C, 0x105); }, 0xB6, 0, 0x05, 0, {0x1C, 0x00}},
        {"ChamberIo", [&] { return DeviceChamberIo(chamber, 3, 9); }, 0xB6, 0, 9, 0, {0xA3, 0xA2, 0xA1}},
        {"SetSmplRatio", [] { return DeviceSetSmplRatio(3); }, 0xB9, 0, 3, 0, {}},
        {"SetFrequencys", [] { return DeviceSetFrequencys(0x01020304, 5, 0x0A0B0C0D, 6, 100, 2); }, 0xBA, 0, 0, 0,
         {0x05, 0x04, 0x03, 0x02, 0x01, 0x06, 0x0D, 0x0C, 0x0B, 0x0A, 0x64, 0x00, 0x02, 0x00}},
        {"SetDACsoPRly", [] { return DeviceSetDACsoPRly(0x0102, 0x0304, 0x0506, 1); }, 0xBB, 0, 0, 0,
         {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x01, 0x00}},
        {"AbortDecay", [] { return DeviceAbortDecay(); }, 0xBE, 0, 0, 0, {}},
        {"FifoReset", [] { return DeviceFifoReset(); }, 0xBF, 0, 0, 0, {}},
        {"SpiOverride", [&] { return DeviceSpiOverride(spi); }, 0xC0, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"TstMeasLgk", [] { return DeviceTstMeasLgk(); }, 0xC1, 0, 0, 0, {}},
        {"SetPots", [] { return DeviceSetPots(40, 90); }, 0xCD, 0, 0, 0, {40, 90}},
        {"TstFstMs", [] { DeviceSetDataSize(2048); return DeviceTstFstMs(); }, 0xF2, 0, 2048, 0, {}},
        {"CheckChamber", [&] { return DeviceCheckChamber(&word, 0x77); }, 0xB8, 1, 0, 0, {}},
        {"ProbeChamber", [&] { return DeviceProbeChamber(&word); }, 0xC9, 1, 0, 0, {}},
        {"Probe2Chamber", [&] { return DeviceProbe2Chamber(&word, 0x1FE); }, 0xC9, 1, 0xFE, 0, {}},
        {"GetPots", [&] { return DeviceGetPots(&b1, &b2); }, 0xCC, 1, 0, 0, {}},
        {"GetPcbVersion", [&] { return DeviceGetPcbVersion(&b1); }, 0xCF, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 1);
        const TSimRequest r = Last();
        EXPECT_EQ(r.Setup.Request, c.request);
        EXPECT_EQ(r.Setup.Direction, c.direction);
        // 2 is the USB request type for vendor requests, the same for every row.
        EXPECT_EQ(r.Setup.RequestType, 2);
        EXPECT_EQ(r.Setup.Value, c.value);
        EXPECT_EQ(r.Setup.Index, c.index);
        EXPECT_EQ(r.Out, c.out);
    }
}

// What the requests set comes back in the status block, in host byte order.
TEST_F(VendorRequests, StatusBlockEchoesTheSettingsThatReachedTheInstrument) {
    ASSERT_EQ(DeviceSetFrequencys(0x01020304, 5, 0x0A0B0C0D, 6, 100, 2), 1);
    ASSERT_EQ(DeviceSetDACsoPRly(0x0102, 0x0304, 0x0506, 1), 1);
    ASSERT_EQ(DeviceSetChmbrByte(0x1C, 30), 1);
    ASSERT_EQ(DeviceSetSmplRatio(0x0203), 1);
    ASSERT_EQ(DeviceSetPots(40, 90), 1);
    std::array<std::uint8_t, 100> block{};
    // The status block is 64 bytes, so a 100-byte buffer still receives only 64.
    ASSERT_EQ(DeviceStatus(block.data(), 100), 64);
    std::array<std::uint8_t, 64> bytes{};
    std::copy_n(block.begin(), 64, bytes.begin());
    const TInstrumentStatus st = decodeRecord<TInstrumentStatus>(bytes);
    // The DDS record comes back as sent: the leading 5, then the bytes of 0x01020304, low byte
    // first.
    EXPECT_EQ(st.DDS_ExciteRec, (TDdsRec{5, 4, 3, 2, 1}));
    EXPECT_EQ(st.DDS_MeasureRec, (TDdsRec{6, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(st.ExciteTime, 100);
    EXPECT_EQ(st.AfterDecayDelay, 2);
    EXPECT_EQ(st.DAC_SetMix_Ctrl, 0x0102);
    EXPECT_EQ(st.DAC_SetDDS_Ctrl, 0x0304);
    EXPECT_EQ(st.DAC_SetTempCtrl, 0x0506);
    EXPECT_EQ(st.SetRelayState, 1);
    EXPECT_EQ(st.ChamberAnswer, 0x1C);
    EXPECT_EQ(st.SettlingTime, 30);
    EXPECT_EQ(st.SamplingRatio, 0x0203);
    EXPECT_EQ(st.HtcMaxCurrent, 40);
    EXPECT_EQ(st.OverheatThreshold, 90);
    std::array<std::uint8_t, 10> head{};
    // A smaller buffer gets only as many bytes as it holds, and the kept copy read next still
    // equals the full 64-byte block.
    EXPECT_EQ(DeviceStatus(head.data(), 10), 10);
    std::array<std::uint8_t, 64> kept{};
    EXPECT_EQ(DeviceReadStatus(kept.data(), 64), 64);
    EXPECT_EQ(kept, bytes);
}

TEST_F(VendorRequests, StatusWordsArriveBigEndianAndOnlyWhatArrivedIsCopied) {
    TBytes reply(64, 0);
    // Offsets 28 and 29 hold DAC_SetTempCtrl high byte first, so 0x12 0x34 decodes as 0x1234.
    reply[28] = 0x12;
    reply[29] = 0x34;
    reply[38] = 0xAB;   // a byte pair that stays as received
    reply[39] = 0xCD;
    Device->SetStatusReply(reply);
    std::array<std::uint8_t, 64> block{};
    ASSERT_EQ(DeviceStatus(block.data(), 64), 64);
    const TInstrumentStatus st = decodeRecord<TInstrumentStatus>(block);
    EXPECT_EQ(st.DAC_SetTempCtrl, 0x1234);
    EXPECT_EQ(st.DataSizeHigh, 0xAB);
    EXPECT_EQ(st.DataSizeLow, 0xCD);

    Device->SetStatusReply(TBytes(20, 0xEE));   // short: the rest of the kept block stays
    std::array<std::uint8_t, 64> again{};
    // The count returned is what arrived, 20, not the buffer's 64.
    EXPECT_EQ(DeviceStatus(again.data(), 64), 20);
    std::array<std::uint8_t, 64> kept{};
    ASSERT_EQ(DeviceReadStatus(kept.data(), 64), 64);
    EXPECT_EQ(kept[19], 0xEE);
    EXPECT_EQ(kept[28], 0x34);   // the earlier word, kept in host order
    EXPECT_EQ(kept[29], 0x12);
}

TEST_F(VendorRequests, AFailedStatusRequestClearsTheFirstByteAndReturnsTheCode) {
    Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfFail);
    std::array<std::uint8_t, 64> block{};
    block[0] = 0x55;
    EXPECT_EQ(DeviceStatus(block.data(), 64), KSLNK_ERR_IOCTL_FAILED);
    EXPECT_EQ(block[0], 0);
}

// Replies of 3, 4, 10, 11 and 18 bytes: a group changes only when all its words came.
TEST_F(VendorRequests, TemperatureGroupsAreTakenOnlyWhenTheyArrivedWhole) {
    // Nine little-endian words, 1 to 9: bytes 0-3 carry the two temperatures, bytes 4-9 the three
    // V2 words and bytes 10-17 the four V3 words.
    const TBytes full{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0};
    struct Case {
        std::size_t length;
        std::int32_t result;
        std::array<std::int32_t, 2> temps;
        std::array<std::int32_t, 3> v2;
        std::array<std::int32_t, 4> v3;
    };
    // With 11 bytes the extra byte does not complete the V3 group, so it keeps -7 as with 10. With
    // 3 bytes not even the first group arrived, so the call fails and t keeps -1.
    const Case cases[] = {
        {3, KSLNK_ERR_WRONG_LENGTH, {-1, -1}, {-7, -7, -7}, {-7, -7, -7, -7}},
        {4, 1, {1, 2}, {-7, -7, -7}, {-7, -7, -7, -7}},
        {10, 1, {1, 2}, {3, 4, 5}, {-7, -7, -7, -7}},
        {11, 1, {1, 2}, {3, 4, 5}, {-7, -7, -7, -7}},
        {18, 1, {1, 2}, {3, 4, 5}, {6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // -7 marks the words that no reply wrote, since the V2 and V3 getters return the stored
        // words and succeed either way.
        State().TemperatureWords.fill(-7);
        Device->SetTemperatureReply(TBytes(full.begin(), full.begin() + std::ptrdiff_t(c.length)));
        std::array<std::int32_t, 2> t{-1, -1};
        EXPECT_EQ(DeviceGetTemps(&t[0], &t[1]), c.result);
        EXPECT_EQ(t, c.temps);
        std::array<std::int32_t, 3> v2{};
        std::array<std::int32_t, 4> v3{};
        EXPECT_EQ(DeviceGetV2Temps(&v2[0], &v2[1], &v2[2]), 1);
        EXPECT_EQ(DeviceGetV3Temps(&v3[0], &v3[1], &v3[2], &v3[3]), 1);
        EXPECT_EQ(v2, c.v2);
        EXPECT_EQ(v3, c.v3);
    }
}

TEST_F(VendorRequests, ChamberAnswerIsDeliveredLastByteFirst) {
    std::array<std::uint8_t, 64> answer{};
    std::int32_t count = 0;
    // The default simulated answer is three bytes, delivered as 3, 2, 1; the return value and the
    // count both give that length.
    EXPECT_EQ(DeviceGetChamberAnswer(answer.data(), &count), 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ((std::array<std::uint8_t, 3>{answer[0], answer[1], answer[2]}), (std::array<std::uint8_t, 3>{3, 2, 1}));

    Device->SetChamberAnswer({});
    answer.fill(0x55);
    count = -1;
    // An empty answer fails without touching the buffer or the count.
    EXPECT_EQ(DeviceGetChamberAnswer(answer.data(), &count), KSLNK_ERR_WRONG_LENGTH);
    EXPECT_EQ(answer[0], 0x55);
    EXPECT_EQ(count, -1);
}

TEST_F(VendorRequests, ChamberWordsMustBeExactlyTwoBytes) {
    std::uint16_t word = 0;
    EXPECT_EQ(DeviceProbe2Chamber(&word, 1), 1);
    // 0x1234 is the simulated device's default two-byte chamber word.
    EXPECT_EQ(word, 0x1234);
    Device->SetChamberWord({1, 2, 3});
    word = 7;
    // A three-byte reply is refused, and word keeps its 7.
    EXPECT_EQ(DeviceCheckChamber(&word, 0), KSLNK_ERR_WRONG_LENGTH);
    EXPECT_EQ(word, 7);
}

TEST_F(VendorRequests, SizesThatDoNotFitTheirFieldsAreRefusedWithoutATransfer) {
    std::uint8_t bytes[40] = {};
    const std::size_t before = Device->Requests().size();
    // 32 bytes is the largest chamber transfer accepted. 33 and negative sizes fail before any
    // request is sent, as the unchanged request count shows.
    EXPECT_EQ(DeviceChamberIo(bytes, 33, 0), KSLNK_ERR_SIZE);
    EXPECT_EQ(DeviceChamberIo(bytes, -1, 0), KSLNK_ERR_SIZE);
    EXPECT_EQ(DeviceGetMemProbe(bytes, -5), KSLNK_ERR_SIZE);
    EXPECT_EQ(Device->Requests().size(), before);
    EXPECT_EQ(DeviceChamberIo(bytes, 32, 0), 1);
}

TEST_F(VendorRequests, EveryRequestAnswersZeroWithoutADevice) {
    ASSERT_EQ(DeviceDisconnect(), 1);
    std::uint16_t word = 0;
    std::int32_t t1 = 0, t2 = 0;
    EXPECT_EQ(DeviceSetMode(1), 0);
    EXPECT_EQ(DeviceGetTemps(&t1, &t2), 0);
    EXPECT_EQ(DeviceProbeChamber(&word), 0);
    EXPECT_EQ(DeviceSetSmplRatio(9), 0);
    // The sample ratio is stored even though no request could be sent.
    EXPECT_EQ(State().SampleRatio, 9);
}
