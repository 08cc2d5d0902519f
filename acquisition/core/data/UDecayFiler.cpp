#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UFileStreamParser.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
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

// What a record read keeps: everything, or only its shape (the arrays are stepped over), to
// find where the whole records of a file end without reading their values.
enum class TRecordRead { rrValues, rrShape };

void ReadCurve(TDoubleArray& Values, TRecordRead Mode, TStream& Stream) {
    if (Mode == TRecordRead::rrValues) {
        ReadDoubleArray(Values, Stream);
        return;
    }
    ReadExpectedBID(tagDoubleArray, Stream);
    const std::int32_t count = ReadInt32(Stream);
    if (count < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(count) + "\" when parsing stream");
    if (count > Stream.BytesLeft() / 8)
        throw EReadError();
    Stream.Seek(std::int64_t(count) * 8, TSeekOrigin::soCurrent);
}

// Every raw decay takes at least an empty array's bytes, so a damaged average is refused
// before it sizes anything.
void ReadRawDecays(TResDecay& Decay, TRecordRead Mode, TStream& Stream) {
    if (Decay.DecayAverage < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(Decay.DecayAverage) +
                                   "\" when parsing stream");
    if (Decay.DecayAverage > Stream.BytesLeft() / EmptyDoubleArrayBytes)
        throw EReadError();
    Decay.RawDecays.assign(Mode == TRecordRead::rrValues ? std::size_t(Decay.DecayAverage) : 1, TDoubleArray());
    for (std::int32_t i = 0; i < Decay.DecayAverage; ++i)
        ReadCurve(Decay.RawDecays[Mode == TRecordRead::rrValues ? std::size_t(i) : 0], Mode, Stream);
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

TResDecay ReadDecayRecord(TStream& Stream, TRecordRead Mode = TRecordRead::rrValues) {
    TResDecay decay;
    const std::uint16_t version = ReadBlockHeader(bidDecayRecord, DecayRecordVersion, Stream);
    ReadDecaySettings(decay, Stream);
    decay.UsingRawDecs = version == 3;
    if (version >= 4)
        ReadBool(decay.UsingRawDecs, Stream);
    if (decay.UsingRawDecs)
        ReadRawDecays(decay, Mode, Stream);
    else
        ReadCurve(decay.Decay, Mode, Stream);
    if (version >= 1)
        ReadFitResults(decay, version, Stream);
    decay.Version = version;
    return decay;
}

// Reads records up to the end or to a record the file ends inside (a kill during an append
// leaves one): the position where that torn record begins, or -1.
std::int64_t ReadRecords(TStream& Stream, TRecordRead Mode, TResDecays* Decays) {
    std::size_t count = 0;
    while (Stream.BytesLeft() > 0) {
        const std::int64_t start = Stream.Position();
        try {
            TResDecay decay = ReadDecayRecord(Stream, Mode);
            if (Decays) {
                if (count == Decays->size())
                    Decays->resize(Decays->size() + DecayArrayStep);
                (*Decays)[count++] = std::move(decay);
            }
        } catch (const EReadError&) {
            if (Decays)
                Decays->resize(count);
            return start;
        }
    }
    if (Decays)
        Decays->resize(count);
    return -1;
}

// A file holding less than its header and block is a creation cut short: it starts again.
constexpr std::int64_t DecayFileHeadBytes = 20 + 4 + 4;

// Cuts a record torn by a kill off the end of the file, so that the next record follows the
// last whole one; a file without its whole head is emptied to be made again. True when the
// file still holds its head.
bool CutTornTail(const std::string& FileName) {
    std::int64_t keep = -1;
    {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        if (file->Size() < DecayFileHeadBytes) {
            keep = 0;
        } else {
            file->SetPosition(DecayFileHeadBytes);
            keep = ReadRecords(*file, TRecordRead::rrShape, nullptr);
        }
    }
    if (keep < 0)
        return true;
    AcqDataCntnrLog().Error("Cut a torn decay record off \"" + FileName + "\" at byte " + std::to_string(keep));
    std::filesystem::resize_file(FileName, std::uintmax_t(keep));
    return keep > 0;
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
    const bool append = HasContent(fileName) && CutTornTail(fileName);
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

std::int64_t ReadDecayStream(TResDecays& Decays, TStream& Stream) {
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
    TResDecays read;
    const std::int64_t torn = ReadRecords(Stream, TRecordRead::rrValues, &read);
    Decays = std::move(read);  // a failed read leaves the caller's records as they were
    return torn;
}

void ReadDecayFile(TResDecays& Decays, const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenProgramFile(FileName);
    const std::int64_t torn = ReadDecayStream(Decays, *stream);
    if (torn >= 0)
        AcqDataCntnrLog().Error("The decay file \"" + FileName + "\" ends inside a record at byte " + std::to_string(torn) +
                      "; the " + std::to_string(Decays.size()) + " whole records before it were read");
}

} // namespace pellion
