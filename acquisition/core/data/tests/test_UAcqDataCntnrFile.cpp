/*
 * Tests how acquisition data containers are written to and read from the program's data files. The
 * writing tests build the expected bytes by hand with TLeBytes for the framing this unit owns, and
 * take the nested blocks from the writers of the sensors, series, notes and events. The reading
 * tests assemble files of each block version with the helpers below, write them into the user data
 * folder and open them through OpenAcqDataFile, as a user's open would. The helpers must be called
 * in file order: FileHeader, then AddKmMeasurement, then the blocks that the chosen 2010 version
 * adds, then the trailer. Further tests pin the file information block, the subclass record, the
 * unsaved state, the backup's removal on save and where decay folders go.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/UMessageNotifier.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "testing/StreamBytes.h"
#include "common/UCmnUtil.h"
#include "testing/LeBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Times are TDateTime days, so Sec is one second in days and Start + 2 * Sec lies two seconds
// after Start.
constexpr TDateTime Start = 46000.25;
constexpr double Sec = 1.0 / 86400.0;

// Each char becomes one char16_t unchanged, so only ASCII text keeps its characters; it gives the
// wide form of the version text that block 2111 version 2 holds.
std::u16string Widen(const std::string& Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

// The magic is followed by three little-endian int32 fields. Later tests rely on this layout: the
// model sits at Magic.size() + 4, the instrument version at + 8, and block 2010 begins at + 12.
TLeBytes FileHeader(std::int32_t Model, std::int32_t InstrumentVersion) {
    TLeBytes b;
    b.raw(ProgramFileHeader.Magic).i32(40000).i32(Model).i32(InstrumentVersion);
    return b;
}

// Block 2010 up to and including the sensors, of a one-sensor file whose resonance 0 holds
// three points in one section (of SectionLength laps: a damaged file's may differ). An old file
// has a 2030 block of version 0.
void AddKmMeasurement(TLeBytes& B, std::uint16_t Version, bool OldXtalBlock = false, std::int32_t SectionLength = 3) {
    // The 2010 header carries the class name as ANSI text and the start time, so the opened
    // container's AcqStartTime is Start.
    B.block(2010, Version).ansi("TAcqDataContainerKm").f64(Start);
    B.i16(20).i32(0);  // an empty settings block
    B.block(2020, 1).i32(1).i32(3).i32(1);
    // The old form carries one more int32 of zero after the count.
    if (OldXtalBlock)
        B.block(2030, 0).i32(1).i32(0);
    else
        B.block(2030, 1).i32(1);
    // The block ends with the section length, while three points always follow; any length but 3
    // makes the sections disagree with the points, as the mending test needs.
    B.block(2050, 0).i32(0).i32(3).i32(1).i32(0).i32(SectionLength);
    B.doubles({Start, Start + Sec, Start + 2 * Sec});
    B.doubles({4.95e6, 4.95e6 - 1, 4.95e6 - 2});
    B.doubles({1.5, 1.6, 1.7});
}

// Set temperatures of version 1 and actual temperatures of the first form (one line, no title).
void AddTemperatures(TLeBytes& B) {
    // Block 2012 has no body; block 2013 version 1 holds a flag byte, a count of 2, the times, the
    // temperatures and one bool per point.
    B.block(2012, 0);
    B.block(2013, 1).u8(1).i32(2).doubles({Start, Start + Sec}).doubles({25.0, 30.0}).bools({true, false});
    // Version 0 of block 2014 holds only a count, the times and the values.
    B.block(2014, 0).i32(2).doubles({Start, Start + Sec}).doubles({24.5, 24.75});
}

void AddNotes(TLeBytes& B, const std::string& Line) {
    // The CRLF ends the line, so the reader gives back exactly one note line, as
    // OpensEveryVersionOfTheDataBlock expects with {"Buffer exchange"}.
    const std::string text = Line + "\r\n";
    // The int64 counts the text with its CRLF, e.g. 17 bytes for "Buffer exchange".
    B.block(2100, 4).i32(0).i16(112).i64(std::int64_t(text.size())).raw(text);
}

void AddPressure(TLeBytes& B, const std::vector<double>& Times, const std::vector<double>& Bars) {
    B.block(2015, 0);
    // With no readings the count is 0 and no arrays follow, only the title.
    B.block(2015, 1).i32(1).i32(std::int32_t(Times.size()));
    if (!Times.empty())
        B.doubles(Times).doubles(Bars);
    B.ansi("Pressure");
}

// A one-sensor data file of the given 2010 version with everything that version holds.
TLeBytes KmFile(std::uint16_t Version, std::int32_t SectionLength = 3) {
    TLeBytes b = FileHeader(0, 1);
    AddKmMeasurement(b, Version, false, SectionLength);
    // Each version adds its block on top of the earlier ones: 1 the temperatures, 2 the notes, 3
    // file information without an instrument part, 4 the subclass record without a controller
    // stream, 5 the pressures.
    if (Version >= 1)
        AddTemperatures(b);
    if (Version >= 2)
        AddNotes(b, "Buffer exchange");
    if (Version >= 3)
        b.block(2111, 1).ansi("3.1.4.1").u8(0);
    if (Version >= 4)
        b.block(2324, 0).u8(0);
    if (Version >= 5)
        AddPressure(b, {Start + 0.5 * Sec, Start + 2 * Sec}, {2.0, 3.0});
    // Trailer marker 0 and the version text; this text, not the one in block 2111, becomes
    // OpenedFileVersionString.
    b.i16(0).ansi("9.8.7.6");
    return b;
}

class AcqDataFile : public AcqDataCntnrTest {
protected:
    std::string PathOf(const std::string& Name) const { return UserDataFolder() + Name; }

    // Every call with the default name overwrites the same file, so each loop pass opens only its
    // own bytes.
    std::unique_ptr<TAcqDataContainer> OpenBytes(const TLeBytes& Bytes, const std::string& Name = "hand.pld") {
        WriteBytes(PathOf(Name), Bytes.bytes());
        return OpenAcqDataFile(PathOf(Name));
    }

    // A four-sensor container with points on two sensors, temperatures, pressures, notes, the
    // controller's stream and an event.
    std::unique_ptr<TAcqDataContainerKt> FilledKt() {
        // Two sensors get points, three at laps 0 to 2 and two at laps 0 and 2; later tests check
        // these counts and the single actual temperature after a copy or a round trip.
        auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        kt->SetAcqStartTime(Start);
        CommitAtLaps(kt->Xtals().Items(1).Resonances().Items(1), {0, 1, 2}, Start);
        CommitAtLaps(kt->Xtals().Items(3).Resonances().Items(0), {0, 2}, Start);
        kt->SetTemperatureSeries().AddSetTemperature(Start, 25.0, true);
        kt->ActTemperatureSeries().AddActTemperature(Start + Sec, 25.125);
        kt->ActPressureSeries().AddActPressure(Start, 1.5);
        kt->Notes().AddText("Rinse with buffer", -1, TFontStyles{}, 0);
        // Four bytes stand for the controller's stream; the saved file carries them in block 2324
        // and the reopened one gives them back unchanged.
        TMemoryStream info(TBytes{7, 8, 9, 10});
        kt->SetAutoInfo(info);
        auto move = std::make_shared<TLiqPgrmEvent>();
        move->EventType = lpeMoveTo;
        kt->AddLiqHndlrEvent(move);
        return kt;
    }
};

// An instrument whose boot versions and parameter records the test chooses.
class TRecordsInstr : public TFakeCommonInstr {
public:
    using TFakeCommonInstr::TFakeCommonInstr;
    // The boot versions are fixed whatever file is named, so the expected block can spell them
    // out: 2.7 in the instrument and 3.1 in the file.
    TBootFileVersion GetEepromBootVersion() override { return {true, 2, 7}; }
    TBootFileVersion GetBootFileVersion(const std::string&) override { return {true, 3, 1}; }
    // Only the lengths come from the test; the major 5 and the 0xAB at Body[53] mark the config
    // record so that its read back can be checked.
    void SetRecords(std::uint16_t ConfigLength, std::uint16_t BootstatLength) {
        FConfigEEPROM.usLength = ConfigLength;
        FConfigEEPROM.usMajor = 5;
        FConfigEEPROM.Body[53] = 0xAB;
        FBootstatEEPROM.usLength = BootstatLength;
    }
};

std::string JoinLines(const TStringArray& Lines) {
    // Each line ends in a newline, so one find can match text across the notes.
    std::string text;
    for (const std::string& l : Lines)
        text += l + "\n";
    return text;
}

} // namespace

// ---- Writing

// The framing that this unit owns is assembled by hand; the blocks of the sensors, series,
// notes and events come from their own writers, whose formats their own tests pin.
TEST_F(AcqDataFile, SavesAFourSensorContainerToTheAssembledBytes) {
    // Pressure shown selects 2010 version 5 and appends block 2015 after the events; without it
    // the file is version 4 and ends with the trailer after the events.
    for (bool withPressure : {false, true}) {
        SCOPED_TRACE(withPressure);
        auto kt = FilledKt();
        kt->SetShowPressure(withPressure);
        // With no instrument the file information block ends with flag 0 after the version text.
        CurrentInstrument = nullptr;
        const std::string version = GetAppVersionStrFull();

        TLeBytes expected = FileHeader(3, 4);
        expected.block(2010, withPressure ? 5 : 4).ansi("TAcqDataContainerKt").f64(Start);
        expected.raw(BytesOf([&](TStream& s) { kt->Filer().WriteToStream(s); }));
        expected.raw(BytesOf([&](TStream& s) { kt->Xtals().WriteAcqDataToStream(s); }));
        expected.block(2012, 0);
        expected.raw(BytesOf([&](TStream& s) { kt->SetTemperatureSeries().SaveToStream(s); }));
        expected.raw(BytesOf([&](TStream& s) { kt->ActTemperatureSeries().WriteToStream(s); }));
        expected.raw(BytesOf([&](TStream& s) { kt->Notes().WriteToStream(s); }));
        expected.block(2111, 2).wide(Widen(version)).u8(0);
        // Flag 1 says a controller stream follows, written with its size.
        expected.block(2324, 0).u8(1).sized({7, 8, 9, 10});
        expected.raw(BytesOf([&](TStream& s) { kt->LiqHndlrEventSeries()->WriteToStream(s); }));
        if (withPressure) {
            expected.block(2015, 0);
            expected.raw(BytesOf([&](TStream& s) { kt->ActPressureSeries().WriteToStream(s); }));
        }
        expected.i16(0).ansi(version);

        kt->SaveToFile(PathOf("golden.pld"));
        EXPECT_EQ(FileBytes(PathOf("golden.pld")), expected.bytes());
    }
}

// The record lengths are chosen to test both limits: 500 is more than the config record holds, 6
// less than the boot statistics record.
TEST_F(AcqDataFile, FileInformationCarriesTheInstrumentsVersionsAndCappedRecords) {
    auto instr = MakeInstrument<TRecordsInstr>(FFake.FOps, FFake.FLink);
    // A damaged length must not copy past the record; a short one gives only its bytes.
    instr->SetRecords(500, 6);
    CurrentInstrument = instr.get();
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(1);
    TMemoryStream block;
    km->WritePellionFileInfoToStream(block);
    CurrentInstrument = FInstr.get();

    // Each boot version is a flag byte, three zero bytes, then the minor and the major as uint16,
    // so 2.7 is written as 7 and then 2.
    TMemoryStream expectedStart(TLeBytes()
                                    .block(2111, 2)
                                    .wide(Widen(GetAppVersionStrFull()))
                                    .u8(1)
                                    .u8(1).zeros(3).u16(7).u16(2)   // boot version 2.7
                                    .u8(1).zeros(3).u16(1).u16(3)   // boot file 3.1
                                    .bytes());
    const TBytes& bytes = block.Bytes();
    ASSERT_GT(bytes.size(), expectedStart.Bytes().size());
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(expectedStart.Size())), expectedStart.Bytes());
    block.SetPosition(expectedStart.Size());
    // The config length of 500 is written as 62 and exactly 62 bytes follow.
    EXPECT_EQ(ReadInt32(block), 62);
    block.SetPosition(block.Position() + 62);
    EXPECT_EQ(ReadInt32(block), 0);  // calibration: length field 0
    EXPECT_EQ(ReadInt32(block), 0);  // statistics
    // The short boot statistics record gives its 6 bytes and no more, and nothing follows it.
    EXPECT_EQ(ReadInt32(block), 6);  // boot statistics
    block.SetPosition(block.Position() + 6);
    EXPECT_EQ(block.BytesLeft(), 0);

    // And the reader takes them back into the opened-file fields.
    block.SetPosition(0);
    // The block read back restores every opened-file field, including the config length of 500
    // stored inside the copied record bytes.
    km->ReadPellionFileInfoFromStream(block);
    EXPECT_EQ(km->OpenedFileVersionString(), GetAppVersionStrFull());
    EXPECT_TRUE(km->OpenedFileGetEepromBootVersion().Exists);
    EXPECT_EQ(km->OpenedFileGetEepromBootVersion().Major, 2);
    EXPECT_EQ(km->OpenedFileGetEepromBootVersion().Minor, 7);
    EXPECT_EQ(km->OpenedFileGetBootFileVersion().Major, 3);
    EXPECT_EQ(km->OpenedFileConfigEEPROM().usLength, 500);
    EXPECT_EQ(km->OpenedFileConfigEEPROM().usMajor, 5);
    EXPECT_EQ(km->OpenedFileConfigEEPROM().Body[53], 0xAB);
    EXPECT_EQ(km->OpenedFileBootstatEEPROM().usLength, 6);
}

TEST_F(AcqDataFile, SavingMarksSavedDeletesTheBackupAndAllowsSlopes) {
    auto kt = FilledKt();
    // The backup file exists only once an acquisition has begun and a backup was written.
    kt->InitiateAcquisition();
    kt->SaveBackupData();
    const std::string backup = kt->BackupDataFile();
    ASSERT_TRUE(fs::exists(backup));
    kt->SetAcqStopped();
    ASSERT_TRUE(kt->UnsavedAcqData());

    kt->SaveToFile(PathOf("saved.pld"));
    EXPECT_EQ(kt->FileName(), PathOf("saved.pld"));
    EXPECT_FALSE(kt->UnsavedAcqData());
    EXPECT_FALSE(fs::exists(backup));
    // A saved measurement allows slope adjustment on its sensors.
    EXPECT_TRUE(kt->Xtals().AllowSlopeAdjust());
}

namespace {

// Fails inside the 2010 block, after most of the file was written.
class TFailingSaveKt : public TAcqDataContainerKt {
public:
    using TAcqDataContainerKt::TAcqDataContainerKt;
    // The subclass record is written first, so the failure comes after most of the body is already
    // in the stream.
    void WriteSubclassRecord(TStream& Stream) override {
        TAcqDataContainerKt::WriteSubclassRecord(Stream);
        throw EWriteError("Stream write error: No space left on device");
    }
};

} // namespace

TEST_F(AcqDataFile, ASaveFailingHalfWayLeavesTheOldFileAndTheBackup) {
    const std::string name = PathOf("kept.pld");
    // A valid version 4 file stands where the save goes, so it can be checked byte for byte
    // afterwards.
    const TBytes old = KmFile(4).bytes();
    WriteBytes(name, old);
    auto kt = MakeAcqDataCntnr<TFailingSaveKt>(4);
    kt->SetAcqStartTime(ClockNow());
    CommitAtLaps(kt->Xtals().Items(0).Resonances().Items(0), {0, 1}, kt->AcqStartTime());
    kt->InitiateAcquisition();
    kt->SaveBackupData();
    const std::string backup = kt->BackupDataFile();
    const TBytes backupBytes = FileBytes(backup);
    kt->SetAcqStopped();

    EXPECT_THROW(kt->SaveToFile(name), EWriteError);
    EXPECT_EQ(FileBytes(name), old);
    EXPECT_EQ(FileBytes(backup), backupBytes);
    EXPECT_EQ(kt->BackupDataFile(), backup);
    // A failed save neither marks the measurement saved nor takes the file name, and the backup
    // remains its backup.
    EXPECT_TRUE(kt->UnsavedAcqData());
    EXPECT_NE(kt->FileName(), name);
    // No temporary file is left beside it.
    std::int32_t files = 0;
    for (const auto& entry : fs::directory_iterator(UserDataFolder()))
        files += entry.path().extension() != ".~pd" ? 1 : 0;
    // The only non-backup file left is the old one.
    EXPECT_EQ(files, 1);
}

TEST_F(AcqDataFile, DecayFolderMovesBesideTheSavedFileOrTheFailureIsTold) {
    // Messages left by earlier tests are taken first, so only this test's messages are counted.
    ProgramMessageNotifier().TakePending();
    const std::string decays = PathOf("Decays 260101-1");
    fs::create_directories(decays);
    std::ofstream(decays + "/Decay curves_X1_F3.bdc") << "x";
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(1);

    km->MoveDecayDirectoryWithNewSave(PathOf("run 7.pld"), decays + "/Decay curves");
    // The folder goes beside the saved file as "<name> (Decays)" and the temporary folder is gone.
    EXPECT_TRUE(fs::exists(PathOf("run 7 (Decays)/Decay curves_X1_F3.bdc")));
    EXPECT_FALSE(fs::exists(decays));
    EXPECT_TRUE(ProgramMessageNotifier().TakePending().empty());

    // The target folder does not exist, so the move fails and exactly one message, naming the
    // folder the files stay in, is told.
    km->MoveDecayDirectoryWithNewSave(PathOf("missing/run 8.pld"), decays + "/Decay curves");
    const auto told = ProgramMessageNotifier().TakePending();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Text,
              "Could not move saved decay files to new location. They might still be in the temporary directory : " +
                  decays);
}

// ---- Reading

TEST_F(AcqDataFile, OpensEveryVersionOfTheDataBlock) {
    for (std::uint16_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(version);
        auto c = OpenBytes(KmFile(version));
        ASSERT_EQ(c->ChamberModel(), 0);
        EXPECT_TRUE(c->AcqStopped());
        EXPECT_EQ(c->FileName(), PathOf("hand.pld"));
        EXPECT_EQ(c->OpenedFileVersionString(), "9.8.7.6");
        EXPECT_DOUBLE_EQ(c->AcqStartTime(), Start);
        TResSeries& s = c->Xtals().Items(0).Resonances().Items(0).Series();
        ASSERT_EQ(s.Count(), 3);
        EXPECT_EQ(s.AcqFreqs()[2], 4.95e6 - 2);
        EXPECT_EQ(c->SetTemperatureSeries().Count(), version >= 1 ? 2 : 0);
        EXPECT_EQ(c->ActTemperatureSeries().Count(), version >= 1 ? 2 : 0);
        EXPECT_EQ(c->Notes().Strings(), version >= 2 ? TStringArray{"Buffer exchange"} : TStringArray{});
        // Only version 5 has a pressure block, so only it opens with pressure shown.
        EXPECT_EQ(c->ShowPressure(), version == 5);
        EXPECT_EQ(c->ActPressureSeries().Count(), version == 5 ? 2 : 0);
    }
}

// Sections that do not count the points lose none of them: the file opens with the sections
// mended, and its notes say so.
TEST_F(AcqDataFile, SectionsThatDoNotCountThePointsAreMendedAndNoted) {
    struct Case {
        std::int32_t sectionLength;
        std::vector<std::pair<std::int32_t, std::int32_t>> sections;
    };
    // With length 1 the mended sections are (0,1) and (1,2); with 7 a single section (0,3) holds
    // all three points; length 3 matches and is left alone.
    for (const Case& c : {Case{1, {{0, 1}, {1, 2}}}, Case{7, {{0, 3}}}, Case{3, {{0, 3}}}}) {
        SCOPED_TRACE(c.sectionLength);
        auto opened = OpenBytes(KmFile(2, c.sectionLength));
        const TResonance& res = opened->Xtals().Items(0).Resonances().Items(0);
        EXPECT_EQ(res.Series().Count(), 3);
        EXPECT_EQ(Spans(res.AcqSections()), c.sections);
        EXPECT_EQ(res.SectionsMended(), c.sectionLength != 3);
        const std::string notes = JoinLines(opened->Notes().Strings());
        EXPECT_EQ(notes.find("Buffer exchange") != std::string::npos, true);
        // The mending note is added after the file's own notes, which stay.
        EXPECT_EQ(notes.find("The acquisition sections of sensor 1 overtone 1 did not match their points and were "
                             "mended when the file was opened.") != std::string::npos,
                  c.sectionLength != 3);
    }
}

// Each point's Y3 value is its frequency minus 5.3 times a pressure; the points lie at 0, 1 and 2
// seconds.
TEST_F(AcqDataFile, Version5CompensatesEachPointWithTheFirstPressureFromItsTimeOn) {
    struct Case {
        std::vector<double> times, bars;
        std::vector<double> expectedP;
    };
    for (const Case& c : {
             // Readings at 0.5 and 2 s give the point at 0 s 2.0 and the points at 1 and 2 s 3.0;
             // readings at 0, 1 and 9 s give 1.0, 4.0 and 8.0, the point at 2 s taking the one at
             // 9 s.
             Case{{Start + 0.5 * Sec, Start + 2 * Sec}, {2.0, 3.0}, {2.0, 3.0, 3.0}},
             Case{{Start, Start + Sec, Start + 9 * Sec}, {1.0, 4.0, 8.0}, {1.0, 4.0, 8.0}},
             Case{{0.0, 0.0}, {6.0, 2.5}, {6.0, 6.0, 6.0}},                  // time 0 is no reading
             Case{{}, {}, {1.0, 1.0, 1.0}},                              // none: p = 1.0
         }) {
        SCOPED_TRACE(c.times.size());
        TLeBytes b = FileHeader(0, 1);
        AddKmMeasurement(b, 5);
        AddTemperatures(b);
        AddNotes(b, "n");
        // Version 0 always has the instrument part: 16 zero bytes are two absent boot versions,
        // then four zero record lengths.
        b.block(2111, 0).ansi("1.0.0.0").zeros(16).i32(0).i32(0).i32(0).i32(0);
        b.block(2324, 0).u8(0);
        AddPressure(b, c.times, c.bars);
        auto cntnr = OpenBytes(b);
        TResSeries& s = cntnr->Xtals().Items(0).Resonances().Items(0).Series();
        ASSERT_EQ(s.Count(), 3);
        // The compensated values are held beside the frequencies and do not replace them.
        EXPECT_FALSE(s.SubstituteCompensatedF());
        for (std::int32_t i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(s.GetY3Values(0)[std::size_t(i)], s.AcqFreqs()[std::size_t(i)] - 5.3 * c.expectedP[std::size_t(i)])
                << i;
    }
}

TEST_F(AcqDataFile, ReadsEveryFormOfTheFileInformation) {
    struct Case {
        const char* name;
        TLeBytes block;
        std::string version;
        bool exists;
        std::uint16_t configLength;
    };
    // The first byte 62 is the record's length field; the read keeps 62 as usLength and drops what
    // lies past the record.
    TBytes longConfig(80, 0);
    longConfig[0] = 62;
    longConfig[79] = 0xEE;  // beyond the record: cut
    // The first two bytes give usLength 14 and the third lands in ulPowerCycles1 as 9.
    TBytes shortBootstat{14, 0, 9};
    const Case cases[] = {
        {"v0 always has the instrument part",
         TLeBytes().block(2111, 0).ansi("2.0.1.5").u8(1).zeros(3).u16(4).u16(1).zeros(8).sized(longConfig).i32(0).i32(0).sized(shortBootstat),
         "2.0.1.5", true, 62},
        {"v1 without instrument", TLeBytes().block(2111, 1).ansi("2.1.0.0").u8(0), "2.1.0.0", false, 0},
        {"v2 wide text", TLeBytes().block(2111, 2).wide(u"3.0.0.1 \u00e9").u8(0), "3.0.0.1 \u00e9", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(1);
        TMemoryStream stream(c.block.bytes());
        km->ReadPellionFileInfoFromStream(stream);
        // Every form is consumed to its end, including the part of the long record that is cut.
        EXPECT_EQ(stream.BytesLeft(), 0);
        EXPECT_EQ(km->OpenedFileVersionString(), c.version);
        EXPECT_EQ(km->OpenedFileGetEepromBootVersion().Exists, c.exists);
        EXPECT_EQ(km->OpenedFileConfigEEPROM().usLength, c.configLength);
        if (c.exists) {
            EXPECT_EQ(km->OpenedFileGetEepromBootVersion().Major, 1);
            EXPECT_EQ(km->OpenedFileGetEepromBootVersion().Minor, 4);
            EXPECT_EQ(km->OpenedFileBootstatEEPROM().usLength, 14);
            EXPECT_EQ(km->OpenedFileBootstatEEPROM().ulPowerCycles1, 9u);
        }
    }
}

TEST_F(AcqDataFile, OpensTheOlderSensorAndTemperatureBlocks) {
    TLeBytes b = FileHeader(0, 1);
    AddKmMeasurement(b, 1, true);
    AddTemperatures(b);  // 2014 version 0
    auto c = OpenBytes(b);
    EXPECT_EQ(c->Xtals().Items(0).Resonances().Items(0).Series().Count(), 3);
    ASSERT_EQ(c->ActTemperatureSeries().Count(), 2);
    EXPECT_EQ(c->ActTemperatureSeries().GetAcqActTemps(0)[1], 24.75);
    EXPECT_EQ(c->OpenedFileVersionString(), "");  // ends after the 2010 block
}

TEST_F(AcqDataFile, TheTrailerDecidesTheVersionText) {
    TLeBytes marker1 = FileHeader(0, 1);
    AddKmMeasurement(marker1, 0);
    // Trailer marker 1 is refused with this message, whatever follows it.
    marker1.i16(1).ansi("1.0.0.0");
    try {
        OpenBytes(marker1);
        FAIL() << "a trailer marker of 1 opened";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Unimplemented PellionPx file version");
    }
    TLeBytes none = FileHeader(0, 1);
    AddKmMeasurement(none, 3);
    AddTemperatures(none);
    AddNotes(none, "x");
    // Without a trailer the version text stays empty, though block 2111 held one.
    none.block(2111, 1).ansi("5.5.5.5").u8(0);
    EXPECT_EQ(OpenBytes(none)->OpenedFileVersionString(), "");
}

TEST_F(AcqDataFile, SubclassRecordCarriesTheControllerStreamOnlyForFourSensors) {
    auto kt = FilledKt();
    kt->SaveToFile(PathOf("kt.pld"));
    auto opened = OpenAcqDataFile(PathOf("kt.pld"));
    auto* back = dynamic_cast<TAcqDataContainerKt*>(opened.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->HasAutoCtrlrInfo());
    EXPECT_EQ(back->AutoCtrlStream().Bytes(), (TBytes{7, 8, 9, 10}));
    ASSERT_EQ(back->LiqHndlrEventSeries()->Count(), 1);
    EXPECT_EQ(back->LiqHndlrEventSeries()->Events(0)->EventType, lpeMoveTo);
    EXPECT_EQ(back->Xtals().Items(1).Resonances().Items(1).Series().Count(), 3);
    EXPECT_EQ(back->Xtals().Items(3).Resonances().Items(0).Series().Count(), 2);
    EXPECT_EQ(back->Notes().Strings(), kt->Notes().Strings());

    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(1);
    // Flag 1 in a one-sensor container's record fails an assertion.
    TMemoryStream flagged(TLeBytes().block(2324, 0).u8(1).sized({1}).bytes());
    try {
        km->ReadSubclassRecord(flagged);
        FAIL() << "a one-sensor container took a controller stream";
    } catch (const EAssertionFailed& E) {
        EXPECT_STREQ(E.what(), "Assertion failure");
    }
    // A stream size beyond the bytes present is refused before anything is sized.
    auto kt2 = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    // The size field claims close to 2 GB while no bytes follow; the read fails and leaves no
    // controller stream.
    TMemoryStream huge(TLeBytes().block(2324, 0).u8(1).i32(0x7FFFFFF0).bytes());
    EXPECT_THROW(kt2->ReadSubclassRecord(huge), EFileParserException);
    EXPECT_FALSE(kt2->HasAutoCtrlrInfo());
}

TEST_F(AcqDataFile, ShowPressureChoosesVersion5WithThePressureBlock) {
    for (bool withPressure : {false, true}) {
        SCOPED_TRACE(withPressure);
        auto kt = FilledKt();
        kt->SetShowPressure(withPressure);
        kt->SaveToFile(PathOf("p.pld"));
        TMemoryStream bytes(FileBytes(PathOf("p.pld")));
        // Block 2010 starts after the magic and the three int32 header fields.
        bytes.SetPosition(std::int64_t(ProgramFileHeader.Magic.size()) + 12);
        EXPECT_EQ(ReadBlockHeader(bidAcqData, 5, bytes), withPressure ? 5 : 4);
        auto back = OpenAcqDataFile(PathOf("p.pld"));
        EXPECT_EQ(back->ShowPressure(), withPressure);
        EXPECT_EQ(back->ActPressureSeries().Count(), withPressure ? 1 : 0);
        EXPECT_EQ(back->OpenedFileVersionString(), GetAppVersionStrFull());
    }
}

TEST_F(AcqDataFile, AFourSensorFileUnderTheOneSensorModelOpensAsFourSensors) {
    auto kt = FilledKt();
    kt->SaveToFile(PathOf("four.pld"));
    TBytes bytes = FileBytes(PathOf("four.pld"));
    // The model and the instrument version each fit in their low byte, so writing one byte changes
    // the whole little-endian field.
    const std::size_t modelAt = ProgramFileHeader.Magic.size() + 4;
    for (std::int32_t version : {4, 5, 3}) {
        SCOPED_TRACE(version);
        TBytes patched = bytes;
        patched[modelAt] = 0;                        // model 0
        patched[modelAt + 4] = std::uint8_t(version);  // instrument version
        WriteBytes(PathOf("patched.pld"), patched);
        // Version 3 under model 0 fails an assertion instead of opening.
        if (version == 3) {
            EXPECT_THROW(OpenAcqDataFile(PathOf("patched.pld")), EAssertionFailed);  // "Wrong number of xtals"
            continue;
        }
        auto c = OpenAcqDataFile(PathOf("patched.pld"));
        // Versions 4 and 5 open with the four-sensor model 3 and keep the patched instrument
        // version.
        EXPECT_EQ(c->ChamberModel(), 3);
        EXPECT_EQ(c->DIZUInstrumentVersion(), version);
        EXPECT_EQ(c->Xtals().Items(3).Resonances().Items(0).Series().Count(), 2);
    }
}

TEST_F(AcqDataFile, CopyingCarriesTheDataAsASaveAndAnOpenWould) {
    auto kt = FilledKt();
    auto copy = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    // The copy carries points, temperatures and the start time, as a save followed by an open
    // would.
    TAcqDataContainer::CopyAcqData(*kt, *copy);
    EXPECT_EQ(copy->Xtals().Items(1).Resonances().Items(1).Series().Count(), 3);
    EXPECT_EQ(copy->Xtals().Items(3).Resonances().Items(0).Series().Count(), 2);
    EXPECT_EQ(copy->ActTemperatureSeries().Count(), 1);
    EXPECT_EQ(copy->AcqStartTime(), Start);
}

// A copy (the start of a stitch) saves nothing: the measurement copied from still asks to be
// saved, and one that was saved stays saved.
TEST_F(AcqDataFile, CopyingLeavesTheSourcesUnsavedStateAsItWas) {
    auto kt = FilledKt();
    ASSERT_TRUE(kt->UnsavedAcqData());
    auto copy = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    TAcqDataContainer::CopyAcqData(*kt, *copy);
    // The copy marks the source neither saved nor unsaved; it keeps the state it had.
    EXPECT_TRUE(kt->UnsavedAcqData());

    kt->SaveToFile(PathOf("saved.pld"));
    ASSERT_FALSE(kt->UnsavedAcqData());
    auto again = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    TAcqDataContainer::CopyAcqData(*kt, *again);
    EXPECT_FALSE(kt->UnsavedAcqData());
    EXPECT_EQ(again->Xtals().Items(1).Resonances().Items(1).Series().Count(), 3);
}

TEST_F(AcqDataFile, AnUnknownModelOrForeignFileIsRefused) {
    // Model 11 is refused with EAcqDataCntnrError even though the body is a valid one-sensor
    // measurement.
    TLeBytes unknown = FileHeader(11, 1);
    AddKmMeasurement(unknown, 0);
    EXPECT_THROW(OpenBytes(unknown), EAcqDataCntnrError);
    TLeBytes foreign;
    // A file with a different opening text is refused with an Exception.
    foreign.raw("Created by Sorvex\r\n").i32(40000);
    EXPECT_THROW(OpenBytes(foreign), Exception);
}
