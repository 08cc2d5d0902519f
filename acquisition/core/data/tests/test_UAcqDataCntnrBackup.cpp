#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

// The disk under the backup, whose writes can be made to fail: one of them, or all while it is
// full. Called on the writer thread.
class TFailingAppender : public TBackupAppender {
public:
    std::atomic<std::int32_t> FailWrite{-1};  // the index of the write that fails
    std::atomic<bool> Full{false};
    std::atomic<std::int32_t> Writes{0};

    void Append(TFileStream& File, const TMemoryStream& Bytes) override {
        if (Writes++ == FailWrite || Full)
            throw EWriteError("Stream write error: No space left on device");
        TBackupAppender::Append(File, Bytes);
    }
};

class AcqDataCntnrBackup : public AcqDataCntnrTest {
protected:
    AcqDataCntnrBackup()
        : FCntnr(MakeAcqDataCntnr<TAcqDataContainerKm>(4)), FDisk(std::make_shared<TFailingAppender>()) {
        FCntnr->SetBackupAppender(FDisk);
        FCntnr->Xtals().Items(0).SetInclude(true);
        Res().SetInclude(true);
        FCntnr->SetAcqStartTime(ClockNow());
        FCntnr->InitiateAcquisition();
    }

    TResonance& Res() { return FCntnr->Xtals().Items(0).Resonances().Items(0); }

    // One result per lap, with a chamber temperature, as the controller adds them.
    void AddLaps(std::int32_t From, std::int32_t To) {
        for (std::int32_t lap = From; lap <= To; ++lap) {
            CommitAtLaps(Res(), {lap}, FCntnr->AcqStartTime());
            FCntnr->ActTemperatureSeries().AddActTemperature(ClockNow(), 25.0 + lap);
        }
    }

    std::string BackupName(const std::string& Suffix) const {
        return UserDataFolder() + "Pellion backup data " + FormatDateTime("yyyy-mm-dd", Date()) + Suffix + ".~pd";
    }

    // A period passes; its record, when one is due, is on the disk (or failed) afterwards.
    void NextPeriod(std::int32_t Seconds = 601) {
        AdvanceSeconds(Seconds);
        FCntnr->SaveBackupDataIfTime();
        FCntnr->FlushBackup();
    }

    std::unique_ptr<TAcqDataContainerKm> FCntnr;
    std::shared_ptr<TFailingAppender> FDisk;
};

} // namespace

TEST_F(AcqDataCntnrBackup, WritesOneRecordPerElapsedPeriod) {
    AddLaps(0, 2);
    AdvanceSeconds(599);
    FCntnr->SaveBackupDataIfTime();
    EXPECT_FALSE(FCntnr->BackupFileInitiated());
    EXPECT_TRUE(FCntnr->BackupDataFile().empty());

    AdvanceSeconds(2);
    FCntnr->SaveBackupDataIfTime();
    FCntnr->SaveBackupDataIfTime();  // the next period has only begun
    FCntnr->FlushBackup();
    ASSERT_TRUE(FCntnr->BackupFileInitiated());
    EXPECT_EQ(FCntnr->BackupDataFile(), BackupName(""));

    AddLaps(3, 4);
    NextPeriod();

    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->ChamberModel, 0);
    EXPECT_DOUBLE_EQ(back->StartTime, FCntnr->AcqStartTime());
    EXPECT_EQ(back->RecordCount, 2);
    const TResonance& read = back->Xtals->Items(0).Resonances().Items(0);
    EXPECT_EQ(read.Series().Count(), 5);
    EXPECT_EQ(Spans(read.AcqSections()), Spans(Res().AcqSections()));
    EXPECT_EQ(back->ActTemps.Count(), 5);
}

// After a failed write the next file stands on its own: it holds every point and temperature.
TEST_F(AcqDataCntnrBackup, FailedWriteStartsANewFileThatHoldsEverything) {
    AddLaps(0, 2);
    NextPeriod();  // header and the first record
    ASSERT_EQ(FDisk->Writes, 2);
    const std::string firstFile = FCntnr->BackupDataFile();

    AddLaps(3, 4);
    FDisk->FailWrite = 2;
    NextPeriod();  // swallowed
    EXPECT_FALSE(FCntnr->BackupFileInitiated());
    EXPECT_TRUE(FCntnr->BackupHealth().Failing);

    AddLaps(5, 6);  // results go on arriving
    NextPeriod();
    ASSERT_TRUE(FCntnr->BackupFileInitiated());
    EXPECT_FALSE(FCntnr->BackupHealth().Failing);
    EXPECT_EQ(FCntnr->BackupDataFile(), BackupName(" (2)"));

    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->RecordCount, 1);
    const TResonance& read = back->Xtals->Items(0).Resonances().Items(0);
    EXPECT_EQ(read.Series().Count(), 7);
    EXPECT_EQ(Spans(read.AcqSections()), Spans(Res().AcqSections()));
    EXPECT_EQ(back->ActTemps.Count(), 7);

    // The earlier file held a part of the same measurement: once the new one is on the disk it
    // is gone, so that no start after a crash offers it again.
    EXPECT_FALSE(fs::exists(firstFile));
}

TEST_F(AcqDataCntnrBackup, FailedHeaderLeavesNoHalfStartedFile) {
    FDisk->FailWrite = 0;
    AddLaps(0, 0);
    NextPeriod();
    EXPECT_FALSE(FCntnr->BackupFileInitiated());
    EXPECT_FALSE(fs::exists(BackupName("")));
    NextPeriod();
    ASSERT_TRUE(FCntnr->BackupFileInitiated());
    EXPECT_EQ(FCntnr->BackupDataFile(), BackupName(""));
    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->Xtals->Items(0).Resonances().Items(0).Series().Count(), 1);
}

TEST_F(AcqDataCntnrBackup, BackupRecordCarriesSetTemperaturesAndNotes) {
    FCntnr->SetTemperatureSeries().AddSetTemperature(ClockNow(), 30.0, true);
    FCntnr->ActPressureSeries().AddActPressure(ClockNow(), 1.25);
    FCntnr->Notes().AddText("sample A injected", -1, TFontStyles{}, 0);
    FCntnr->SaveBackupData();
    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->SetTemps.Count(), 1);
    ASSERT_EQ(back->Pressures.Count(), 1);
    EXPECT_DOUBLE_EQ(back->Pressures.GetAcqActPress(0)[0], 1.25);
    EXPECT_NE(JoinTextLines(back->Notes.Strings()).find("sample A injected"), std::string::npos);
}

TEST_F(AcqDataCntnrBackup, FileStaysAfterTheAcquisitionUntilDeleted) {
    AddLaps(0, 1);
    FCntnr->SaveBackupData();
    const std::string file = FCntnr->BackupDataFile();
    FCntnr->FinalizeAcquisition();
    FCntnr->SetAcqStopped();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadBackBackupFile(file, 1, 9)->RecordCount, 1);
    AddLaps(2, 2);
    FCntnr->SaveBackupData();  // a late backup goes on in the same file
    EXPECT_EQ(FCntnr->BackupDataFile(), file);
    auto back = ReadBackBackupFile(file, 1, 9);
    EXPECT_EQ(back->RecordCount, 2);
    EXPECT_EQ(back->Xtals->Items(0).Resonances().Items(0).Series().Count(), 3);
    FCntnr->DeleteBackupFileIfExists();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(FCntnr->BackupDataFile().empty());
    FCntnr->DeleteBackupFileIfExists();  // nothing left to delete
}

TEST_F(AcqDataCntnrBackup, WithoutAnInstrumentNothingIsDue) {
    CurrentInstrument = nullptr;
    AddLaps(0, 1);
    AdvanceSeconds(3600);
    FCntnr->SaveBackupDataIfTime();
    EXPECT_FALSE(FCntnr->BackupFileInitiated());
}

TEST_F(AcqDataCntnrBackup, DecaysOfOneAcquisitionGoToOneNewFolder) {
    DecayFolderCounter = 0;
    TCaptureItemMeasurement m;
    m.MeasData.FirstGoodDecayPoint = 0;
    m.MeasData.LastGoodDecayPoint = 3;
    m.MeasData.DecayCurveY = {1, 2, 3, 4};
    const TDoubleArray fit{1e-6, 14.85e6, 0.3, 0.4, 0.5};
    const std::string folder = UserDataFolder() + "Decays " + FormatDateTime("yymmdd", Date());

    FCntnr->SaveDecay(0, 3, m, fit, 0.1, 0.2);
    FCntnr->SaveDecay(0, 3, m, fit, 0.1, 0.2);
    EXPECT_EQ(FCntnr->DecayBaseFileName(), folder + "-0/Decay curves");
    TResDecays decays;
    ReadDecayFile(decays, folder + "-0/Decay curves_X1_R3.bdc");
    EXPECT_EQ(decays.size(), 2u);

    FCntnr->InitiateAcquisition();
    EXPECT_TRUE(FCntnr->DecayBaseFileName().empty());
    FCntnr->SaveDecay(0, 3, m, fit, 0.1, 0.2);
    EXPECT_TRUE(fs::exists(folder + "-1/Decay curves_X1_R3.bdc"));
}

namespace {

std::vector<std::string> BackupFilesInDataFolder() {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(UserDataFolder()))
        if (entry.path().extension() == ".~pd")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The data folder fills during a measurement and empties again: the failure is told once, the
// backup of the first twenty minutes stays meanwhile, no half file is left, and once there is
// room a new file holds everything and the partial one is gone.
TEST_F(AcqDataCntnrBackup, AFullDiskIsToldOnceAndWhenItHasRoomAgain) {
    AddLaps(0, 2);
    NextPeriod();
    const std::string first = FCntnr->BackupDataFile();
    EXPECT_EQ(FCntnr->TakeBackupEvent(), TBackupEvent::beNone);
    EXPECT_FALSE(FCntnr->BackupHealth().Failing);
    EXPECT_EQ(FCntnr->BackupHealth().LastWrittenFile, first);

    FDisk->Full = true;
    for (std::int32_t period = 1; period <= 3; ++period) {
        SCOPED_TRACE(period);
        AddLaps(3 * period, 3 * period + 2);
        NextPeriod();
        EXPECT_EQ(FCntnr->TakeBackupEvent(), period == 1 ? TBackupEvent::beFailed : TBackupEvent::beNone);
        EXPECT_TRUE(FCntnr->BackupHealth().Failing);
        EXPECT_EQ(FCntnr->BackupHealth().FailedCount, period);
        EXPECT_NE(FCntnr->BackupHealth().Error.find("No space left on device"), std::string::npos);
        EXPECT_EQ(FCntnr->BackupHealth().LastWrittenFile, first);
        EXPECT_EQ(BackupFilesInDataFolder(), std::vector<std::string>{first});
        EXPECT_EQ(Res().Series().Count(), 3 * period + 3) << "the measurement goes on";
    }
    EXPECT_EQ(ReadBackBackupFile(first, 1, 9)->Xtals->Items(0).Resonances().Items(0).Series().Count(), 3);

    FDisk->Full = false;
    AddLaps(12, 13);
    NextPeriod();
    EXPECT_EQ(FCntnr->TakeBackupEvent(), TBackupEvent::beRestored);
    EXPECT_EQ(FCntnr->TakeBackupEvent(), TBackupEvent::beNone);
    EXPECT_FALSE(FCntnr->BackupHealth().Failing);
    const std::string now = FCntnr->BackupDataFile();
    EXPECT_EQ(BackupFilesInDataFolder(), std::vector<std::string>{now});
    EXPECT_NE(now, first);
    auto back = ReadBackBackupFile(now, 1, 9);
    EXPECT_EQ(back->Xtals->Items(0).Resonances().Items(0).Series().Count(), 14);
    EXPECT_EQ(back->ActTemps.Count(), 14);

    FCntnr->FinalizeAcquisition();
    FCntnr->SetAcqStopped();
    FCntnr->DeleteBackupFileIfExists();
    EXPECT_TRUE(BackupFilesInDataFolder().empty());
}

// The end without questions keeps a stopped measurement that was not saved: every point goes
// into its backup, also those since the last period and when no period had passed yet; a
// running, a saved and an opened one are left as they are.
TEST_F(AcqDataCntnrBackup, TheEndBacksUpAStoppedUnsavedMeasurementWhole) {
    enum class TKind { kAfterAPeriod, kBeforeAnyPeriod, kStillRunning, kSaved, kOpenedFromAFile };
    struct Case {
        const char* Name;
        TKind Kind;
        std::int32_t BackedUpPoints;  // -1: no backup file
    };
    for (const Case& c : {Case{"after a period", TKind::kAfterAPeriod, 5}, Case{"before any", TKind::kBeforeAnyPeriod, 5},
                          Case{"running", TKind::kStillRunning, 3}, Case{"saved", TKind::kSaved, -1},
                          Case{"opened", TKind::kOpenedFromAFile, -1}}) {
        SCOPED_TRACE(c.Name);
        for (const std::string& file : BackupFilesInDataFolder())
            fs::remove(file);
        FCntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
        FCntnr->Xtals().Items(0).SetInclude(true);
        Res().SetInclude(true);
        FCntnr->SetAcqStartTime(ClockNow());
        if (c.Kind != TKind::kOpenedFromAFile)  // an opened or stitched file was measured elsewhere
            FCntnr->InitiateAcquisition();
        AddLaps(0, 2);
        if (c.Kind != TKind::kBeforeAnyPeriod && c.Kind != TKind::kOpenedFromAFile)
            NextPeriod();  // a record of three points
        AddLaps(3, 4);
        if (c.Kind != TKind::kStillRunning) {  // the stop closes the backup
            FCntnr->FinalizeAcquisition();
            FCntnr->SetAcqStopped();
        }
        if (c.Kind == TKind::kSaved)
            FCntnr->SaveToFile(UserDataFolder() + "saved.pld");

        FCntnr->BackUpIfStoppedUnsaved();
        const std::vector<std::string> files = BackupFilesInDataFolder();
        if (c.BackedUpPoints < 0) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ReadBackBackupFile(files.front(), 1, 9)->Xtals->Items(0).Resonances().Items(0).Series().Count(),
                  c.BackedUpPoints);
    }
}

// A new file whose first record fails holds nothing whole: it goes at once, and the file
// before stays the measurement's backup until a new one holds everything; the save then
// leaves no backup of the measurement behind.
TEST_F(AcqDataCntnrBackup, ANewFileWithoutARecordGoesAndTheSaveLeavesNoBackup) {
    AddLaps(0, 2);
    NextPeriod();
    FDisk->FailWrite = FDisk->Writes.load();  // the next record
    AddLaps(3, 4);
    NextPeriod();
    ASSERT_TRUE(FCntnr->BackupHealth().Failing);
    FDisk->FailWrite = FDisk->Writes.load() + 1;  // the new file's header goes, its record does not
    AddLaps(5, 6);
    NextPeriod();
    EXPECT_EQ(BackupFilesInDataFolder().size(), 1u) << "a new file without a whole record is removed";
    FDisk->FailWrite = -1;
    FCntnr->SaveBackupData();
    EXPECT_FALSE(FCntnr->BackupHealth().Failing);
    EXPECT_EQ(BackupFilesInDataFolder(), std::vector<std::string>{FCntnr->BackupDataFile()});
    FCntnr->FinalizeAcquisition();
    FCntnr->SetAcqStopped();
    FCntnr->SaveToFile(UserDataFolder() + "saved.pld");
    EXPECT_TRUE(BackupFilesInDataFolder().empty());
}

// A record gathered a few bytes per result, while new results arrive, is byte for byte the one
// a single write at the moment it was due gives; the points that came meanwhile go into the
// next record.
TEST_F(AcqDataCntnrBackup, ARecordGatheredInPiecesIsTheRecordOfItsMoment) {
    auto twin = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    twin->Xtals().Items(0).SetInclude(true);
    twin->Xtals().Items(0).Resonances().Items(0).SetInclude(true);
    twin->SetAcqStartTime(FCntnr->AcqStartTime());
    TResonance& twinRes = twin->Xtals().Items(0).Resonances().Items(0);
    const auto addBoth = [&](std::int32_t From, std::int32_t To) {
        for (std::int32_t lap = From; lap <= To; ++lap) {
            CommitAtLaps(Res(), {lap}, FCntnr->AcqStartTime());
            CommitAtLaps(twinRes, {lap}, FCntnr->AcqStartTime());
        }
    };
    FCntnr->SetBackupPieceBytes(40);
    addBoth(0, 99);
    AdvanceSeconds(601);
    const std::string expected = UserDataFolder() + "expected.bin";
    std::unique_ptr<TDataFileStream> reference = CreateProgramFile(expected, TFileSaveMode::fsmGrowInPlace);
    FCntnr->WriteBackupDataHeaderToStream(*reference);  // the settings are the measurement's
    twin->WriteBackupDataToStream(*reference);
    std::int32_t calls = 0;
    std::int32_t lap = 100;
    do {
        FCntnr->SaveBackupDataIfTime();
        CommitAtLaps(Res(), {lap++}, FCntnr->AcqStartTime());  // a result between two pieces
        ++calls;
    } while (FCntnr->BackupRecordPending() && calls < 1000);
    EXPECT_GT(calls, 50) << "gathered in pieces";
    for (std::int32_t l = 100; l < lap; ++l)
        CommitAtLaps(twinRes, {l}, FCntnr->AcqStartTime());
    AdvanceSeconds(601);
    twin->WriteBackupDataToStream(*reference);
    FCntnr->SaveBackupDataIfTime();
    FCntnr->FlushBackup();
    reference->Close();
    EXPECT_EQ(FileBytes(FCntnr->BackupDataFile()), FileBytes(expected));
    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->RecordCount, 2);
    EXPECT_EQ(back->Xtals->Items(0).Resonances().Items(0).Series().Count(), lap);
}
