// Included first: the header must stand on its own, as the link library and the program's core
// both include it with nothing else.
#include "instrument_link/InstrWireRecords.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace pellion;

namespace {

// A golden image is written out by hand, offset by offset, from the record tables.
template <std::size_t N>
struct TGolden {
    // Value-initialised to zeros, so any offset not set by at() matches a field left at its
    // default. std::array::at throws on an offset past N instead of writing out of bounds.
    std::array<std::uint8_t, N> Bytes{};
    TGolden& at(std::size_t Offset, std::initializer_list<int> Values) {
        for (int v : Values)
            Bytes.at(Offset++) = std::uint8_t(v);
        return *this;
    }
};

template <class TRecord>
void expectGolden(const TRecord& Record, const std::array<std::uint8_t, TRecord::Size>& Golden) {
    // Both directions are checked: the encoded bytes are compared one by one, and ASSERT stops at
    // the first mismatch with its index. Then the golden bytes are decoded and must equal the
    // record. An ASSERT failure returns only from this helper.
    const auto bytes = encodeRecord(Record);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(int(bytes[i]), int(Golden[i])) << "byte " << i;
    EXPECT_TRUE(decodeRecord<TRecord>(Golden) == Record);
}

} // namespace

TEST(InstrWireRecords, BinaryMeasSettingsMatchesItsGoldenImage) {
    TBinaryMeasSettings s;
    s.SetTemperature = 0x1234;
    s.TemperatureControlOn = true;
    s.DecayAverage = 0x05060708;
    s.DecayType = -2;
    s.DecayLength = 0x0A0B;
    s.DecaySamplingRatio = 0x0C0D;
    s.DecayGain = 0x0E0F;
    s.XtalDriveGain = 0x1011;
    s.XtalDriveFreq = 0x12131415;
    s.XtalDrivePhase = 0x16;
    s.XtalDriveTime = 0x1718;
    s.AfterDecayDelay = 0x191A;
    s.MixFreq = 0x1B1C1D1E;
    s.MixPhase = 0x1F;
    s.HtcMaxCurrent = 0x20;
    s.OverheatThreshold = 0x21;
    s.XtalRlySettlingTime = 0x22;
    for (std::size_t i = 0; i < 32; ++i) {
        s.SpiCmdBuffer[i] = std::uint8_t(0x40 + i);
        s.SpiAnswerBuffer[i] = std::uint8_t(0x80 + i);
    }
    s.SpiCmdLength = 32;
    s.SpiAnswerLength = 0x01020304;

    // Little-endian with no padding. For example, 0x1234 at offset 0 is 34 12, the flag byte sits
    // at 2, DecayAverage starts right after it at 3, and -2 as an int32 at 7 is FE FF FF FF. The
    // SPI buffers fill 36..67 and 72..103, with their lengths at 68 and 104.
    TGolden<108> g;
    g.at(0, {0x34, 0x12, 0x01})
        .at(3, {0x08, 0x07, 0x06, 0x05})
        .at(7, {0xFE, 0xFF, 0xFF, 0xFF})
        .at(11, {0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E, 0x11, 0x10})
        .at(19, {0x15, 0x14, 0x13, 0x12, 0x16})
        .at(24, {0x18, 0x17, 0x1A, 0x19})
        .at(28, {0x1E, 0x1D, 0x1C, 0x1B, 0x1F, 0x20, 0x21, 0x22})
        .at(68, {32, 0, 0, 0})
        .at(104, {0x04, 0x03, 0x02, 0x01});
    for (std::size_t i = 0; i < 32; ++i) {
        g.at(36 + i, {int(0x40 + i)});
        g.at(72 + i, {int(0x80 + i)});
    }
    expectGolden(s, g.Bytes);
}

// Every byte field holds its own offset and every word 0xA0 above its offset, so a field read
// from the wrong place shows at once. The word offsets are those the link library swaps.
TEST(InstrWireRecords, InstrumentStatusMatchesItsGoldenImage) {
    const std::vector<std::size_t> wordOffsets = {26, 28, 30, 32, 34, 36, 46, 48, 54, 56, 58, 60};
    TGolden<64> g;
    for (std::size_t i = 0; i < 64; ++i)
        g.at(i, {int(i)});
    for (std::size_t o : wordOffsets)
        g.at(o + 1, {0xA0});

    // Field values trace back to their offsets: SamplingRatio at 26 reads 0xA01A, with low byte 26
    // = 0x1A and high byte 0xA0. The DDS records are the five bytes at 10 and at 15.
    TInstrumentStatus s = decodeRecord<TInstrumentStatus>(g.Bytes);
    EXPECT_EQ(s.RecordLength, 0);
    EXPECT_EQ(s.SoftwareType, 9);
    EXPECT_EQ(s.DDS_ExciteRec, (TDdsRec{10, 11, 12, 13, 14}));
    EXPECT_EQ(s.DDS_MeasureRec, (TDdsRec{15, 16, 17, 18, 19}));
    EXPECT_EQ(s.ChamberAnswer, 25);
    EXPECT_EQ(s.SamplingRatio, 0xA01A);
    EXPECT_EQ(s.AD_ReadActTemp, 0xA024);
    EXPECT_EQ(s.DataSizeHigh, 38);
    EXPECT_EQ(s.DataSizeLow, 39);
    EXPECT_EQ(s.AverageNumber, 43);
    EXPECT_EQ(s.AD_HtcPcbTemp, 0xA02E);
    EXPECT_EQ(s.AD_HtcBlockTemp, 0xA030);
    EXPECT_EQ(s.HardwareVersion, 53);
    EXPECT_EQ(s.AD_MainboardTemp, 0xA036);
    EXPECT_EQ(s.AD_MainAmbTemp, 0xA03C);
    EXPECT_EQ(s.GeneralStatus, 62);
    EXPECT_EQ(s.FillerByte, 63);
    expectGolden(s, g.Bytes);
}

TEST(InstrWireRecords, DdsRecordSplitsIntoTuningWordAndPhase) {
    // The first four bytes form the little-endian tuning word 0x12345678. The phase is the top
    // five bits of the fifth byte, and its low three bits 111 are dropped.
    const TDdsRec rec = {0x78, 0x56, 0x34, 0x12, 0b10101'111};
    EXPECT_EQ(ddsTuningWord(rec), 0x12345678u);
    EXPECT_EQ(ddsPhase(rec), 0b10101);
}

TEST(InstrWireRecords, ConfigurationVariantsLieAtTheirOffsets) {
    TInstrumentParConfig c;
    c.usLength = 62;
    c.usAllocatedSize = 100;
    c.usMajor = 0;
    c.usMinor = 3;
    TParConfigCnfg2 v;
    v.ucSNO_unit = {'K', 'S', '1', '2', '3'};
    v.usUnitMajor = 0x0102;
    v.usUnitMinor = 0x0304;
    v.ucSNO_Mbrd = {'M', 'B'};
    v.usMbrdMajor = 0x0506;
    v.usMbrdMinor = 0x0708;
    v.usPeltCurrent = 0x090A;
    v.usPeltSwitch = 0x0B0C;
    v.usPeltTrimmer = 0x0D0E;
    v.ucHTC_Voltage = 12.0f;  // 0x41400000
    v.usDuplicated = 1;
    v.SetusIntrumentFamily(2);
    c.SetCnfg2(v);

    TGolden<62> g;
    // An 8-byte header of four 16-bit fields (length, allocated size, major, minor) comes first,
    // and the variant area starts at 8. The float 12.0 at 54 is stored as 00 00 40 41.
    g.at(0, {62, 0, 100, 0, 0, 0, 3, 0})
        .at(8, {'K', 'S', '1', '2', '3'})
        .at(24, {0x02, 0x01, 0x04, 0x03, 'M', 'B'})
        .at(44, {0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B, 0x0E, 0x0D})
        .at(54, {0x00, 0x00, 0x40, 0x41, 1, 0, 2, 0});
    expectGolden(c, g.Bytes);

    // The other variants read the same bytes under their own names.
    EXPECT_EQ(c.Cnfg1().ucOCX_FrequencyOffset, 12.0f);
    EXPECT_EQ(c.Cnfg1().usOCX_StartTime, 2);
    EXPECT_EQ(c.CnfgR().usLiqHndlr, 0x0C);
    EXPECT_EQ(c.CnfgR().usProbePump, 0x0B);
    EXPECT_EQ(c.CnfgR().usDuplicated, 0x0000);
    EXPECT_EQ(c.CnfgR().usLiqCooler, 0x4140);
    EXPECT_EQ(c.CnfgR2().usRecordVersion, 0x0102);
    EXPECT_EQ(c.CnfgR2().usHardwareRevMinor, 'M' | ('B' << 8));
    EXPECT_EQ(c.CnfgR2().usMbrdMinor, 0x090A);
}

TEST(InstrWireRecords, WritingTheShorterVariantKeepsTheBytesBeyondIt) {
    TInstrumentParConfig c;
    TParConfigCnfg2 v;
    v.SetusIntrumentFamily(0xBEEF);
    c.SetCnfg2(v);
    // Writing CnfgR2 back changes only its own bytes: usDuplicated lands at byte 50, and the
    // family value beyond CnfgR2's end survives.
    TParConfigCnfgR2 r2 = c.CnfgR2();
    r2.usDuplicated = 7;
    c.SetCnfgR2(r2);
    EXPECT_EQ(c.Cnfg2().usIntrumentFamily(), 0xBEEF);
    EXPECT_EQ(encodeRecord(c)[50], 7);
}

TEST(InstrWireRecords, CalibrationVariantsLieAtTheirOffsets) {
    TInstrumentParCalibrate c;
    c.usLength = 124;
    c.usMajor = 1;
    TParCalibrateCalibR r;
    r.DacDdsGain = 600;  // 0x0258
    r.MixFreqOffsetMin = -1.0f;  // 0xBF800000
    r.DecayDiscardTime = 0x3C;
    r.ModuleBasePos = {-1, 2, -3};
    r.RinseBasePos = {0, 0, 0x7FFF};
    r.Version1p1TempCoeffs[15] = 0x99;
    r.NotUsed[20] = 0x77;
    c.SetCalibR(r);

    TGolden<124> g;
    // DacDdsGain 600 is 58 02 at 8. The index 15 of Version1p1TempCoeffs lands at 99, so that
    // array starts at 84, and NotUsed[20] at 120 puts NotUsed at 100. ModuleBasePos is three int16
    // values from 66.
    g.at(0, {124, 0, 0, 0, 1, 0, 0, 0})
        .at(8, {0x58, 0x02})
        .at(16, {0x00, 0x00, 0x80, 0xBF})
        .at(64, {0x3C, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFD, 0xFF})
        .at(82, {0xFF, 0x7F})
        .at(99, {0x99})
        .at(120, {0x77});
    expectGolden(c, g.Bytes);

    TParCalibrateCnfg1 c1;
    c1.TempCoolingMaxs = 2.0f;       // 0x40000000
    c1.DacMixMath[4] = 1.0f;         // 0x3F800000
    c1.AdcActMath[2] = -2.0f;        // 0xC0000000
    c1.DecayDiscardTime = 0x1234;
    TInstrumentParCalibrate k;
    k.SetCnfg1(c1);
    TGolden<124> g1;
    // Cnfg1 places DecayDiscardTime at 122, not at 64 as CalibR does. Its TempCoolingMaxs at 20 is
    // read back through Cnfg2 as FreeToUse3. The header stays zero because k's fields are left at
    // their defaults.
    g1.at(20, {0, 0, 0, 0x40}).at(76, {0, 0, 0x80, 0x3F}).at(112, {0, 0, 0, 0xC0}).at(122, {0x34, 0x12});
    expectGolden(k, g1.Bytes);
    EXPECT_EQ(k.Cnfg2().FreeToUse3, 2.0f);
}

TEST(InstrWireRecords, StatisticPrivateAndBootRecordsMatchTheirGoldenImages) {
    TInstrumentParStatistic s;
    s.usLength = 92;
    s.cnt[0].DecayCnt = 0x11223344;
    s.cnt[7].RelayCnt = 0x55667788;
    s.RunTime = 0x01000000;
    s.service_date = {'2', '0', '2', '4'};
    s.service_sign = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    TGolden<92> gs;
    // The counter entries are 8 bytes each, DecayCnt then RelayCnt: entry 7 starts at 8 + 7 * 8 =
    // 64, so its RelayCnt is at 68. RunTime 0x01000000 is 0, 0, 0, 1.
    gs.at(0, {92})
        .at(8, {0x44, 0x33, 0x22, 0x11})
        .at(68, {0x88, 0x77, 0x66, 0x55})
        .at(72, {0, 0, 0, 1})
        .at(76, {'2', '0', '2', '4'})
        .at(84, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    expectGolden(s, gs.Bytes);

    TInstrumentParPrivate p;
    p.usMinor = 1;
    p.ucBuf[0] = 0xAA;
    p.ucBuf[2047] = 0xBB;
    // An 8-byte header followed by a 2048-byte buffer makes 2056 bytes, with ucBuf[0] at 8 and
    // ucBuf[2047] at 2055.
    TGolden<2056> gp;
    gp.at(6, {1}).at(8, {0xAA}).at(2055, {0xBB});
    expectGolden(p, gp.Bytes);

    TInstrumentParBootstat b;
    b.usLength = 14;
    b.ulPowerCycles1 = 1;
    b.ulPowerCycles2 = 0x0200;
    b.ulPowerCycles3 = 0xFFFFFFFF;
    TGolden<14> gb;
    // The three 32-bit counters follow the 16-bit length directly, at 2, 6 and 10, so 0x0200 is 00
    // 02 00 00 at 6.
    gb.at(0, {14, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    expectGolden(b, gb.Bytes);
}

TEST(InstrWireRecords, AShortOverlayKeepsTheRestOfTheRecord) {
    TInstrumentParBootstat b;
    b.usLength = 14;
    b.ulPowerCycles3 = 0xCAFEF00D;
    const std::uint8_t prefix[] = {0x0E, 0x00, 0x05, 0x00, 0x00};
    // Only the given bytes are copied over the start of the record: five bytes cover the length
    // and the low three bytes of ulPowerCycles1, giving 5, and ulPowerCycles3 is untouched.
    overlayRecordBytes(b, prefix, sizeof prefix);
    EXPECT_EQ(b.ulPowerCycles1, 5u);
    EXPECT_EQ(b.ulPowerCycles3, 0xCAFEF00Du);

    const std::vector<std::uint8_t> tooLong(40, 0x01);
    // A 40-byte source over the 14-byte record fills all 14 bytes, so ulPowerCycles3 becomes
    // 0x01010101.
    overlayRecordBytes(b, tooLong.data(), tooLong.size());
    EXPECT_EQ(b.ulPowerCycles3, 0x01010101u);
}

// A NaN payload or a -0.0 must survive the trip to the instrument unchanged.
TEST(InstrWireRecords, SinglesKeepTheirExactBitPattern) {
    TGolden<124> g;
    // 0x7FC00001 at 8 is a NaN with a payload, and 0x80000000 at 12 is -0.0. Comparing the bytes
    // is needed because NaN never equals itself as a float and -0.0 equals 0.0.
    g.at(8, {0x01, 0x00, 0xC0, 0x7F}).at(12, {0x00, 0x00, 0x00, 0x80});
    const auto c = decodeRecord<TInstrumentParCalibrate>(g.Bytes);
    EXPECT_EQ(encodeRecord(c), g.Bytes);
}
