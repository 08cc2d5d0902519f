#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDecayFilerRecords.h"
#include "common/UFileStreamParser.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion {

namespace decayfile {

namespace {

constexpr std::int32_t StoredFitResultCount = 5;
// A record's values, or only its shape (the arrays are stepped over): where the whole records
// of a file lie is found without reading their values.
enum class TRecordRead { rrValues, rrShape };
// The smallest tag-11 array: its tag and its count.
constexpr std::int64_t EmptyDoubleArrayBytes = 2 + 4;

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

TResDecay ReadDecayRecord(TStream& Stream, TRecordRead Mode) {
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

} // namespace

const std::vector<std::uint8_t>& Head() {
    static const std::vector<std::uint8_t> head = [] {
        TMemoryStream bytes;
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, bytes);
        WriteBlockHeader(bidDecayFile, DecayFileVersion, bytes);
        return bytes.Bytes();
    }();
    return head;
}

void ReadHead(TStream& Stream, const std::string& FileName) {
    ReadFileHeader(Stream, FileName, ProgramFileHeader.Magic, ProgramFileHeader.FileID);
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
}

void WriteRecord(const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults, double LastFitPar1,
                 double LastFitPar0, TStream& Stream) {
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

TRecordWalk WalkRecords(TStream& Stream, TResDecays* Decays) {
    TResDecays read;
    const TWholeRecordWalk whole =
        WalkWholeRecords(Stream, bidDecayRecord, DecayRecordVersion, [&](TStream& Records) {
            TResDecay decay = ReadDecayRecord(Records, Decays ? TRecordRead::rrValues : TRecordRead::rrShape);
            if (Decays)
                read.push_back(std::move(decay));
        });
    TRecordWalk walk;
    walk.Damages = whole.Damages;
    walk.Count = std::int64_t(whole.Records.size());
    walk.First = whole.Records.empty() ? Stream.Size() : whole.Records.front().Start;
    if (Decays) {
        Decays->clear();
        for (const TRecordPlace& place : whole.Records)
            Decays->push_back(std::move(read[place.Read]));
    }
    return walk;
}

} // namespace decayfile

using namespace decayfile;

std::string DecayFileName(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone) {
    return Base + "_X" + std::to_string(std::int64_t(XtalIndex) + 1) + "_R" + std::to_string(Overtone) + ".bdc";
}

namespace {

// The records from the stream's position on; a failed read leaves the caller's as they were.
TRecordWalk ReadRecordsInto(TResDecays& Decays, TStream& Stream) {
    TResDecays read;
    TRecordWalk walk = WalkRecords(Stream, &read);
    Decays = std::move(read);
    return walk;
}

} // namespace

TDecayFileDamages ReadDecayStream(TResDecays& Decays, TStream& Stream) {
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
    return ReadRecordsInto(Decays, Stream).Damages;
}

// A damaged head costs only itself: the records behind it are found as behind a damaged
// record. A file in which none is found is refused with what the head check raised.
TDecayFileDamages ReadWholeDecayStream(TResDecays& Decays, TStream& Stream, const std::string& FileName) {
    try {
        ReadHead(Stream, FileName);
    } catch (const Exception& E) {
        Stream.SetPosition(0);
        TResDecays read;
        TRecordWalk walk = ReadRecordsInto(read, Stream);
        if (walk.Count == 0)
            throw;
        if (walk.First > 0)
            walk.Damages.erase(walk.Damages.begin());  // the head's stretch, told with the head's error
        walk.Damages.insert(walk.Damages.begin(), TDecayFileDamage{0, walk.First, E.Message()});
        Decays = std::move(read);
        return walk.Damages;
    }
    return ReadRecordsInto(Decays, Stream).Damages;
}

void ReadDecayFile(TResDecays& Decays, const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenFileForRead(FileName);
    const TDecayFileDamages damages = ReadWholeDecayStream(Decays, *stream, FileName);
    for (const TDecayFileDamage& d : damages) {
        if (d.Start == 0) {
            AcqDataCntnrLog().Error("The head of the decay file \"" + FileName + "\" is damaged (" + d.Error +
                                    "); its records are read from byte " + std::to_string(d.End));
            continue;
        }
        AcqDataCntnrLog().Error("Skipped " + std::to_string(d.End - d.Start) + " bytes of the decay file \"" + FileName +
                                "\" from byte " + std::to_string(d.Start) + " (" + d.Error + "); " +
                                (d.End < stream->Size() ? "reading goes on at byte " + std::to_string(d.End)
                                                        : std::string("no whole record follows")));
    }
}

} // namespace pellion
