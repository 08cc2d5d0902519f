// The measurement data file (.pld): saving, the 2010 data block and its parts, and opening.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/UMessageNotifier.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtil.h"
#include "instrument_link/InstrWireRecords.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

constexpr std::uint16_t AcqDataVersionNoPressure = 4;
constexpr std::uint16_t AcqDataVersionPressure = 5;
constexpr std::uint16_t TemperatureDataVersion = 0;
constexpr std::uint16_t PressureDataVersion = 0;
constexpr std::uint16_t FileInfoVersion = 2;
constexpr std::uint16_t SubclassRecordVersion = 0;
constexpr std::int16_t TrailerMarker = 0;
// Pressure compensation of F: 5.3 Hz per bar and overtone.
constexpr double HzPerBarAndOvertone = 5.3;

// ---- TFileVersion: Exists, three unused bytes, Minor, Major

void WriteFileVersion(const TFileVersion& Version, TStream& Stream) {
    WriteByte(Version.Exists ? 1 : 0, Stream);
    const std::uint8_t unused[3] = {0, 0, 0};
    Stream.WriteBuffer(unused, 3);
    WriteInt16(Version.Minor, Stream);
    WriteInt16(Version.Major, Stream);
}

TFileVersion ReadFileVersion(TStream& Stream) {
    TFileVersion version;
    version.Exists = ReadByte(Stream) != 0;
    std::uint8_t unused[3];
    Stream.ReadBuffer(unused, 3);
    version.Minor = ReadUInt16(Stream);
    version.Major = ReadUInt16(Stream);
    return version;
}

TFileVersion ToFileVersion(const TBootFileVersion& Boot) {
    TFileVersion version;
    version.Exists = Boot.Present;
    version.Minor = Boot.Minor;
    version.Major = Boot.Major;
    return version;
}

// ---- Parameter records as sized buffers

// The count is the record's own length field, but never more than the record holds: a damaged
// length must not copy past it.
template <class TRecord>
void WriteDataFileParRecord(const TRecord& Record, TStream& Stream) {
    const auto bytes = encodeRecord(Record);
    const std::int32_t count = std::min<std::int32_t>(Record.usLength, std::int32_t(TRecord::Size));
    WriteSizedBuffer(bytes.data(), count, Stream);
}

// A longer stored record is cut; a shorter one fills only its length over what Record held.
template <class TRecord>
TRecord ReadDataFileParRecord(const TRecord& Record, TStream& Stream) {
    auto bytes = encodeRecord(Record);
    ReadSizedBuffer(bytes.data(), std::int32_t(bytes.size()), Stream);
    return decodeRecord<TRecord>(bytes);
}

// ---- Pressure compensation of a version-5 block

// Walks the pressure times along the resonance's times: each point takes the first reading at
// or after its time, the last reading for points behind them all; a reading time of 0 or below
// keeps the previous pressure. Without readings p = 1.0.
void CompensateForPressure(TResSeries& Series, std::int32_t Overtone, TActPressureSeries& Pressures) {
    const std::int32_t n = Series.Count();
    const std::int32_t np = Pressures.Count();
    const TDoubleArray& t = Series.AcqTimes();
    const TDoubleArray& f = Series.AcqFreqs();
    const TDoubleArray& pt = Pressures.AcqTimes();
    const TDoubleArray& pv = Pressures.GetAcqActPress(0);
    double p = np > 0 ? pv[0] : 1.0;
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (np > 0) {
            while (pt[std::size_t(k)] < t[std::size_t(i)] && k < np - 1)
                ++k;
            if (!(pt[std::size_t(k)] <= 0))
                p = pv[std::size_t(k)];
        }
        Series.SetY3Value(i, f[std::size_t(i)] - Overtone * (p * HzPerBarAndOvertone));
    }
    Series.UpdateY3Attributes();
    Series.RecalculateY3Attributes(n);
    // The shown channel flips to the compensated lines and back, bringing both up to date.
    Series.SwitchCompensatedF();
    Series.UpdateSeries();
    Series.UpdateSeriesProperties();
    Series.SwitchCompensatedF();
}

} // namespace

// ---- Saving

void TAcqDataContainer::SaveToFile(const std::string& AFileName) {
    std::unique_ptr<TDataFileStream> file = CreateProgramFile(AFileName);
    try {
        WriteInt32(ChamberModel(), *file);
        WriteInt32(FInstrumentVersion, *file);
        WriteAcqDataToStream(*file);
        WriteInt16(TrailerMarker, *file);
        WriteAnsiStr(GetAppVersionStrFull(), *file);
        file->Commit();
    } catch (...) {
        // Writing cleared the resonances' unsaved flags; the data are still only here.
        FUnsaved = true;
        throw;
    }
    FFileName = AFileName;
    SetToSaved();
    AcqDataCntnrLog().InfoMsg("Saved the measurement to \"{}\"", AFileName);
    DeleteBackupFileIfExists();
    if (!FDecayBaseFileName.empty()) {
        MoveDecayDirectoryWithNewSave(AFileName, FDecayBaseFileName);
        FDecayBaseFileName.clear();
        FDecayFiler.Clear();
    }
    FXtals->SetAllowSlopeAdjust(true);
}

// The saved file holds the points and the notes as they are now.
void TAcqDataContainer::SetToSaved() {
    FUnsaved = false;
    FNotes->SetModified(false);
}

void TAcqDataContainer::MoveDecayDirectoryWithNewSave(const std::string& NewSaveFileName,
                                                      const std::string& DecayBaseFileName) {
    std::string oldFolder = std::filesystem::path(DecayBaseFileName).parent_path().string();
    while (oldFolder.size() > 1 && oldFolder.back() == '/')
        oldFolder.pop_back();
    const std::size_t keep = NewSaveFileName.size() >= 4 ? NewSaveFileName.size() - 4 : 0;
    const std::string newFolder = NewSaveFileName.substr(0, keep) + " (Decays)";
    std::error_code ec;
    std::filesystem::rename(oldFolder, newFolder, ec);
    if (ec) {
        AcqDataCntnrLog().Error("Could not move \"{}\" to \"{}\": {}", oldFolder, newFolder, ec.message());
        ProgramMessageNotifier().ShowMessage(
            "Could not move saved decay files to new location. They might still be in the temporary directory : " +
                oldFolder,
            "Error");
    }
}

// ---- Block 2010, data form

void TAcqDataContainer::WriteAcqDataToStream(TStream& Stream) {
    WriteBlockHeader(bidAcqData, FShowPressure ? AcqDataVersionPressure : AcqDataVersionNoPressure, Stream);
    WriteAnsiStr(ChamberId(), Stream);
    WriteDouble(AcqStartTime(), Stream);
    FFiler->WriteToStream(Stream);
    FXtals->WriteAcqDataToStream(Stream);
    WriteTemperatureDataToStream(Stream);
    FNotes->WriteToStream(Stream);
    WritePellionFileInfoToStream(Stream);
    WriteSubclassRecord(Stream);
    if (FShowPressure)
        WritePressureDataToStream(Stream);
}

// The saved file's size, but never more than the points could fill (the file may have been
// replaced by another): 24 bytes a resonance point, 16 a temperature, and the rest.
static std::int64_t CopyRoom(const TAcqDataContainer& Source) {
    std::int64_t points = 0;
    for (const auto& res : Source.Xtals().Resonances())
        points += res->Series().Count();
    const std::int64_t bound = 24 * points +
                               16 * (std::int64_t(Source.ActTemperatureSeries().Count()) +
                                     std::int64_t(Source.SetTemperatureSeries().Count())) +
                               (1 << 20);
    return std::clamp<std::int64_t>(Source.GetFileSize(), 0, bound);
}

// The settings of an opened file are skipped: they describe how it was measured, not how the
// next measurement is set up. Writing marks the source's points as saved, but a copy saves
// nothing: the source keeps whatever it had not saved. The stream takes the size of the
// source's file at once, as growing a buffer of a whole measurement step by step costs more
// than the copy itself.
void TAcqDataContainer::CopyAcqData(TAcqDataContainer& Source, TAcqDataContainer& Destination) {
    const bool sourceUnsaved = Source.UnsavedAcqData();
    std::vector<std::uint8_t> room;
    room.reserve(std::size_t(CopyRoom(Source)));
    TMemoryStream data(std::move(room));
    Source.WriteAcqDataToStream(data);
    Source.FUnsaved = Source.FUnsaved || sourceUnsaved;
    data.SetPosition(0);
    Destination.ReadAcqDataFromStream(data);
}

void TAcqDataContainer::ReadAcqDataFromStream(TStream& Stream) {
    ClearAcqData();
    const std::uint16_t version = ReadBlockHeader(bidAcqData, AcqDataVersionPressure, Stream);
    ReadAnsiStr(Stream);  // the chamber id: the model before the block decided the class
    const TDateTime startTime = ReadDouble(Stream);
    SkipVariablesFilerBlock(Stream, true);
    FAcqStopped = true;
    FXtals->SetAcqStartTime(startTime);
    FXtals->ReadAcqDataFromStream(Stream);
    FXtals->SetAllowSlopeAdjust(true);
    if (version >= 1)
        ReadTemperatureDataFromStream(Stream);
    if (version >= 2)
        FNotes->ReadFromStream(Stream);
    if (version >= 3)
        ReadPellionFileInfoFromStream(Stream);
    if (version >= 4)
        ReadSubclassRecord(Stream);
    if (version >= 5) {
        FShowPressure = true;
        ReadPressureDataFromStream(Stream);
        CompensateFreqsForPressure();
    }
}

void TAcqDataContainer::CompensateFreqsForPressure() {
    for (const auto& res : FXtals->Resonances())
        CompensateForPressure(res->Series(), res->Overtone(), *FActPressureSeries);
}

// ---- Blocks 2012 and 2015

void TAcqDataContainer::WriteTemperatureDataToStream(TStream& Stream) {
    WriteBlockHeader(bidTemperatureData, TemperatureDataVersion, Stream);
    FSetTemperatureSeries->SaveToStream(Stream);
    FActTemperatureSeries->WriteToStream(Stream);
}

void TAcqDataContainer::ReadTemperatureDataFromStream(TStream& Stream) {
    ReadBlockHeader(bidTemperatureData, TemperatureDataVersion, Stream);
    FSetTemperatureSeries->ReadFromStream(Stream);
    FActTemperatureSeries->ReadFromStream(Stream);
}

void TAcqDataContainer::WritePressureDataToStream(TStream& Stream) {
    WriteBlockHeader(bidPressureData, PressureDataVersion, Stream);
    FActPressureSeries->WriteToStream(Stream);
}

void TAcqDataContainer::ReadPressureDataFromStream(TStream& Stream) {
    ReadBlockHeader(bidPressureData, PressureDataVersion, Stream);
    FActPressureSeries->ReadFromStream(Stream);
}

// ---- Block 2111

void TAcqDataContainer::WritePellionFileInfoToStream(TStream& Stream) {
    WriteBlockHeader(bidPellionFileInfo, FileInfoVersion, Stream);
    WriteWideStr(GetAppVersionStrFull(), Stream);
    TKCommonInstr* instrument = CurrentInstrument.load();
    WriteBool(instrument != nullptr, Stream);
    if (instrument == nullptr)
        return;
    WriteFileVersion(ToFileVersion(instrument->GetEepromBootVersion()), Stream);
    const std::string bootFile = TKCommonInstr::FirmwareSetFile(instrument->DefaultBootFile());
    WriteFileVersion(ToFileVersion(instrument->GetBootFileVersion(bootFile)), Stream);
    WriteDataFileParRecord(instrument->ConfigEEPROM(), Stream);
    WriteDataFileParRecord(instrument->CalibrateEEPROM(), Stream);
    WriteDataFileParRecord(instrument->StatisticsEEPROM(), Stream);
    WriteDataFileParRecord(instrument->BootstatEEPROM(), Stream);
}

// Version 0 always carries the instrument part; from version 1 a byte tells.
void TAcqDataContainer::ReadPellionFileInfoFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidPellionFileInfo, FileInfoVersion, Stream);
    const std::string versionText = version >= 2 ? ReadWideStr(Stream) : ReadAnsiStr(Stream);
    const bool instrumentPresent = version == 0 || ReadByte(Stream) != 0;
    FOpenedFileVersionString = versionText;
    if (!instrumentPresent)
        return;
    const TFileVersion bootVersion = ReadFileVersion(Stream);
    const TFileVersion bootFileVersion = ReadFileVersion(Stream);
    const TInstrumentParConfig config = ReadDataFileParRecord(FOpenedFileConfigEEPROM, Stream);
    const TInstrumentParCalibrate calibrate = ReadDataFileParRecord(FOpenedFileCalibrateEEPROM, Stream);
    const TInstrumentParStatistic statistic = ReadDataFileParRecord(FOpenedFileStatisticsEEPROM, Stream);
    const TInstrumentParBootstat bootstat = ReadDataFileParRecord(FOpenedFileBootstatEEPROM, Stream);
    FOpenedFileGetEepromBootVersion = bootVersion;
    FOpenedFileGetBootFileVersion = bootFileVersion;
    FOpenedFileConfigEEPROM = config;
    FOpenedFileCalibrateEEPROM = calibrate;
    FOpenedFileStatisticsEEPROM = statistic;
    FOpenedFileBootstatEEPROM = bootstat;
}

// ---- Block 2324

void TAcqDataContainer::WriteSubclassRecord(TStream& Stream) {
    WriteBlockHeader(bidSubclassRecord, SubclassRecordVersion, Stream);
    WriteBool(false, Stream);
}

void TAcqDataContainer::ReadSubclassRecord(TStream& Stream) {
    ReadBlockHeader(bidSubclassRecord, SubclassRecordVersion, Stream);
    Assert(ReadByte(Stream) == 0, "Assertion failure");
}

void TAcqDataContainerKt::WriteSubclassRecord(TStream& Stream) {
    WriteBlockHeader(bidSubclassRecord, SubclassRecordVersion, Stream);
    WriteBool(FHasAutoCtrlStream, Stream);
    if (!FHasAutoCtrlStream)
        return;
    WriteInt32(std::int32_t(FAutoCtrlStream->Size()), Stream);
    Stream.WriteBuffer(FAutoCtrlStream->Memory(), FAutoCtrlStream->Size());
    FLiqHndlrEventSeries->WriteToStream(Stream);
}

// The stream and the events are taken only when both were read.
void TAcqDataContainerKt::ReadSubclassRecord(TStream& Stream) {
    ReadBlockHeader(bidSubclassRecord, SubclassRecordVersion, Stream);
    if (ReadByte(Stream) == 0)
        return;
    const std::int32_t size = ReadInt32(Stream);
    if (size < 0 || size > Stream.BytesLeft())
        throw EFileParserException("Invalid controller stream size \"" + std::to_string(size) +
                                   "\" when parsing stream");
    std::vector<std::uint8_t> bytes(std::size_t(size), 0);
    if (size > 0)
        Stream.ReadBuffer(bytes.data(), size);
    FLiqHndlrEventSeries->ReadFromStream(Stream, true);
    FAutoCtrlStream = std::make_unique<TMemoryStream>(std::move(bytes));
    FHasAutoCtrlStream = true;
}

// ---- Opening

namespace {

std::unique_ptr<TAcqDataContainer> ReadContainerAt(std::int32_t Model, std::int32_t Version, TStream& Stream,
                                                   std::int64_t Position) {
    std::unique_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(Model, Version);
    Stream.SetPosition(Position);
    container->ReadAcqDataFromStream(Stream);
    return container;
}

// A measurement whose sections did not count its points opens with them mended: the log and
// the notes say which, so that the user knows before saving it again.
void ReportMendedSections(TAcqDataContainer& Container, const std::string& FileName) {
    std::string mended;
    TXtals& xtals = Container.Xtals();
    for (std::int32_t x = 0; x < xtals.Count(); ++x)
        for (const auto& res : xtals.Items(x).Resonances())
            if (res->SectionsMended())
                mended += (mended.empty() ? "" : ", ") + std::string("sensor ") + std::to_string(x + 1) +
                          " overtone " + std::to_string(res->Overtone());
    if (mended.empty())
        return;
    const std::string text = "The acquisition sections of " + mended +
                             " did not match their points and were mended when the file was opened.";
    AcqDataCntnrLog().Error("\"{}\": {}", FileName, text);
    Container.Notes().AddText((Container.Notes().ContainsText() ? "\r\n" : "") + text, -1, TFontStyles{}, 0);
}

} // namespace

std::unique_ptr<TAcqDataContainer> OpenAcqDataFile(const std::string& FileName) {
    std::unique_ptr<TFileStream> file = OpenProgramFile(FileName);
    std::int32_t model = ReadInt32(*file);
    const std::int32_t version = ReadInt32(*file);
    const std::int32_t storedModel = model;
    const std::int64_t position = file->Position();
    std::unique_ptr<TAcqDataContainer> container;
    try {
        container = ReadContainerAt(model, version, *file, position);
    } catch (const std::exception&) {
        // Four-sensor measurements of some versions were stored under the one-sensor model.
        if (storedModel != 0 || (version != 4 && version != 5))
            throw;
        std::int32_t kt = 3;
        container = ReadContainerAt(kt, version, *file, position);
    }
    if (file->BytesLeft() > 0) {
        if (ReadInt16(*file) != TrailerMarker)
            throw EFileParserException("Unimplemented PellionPx file version");
        container->SetOpenedFileVersionString(ReadAnsiStr(*file));
    } else {
        container->SetOpenedFileVersionString("");
    }
    ReportMendedSections(*container, FileName);
    container->SetFileName(FileName);
    return container;
}

} // namespace pellion
