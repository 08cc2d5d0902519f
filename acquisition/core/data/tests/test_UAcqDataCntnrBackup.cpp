#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

// The one-sensor container whose disk writes can be made to fail, one at a time.
class TFailingKm : public TAcqDataContainerKm {
public:
    using TAcqDataContainerKm::TAcqDataContainerKm;
    std::int32_t FailWrite = -1;  // the index of the write that fails
    std::int32_t Writes = 0;

protected:
    void AppendBackupRecord(TFileStream& File, const TMemoryStream& Record) override {
        if (Writes++ == FailWrite)
            throw EWriteError("Stream write error: No space left on device");
        TAcqDataContainerKm::AppendBackupRecord(File, Record);
    }
};

class AcqDataCntnrBackup : public AcqDataCntnrTest {
protected:
    AcqDataCntnrBackup() : FCntnr(MakeAcqDataCntnr<TFailingKm>(4)) {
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

    std::unique_ptr<TFailingKm> FCntnr;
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
    ASSERT_TRUE(FCntnr->BackupFileInitiated());
    EXPECT_EQ(FCntnr->BackupDataFile(), BackupName(""));

    AddLaps(3, 4);
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();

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
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();  // header and the first record
    ASSERT_EQ(FCntnr->Writes, 2);
    const std::string firstFile = FCntnr->BackupDataFile();

    AddLaps(3, 4);
    FCntnr->FailWrite = 2;
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();  // swallowed
    EXPECT_FALSE(FCntnr->BackupFileInitiated());

    AddLaps(5, 6);  // results go on arriving
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();
    ASSERT_TRUE(FCntnr->BackupFileInitiated());
    EXPECT_EQ(FCntnr->BackupDataFile(), BackupName(" (2)"));

    auto back = ReadBackBackupFile(FCntnr->BackupDataFile(), 1, 9);
    EXPECT_EQ(back->RecordCount, 1);
    const TResonance& read = back->Xtals->Items(0).Resonances().Items(0);
    EXPECT_EQ(read.Series().Count(), 7);
    EXPECT_EQ(Spans(read.AcqSections()), Spans(Res().AcqSections()));
    EXPECT_EQ(back->ActTemps.Count(), 7);

    // The earlier file keeps what it had.
    auto earlier = ReadBackBackupFile(firstFile, 1, 9);
    EXPECT_EQ(earlier->Xtals->Items(0).Resonances().Items(0).Series().Count(), 3);
}

TEST_F(AcqDataCntnrBackup, FailedHeaderLeavesNoHalfStartedFile) {
    FCntnr->FailWrite = 0;
    AddLaps(0, 0);
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();
    EXPECT_FALSE(FCntnr->BackupFileInitiated());
    EXPECT_FALSE(fs::exists(BackupName("")));
    AdvanceSeconds(601);
    FCntnr->SaveBackupDataIfTime();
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
