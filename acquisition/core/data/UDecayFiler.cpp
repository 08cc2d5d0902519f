#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>

#include <cstddef>
#include <utility>

namespace pellion {

namespace {

constexpr std::size_t DecayArrayStep = 1000;
constexpr std::int32_t StoredFitResultCount = 5;
// The smallest tag-11 array: its tag and its count.
constexpr std::int64_t EmptyDoubleArrayBytes = 2 + 4;

// The name the file is really created under, so that the check for an existing file looks
// where the creation writes (a bare name lands in the user folder).
std::string ResolvedDecayFileName(const std::string& FileName) {
    if (FileName.find('/') == std::string::npos)
        return GetUserAppDataFolder(std::string(), true) + FileName;
    return FileName;
}

// An empty file is a creation that was cut short: it is created again, header and all.
bool HasContent(const std::string& FileName) {
    struct stat st {};
    return ::stat(FileName.c_str(), &st) == 0 && st.st_size > 0;
}

void WriteDecayRecord(const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                      double LastFitPar1, double LastFitPar0, TStream& Stream) {
    const TDecayMeasSettings& settings = Measurement.DecayMeasSettings;
    const TKRSeriesMeasData& data = Measurement.MeasData;
    WriteBlockHeader(bidDecayRecord, DecayRecordVersion, Stream);
    WriteInt32(settings.DecayAverage, Stream);
    WriteDouble(settings.DecaySamplingFreq, Stream);
    WriteDouble(settings.XtalDriveFreq, Stream);
    WriteDouble(settings.MixFreq, Stream);
    WriteDouble(settings.XtalDriveGain, Stream);
    WriteDouble(settings.DecayGain, Stream);
    WriteDouble(data.AcqTime, Stream);
    WriteInt32(data.FirstGoodDecayPoint, Stream);
    WriteInt32(data.LastGoodDecayPoint, Stream);
    WriteByte(0, Stream);  // one fitted curve, never the raw decays
    WriteDoubleArray(data.DecayCurveY, data.FirstGoodDecayPoint, data.LastGoodDecayPoint, Stream);
    WriteDoubleArray(FitResults, StoredFitResultCount, Stream);
    WriteDouble(LastFitPar1, Stream);
    WriteDouble(LastFitPar0, Stream);
}

// Items 2 to 10 of a record.
void ReadDecaySettings(TResDecay& Decay, TStream& Stream) {
    ReadInt32(Decay.DecayAverage, Stream);
    ReadDouble(Decay.SamplingFreq, Stream);
    ReadDouble(Decay.DriveFreq, Stream);
    ReadDouble(Decay.MixFreq, Stream);
    ReadDouble(Decay.DriveGain, Stream);
    ReadDouble(Decay.SignalGain, Stream);
    ReadDouble(Decay.AcqTime, Stream);
    ReadInt32(Decay.FirstGoodPoint, Stream);
    ReadInt32(Decay.LastGoodPoint, Stream);
}

// Every raw decay takes at least an empty array's bytes, so a damaged average is refused
// before it sizes anything.
void ReadRawDecays(TResDecay& Decay, TStream& Stream) {
    if (Decay.DecayAverage < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(Decay.DecayAverage) +
                                   "\" when parsing stream");
    if (Decay.DecayAverage > Stream.BytesLeft() / EmptyDoubleArrayBytes)
        throw EReadError();
    Decay.RawDecays.assign(std::size_t(Decay.DecayAverage), TDoubleArray());
    for (TDoubleArray& raw : Decay.RawDecays)
        ReadDoubleArray(raw, Stream);
}

// Version 4 stored the fit's decay and frequency first and the resonance's last parameters
// after: the fitted values move out and the last parameters take their places.
void ReadFitResults(TResDecay& Decay, std::uint16_t Version, TStream& Stream) {
    Decay.Fit.assign(StoredFitResultCount, 0.0);
    ReadDoubleArray(Decay.Fit, Stream);
    if (Version < 4)
        return;
    Decay.FittedFreq = Decay.Fit[1];
    Decay.FittedDec = Decay.Fit[0];
    ReadDouble(Decay.Fit[1], Stream);
    ReadDouble(Decay.Fit[0], Stream);
}

TResDecay ReadDecayRecord(TStream& Stream) {
    TResDecay decay;
    const std::uint16_t version = ReadBlockHeader(bidDecayRecord, DecayRecordVersion, Stream);
    ReadDecaySettings(decay, Stream);
    decay.UsingRawDecs = version == 3;
    if (version >= 4)
        ReadBool(decay.UsingRawDecs, Stream);
    if (decay.UsingRawDecs)
        ReadRawDecays(decay, Stream);
    else
        ReadDoubleArray(decay.Decay, Stream);
    if (version >= 1)
        ReadFitResults(decay, version, Stream);
    decay.Version = version;
    return decay;
}

} // namespace

std::string DecayFileName(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone) {
    return Base + "_X" + std::to_string(std::int64_t(XtalIndex) + 1) + "_R" + std::to_string(Overtone) + ".bdc";
}

void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0) {
    const std::string fileName = ResolvedDecayFileName(DecayFileName(Base, XtalIndex, Overtone));
    // Gathered first: a record that cannot be assembled leaves the file untouched, and a crash
    // leaves whole records (a new file's header and block go out with its first record).
    TMemoryStream bytes;
    const bool append = HasContent(fileName);
    if (!append) {
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, bytes);
        WriteBlockHeader(bidDecayFile, DecayFileVersion, bytes);
    }
    WriteDecayRecord(Measurement, FitResults, LastFitPar1, LastFitPar0, bytes);

    if (append) {
        std::unique_ptr<TFileStream> file = OpenFileForAppend(fileName);
        file->WriteBuffer(bytes.Memory(), bytes.Size());
        file->FlushBuffers();
        file->Close();
    } else {
        std::unique_ptr<TDataFileStream> file = CreateDataFile(fileName, TFileSaveMode::fsmGrowInPlace);
        file->WriteBuffer(bytes.Memory(), bytes.Size());
        file->Commit();
    }
}

void ReadDecayStream(TResDecays& Decays, TStream& Stream) {
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
    TResDecays read;
    std::size_t count = 0;
    while (Stream.BytesLeft() > 0) {
        if (count == read.size())
            read.resize(read.size() + DecayArrayStep);
        read[count++] = ReadDecayRecord(Stream);
    }
    read.resize(count);
    Decays = std::move(read);  // a failed read leaves the caller's records as they were
}

void ReadDecayFile(TResDecays& Decays, const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenProgramFile(FileName);
    ReadDecayStream(Decays, *stream);
}

} // namespace pellion
