/*
 * Tests the parameter file that stores five instrument records behind a block header with id 2200.
 * The records are stored in the order configuration, calibration, statistics, private and boot
 * statistics, each preceded by its 32-bit length. TParRecords bundles the five records so that one
 * call writes or reads them all, and one comparison checks them all. WriteRawParFile builds files
 * by hand with any lengths, fill byte, block id and version, so the reader can be given short,
 * over-long, negative or foreign input. The tests cover the exact byte layout, partial records,
 * refusal of bad lengths or blocks with no record changed, and whole replacement of an older,
 * longer file.
 */
#include "acquisition/core/UInstrTypes.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

using namespace pellion;

namespace {

// Holds one of each record type so that the writer and reader, which take them as five separate
// arguments, can be driven with a single object.
struct TParRecords {
    TInstrumentParConfig Config;
    TInstrumentParCalibrate Calib;
    TInstrumentParStatistic Stat;
    TInstrumentParBootstat Boot;
    TInstrumentParPrivate Priv;

    // The defaulted equality compares every record member by member, so one mismatch anywhere in
    // any of the five records fails the comparison.
    bool operator==(const TParRecords&) const = default;

    void Write(const std::string& FileName) const {
        WriteEepromParameterFile(Config, Calib, Stat, FileName, Boot, Priv);
    }
    // Returns the reader's own result, which the tests expect to be 1 for a file that was
    // accepted.
    std::int32_t Read(const std::string& FileName) {
        return ReadEepromParameterFile(Config, Calib, Stat, FileName, Boot, Priv);
    }
};

// Gives every record a length and a distinctive value, several of them in the last byte of the
// record's body. A round trip that drops, shortens or shifts bytes therefore changes at least one
// compared field.
TParRecords SampleRecords() {
    TParRecords r;
    r.Config.usLength = 62;
    r.Config.usMinor = 3;
    // The configuration body is edited as a copy and stored back with SetCnfg2. A change made to
    // the copy alone would not reach the record.
    TParConfigCnfg2 c = r.Config.Cnfg2();
    c.ucSNO_unit = {'K', 'S', '4', '2'};
    c.ucHTC_Voltage = 11.5f;
    r.Config.SetCnfg2(c);
    r.Calib.usLength = 124;
    r.Calib.Body.back() = 0xC1;
    r.Stat.usLength = 92;
    r.Stat.RunTime = 123456;
    r.Boot.usLength = 14;
    r.Boot.ulPowerCycles3 = 77;
    r.Priv.usLength = 2056;
    r.Priv.ucBuf[2047] = 0x5A;
    return r;
}

// A parameter file written by hand, with chosen lengths and record bytes.
void WriteRawParFile(const std::string& FileName, const std::vector<std::int32_t>& Lengths, std::uint8_t Fill = 0x11,
                     std::int16_t BID = 2200, std::uint16_t Version = 0) {
    auto stream = CreateProgramFile(FileName);
    // Block id 2200 with version 0 is the pair the reader accepts. The tests show that 2201, or
    // version 1, is refused.
    WriteBlockHeader(BID, Version, *stream);
    for (std::int32_t length : Lengths) {
        WriteInt32(length, *stream);
        // A refused length is never read past, so a few bytes stand in for a huge record.
        const std::vector<std::uint8_t> bytes(std::size_t(std::clamp(length, 0, 4096)), Fill);
        stream->WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    }
    stream->Commit();
}

} // namespace

TEST(InstrParFile, RecordsRoundTripInTheirFixedLayout) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("params.bin");
    const TParRecords written = SampleRecords();
    written.Write(name);
    // Header 24, block header 4, then five lengths with their records.
    EXPECT_EQ(std::filesystem::file_size(name), 24u + 4u + 5u * 4u + 62u + 124u + 92u + 2056u + 14u);

    TParRecords read;
    EXPECT_EQ(read.Read(name), 1);
    EXPECT_TRUE(read == written);
}

TEST(InstrParFile, AShorterRecordIsReadAsFarAsItGoes) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("short.bin");
    // The configuration record is given only 4 bytes instead of 62, and the private record 0
    // bytes. The other three records keep their full lengths.
    WriteRawParFile(name, {4, 124, 92, 0, 14});
    TParRecords records = SampleRecords();
    const TParRecords before = records;
    ASSERT_EQ(records.Read(name), 1);
    // The 4 bytes cover the two leading 16-bit fields, so both read as 0x1111 from the fill.
    // usMinor and the body lie beyond those 4 bytes and keep the values they had before the read.
    EXPECT_EQ(records.Config.usLength, 0x1111);
    EXPECT_EQ(records.Config.usAllocatedSize, 0x1111);
    EXPECT_EQ(records.Config.usMinor, before.Config.usMinor);
    EXPECT_TRUE(records.Config.Body == before.Config.Body);
    EXPECT_TRUE(records.Priv == before.Priv);  // length 0 reads nothing
    // The boot record is read in full from the fill, so its 32-bit counter becomes four 0x11
    // bytes.
    EXPECT_EQ(records.Boot.ulPowerCycles3, 0x11111111u);
}

TEST(InstrParFile, ALengthThatDoesNotFitItsRecordIsRefusedAndNothingChanges) {
    pellion::testing::TTempFolder folder;
    struct Case { const char* what; std::vector<std::int32_t> lengths; const char* message; };
    // Each case corrupts exactly one length: one byte too many, a negative length, or the largest
    // int32. The expected message names the record and the largest length that record allows.
    for (const Case& c : {
             Case{"calibration too long", {62, 125, 92, 2056, 14},
                  "the calibration record has the length 125, but at most 124 bytes are possible"},
             Case{"negative statistics", {62, 124, -1, 2056, 14},
                  "the statistics record has the length -1, but at most 92 bytes are possible"},
             Case{"huge boot statistics", {62, 124, 92, 2056, 0x7FFFFFFF},
                  "the boot statistics record has the length 2147483647, but at most 14 bytes are possible"},
         }) {
        SCOPED_TRACE(c.what);
        const std::string name = folder.Path("bad.bin");
        WriteRawParFile(name, c.lengths);
        TParRecords records = SampleRecords();
        try {
            records.Read(name);
            ADD_FAILURE() << "a corrupt length was accepted";
        } catch (const EFileParserException& e) {
            // The parser prefixes the message with the quoted file name and a colon.
            EXPECT_EQ(e.Message(), "\"" + name + "\": " + c.message);
        }
        // All records must still equal the sample after the refusal. This includes the
        // configuration record, which comes before the bad length in the file and holds 0x11 bytes
        // there.
        EXPECT_TRUE(records == SampleRecords());
    }
}

TEST(InstrParFile, WrongBlockVersionOrTruncationIsRefused) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("p.bin");
    TParRecords records = SampleRecords();

    // A file carrying block id 2201 is refused with the parser's own comparison message.
    WriteRawParFile(name, {62}, 0x11, 2201);
    try {
        records.Read(name);
        ADD_FAILURE() << "another block was accepted";
    } catch (const EFileParserException& e) {
        EXPECT_EQ(e.Message(), "Expected \"2200\" but read \"2201\" when parsing stream");
    }
    // The correct id with version 1 is refused too.
    WriteRawParFile(name, {62}, 0x11, 2200, 1);
    EXPECT_THROW(records.Read(name), EFileParserException);

    SampleRecords().Write(name);
    // Cutting one byte off a valid file shortens the last record. This is reported as EReadError
    // rather than a parser error, and again no record changes.
    std::filesystem::resize_file(name, std::filesystem::file_size(name) - 1);
    EXPECT_THROW(records.Read(name), EReadError);
    EXPECT_TRUE(records == SampleRecords());
}

TEST(InstrParFile, AnExistingFileIsReplacedWhole) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("p.bin");
    // Forty records of 62 bytes make the old file longer than the new one. The size check
    // afterwards shows that no tail of the old file remains.
    WriteRawParFile(name, std::vector<std::int32_t>(40, 62));
    SampleRecords().Write(name);
    TParRecords read;
    EXPECT_EQ(read.Read(name), 1);
    EXPECT_TRUE(read == SampleRecords());
    EXPECT_EQ(std::filesystem::file_size(name), 24u + 4u + 5u * 4u + 62u + 124u + 92u + 2056u + 14u);
}
