#pragma once
// What the data-container tests share: a temporary home with the program's folders, a stand-in
// instrument (the acquisition clock on a fake clock, frequency limits set by the test) made the
// current instrument, points and temperatures to fill a container with, and a reader of the
// backup files the container writes.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"
#include "acquisition/core/data/tests/FakeResonanceXtal.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiDateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion::testing {

// The instrument drives only frequencies up to MaxHz.
class TLimitedInstr : public TFakeCommonInstr {
public:
    using TFakeCommonInstr::TFakeCommonInstr;
    bool WithinFreqLimits(double Hz) override { return Hz > 0 && Hz <= MaxHz; }
    double MaxHz = 1e9;
};

class AcqDataCntnrTest : public ::testing::Test {
protected:
    AcqDataCntnrTest() : FInstr(MakeInstrument<TLimitedInstr>(FFake.FOps, FFake.FLink)) {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        CurrentInstrument = FInstr.get();
        FInstr->AcqTimer().Start();
    }
    ~AcqDataCntnrTest() override {
        CurrentInstrument = nullptr;
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    TDateTime ClockNow() const { return FInstr->AcqTimer().Now(); }
    void AdvanceSeconds(double Seconds) { FFake.FClock.advance(std::int64_t(Seconds * 1000)); }

    TFakeInstrFixture FFake;  // temporary home, fake clock, fake link
    TDevicePtr<TLimitedInstr> FInstr;
};

// Overtone 2i + 1 of a 4.95 MHz crystal at resonance i.
inline void SetNominalCentres(TXtals& Xtals) {
    for (const auto& res : Xtals.Resonances())
        res->SetSearchCenterFreq(4.95e6 * (2 * res->IndexInXtal() + 1));
}

inline void IncludeAll(TXtals& Xtals, std::int32_t ResPerXtal) {
    for (std::int32_t x = 0; x < Xtals.Count(); ++x) {
        Xtals.Items(x).SetInclude(true);
        for (std::int32_t r = 0; r < Xtals.NumOfResPerXtal(); ++r)
            Xtals.Items(x).Resonances().Items(r).SetInclude(r < ResPerXtal);
    }
}

// Sections as (start, length) pairs, for comparing.
inline std::vector<std::pair<std::int32_t, std::int32_t>> Spans(const TAcqSections& Sections) {
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;
    for (const TAcqSection& s : Sections)
        spans.emplace_back(s.Start, s.Length);
    return spans;
}

// What one backup file holds, read block by block as the recovery will read it.
struct TBackupReadBack {
    std::int32_t ChamberModel = -1;
    TDateTime StartTime = 0;
    std::int32_t RecordCount = 0;
    std::unique_ptr<TXtals> Xtals;
    TSetTemperatureSeries SetTemps;
    TActTemperatureSeries ActTemps{1};
    TActPressureSeries Pressures{1};
    TNotes Notes;
};

// Raises when a block does not fit, e.g. a record that counts points the file does not hold.
inline std::unique_ptr<TBackupReadBack> ReadBackBackupFile(const std::string& FileName, std::int32_t Sensors,
                                                           std::int32_t ResPerSensor) {
    auto back = std::make_unique<TBackupReadBack>();
    // Read as the bytes on the disk: the container still holds the file open for writing.
    std::ifstream in(FileName, std::ios::binary);
    auto stream = std::make_unique<TMemoryStream>(
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    std::string magic(ProgramFileHeader.Magic.size(), '\0');
    stream->ReadBuffer(magic.data(), std::int64_t(magic.size()));
    EXPECT_EQ(magic, ProgramFileHeader.Magic);
    EXPECT_EQ(ReadInt32(*stream), ProgramFileHeader.FileID);
    ReadBlockHeader(bidAcqData, 1, *stream);
    back->ChamberModel = ReadInt32(*stream);
    back->StartTime = ReadDouble(*stream);
    SkipVariablesFilerBlock(*stream, true);
    back->Xtals = std::make_unique<TXtals>(Sensors, ResPerSensor);
    back->Xtals->ReadBackupDataHeaderFromStream(*stream);
    while (stream->BytesLeft() >= 2) {
        ReadBlockHeader(bidAcqBackupRecord, 2, *stream);
        back->Xtals->ReadBackupDataFromStream(*stream);
        ReadBlockHeader(bidTemperatureData, 0, *stream);
        back->SetTemps.ReadFromStream(*stream);
        back->ActTemps.ReadBackupDataFromStream(*stream);
        back->Pressures.ReadBackupDataFromStream(*stream);
        back->Notes.ReadBackupFromStream(*stream);
        ++back->RecordCount;
    }
    return back;
}

} // namespace pellion::testing
